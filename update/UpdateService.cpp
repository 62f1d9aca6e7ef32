// The update service's worker (fetch, feed checks, publication), its start and
// stop (message thread, or static destruction at module unload) and the
// registry of services (message thread).
#include "update/UpdateService.h"

#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// The worker is the only thread that reads the stream; a stopping thread and
// the deadline watch only cancel it.

namespace QuillmarUpdate
{
namespace
{
// JUCE's curl-backed read returns only once it has every byte asked for (or
// the transfer ends), so the deadline and the stop request are checked between
// small pieces: even at the slowest rate curl tolerates (100 bytes a second) a
// piece takes a third of a second.
constexpr int readPieceBytes = 32;

// The feed is one flat object; anything deeper is refused before JUCE's
// parser, which recurses once per bracket.
constexpr int maxJsonDepth = 32;

// JUCE's parser gathers a number's integer digits in a 64-bit integer and its
// exponent digits in a 32-bit one, without overflow checks.
constexpr int maxIntegerDigits = 18;
constexpr int maxExponentDigits = 9;

//==============================================================================
/** Strict UTF-8 (no overlong forms, surrogates, code points past U+10FFFF)
    without zero bytes, which would cut the decoded text short. */
bool isCleanUtf8 (const unsigned char* p, size_t n) noexcept
{
    for (size_t i = 0; i < n;)
    {
        const auto lead = p[i];

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;
        juce::uint32 cp = 0, lowest = 0;

        if ((lead & 0xe0) == 0xc0)      { extra = 1; cp = lead & 0x1fu; lowest = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; cp = lead & 0x0fu; lowest = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; cp = lead & 0x07u; lowest = 0x10000; }
        else return false;

        if (n - i <= (size_t) extra)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto c = p[i + (size_t) k];

            if ((c & 0xc0) != 0x80)
                return false;

            cp = (cp << 6) | (c & 0x3fu);
        }

        if (cp < lowest || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;

        i += (size_t) extra + 1;
    }

    return true;
}

/** What JUCE's JSON parser cannot safely be given, checked on the raw bytes:
    nesting deeper than maxJsonDepth, a '-' not followed by a digit (the parser
    then reads past the end of the text), and integer or exponent digits too
    many for its accumulators. Strings use either quote, as in the parser. */
bool isShallowPlainJson (const unsigned char* p, size_t n) noexcept
{
    int depth = 0, digitRun = 0, runLimit = 0;
    unsigned char quote = 0;

    for (size_t i = 0; i < n; ++i)
    {
        const auto c = p[i];

        if (quote != 0)
        {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;

            continue;
        }

        if (c >= '0' && c <= '9')
        {
            if (digitRun++ == 0)
            {
                const auto before = i > 0 ? p[i - 1] : ' ';
                const auto twoBefore = i > 1 ? p[i - 2] : ' ';
                const bool exponent = before == 'e' || before == 'E'
                                   || ((before == '-' || before == '+') && (twoBefore == 'e' || twoBefore == 'E'));
                runLimit = before == '.' ? INT_MAX : (exponent ? maxExponentDigits : maxIntegerDigits);
            }

            if (digitRun > runLimit)
                return false;

            continue;
        }

        digitRun = 0;

        switch (c)
        {
            case '"':
            case '\'':
                quote = c;
                break;

            case '{':
            case '[':
                if (++depth > maxJsonDepth)
                    return false;
                break;

            case '}':
            case ']':
                --depth;
                break;

            case '-':
                if (i + 1 >= n || p[i + 1] < '0' || p[i + 1] > '9')
                    return false;
                break;

            default:
                break;
        }
    }

    return true;
}

//==============================================================================
/** Cancels the worker's web stream when the thread is asked to stop (from the
    stopping thread) or when the read deadline passes (from a watch thread of
    its own). JUCE's curl-backed connect and read block until data arrives or
    curl gives up, which at 100 bytes a second can take many seconds; a cancel
    makes them return within about a second. The lock keeps the worker's own
    questions to the stream apart from a cancel in progress. */
class TransferGuard final : private juce::Thread::Listener
{
public:
    TransferGuard (juce::Thread& workerToWatch, juce::WebInputStream& streamToCancel)
        : worker (workerToWatch), stream (streamToCancel)
    {
        worker.addListener (this);

        if (worker.threadShouldExit()) // asked before the listener was in place
            cancel();
    }

    ~TransferGuard() override
    {
        deadlineWatch.reset();
        worker.removeListener (this); // waits for a cancel in progress
    }

