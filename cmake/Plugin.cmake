# The plug-in, its shared code, and everything that links that shared code.
find_package(JUCE CONFIG REQUIRED)

set(VELMORA_LV2_URI "https://quillmar.audio/plugins/velmora")
# The host serving the update feed and the product page.
set(VELMORA_UPDATE_HOST "https://quillmar.audio" CACHE STRING "Scheme and host of the update feed and product page (empty: no update check)")

juce_add_plugin(Velmora
    PRODUCT_NAME "Velmora"
    COMPANY_NAME "Quillmar Audio"
    COMPANY_WEBSITE "https://quillmar.audio"
    VERSION 1.1.4
    FORMATS VST3 LV2 Standalone
    PLUGIN_MANUFACTURER_CODE Qmar
    PLUGIN_CODE Vlmr
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    NEEDS_CURL TRUE
    NEEDS_WEB_BROWSER FALSE
    VST3_CATEGORIES Fx Dynamics Mastering
    LV2URI "${VELMORA_LV2_URI}"
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB VELMORA_PLUGIN_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/engine/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/style/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/editor/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/presets/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/update/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/host/*.cpp)
target_sources(Velmora PRIVATE ${VELMORA_PLUGIN_SOURCES})
target_include_directories(Velmora PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

set(VELMORA_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_MODAL_LOOPS_PERMITTED=1)
target_compile_definitions(Velmora PUBLIC ${VELMORA_JUCE_DEFINITIONS})
# Debian's JUCE falls back to the bare product name as the LV2 URI when the
# macro is not defined before its settings check, which lilv hosts reject; the
# binary and the generated Turtle must both carry the http(s) URI.
target_compile_definitions(Velmora PUBLIC "JucePlugin_LV2URI=\"${VELMORA_LV2_URI}\"")
target_compile_definitions(Velmora PRIVATE "VELMORA_UPDATE_HOST=\"${VELMORA_UPDATE_HOST}\"")

# ---------------------------------------------------------------- embedded resources
# The text faces and the header logo are compiled in, so the plug-in never
# depends on fonts installed on the machine. Public, so the tests read the
# same bytes the plug-in draws with.
set(VELMORA_RESOURCE_FILES
    ${CMAKE_CURRENT_SOURCE_DIR}/resources/fonts/Manrope-Regular.ttf
    ${CMAKE_CURRENT_SOURCE_DIR}/resources/fonts/Manrope-Medium.ttf
    ${CMAKE_CURRENT_SOURCE_DIR}/resources/logo/quillmar-audio-logo.png)
juce_add_binary_data(velmora_resources NAMESPACE BinaryData HEADER_NAME BinaryData.h
    SOURCES ${VELMORA_RESOURCE_FILES})
set_target_properties(velmora_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)
# JUCE's rule regenerates the sources only when the list of files changes;
# make it follow the files' contents too.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_velmora_resources/JuceLibraryCode/BinaryData1.cpp
    APPEND DEPENDS ${VELMORA_RESOURCE_FILES})

target_link_libraries(Velmora
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
    PUBLIC
        velmora_resources
        velmora_dsp
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Consumers of the shared code (tests, benchmarks) need the same module
# headers and configuration the plug-in was compiled with.
function(velmora_link_shared_code target)
    target_link_libraries(${target} PRIVATE Velmora)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Velmora,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<FILTER:$<TARGET_PROPERTY:Velmora,COMPILE_DEFINITIONS>,EXCLUDE,JucePlugin_Build_|JUCE_SHARED_CODE>
        JucePlugin_Build_VST3=0 JucePlugin_Build_LV2=0 JucePlugin_Build_Standalone=0)
endfunction()

# ---------------------------------------------------------------- LV2 description
# JUCE writes the bundle's Turtle files with a helper that loads the built
# library; the post-build step checks and mends what it wrote.
if(TARGET Velmora_LV2)
    # The framework's entry point is renamed so that ours can stand in front of it.
    set(_velmora_lv2_entry
        ${CMAKE_CURRENT_SOURCE_DIR}/host/lv2/Lv2BlockLengthShim.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/host/lv2/Lv2Activation.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/host/lv2/Lv2StateGuard.cpp)
    set_source_files_properties(${_velmora_lv2_entry} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    target_sources(Velmora_LV2 PRIVATE ${_velmora_lv2_entry})
    get_target_property(_lv2_sources juce::juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
    set_property(SOURCE ${_lv2_sources} TARGET_DIRECTORY Velmora_LV2
        APPEND PROPERTY COMPILE_DEFINITIONS "lv2_descriptor=juce_lv2_descriptor_inner")
    add_custom_command(TARGET Velmora_LV2 POST_BUILD
        COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/cmake/fix-lv2-bundle.sh
            $<TARGET_FILE_DIR:Velmora_LV2> ${VELMORA_LV2_URI}
        VERBATIM)
endif()

# ---------------------------------------------------------------- VST3 entry point
# The framework's factory is renamed so that ours, which serialises activation
# with processing, can stand in front of it (and put a front before the edit
# controller and its views). The definition reaches every wrapper's copy of
# the client sources; only the VST3 one defines the factory.
if(TARGET Velmora_VST3)
    set(_velmora_vst3_entry
        ${CMAKE_CURRENT_SOURCE_DIR}/host/vst3/Vst3ActivationShim.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/host/vst3/Vst3BlockPieces.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/host/vst3/Vst3ControllerFront.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/host/vst3/Vst3RestartRelay.cpp)
    target_sources(Velmora_VST3 PRIVATE ${_velmora_vst3_entry})
    set_source_files_properties(${_velmora_vst3_entry} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    get_target_property(_vst3_sources juce::juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    set_property(SOURCE ${_vst3_sources} TARGET_DIRECTORY Velmora_VST3
        APPEND PROPERTY COMPILE_DEFINITIONS "GetPluginFactory=juce_GetPluginFactory_inner")
endif()

# ---------------------------------------------------------------- tests
# Every test is an entry of its own in ctest, found in the built program
# (gtest_discover_tests), so that a GTEST_SKIP inside one shows as skipped:
# ctest's skip pattern on an entry running several tests would report a
# failure among them as a skip.
#
# Tests that open windows run under a virtual display of their own (large and
# deep enough for the largest window) where xvfb-run is there; without it they
# use the display there is, or skip. They run one at a time, as a person
# would use them, and never start two virtual displays at once (xvfb-run -a
# can pick the same display number twice). The commands in ARGN go in front
# of the display: the program runs inside them.
find_program(VELMORA_XVFB_RUN xvfb-run)
# A dead HTTP proxy: through it curl resolves no other name, so a window's
# update check simply fails without leaving this machine.
set(_velmora_no_network "http://127.0.0.1:9")
set(_velmora_no_network_env /usr/bin/env http_proxy=${_velmora_no_network} https_proxy=${_velmora_no_network}
    HTTPS_PROXY=${_velmora_no_network} all_proxy=${_velmora_no_network} ALL_PROXY=${_velmora_no_network}
    no_proxy= NO_PROXY=)
function(velmora_discover_display_tests target filter label)
    set(wrapper ${ARGN})
    if(VELMORA_XVFB_RUN)
        list(PREPEND wrapper ${VELMORA_XVFB_RUN} -a -s "-screen 0 1920x1200x24")
    endif()
    # The framework's discovery runs the program, and the entries it adds,
    # through the target's emulator; it is set only for this call.
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${wrapper})
    gtest_discover_tests(${target} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 120 TEST_FILTER "${filter}"
        TEST_PREFIX "${_velmora_display_test_prefix}"
        PROPERTIES LABELS ${label} RESOURCE_LOCK velmora_display)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
endfunction()

file(GLOB VELMORA_PLUGIN_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/plugin/*.cpp)
add_executable(velmora_tests ${VELMORA_PLUGIN_TESTS} tests/support/AllocationCounter.cpp)
target_include_directories(velmora_tests PRIVATE tests/support)
velmora_link_shared_code(velmora_tests)
target_link_libraries(velmora_tests PRIVATE GTest::gtest)
# Two are bodies that other tests run in a child process of their own (they
# skip when started by themselves): not entries.
gtest_discover_tests(velmora_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 120 PROPERTIES LABELS plugin
    TEST_FILTER "-PresetGallery.*:EditorUpdateCheckChild.WindowsOfOneProcess:UpdateUnload.ChildLeavesACheckInFlight")
# The preset strip, its menus, call-outs and alerts in real windows and menus
# (PresetGalleryTest.cpp), also written as PNGs into <build>/gallery/presets.
velmora_discover_display_tests(velmora_tests "PresetGallery.*" gallery)

# Loads the built bundles through JUCE's own plug-in hosting, as a validator
# would; it compiles its own copy of the hosting modules.
file(GLOB VELMORA_HOST_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/host/*.cpp)
if(VELMORA_HOST_TESTS)
    juce_add_console_app(velmora_host_tests PRODUCT_NAME "VelmoraHostTests" NEEDS_CURL TRUE)
    target_sources(velmora_host_tests PRIVATE ${VELMORA_HOST_TESTS})
    target_include_directories(velmora_host_tests PRIVATE tests/support)
    target_link_libraries(velmora_host_tests PRIVATE
        juce::juce_audio_processors juce::juce_audio_utils
        juce::juce_recommended_config_flags GTest::gtest)
    target_compile_definitions(velmora_host_tests PRIVATE
        ${VELMORA_JUCE_DEFINITIONS}
        JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LV2=1
        JUCE_STANDALONE_APPLICATION=1
        VELMORA_VST3_BUNDLE="$<TARGET_FILE_DIR:Velmora_VST3>/../.."
        VELMORA_LV2_BUNDLE="$<TARGET_FILE_DIR:Velmora_LV2>"
        VELMORA_STANDALONE="$<TARGET_FILE:Velmora_Standalone>"
        VELMORA_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/gallery")
    add_dependencies(velmora_host_tests Velmora_VST3 Velmora_LV2 Velmora_Standalone)
    find_package(X11 REQUIRED)
    target_link_libraries(velmora_host_tests PRIVATE X11::X11 X11::Xtst)
    gtest_discover_tests(velmora_host_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 120 PROPERTIES LABELS host
        TEST_FILTER "-*.Window*")
    # The plug-in windows run under LeakSanitizer where its run-time library
    # is there (preloaded: the Release build stays uninstrumented); the
    # stand-alone application started by a test inherits it. They keep their
    # windows open past the 45th tick, when the window starts the update
    # check; its request must stay on this machine (the dead proxy above).
    find_library(VELMORA_LSAN_RUNTIME NAMES liblsan.so.0 lsan)
    set(_velmora_leak_check "")
    if(VELMORA_LSAN_RUNTIME)
        set(_velmora_leak_check sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/host/with-leak-check.sh
            ${VELMORA_LSAN_RUNTIME} ${CMAKE_CURRENT_SOURCE_DIR}/tests/host/lsan.supp)
    endif()
    velmora_discover_display_tests(velmora_host_tests "*.Window*" host ${_velmora_no_network_env} ${_velmora_leak_check})
endif()

# ---------------------------------------------------------------- style tools
# Renders the logo's SVG into the embedded PNG (resources/logo/render-logo.sh).
add_executable(velmora_render_logo resources/logo/RenderLogo.cpp)
velmora_link_shared_code(velmora_render_logo)
add_test(NAME logo_png_matches_svg
    COMMAND velmora_render_logo --check
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/logo/quillmar-audio-logo.svg
        ${CMAKE_CURRENT_SOURCE_DIR}/resources/logo/quillmar-audio-logo.png 391 99)
set_tests_properties(logo_png_matches_svg PROPERTIES LABELS style)

# Picture programs, not tests: each writes PNGs for a person to judge and
# checks nothing (what they draw is asserted by the window and look-and-feel
# tests). Every control the look-and-feels draw, in every state, at the three
# window sizes, into the folder given; a real window system is needed for its
# menus and alerts (run it under xvfb-run).
add_executable(velmora_style_gallery tests/gallery/StyleGallery.cpp)
target_include_directories(velmora_style_gallery PRIVATE tests/support)
velmora_link_shared_code(velmora_style_gallery)

# The plug-in window at its three sizes, at rest, engaged and playing, into the
# folder given, and the README's picture (scripts/render-window-picture.sh);
# it renders off screen, so it needs no display.
add_executable(velmora_editor_gallery tests/gallery/EditorGallery.cpp)
target_include_directories(velmora_editor_gallery PRIVATE tests/support)
velmora_link_shared_code(velmora_editor_gallery)

# ---------------------------------------------------------------- benchmarks
file(GLOB VELMORA_PLUGIN_BENCH CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
if(benchmark_FOUND AND VELMORA_PLUGIN_BENCH)
    add_executable(velmora_bench ${VELMORA_PLUGIN_BENCH})
    velmora_link_shared_code(velmora_bench)
    target_include_directories(velmora_bench PRIVATE tests/support)
    target_link_libraries(velmora_bench PRIVATE benchmark::benchmark)
endif()

# The message-thread cost of an open window in a host: the built VST3 through
# JUCE's hosting, under a (virtual) display; run by hand, it is not a test.
if(VELMORA_HOST_TESTS)
    juce_add_console_app(velmora_hosted_window_bench PRODUCT_NAME "VelmoraHostedWindowBench" NEEDS_CURL TRUE)
    target_sources(velmora_hosted_window_bench PRIVATE
        bench/host/HostedWindowBench.cpp tests/host/WindowPixels.cpp)
    target_include_directories(velmora_hosted_window_bench PRIVATE tests/support tests/host ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(velmora_hosted_window_bench PRIVATE
        juce::juce_audio_processors juce::juce_audio_utils juce::juce_recommended_config_flags X11::X11 X11::Xtst)
    target_compile_definitions(velmora_hosted_window_bench PRIVATE
        ${VELMORA_JUCE_DEFINITIONS}
        JUCE_PLUGINHOST_VST3=1
        JUCE_STANDALONE_APPLICATION=1
        VELMORA_VST3_BUNDLE="$<TARGET_FILE_DIR:Velmora_VST3>/../..")
    add_dependencies(velmora_hosted_window_bench Velmora_VST3)
endif()

add_test(NAME lv2_bundle_in_lilv_hosts
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/lv2/check-lv2-bundle.sh $<TARGET_FILE_DIR:Velmora_LV2>)
set_tests_properties(lv2_bundle_in_lilv_hosts PROPERTIES LABELS host)

# ---------------------------------------------------------------- raw VST3 host
# A host written directly on the SDK interfaces the framework ships, for what
# JUCE's own hosting never does (re-activation while another thread processes).
# Free of JUCE, so it can be built with the same sanitizer as the plug-in.
# It runs twice: as itself, and as a copy whose name makes the plug-in take
# the host for Ardour (the framework goes by the executable's name), for the
# plug-in's Ardour branch.
set(VELMORA_VST3_SDK ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK)
add_library(velmora_vst3_host_test_code OBJECT
    tests/host/vst3/Vst3ReactivationTest.cpp
    tests/host/vst3/Vst3StateTest.cpp
    tests/host/vst3/Vst3ViewTest.cpp
    tests/host/vst3/Vst3RestartRelayTest.cpp
    tests/support/AllocationCounter.cpp
    tests/support/HostTestMain.cpp
    host/vst3/Vst3RestartRelay.cpp
    ${VELMORA_VST3_SDK}/pluginterfaces/base/funknown.cpp)
target_include_directories(velmora_vst3_host_test_code PRIVATE tests/support tests/host/vst3 ${CMAKE_CURRENT_SOURCE_DIR})
target_include_directories(velmora_vst3_host_test_code SYSTEM PRIVATE ${VELMORA_VST3_SDK})
target_link_libraries(velmora_vst3_host_test_code PRIVATE GTest::gtest)
target_compile_definitions(velmora_vst3_host_test_code PRIVATE
    VELMORA_VST3_BUNDLE="$<TARGET_FILE_DIR:Velmora_VST3>/../..")
find_package(X11 REQUIRED)
foreach(_host velmora_vst3_host_tests velmora_vst3_host_tests_as_ardour)
    add_executable(${_host} $<TARGET_OBJECTS:velmora_vst3_host_test_code>)
    target_link_libraries(${_host} PRIVATE GTest::gtest Threads::Threads ${CMAKE_DL_LIBS} X11::X11)
    add_dependencies(${_host} Velmora_VST3)
endforeach()
gtest_discover_tests(velmora_vst3_host_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES LABELS host
    TEST_FILTER "-RawVst3HostView.*")
# Only what the plug-in does differently in Ardour runs as the copy.
gtest_discover_tests(velmora_vst3_host_tests_as_ardour NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 TEST_PREFIX "AsArdour/"
    PROPERTIES LABELS host TEST_FILTER "RawVst3HostState.Restart*")
# The editor view needs a display; its window's update check must stay on
# this machine, as the other window tests' do.
velmora_discover_display_tests(velmora_vst3_host_tests "RawVst3HostView.*" host ${_velmora_no_network_env})
set(_velmora_display_test_prefix "AsArdour/")
velmora_discover_display_tests(velmora_vst3_host_tests_as_ardour "RawVst3HostView.*" host ${_velmora_no_network_env})
unset(_velmora_display_test_prefix)

# ---------------------------------------------------------------- lilv host
# The built LV2 hosted through lilv, as Linux hosts are built (sessions saved
# and restored with lilv's state functions, deactivated and activated between
# renders). Free of JUCE, like the raw VST3 host.
pkg_check_modules(LILV REQUIRED IMPORTED_TARGET lilv-0)
add_executable(velmora_lv2_host_tests tests/host/lv2/Lv2StateTest.cpp tests/host/lv2/Lv2ActivationTest.cpp
    tests/support/AllocationCounter.cpp tests/support/HostTestMain.cpp)
target_include_directories(velmora_lv2_host_tests PRIVATE tests/support tests/host/lv2)
target_link_libraries(velmora_lv2_host_tests PRIVATE GTest::gtest PkgConfig::LILV)
target_compile_definitions(velmora_lv2_host_tests PRIVATE VELMORA_LV2_BUNDLE="$<TARGET_FILE_DIR:Velmora_LV2>")
add_dependencies(velmora_lv2_host_tests Velmora_LV2)
gtest_discover_tests(velmora_lv2_host_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES LABELS host)

# Memory an hour of host automation takes in each format, through the same raw
# hosts (benchmarks, not tests: they run in real time).
add_executable(velmora_vst3_automation_memory bench/hosts/Vst3AutomationMemory.cpp
    ${VELMORA_VST3_SDK}/pluginterfaces/base/funknown.cpp)
target_include_directories(velmora_vst3_automation_memory PRIVATE bench tests/support tests/host/vst3)
target_include_directories(velmora_vst3_automation_memory SYSTEM PRIVATE ${VELMORA_VST3_SDK})
target_link_libraries(velmora_vst3_automation_memory PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(velmora_vst3_automation_memory PRIVATE VELMORA_VST3_BUNDLE="$<TARGET_FILE_DIR:Velmora_VST3>/../..")
add_dependencies(velmora_vst3_automation_memory Velmora_VST3)
add_executable(velmora_lv2_automation_memory bench/hosts/Lv2AutomationMemory.cpp)
target_include_directories(velmora_lv2_automation_memory PRIVATE bench tests/support tests/host/lv2)
target_link_libraries(velmora_lv2_automation_memory PRIVATE PkgConfig::LILV Threads::Threads)
target_compile_definitions(velmora_lv2_automation_memory PRIVATE VELMORA_LV2_BUNDLE="$<TARGET_FILE_DIR:Velmora_LV2>")
add_dependencies(velmora_lv2_automation_memory Velmora_LV2)
