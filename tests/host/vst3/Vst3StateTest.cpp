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

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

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

namespace
{
/** The longest state the plug-in takes from a host (its VST3 entry point's bound). */
constexpr std::size_t kLongestState = std::size_t (4) << 20;

/** A saved-state block around this XML text, as the framework frames it. */
std::vector<char> stateBlock (const std::string& xml)
{
    std::vector<char> bytes { 'V', 'C', '2', '!' };
    const auto length = (std::uint32_t) xml.size();
    for (int i = 0; i < 4; ++i)
        bytes.push_back ((char) (length >> (8 * i)));
    bytes.insert (bytes.end(), xml.begin(), xml.end());
    bytes.push_back (0);
    return bytes;
}

/** A host stream of `size` bytes, made as they are read: the given bytes, then
    the filler. Counts what was read, so a huge one costs only what is taken. */
class MadeStream final : public IBStream, public ISizeableStream
{
public:
    MadeStream (std::vector<char> startBytes, int64 streamSize, char fillerByte)
        : start (std::move (startBytes)), size (streamSize), filler (fillerByte) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
            *obj = static_cast<IBStream*> (this);
        else if (FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
            *obj = static_cast<ISizeableStream*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = std::max<int64> (0, std::min<int64> (numBytes, size - position));
        auto* out = static_cast<char*> (buffer);
        for (int64 i = 0; i < n; ++i)
            out[i] = position + i < (int64) start.size() ? start[(std::size_t) (position + i)] : filler;
        position += n;
        bytesRead += n;
        if (numBytesRead != nullptr)
            *numBytesRead = (int32) n;
        return kResultOk;
    }
    tresult PLUGIN_API write (void*, int32, int32*) override { return kResultFalse; }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        position = (mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : size) + pos;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        *pos = position;
        return kResultOk;
    }
    tresult PLUGIN_API getStreamSize (int64& out) override
    {
        out = size;
        return kResultOk;
    }
    tresult PLUGIN_API setStreamSize (int64) override { return kResultFalse; }

    int64 bytesRead = 0;

private:
    std::vector<char> start;
    int64 size, position = 0;
    char filler;
};
} // namespace

// The answer to each kind of stream and the state in force after it: a state
// that restores answers ok; one that holds nothing to restore, or more than the
// plug-in takes, answers false and leaves the state as it was. An over-long
// stream is given up after at most one byte past the bound, whatever its size.
TEST (RawVst3HostState, AnswersAndTheStateInForce)
{
    std::vector<char> saved;
    {
        Plugin source;
        source.set (u"Ceiling", 0.75);   // -6 dB
        saved = source.instance.saveState();
    }
    ASSERT_EQ (savedCeiling (saved), "-6.0");
    ASSERT_LT (saved.size(), kLongestState / 256) << "the bound must stay far above what the plug-in writes";
    const auto trailer = trailerStart (saved);
    const auto padded = [&] (std::size_t size)
    {
        auto bytes = saved;
        bytes.resize (size, 0);
        return bytes;
    };

    struct Row
    {
        const char* what;
        std::vector<char> bytes;
        tresult answer;
        const char* ceiling;
    };
    const Row rows[] {
        { "valid", saved, kResultOk, "-6.0" },
        { "valid, padded to the longest state taken", padded (kLongestState), kResultOk, "-6.0" },
        { "valid, padded one byte past it", padded (kLongestState + 1), kResultFalse, "-24.0" },
        { "2000 zero bytes", std::vector<char> (2000, 0), kResultFalse, "-24.0" },
        { "cut inside our document", std::vector<char> (saved.begin(), saved.begin() + (long) trailer / 2), kResultFalse, "-24.0" },
        { "cut inside the framework's trailer", std::vector<char> (saved.begin(), saved.begin() + (long) trailer + 8), kResultOk, "-6.0" },
        { "a document of another kind", stateBlock ("<Other><PARAMETERS/></Other>"), kResultFalse, "-24.0" },
        { "a parameter tree alone", stateBlock ("<PARAMETERS><PARAM id=\"ceiling\" value=\"-6.0\"/></PARAMETERS>"), kResultOk, "-6.0" },
        { "empty", {}, kResultFalse, "-24.0" },
    };

    Plugin target;
    for (const auto& row : rows)
    {
        target.set (u"Ceiling", 0.0);   // -24 dB
        EXPECT_EQ (target.instance.restoreState (row.bytes), row.answer) << row.what;
        EXPECT_EQ (savedCeiling (target.instance.saveState()), row.ceiling) << row.what;
    }

    // 200 MB beginning with a valid state: refused, having read almost nothing.
    target.set (u"Ceiling", 0.0);
    MadeStream huge (saved, 200 << 20, 'x');
    EXPECT_EQ (target.instance.component->setState (&huge), kResultFalse);
    EXPECT_LE (huge.bytesRead, (int64) kLongestState + 1);
    EXPECT_EQ (savedCeiling (target.instance.saveState()), "-24.0");
}