    /** Cancels the stream once the read deadline counted from `startMs` has
        passed. Without a watch thread, curl's own low-speed limit still ends a
        stalled transfer, only later. */
    void armDeadline (juce::uint32 startMs)
    {
        deadlineWatch = std::make_unique<DeadlineWatch> (*this, startMs);

        if (! deadlineWatch->startThread (juce::Thread::Priority::low))
            deadlineWatch.reset();
    }

    void cancel()
    {
        const std::lock_guard<std::mutex> hold (lock);
        cancelled = true;
        stream.cancel();
    }

    /** The transfer ran to its end: not cancelled, not aborted by curl. */
    bool endedCleanly()
    {
        const std::lock_guard<std::mutex> hold (lock);
        return ! cancelled && ! stream.isError() && stream.isExhausted();
    }

    bool failed()
    {
        const std::lock_guard<std::mutex> hold (lock);
        return cancelled || stream.isError();
    }

private:
    class DeadlineWatch final : public juce::Thread
    {
    public:
        DeadlineWatch (TransferGuard& guardToUse, juce::uint32 startMs)
            : juce::Thread ("QuillmarUpdateDeadline"), guard (guardToUse), start (startMs) {}

        ~DeadlineWatch() override
        {
            signalThreadShouldExit();
            notify();
            waitForThreadToExit (-1); // it only waits, so it ends at once
        }

        void run() override
        {
            for (;;)
            {
                const auto now = juce::Time::getMillisecondCounter();

                if (hasElapsed (start, now, (juce::uint32) readDeadlineMs))
                    break;

                wait ((double) (readDeadlineMs + 1) - (double) (juce::uint32) (now - start));

                if (threadShouldExit())
                    return;
            }

            guard.cancel();
        }

    private:
        TransferGuard& guard;
        const juce::uint32 start;
    };

    void exitSignalSent() override { cancel(); }

    juce::Thread& worker;
    juce::WebInputStream& stream;
    std::mutex lock;
    bool cancelled = false;
    std::unique_ptr<DeadlineWatch> deadlineWatch;
};

/** Reads at most maxBodyBytes + 1 bytes in small pieces until the stream
    ends. Nothing when the thread is asked to stop, the deadline counted from
    `startMs` passes, no byte arrives, or the body is longer than maxBodyBytes.
    Whether the end was clean is for the caller to judge. */
std::optional<juce::MemoryBlock> readBody (juce::Thread& worker, juce::InputStream& in, juce::uint32 startMs)
{
    juce::MemoryBlock body ((size_t) maxBodyBytes + 1);
    auto* data = static_cast<char*> (body.getData());
    int numRead = 0;

    for (;;)
    {
        if (numRead > maxBodyBytes)
            return {};

        if (worker.threadShouldExit())
            return {};

        if (hasElapsed (startMs, juce::Time::getMillisecondCounter(), (juce::uint32) readDeadlineMs))
            return {};

        const auto got = in.read (data + numRead, juce::jmin (readPieceBytes, maxBodyBytes + 1 - numRead));

        if (got <= 0)
            break;

        numRead += got;
    }

    if (numRead == 0)
        return {};

    body.setSize ((size_t) numRead);
    return body;
}

/** The feed's bytes, or nothing if any step of the fetch failed. */
std::optional<juce::MemoryBlock> fetchFeed (juce::Thread& worker, const juce::String& address)
{
    const juce::URL url (address);

    if (url.isLocalFile())
    {
        auto in = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress));

        if (in == nullptr || worker.threadShouldExit())
            return {};

        auto body = readBody (worker, *in, juce::Time::getMillisecondCounter());
        return body && in->isExhausted() ? body : std::nullopt;
    }

    // The same request URL::createInputStream would make (parameters in the
    // address, no extra headers, no progress callback), built here so that a
    // stop request can reach it before and during the connection.
    juce::WebInputStream stream (url, false);
    stream.withConnectionTimeout (connectionTimeoutMs);
    stream.withNumRedirectsToFollow (maxRedirects);
    TransferGuard guard (worker, stream);

    if (! stream.connect (nullptr) || guard.failed() || worker.threadShouldExit())
        return {};

    const auto start = juce::Time::getMillisecondCounter();
    guard.armDeadline (start);
    auto body = readBody (worker, stream, start);

    // curl hands over whatever arrived before it aborted a transfer; such a
    // part of a body can still look like a whole document.
    return body && guard.endedCleanly() ? body : std::nullopt;
}

//==============================================================================
/** The outcome a feed document leads to, and the newer version's text. */
struct FeedVerdict
{
    CheckState state = failed;
    juce::String latestVersion;
};

