#pragma once
// Where the host-level tests find the built bundles: the build's own, unless
// the environment names others (CI points the Release build's host tests at the
// sanitized build's bundles this way). Any thread.
#include <cstdlib>
#include <string>

namespace velmora::test
{
inline std::string bundlePath (const char* variable, const char* builtBundle)
{
    const char* chosen = std::getenv (variable);
    return chosen != nullptr && *chosen != 0 ? chosen : builtBundle;
}

#ifdef VELMORA_VST3_BUNDLE
inline std::string vst3Bundle() { return bundlePath ("VELMORA_VST3_BUNDLE", VELMORA_VST3_BUNDLE); }
#endif
#ifdef VELMORA_LV2_BUNDLE
inline std::string lv2Bundle() { return bundlePath ("VELMORA_LV2_BUNDLE", VELMORA_LV2_BUNDLE); }
#endif
} // namespace velmora::test