// Restart requests the framework makes inside setComponentState. Ardour 7.3
// holds a lock of its own around that call and takes the same lock when asked
// to restart (it waits for itself for ever when it loads one of its presets):
// there each restore's request comes once, after the call has returned, and
// none after the controller has been terminated, even when the host lets the
// plug-in go right after the call while the plug-in's message thread is still
// busy. Every other host gets it inside the call, on its own thread, as the
// framework makes it. This program runs both ways: as itself, and as a copy
// named for Ardour.
TEST (RawVst3HostState, RestartRequestsOfARestoreReachTheHostOnceWhereItCanTakeThem)
{
    std::vector<char> saved;
    {
        Plugin source;
        source.set (u"Ceiling", 0.75);
        saved = source.instance.saveState();
    }
    // Ardour's engine also runs under other names (its headless session
    // tool), which the host's own name gives away.
    auto* ardourEngine = new HostApplication ("Ardour");
    const struct
    {
        const char* what;
        HostApplication& host;
        int restores;
        bool tornDownAtOnce;
    } rows[] { { "three restores", sharedHost(), 3, false },
               { "a restore, the plug-in let go right after it", sharedHost(), 1, true },
               { "three restores, the host named Ardour", *ardourEngine, 3, false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const bool ardour = hostIsArdour() || &row.host == ardourEngine;
        std::atomic<std::thread::id> restoringThread {};
        std::atomic<bool> terminated { false }, holdMessageThread { false }, messageThreadHeld { false };
        std::atomic<int> insideTheCall { 0 }, valuesChanged { 0 }, afterTermination { 0 };
        ComponentHandler handler ([&] (int32 flags)
        {
            if (terminated.load())
                ++afterTermination;
            if ((flags & Vst::kLatencyChanged) != 0 && holdMessageThread.load())
            {
                // The host keeps the plug-in's message thread a while.
                messageThreadHeld = true;
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (5);
                while (holdMessageThread.load() && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            if ((flags & Vst::kParamValuesChanged) == 0)
                return;
            ++valuesChanged;
            if (std::this_thread::get_id() == restoringThread.load())
                ++insideTheCall;
        });
        Instance instance (sharedModule (velmora::test::vst3Bundle()), row.host, handler);
        const auto ceiling = instance.parameterId (u"Ceiling");
        instance.controller->setParamNormalized (ceiling, 1.0);
        handler.quiesce();
        valuesChanged = 0;

        if (row.tornDownAtOnce)
        {
            // A latency change, taken by the host on the plug-in's message
            // thread, keeps that thread busy across the restore.
            instance.setup (48000.0, 512);
            instance.activate();
            handler.quiesce();
            holdMessageThread = true;
            std::vector<float> l (512, 0.0f), r (512, 0.0f);
            ParameterChanges oversamplingOff (instance.parameterId (u"Oversampling"), 0.0);
            instance.process (l.data(), r.data(), 512, &oversamplingOff);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (3);
            while (! messageThreadHeld.load() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            ASSERT_TRUE (messageThreadHeld.load()) << "the latency change never reached the host";
        }

        for (int restore = 1; restore <= row.restores; ++restore)
        {
            MemoryStream stream (saved);
            ASSERT_EQ (instance.component->setState (&stream), kResultOk);
            stream.seek (0, IBStream::kIBSeekSet, nullptr);
            restoringThread = std::this_thread::get_id();
            instance.controller->setComponentState (&stream);
            restoringThread = std::thread::id {};
            EXPECT_DOUBLE_EQ (instance.controller->getParamNormalized (ceiling), 0.75);
            if (row.tornDownAtOnce)
                break;

            handler.quiesce();
            EXPECT_EQ (valuesChanged.load(), restore) << "one request to re-read the parameters per restore";
            EXPECT_EQ (insideTheCall.load(), ardour ? 0 : restore)
                << (ardour ? "asked from inside Ardour's setComponentState" : "not asked inside the host's call");
        }

        if (row.tornDownAtOnce)
        {
            instance.controller->terminate();
            terminated = true;
            holdMessageThread = false;
            handler.quiesce();
            EXPECT_EQ (afterTermination.load(), 0) << "a request reached the host after the controller was terminated";
            EXPECT_EQ (insideTheCall.load(), ardour ? 0 : 1);
            EXPECT_EQ (valuesChanged.load(), ardour ? 0 : 1);
            instance.deactivate();
        }
    }
    ardourEngine->release();
}