/** Checks the feed in order: a body, a product ID, text the parser can take,
    an object with non-void "product" and "latestStable", the product's text
    equal to the ID, a version text for latest and a valid built-in version. */
FeedVerdict judgeFeed (const void* body, size_t numBytes, const ProductConfig& config)
{
    const auto* bytes = static_cast<const unsigned char*> (body);

    if (bytes == nullptr || numBytes == 0 || config.productId.isEmpty())
        return {};

    if (! isCleanUtf8 (bytes, numBytes) || ! isShallowPlainJson (bytes, numBytes))
        return {};

    const auto document = juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (body), (int) numBytes));
    const auto* object = document.getDynamicObject();

    if (object == nullptr)
        return {};

    const auto& product = object->getProperty ("product");
    const auto& latestStable = object->getProperty ("latestStable");

    if (product.isVoid() || latestStable.isVoid())
        return {};

    if (product.toString() != config.productId || ! latestStable.isString())
        return {};

    const auto latest = parseVersion (latestStable.toString());
    const auto current = parseVersion (config.currentVersion);

    if (! latest.valid || ! current.valid)
        return {};

    if (compareVersions (latest, current) > 0)
        return { updateAvailable, formatVersion (latest) };

    return { upToDate, {} };
}

//==============================================================================
struct Registry
{
    Registry()
    {
        // JUCE keeps its libcurl lock in a function-local static that the first
        // web stream creates, and statics go in reverse order of creation. A
        // stream made (not connected) here creates that lock before the
        // registry is complete, so the lock outlives the registry, whose
        // destruction at unload cancels any check in flight through it.
        const juce::WebInputStream first (juce::URL ("https://localhost/"), false);
    }

    juce::CriticalSection lock;
    std::map<juce::String, std::unique_ptr<Service>> services;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

bool startWithJuce (juce::Thread& thread, juce::Thread::Priority priority)
{
    return thread.startThread (priority);
}
} // namespace

//==============================================================================
ProductConfig velmoraConfig()
{
    const juce::String host (VELMORA_UPDATE_HOST);
    // Built without an update host: no addresses, so the check is marked
    // failed without a thread and nothing goes to the network.
    if (host.isEmpty())
        return { "velmora", {}, {}, JucePlugin_VersionString };
    return { "velmora", host + "/updates/velmora.json", host + "/velmora.html", JucePlugin_VersionString };
}

//==============================================================================
Service::Service (const ProductConfig& configToUse, ThreadStarter starter)
    : juce::Thread ("QuillmarUpdateCheck:" + configToUse.productId),
      config (configToUse),
      threadStarter (starter ? std::move (starter) : ThreadStarter (startWithJuce))
{
}

Service::~Service()
{
    // The stop request cancels a transfer in flight (TransferGuard), after
    // which the worker returns within about a second; it is waited for rather
    // than killed, which would be unsafe inside curl or during unload.
    signalThreadShouldExit();

    if (! waitForThreadToExit (2000))
        waitForThreadToExit (-1);
}

bool Service::startThread (juce::Thread::Priority threadPriority)
{
    if (startAttempted.exchange (true))
        return false; // one run per process, even for a caller that skips the state's exchange

    if (threadStarter (*this, threadPriority))
        return true;

    int expected = checking;
    state.compare_exchange_strong (expected, failed);
    return false;
}

bool Service::startCheckIfIdle()
{
    int expected = idle;

    if (config.productId.isEmpty() || config.feedUrl.isEmpty()
        || config.productPageUrl.isEmpty() || config.currentVersion.isEmpty())
    {
        state.compare_exchange_strong (expected, failed);
        return false;
    }

    if (! state.compare_exchange_strong (expected, checking))
        return false;

    return startThread (juce::Thread::Priority::low);
}

void Service::run()
{
    const auto body = fetchFeed (*this, config.feedUrl);

    if (threadShouldExit())
        return; // stopped mid-way: the state stays "checking"

    const auto verdict = body ? judgeFeed (body->getData(), body->getSize(), config) : FeedVerdict {};

    if (verdict.state == updateAvailable)
        latestVersion = verdict.latestVersion;

    state.exchange (verdict.state);
}

//==============================================================================
Service* serviceFor (const ProductConfig& config)
{
    auto& r = registry();
    const juce::ScopedLock hold (r.lock);
    auto& slot = r.services[config.productId];

    if (slot == nullptr)
        slot = std::make_unique<Service> (config);

    return slot.get();
}
} // namespace QuillmarUpdate
