// Saved states handed back to the built VST3 through the raw host, as a host
// does when it opens a project: whole, with the framework's private trailer
// (the host's bypass, appended after our own state) damaged bit by bit, and
// cut short at every kind of place. A damaged state must never bring the host
// down (CI runs these against the plug-in built with AddressSanitizer); our own
// part restores whenever it is intact, and a state too short to hold it
// changes nothing.
#include "RawVst3Host.h"

#include "BundlePaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

using namespace velmora::test::vst3;

namespace
{
const std::string kTrailerMagic = "JUCEPrivateData";

/** The live "ceiling" value in a saved state's document (the live parameter
    tree comes first), or "" when the document has none. */
std::string savedCeiling (const std::vector<char>& state)
{
    const std::string text (state.begin(), state.end());
    const std::string key = "id=\"ceiling\" value=\"";
    const auto at = text.find (key);
    if (at == std::string::npos)
        return {};
    const auto start = at + key.size();
    return text.substr (start, text.find ('"', start) - start);
}

/** The host's bypass as the trailer of a saved state stores it. */
bool savedBypass (const std::vector<char>& state)
{
    const std::string text (state.begin(), state.end());
    const std::string key ("Bypass\0\x01\x01", 9);
    const auto at = text.rfind (key);
    return at != std::string::npos && at + key.size() < text.size() && text[at + key.size()] == 2;   // the "true" marker
}

/** Where the trailer begins: our own state ends 8 + the stored length + 1
    bytes in; then come eight zero bytes, the private data, its size and the
    magic. */
std::size_t trailerStart (const std::vector<char>& state)
{
    std::uint32_t length = 0;
    std::memcpy (&length, state.data() + 4, 4);
    return 8 + (std::size_t) length + 1;
}

struct Plugin
{
    Plugin() : instance (sharedModule (velmora::test::vst3Bundle()), sharedHost(), handler) {}

    void set (const std::u16string& title, double normalised)
    {
        instance.controller->setParamNormalized (instance.parameterId (title), normalised);
    }

    ComponentHandler handler;
    Instance instance;
};
} // namespace

TEST (RawVst3HostState, DamagedTrailersAndShortStatesRestoreWhatIsSafe)
{
    std::vector<char> saved;
    {
        Plugin source;
        source.set (u"Ceiling", 0.75);   // -6 dB
        source.set (u"Bypass", 1.0);     // the host's bypass, kept in the trailer
        saved = source.instance.saveState();
    }
    ASSERT_EQ (savedCeiling (saved), "-6.0");
    ASSERT_TRUE (savedBypass (saved));
    const auto trailer = trailerStart (saved);
    ASSERT_LT (trailer + 8 + kTrailerMagic.size(), saved.size());
    ASSERT_EQ (std::string (saved.end() - (long) kTrailerMagic.size(), saved.end()), kTrailerMagic);

    Plugin target;
    const auto startFrom = [&] (double ceiling)
    {
        target.set (u"Ceiling", ceiling);
        target.set (u"Bypass", 0.0);
    };

    // Whole: everything comes back.
    startFrom (1.0);
    EXPECT_EQ (target.instance.restoreState (saved), kResultOk);
    EXPECT_EQ (savedCeiling (target.instance.saveState()), "-6.0");
    EXPECT_TRUE (savedBypass (target.instance.saveState()));

    // Every single bit of the trailer flipped: our part always comes back.
    int failures = 0;
    for (auto byte = trailer; byte < saved.size() && failures < 5; ++byte)
    {
        for (int bit = 0; bit < 8; ++bit)
        {
            auto damaged = saved;
            damaged[byte] = (char) (damaged[byte] ^ (1 << bit));
            startFrom (1.0);
            target.instance.restoreState (damaged);
            const auto ceiling = savedCeiling (target.instance.saveState());
            if (ceiling != "-6.0")
            {
                ++failures;
                ADD_FAILURE() << "bit " << bit << " of byte " << byte - trailer << " of the trailer flipped: ceiling " << ceiling;
            }
        }
    }

    // Cut short: inside the trailer our part still comes back; inside our part
    // (or its header) nothing changes.
    struct Cut
    {
        std::size_t length;
        const char* expectedCeiling;
    };
    const Cut cuts[] {
        { saved.size() - 1, "-6.0" },
        { saved.size() - kTrailerMagic.size(), "-6.0" },
        { saved.size() - kTrailerMagic.size() - 3, "-6.0" },
        { trailer + 8, "-6.0" },
        { trailer + 1, "-6.0" },
        { trailer, "-6.0" },
        { trailer - 1, "-6.0" },   // the text is whole without its closing zero
        { trailer - 11, "-24.0" },
        { trailer / 2, "-24.0" },
        { 9, "-24.0" },
        { 8, "-24.0" },
        { 3, "-24.0" },
        { 0, "-24.0" },
    };
    for (const auto& cut : cuts)
    {
        startFrom (0.0);   // -24 dB
        target.instance.restoreState (std::vector<char> (saved.begin(), saved.begin() + (long) cut.length));
        EXPECT_EQ (savedCeiling (target.instance.saveState()), cut.expectedCeiling) << "cut to " << cut.length << " bytes";
    }

    // The whole state still restores after all that.
    startFrom (1.0);
    EXPECT_EQ (target.instance.restoreState (saved), kResultOk);
    EXPECT_EQ (savedCeiling (target.instance.saveState()), "-6.0");
    EXPECT_TRUE (savedBypass (target.instance.saveState()));
}

// A host may hold a lock of its own around setComponentState and take the
// same lock when asked to restart (Ardour 7.3 does when it loads one of its
// presets, and then waits for itself for ever). The restart request must not
// come from inside that call; it comes once the call has returned, and the
// controller then reads the restored values.
TEST (RawVst3HostState, RestartRequestsOfARestoreComeAfterTheHostsCallHasReturned)
{
    std::vector<char> saved;
    {
        Plugin source;
        source.set (u"Ceiling", 0.75);
        saved = source.instance.saveState();
    }

    std::atomic<std::thread::id> restoringThread {};
    std::atomic<int> insideTheCall { 0 }, valuesChanged { 0 };
    ComponentHandler handler ([&] (int32 flags)
    {
        if (std::this_thread::get_id() == restoringThread.load())
            ++insideTheCall;
        if ((flags & Vst::kParamValuesChanged) != 0)
            ++valuesChanged;
    });
    Instance instance (sharedModule (velmora::test::vst3Bundle()), sharedHost(), handler);
    const auto ceiling = instance.parameterId (u"Ceiling");
    instance.controller->setParamNormalized (ceiling, 1.0);
    handler.quiesce();
    valuesChanged = 0;

    for (int restore = 1; restore <= 3; ++restore)
    {
        MemoryStream stream (saved);
        ASSERT_EQ (instance.component->setState (&stream), kResultOk);
        stream.seek (0, IBStream::kIBSeekSet, nullptr);
        restoringThread = std::this_thread::get_id();
        instance.controller->setComponentState (&stream);
        restoringThread = std::thread::id {};
        handler.quiesce();

        EXPECT_EQ (insideTheCall.load(), 0) << "restart asked from inside setComponentState";
        EXPECT_EQ (valuesChanged.load(), restore) << "one request to re-read the parameters per restore";
        EXPECT_DOUBLE_EQ (instance.controller->getParamNormalized (ceiling), 0.75);
    }
}
