// The update service against file:// feeds and a loopback HTTP server: feed
// checks, size and redirect limits, slow and silent servers, stopping mid-way,
// start failures and the registry. Runs under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include "LoopbackHttpServer.h"
#include "update/UpdateService.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace QuillmarUpdate;
using velmora::test::LoopbackHttpServer;
using Connection = LoopbackHttpServer::Connection;

namespace
{
// The loopback server must be reached directly, whatever proxy the machine
// names; set before any test thread exists.
const bool proxiesBypassed = []
{
    // Clearing both the lower- and upper-case spellings matters because either may be read. Doing
    // it in a namespace-scope initializer runs it during static initialization, before gtest
    // starts any thread, since setenv and unsetenv race with getenv on other threads.
    for (auto* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        unsetenv (name);

    // Both the numeric loopback address and the name are listed, so a URL written either way skips
    // any proxy; the final 1 overwrites a value the environment already had.
    setenv ("no_proxy", "127.0.0.1,localhost", 1);
    setenv ("NO_PROXY", "127.0.0.1,localhost", 1);
    return true;
}();

// The built-in version every check compares against: a feed saying 1.1.5 is newer, 1.1.4 is equal
// and 1.0.9 is older.
const juce::String kCurrent = "1.1.4";
const juce::String kProductPage = "https://updates.test/velmora.html";

// Plain concatenation with no escaping, so both arguments land in the JSON verbatim. For example,
// feed ("1.2.0") gives {"product":"velmora","latestStable":"1.2.0"}, and a caller passing "\\t"
// gets a JSON escape sequence inside the string.
std::string feed (const std::string& latest, const std::string& product = "velmora")
{
    return "{\"product\":\"" + product + "\",\"latestStable\":\"" + latest + "\"}";
}

/** A valid feed for 1.2.0 padded with trailing spaces to exactly `size` bytes. */
std::string paddedFeed (size_t size)
{
    auto text = feed ("1.2.0");
    // The padding lands after the closing brace, where JSON allows whitespace, so the document
    // stays valid at any size from its own length up; a smaller size would cut it instead.
    text.resize (size, ' ');
    return text;
}

ProductConfig configFor (const juce::String& feedUrl, const juce::String& current = kCurrent)
{
    // The brace order is productId, feedUrl, productPageUrl, currentVersion, the same order the
    // empty-field test lists them in.
    return { "velmora", feedUrl, kProductPage, current };
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

/** Waits, bounded, until the service has left "checking" and its thread has ended. */
bool waitForResult (Service& service, int limitMs = 30000)
{
    // Both conditions must clear: the state can leave checking before the worker thread has fully
    // returned, and a stop can leave the state at checking. Polling every 2 ms, the function
    // returns false once the limit passes.
    const auto start = nowMs();

    while (service.state.load() == checking || service.isThreadRunning())
    {
        if (nowMs() - start > limitMs)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}

struct Outcome
{
    // Stays at -1 unless check fills it from the service.
    int state = -1;
    juce::String latestVersion;
    double ms = 0; // from the start to the result
};

/** One check, as the editor starts it, against the given feed address. */
Outcome check (const juce::String& feedUrl, const juce::String& current = kCurrent)
{
    // Each check gets a fresh Service, so no state or thread carries over between cases. EXPECT
    // rather than ASSERT is used here because gtest's ASSERT macros only work in functions
    // returning void.
    Service service (configFor (feedUrl, current));
    const auto start = nowMs();
    EXPECT_TRUE (service.startCheckIfIdle());
    EXPECT_TRUE (waitForResult (service));
    // The measured time covers thread start-up and up to one 2 ms polling step as well as the
    // fetch itself.
    return { service.state.load(), service.latestVersion, nowMs() - start };
}

int threadsInProcess()
{
    // On Linux each entry under /proc/self/task is one thread of this process, so these counts
    // only work there.
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

/** A joined thread can linger for a moment after it has reported its end. */
bool threadsReturnTo (int count)
{
    // The loop polls every 5 ms and waits for the exact count, giving up after about 2 s.
    for (int waited = 0; threadsInProcess() != count; waited += 5)
    {
        if (waited > 2000)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}

/** A feed written to a temporary file, addressed as file:// */
struct FileFeed
{
    explicit FileFeed (const std::string& bytes)
    {
        // The write uses a pointer and a size rather than a C string, so cases with a zero byte or
        // invalid UTF-8 reach the file unchanged.
        file.getFile().replaceWithData (bytes.data(), bytes.size());
    }
    juce::String url() const { return juce::URL (file.getFile()).toString (false); }
    // The suffix gives the temporary file a .json name. The file goes away with the FileFeed, and
    // it is created before the constructor body writes to it.
    juce::TemporaryFile file { ".json" };
};
} // namespace

//==============================================================================
TEST (UpdateVersionText, ParsesThreeNumbersOnly)
{
    // The parts default to zero, so the invalid cases give only their text and the flag.
    struct Case { const char* text; bool valid; int major = 0, minor = 0, patch = 0; };
    const Case cases[] = {
        { "1.1.4", true, 1, 1, 4 },     { "v2.0.0", true, 2, 0, 0 },    { "V1.02.0", true, 1, 2, 0 },
        { " \t1.2.3\n", true, 1, 2, 3 }, { "999999999.0.1", true, 999999999, 0, 1 },
        { "", false },       { "v", false },         { "vv1.2.3", false },     { "1.2", false },
        { "1.10", false },   { "1.2.3.4", false },   { "1..2", false },        { "1.2.", false },
        { ".1.2", false },   { "1.2.3-beta", false }, { "+1.2.3", false },     { "-1.2.3", false },
        { "1.-2.3", false }, { "1. 2.3", false },     { "1.2.3 rc", false },   { "1234567890.0.0", false },
        { "1.2.x", false },  { "\xd9\xa1.2.3", false }, // an Arabic-Indic digit is not an ASCII digit
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Decoding as UTF-8 turns the two-byte sequence into one non-ASCII code point, which
        // parseVersion must reject even though it is a digit in its own script.
        const auto v = parseVersion (juce::String (juce::CharPointer_UTF8 (c.text)));
        EXPECT_EQ (v.valid, c.valid);

        // The parts of an invalid version are not compared; only its flag is.
        if (c.valid)
        {
            EXPECT_EQ (v.major, c.major);
            EXPECT_EQ (v.minor, c.minor);
            EXPECT_EQ (v.patch, c.patch);
        }
    }
}

TEST (UpdateVersionText, OrdersNumericallyAndFormatsCanonically)
{
    // Only the sign of the result is tested. The cases show numeric order per part: 1.1.10 beats
    // 1.1.9 even though, read as text, '1' sorts before '9'.
    const auto cmp = [] (const char* a, const char* b) { return compareVersions (parseVersion (a), parseVersion (b)); };
    EXPECT_GT (cmp ("1.1.10", "1.1.9"), 0);
    EXPECT_GT (cmp ("1.10.0", "1.9.9"), 0);
    EXPECT_GT (cmp ("2.0.0", "1.99.99"), 0);
    EXPECT_LT (cmp ("1.0.9", "1.1.4"), 0);
    // The prefix and leading zeros are dropped before comparing, so v01.001.4 equals 1.1.4.
    EXPECT_EQ (cmp ("v01.001.4", "1.1.4"), 0);
    EXPECT_EQ (formatVersion (parseVersion ("v1.02.0")), "1.2.0");
}

TEST (UpdateVersionText, ElapsedTimeHoldsAcrossTheCounterWrap)
{
    // The start is 4294967195. Adding 106 wraps to 5, adding 4000 wraps to 3899, and 3900 is
    // exactly 4001 ms later.
    const juce::uint32 start = 0xffffffffu - 100u; // just below the wrap
    EXPECT_FALSE (hasElapsed (start, start, 4000));
    EXPECT_FALSE (hasElapsed (start, 5u, 4000));                      // wrapped, 106 ms later
    // Exactly the limit does not count as elapsed; the next millisecond does, and the same
    // boundary holds without a wrap below.
    EXPECT_FALSE (hasElapsed (start, (juce::uint32) (start + 4000u), 4000));
    EXPECT_TRUE (hasElapsed (start, (juce::uint32) (start + 4001u), 4000));
    EXPECT_TRUE (hasElapsed (start, 3900u, 4000));                     // 4001 ms after the start
    EXPECT_FALSE (hasElapsed (100u, 4100u, 4000));
    EXPECT_TRUE (hasElapsed (100u, 4101u, 4000));
}

//==============================================================================
TEST (UpdateConfig, ProductionAddressesAreSecureAndOnOneHost)
{
    const auto config = velmoraConfig();
    EXPECT_EQ (config.productId, "velmora");
    EXPECT_EQ (config.currentVersion, "1.1.4");
    // Ties the written-out version to the build's own version macro, so the two cannot drift apart
    // unnoticed.
    EXPECT_EQ (config.currentVersion, JucePlugin_VersionString);

    const juce::URL feedUrl (config.feedUrl), pageUrl (config.productPageUrl);
    EXPECT_TRUE (config.feedUrl.startsWith ("https://")) << config.feedUrl;
    EXPECT_TRUE (config.productPageUrl.startsWith ("https://")) << config.productPageUrl;
    EXPECT_EQ (feedUrl.getSubPath(), "updates/velmora.json");
    EXPECT_EQ (pageUrl.getSubPath(), "velmora.html");
    // The feed and the product page must share one non-empty host.
    EXPECT_EQ (feedUrl.getDomain(), pageUrl.getDomain());
    EXPECT_FALSE (feedUrl.getDomain().isEmpty());
}

//==============================================================================
TEST (UpdateFeed, TableOfFeedsGivesStateAndVersion)
{
    // The inside of an object without its braces, so cases can add members around it or leave the
    // object unclosed.
    const std::string ok = "\"product\":\"velmora\",\"latestStable\":\"1.2.0\"";
    // For example, nested (3) gives [[[]]].
    const auto nested = [] (int depth) { return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']'); };

    struct Case { const char* name; std::string body; const char* current; int state; const char* latest; };
    // With the enclosing object, nested (31) holds 32 brackets open at once and is accepted, while
    // nested (32) is refused. The 200 brackets inside a string count for nothing, and the escaped
    // quote keeps the "[[" after it inside that string. Integers pass at 18 digits and fail at 19;
    // exponents pass at 9 digits and fail at 10.
    const std::vector<Case> cases = {
        { "newer", feed ("1.1.5"), "1.1.4", updateAvailable, "1.1.5" },
        { "equal", feed ("1.1.4"), "1.1.4", upToDate, "" },
        { "older", feed ("1.0.9"), "1.1.4", upToDate, "" },
        { "v prefix", feed ("v2.0.0"), "1.1.4", updateAvailable, "2.0.0" },
        { "V prefix, leading zeros", feed ("V1.02.0"), "1.1.4", updateAvailable, "1.2.0" },
        { "patch numeric order", feed ("1.1.10"), "1.1.9", updateAvailable, "1.1.10" },
        { "minor numeric order", feed ("1.10.0"), "1.9.9", updateAvailable, "1.10.0" },
        { "spaces around", feed (" 1.2.0\\t"), "1.1.4", updateAvailable, "1.2.0" },
        { "nine-digit part", feed ("999999999.0.0"), "1.1.4", updateAvailable, "999999999.0.0" },
        { "other keys ignored", "{\"notes\":[1,{\"a\":null}]," + ok + ",\"x\":-1.5e3}", "1.1.4", updateAvailable, "1.2.0" },
        { "whitespace and newlines", "\n{ \"product\" : \"velmora\" ,\r\n \"latestStable\" : \"1.2.0\" }\n", "1.1.4", updateAvailable, "1.2.0" },

        { "product in capitals", feed ("1.2.0", "Velmora"), "1.1.4", failed, "" },
        { "other product", feed ("1.2.0", "velmora-pro"), "1.1.4", failed, "" },
        { "missing product", "{\"latestStable\":\"1.2.0\"}", "1.1.4", failed, "" },
        { "null product", "{\"product\":null,\"latestStable\":\"1.2.0\"}", "1.1.4", failed, "" },
        { "missing latestStable", "{\"product\":\"velmora\"}", "1.1.4", failed, "" },
        { "null latestStable", "{\"product\":\"velmora\",\"latestStable\":null}", "1.1.4", failed, "" },
        { "number instead of text", "{\"product\":\"velmora\",\"latestStable\":2}", "1.1.4", failed, "" },
        { "two parts", feed ("1.2"), "1.1.4", failed, "" },
        { "1.10", feed ("1.10"), "1.1.4", failed, "" },
        { "four parts", feed ("1.2.3.4"), "1.1.4", failed, "" },
        { "empty middle part", feed ("1..2"), "1.1.4", failed, "" },
        { "empty text", feed (""), "1.1.4", failed, "" },
        { "suffix", feed ("1.2.3-beta"), "1.1.4", failed, "" },
        { "sign", feed ("+1.2.3"), "1.1.4", failed, "" },
        { "inner space", feed ("1. 2.3"), "1.1.4", failed, "" },
        { "ten-digit part", feed ("1234567890.0.0"), "1.1.4", failed, "" },
        { "two prefixes", feed ("vv1.2.0"), "1.1.4", failed, "" },
        { "invalid built-in version", feed ("1.2.0"), "1.1", failed, "" },
        { "array", "[" + feed ("1.2.0") + "]", "1.1.4", failed, "" },
        { "not JSON", "velmora 1.2.0", "1.1.4", failed, "" },
        { "truncated object", "{" + ok, "1.1.4", failed, "" },
        { "empty body", "", "1.1.4", failed, "" },

        // Input JUCE's parser must not be given.
        { "nesting at the limit", "{" + ok + ",\"x\":" + nested (31) + "}", "1.1.4", updateAvailable, "1.2.0" },
        { "nesting past the limit", "{" + ok + ",\"x\":" + nested (32) + "}", "1.1.4", failed, "" },
        { "brackets inside strings", "{" + ok + ",\"x\":\"" + nested (200) + "\\\"[[\"}", "1.1.4", updateAvailable, "1.2.0" },
        { "invalid UTF-8", "{" + ok + ",\"x\":\"\xc3\x28\"}", "1.1.4", failed, "" },
        { "overlong UTF-8", "{" + ok + ",\"x\":\"\xc0\xaf\"}", "1.1.4", failed, "" },
        { "UTF-8 surrogate", "{" + ok + ",\"x\":\"\xed\xa0\x80\"}", "1.1.4", failed, "" },
        { "valid UTF-8", "{" + ok + ",\"x\":\"\xc3\xa9\xe2\x80\x94\xf0\x9f\x8e\xb5\"}", "1.1.4", updateAvailable, "1.2.0" },
        { "zero byte", "{" + ok + std::string (1, '\0') + "}", "1.1.4", failed, "" },
        { "sign at the end", "{" + ok + ",\"x\":-", "1.1.4", failed, "" },
        { "sign before a space", "{" + ok + ",\"x\":- 1}", "1.1.4", failed, "" },
        { "long integer", "{" + ok + ",\"x\":1234567890123456789}", "1.1.4", failed, "" },
        { "long exponent", "{" + ok + ",\"x\":1e1234567890}", "1.1.4", failed, "" },
        { "long fraction, 9-digit exponent", "{" + ok + ",\"x\":1.1234567890123456789012E-123456789}", "1.1.4", updateAvailable, "1.2.0" },
        { "18-digit integer", "{" + ok + ",\"x\":-123456789012345678}", "1.1.4", updateAvailable, "1.2.0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const FileFeed file (c.body);
        const auto outcome = check (file.url(), c.current);
        EXPECT_EQ (outcome.state, c.state);
        EXPECT_EQ (outcome.latestVersion, juce::String (c.latest));
    }
}

TEST (UpdateFeed, MissingFileFails)
{
    // The name is chosen so that no such file exists; the check must end as failed rather than up
    // to date.
    const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("feed", ".json");
    EXPECT_EQ (check (juce::URL (missing).toString (false)).state, failed);
}

//==============================================================================
TEST (UpdateFetch, BodyOfAtMostTheLimitPasses)
{
    struct Case { size_t size; bool withLength; int state; };
    const Case cases[] = {
        { (size_t) maxBodyBytes, true, updateAvailable },
        { (size_t) maxBodyBytes, false, updateAvailable }, // ended by closing the connection
        { (size_t) maxBodyBytes + 1, true, failed },
        { (size_t) maxBodyBytes + 1, false, failed },
        { (size_t) maxBodyBytes * 4, true, failed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.size) + (c.withLength ? " with length" : " until close"));
        // The padded body is a valid feed at every size, so a failure here can only come from the
        // size limit.
        const auto body = paddedFeed (c.size);
        LoopbackHttpServer server ([&] (Connection& conn)
        {
            // Passing -1 sends no announced length; the body then ends when the handler returns
            // and the connection closes.
            conn.sendHead (200, c.withLength ? (juce::int64) body.size() : -1);
            conn.send (body.data(), body.size());
        });

        EXPECT_EQ (check (server.url()).state, c.state);
    }
}

TEST (UpdateFetch, FollowsFiveRedirectsButNotSix)
{
    for (const int hops : { 1, 5, 6 })
    {
        SCOPED_TRACE (hops);
        // Each redirect carries a valid feed too: only the final answer counts.
        LoopbackHttpServer server ([] (Connection& conn)
        {
            // The request /hop/3 gives 3 here, and the reply redirects to /hop/2, so a chain
            // started at n ends at /hop/0 after n redirects.
            const auto left = conn.path.fromLastOccurrenceOf ("/", false, false).getIntValue();

            // Redirect replies carry 9.9.9, so a client that took a redirect's body as the answer
            // would report 9.9.9 instead of 1.2.0.
            if (left > 0)
                conn.respond (feed ("9.9.9"), 302, "Location: /hop/" + juce::String (left - 1) + "\r\n");
            else
                conn.respond (feed ("1.2.0"));
        });

        const auto outcome = check (server.url ("/hop/" + juce::String (hops)));
        // If maxRedirects is five, then 5 hops make six requests and succeed, while 6 hops stop
        // after six requests at /hop/1, which is still a redirect, and fail.
        EXPECT_EQ (outcome.state, hops <= maxRedirects ? updateAvailable : failed);
        EXPECT_EQ (outcome.latestVersion, hops <= maxRedirects ? "1.2.0" : "");
        EXPECT_EQ (server.requests(), juce::jmin (hops, maxRedirects) + 1);
    }
}

TEST (UpdateFetch, StatusCodeIsNotConsulted)
{
    // A 404 carrying a valid body still yields an update, because only the body decides.
    LoopbackHttpServer server ([] (Connection& conn) { conn.respond (feed ("1.2.0"), 404); });
    const auto outcome = check (server.url());
    EXPECT_EQ (outcome.state, updateAvailable);
    EXPECT_EQ (outcome.latestVersion, "1.2.0");
}

TEST (UpdateFetch, BodyOfAnAbortedTransferIsRefused)
{
    // A complete, valid document, but the connection closes before the
    // announced length has arrived.
    LoopbackHttpServer server ([] (Connection& conn)
    {
        const auto body = feed ("1.2.0");
        // Announcing 100 bytes more than are sent makes the short body count as an aborted
        // transfer, even though what did arrive parses.
        conn.sendHead (200, (juce::int64) body.size() + 100);
        conn.send (body.data(), body.size());
    });

    EXPECT_EQ (check (server.url()).state, failed);
}

TEST (UpdateFetch, SlowOrSilentServersFailWithinTheLimits)
{
    // 8000 bytes, so at 400 bytes a second the drip would need 20 s and the deadline must cut it
    // off.
    const auto slowBody = paddedFeed (8000);

    struct Case
    {
        const char* name;
        LoopbackHttpServer::Handler handler;
        double atLeastMs; // the fetch may not give up before this
        double atMostMs;  // nor run on past this (generous for loaded machines)
    };

    const Case cases[] = {
        // Sends the first bytes of a valid document and stops. After 600 bytes
        // curl's own low-speed limit would let it hang on for about 10 s.
        { "stall", [&] (Connection& c) { c.sendHead (200, (juce::int64) slowBody.size()); c.send (slowBody.data(), 600); c.hold(); },
          readDeadlineMs - 100.0, readDeadlineMs + 2500.0 },
        // 400 bytes a second: well above curl's own low-speed limit, so only
        // the read deadline can end it (the whole body would take 20 s).
        { "drip", [&] (Connection& c) { c.sendHead (200, (juce::int64) slowBody.size()); c.drip (slowBody, 20, 50); },
          readDeadlineMs - 100.0, readDeadlineMs + 1500.0 },
        // Accepts and reads the request, never answers.
        { "no reply", [] (Connection& c) { c.hold(); },
          0.0, connectionTimeoutMs + readDeadlineMs + 2000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopbackHttpServer server (c.handler);
        // The time includes thread start, so the lower bounds sit 100 ms under the deadline.
        const auto outcome = check (server.url());
        EXPECT_EQ (outcome.state, failed);
        EXPECT_GE (outcome.ms, c.atLeastMs);
        EXPECT_LE (outcome.ms, c.atMostMs);
    }
}

TEST (UpdateFetch, RefusedConnectionFails)
{
    int port = 0;
    {
        // A listener on port 0 gets a free port from the system; the end of the block closes it,
        // so nothing listens there for the check.
        juce::StreamingSocket probe; // a port that was free a moment ago and is closed now
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        port = probe.getBoundPort();
    }

    const auto outcome = check ("http://127.0.0.1:" + juce::String (port) + "/feed.json");
    EXPECT_EQ (outcome.state, failed);
    // A refused connection must fail at once, not wait out the connection timeout.
    EXPECT_LE (outcome.ms, (double) connectionTimeoutMs);
}

//==============================================================================
TEST (UpdateService, StopDuringAStallReturnsPromptlyWithoutAState)
{
    // The head promises 1000 bytes but only 11 arrive, and then the server holds the connection,
    // so the worker blocks mid-read.
    LoopbackHttpServer server ([] (Connection& c) { c.sendHead (200, 1000); c.send ("{\"product\":"); c.hold(); });
    // Counted before the service exists, so any thread it leaves behind shows afterwards.
    const auto threadsBefore = threadsInProcess();

    auto service = std::make_unique<Service> (configFor (server.url()));
    ASSERT_TRUE (service->startCheckIfIdle());
    ASSERT_TRUE (server.waitForRequests (1));
    juce::Thread::sleep (300); // into the blocked read

    const auto start = nowMs();
    service->signalThreadShouldExit();
    // Waiting at most 2000 ms, the call returns true only if the thread ended by itself, without
    // being killed.
    EXPECT_TRUE (service->waitForThreadToExit (2000)); // never needs killing
    EXPECT_LT (nowMs() - start, 2000.0);
    // A stopped check publishes no result; the state stays at checking.
    EXPECT_EQ (service->state.load(), checking);
    service.reset();

    EXPECT_TRUE (threadsReturnTo (threadsBefore));
}

TEST (UpdateService, DestroyedWhileWaitingForAReplyReturnsWithinTwoSeconds)
{
    LoopbackHttpServer server ([] (Connection& c) { c.hold(); });
    const auto threadsBefore = threadsInProcess();

    auto service = std::make_unique<Service> (configFor (server.url()));
    ASSERT_TRUE (service->startCheckIfIdle());
    ASSERT_TRUE (server.waitForRequests (1));
    juce::Thread::sleep (300); // inside the connection

    const auto start = nowMs();
    // The destructor alone must stop the worker, which is still waiting for a reply head, within
    // the limit.
    service.reset();
    EXPECT_LT (nowMs() - start, 2000.0);
    EXPECT_TRUE (threadsReturnTo (threadsBefore));
}

TEST (UpdateService, DestroyedBeforeItRunsIsHarmless)
{
    // The stop request can arrive before the stream exists.
    LoopbackHttpServer server ([] (Connection& c) { c.hold(); });
    const auto threadsBefore = threadsInProcess();

    for (int i = 0; i < 20; ++i)
    {
        Service service (configFor (server.url()));
        // Each service is destroyed right after its start, so the stop can arrive before the
        // worker has opened its stream; all 20 threads must still be gone afterwards.
        EXPECT_TRUE (service.startCheckIfIdle());
    }

    EXPECT_TRUE (threadsReturnTo (threadsBefore));
}

TEST (UpdateService, ThreadThatCannotStartEndsAsFailed)
{
    // Passed as the service's second argument, this replaces the actual thread start with one that
    // reports failure.
    const auto refuse = [] (juce::Thread&, juce::Thread::Priority) { return false; };

    Service viaEditorSteps (configFor ("https://updates.test/feed.json"), refuse);
    int expected = idle;
    // The editor's own steps: take the state from idle to checking, then start the thread. On
    // failure compare_exchange_strong would store the actual state in expected.
    ASSERT_TRUE (viaEditorSteps.state.compare_exchange_strong (expected, checking));
    EXPECT_FALSE (viaEditorSteps.startThread (juce::Thread::Priority::low));
    // A failed start must not leave the state stuck at checking, or no later check could begin.
    EXPECT_EQ (viaEditorSteps.state.load(), failed);

    Service viaHelper (configFor ("https://updates.test/feed.json"), refuse);
    EXPECT_FALSE (viaHelper.startCheckIfIdle());
    EXPECT_EQ (viaHelper.state.load(), failed);
    EXPECT_FALSE (viaHelper.isThreadRunning());
}

TEST (UpdateService, StartsAtMostOnceAndAConfigWithAnEmptyFieldFails)
{
    int starts = 0;
    // Returns false, so every start fails; the count shows how often a start was tried.
    const auto counting = [&] (juce::Thread&, juce::Thread::Priority) { ++starts; return false; };

    Service service (configFor ("https://updates.test/feed.json"), counting);
    service.startCheckIfIdle();
    service.startCheckIfIdle();
    service.startThread (juce::Thread::Priority::low); // a caller that skips the exchange
    // Only the first call tries to start: neither the second helper call nor a direct startThread
    // tries again.
    EXPECT_EQ (starts, 1);

    for (int field = 0; field < 4; ++field)
    {
        SCOPED_TRACE (field);
        auto config = configFor ("https://updates.test/feed.json");
        // The same order as the ProductConfig braces; each pass clears one field.
        juce::String* fields[] = { &config.productId, &config.feedUrl, &config.productPageUrl, &config.currentVersion };
        fields[field]->clear();

        int fieldStarts = 0;
        Service incomplete (config, [&] (juce::Thread&, juce::Thread::Priority) { ++fieldStarts; return true; });
        EXPECT_FALSE (incomplete.startCheckIfIdle());
        EXPECT_EQ (incomplete.state.load(), failed);
        // The start function would succeed here, so zero calls shows the empty field is rejected
        // before any start is tried.
        EXPECT_EQ (fieldStarts, 0);
    }
}

//==============================================================================
TEST (UpdateRegistry, OneServicePerProductAndTheFirstConfigurationWins)
{
    const ProductConfig first { "registry-probe", "https://a.test/feed.json", "https://a.test/page.html", "1.0.0" };
    // The same product id as the first, with every other field different.
    const ProductConfig second { "registry-probe", "https://b.test/feed.json", "https://b.test/page.html", "2.0.0" };

    auto* service = serviceFor (first);
    ASSERT_NE (service, nullptr);
    // A second request for the same product returns the same object and ignores the new
    // configuration.
    EXPECT_EQ (serviceFor (second), service);
    EXPECT_EQ (service->config.feedUrl, first.feedUrl);
    EXPECT_EQ (service->config.currentVersion, "1.0.0");
    // The worker thread's name carries the product id.
    EXPECT_EQ (service->getThreadName(), "QuillmarUpdateCheck:registry-probe");
    EXPECT_EQ (service->state.load(), idle);
    EXPECT_TRUE (service->latestVersion.isEmpty());
    EXPECT_FALSE (service->isThreadRunning());

    auto otherCase = first;
    otherCase.productId = "Registry-probe";
    // Product ids are compared case-sensitively, so a capital letter makes a separate service.
    EXPECT_NE (serviceFor (otherCase), service);
}

TEST (UpdateRegistry, OneCheckPerProcessHoweverManyWindowsAsk)
{
    // The feed names registry-once, matching the config's id as a passing feed must.
    LoopbackHttpServer server ([] (Connection& c) { c.respond (feed ("1.3.0", "registry-once")); });
    const auto config = ProductConfig { "registry-once", server.url(), kProductPage, kCurrent };

    // Three windows, each taking the service afresh as the editor's timer does;
    // the second follows the editor's own steps.
    EXPECT_TRUE (serviceFor (config)->startCheckIfIdle());

    auto* second = serviceFor (config);
    int expected = idle;
    // Fails because the first window's call has already moved the state away from idle.
    EXPECT_FALSE (second->state.compare_exchange_strong (expected, checking));

    EXPECT_FALSE (serviceFor (config)->startCheckIfIdle());

    auto* service = serviceFor (config);
    ASSERT_TRUE (waitForResult (*service));
    EXPECT_EQ (service->state.load(), updateAvailable);
    EXPECT_EQ (service->latestVersion, "1.3.0");
    // A finished check is not started again, and one request in total reached the server.
    EXPECT_FALSE (serviceFor (config)->startCheckIfIdle());
    juce::Thread::sleep (100);
    EXPECT_EQ (server.requests(), 1);
}

TEST (UpdateRegistry, EmptyFieldMarksTheServiceFailedWithoutAThread)
{
    // The empty feed address makes the service fail before any thread is started.
    const ProductConfig config { "registry-incomplete", "", kProductPage, kCurrent };
    auto* service = serviceFor (config);
    EXPECT_FALSE (service->startCheckIfIdle());
    EXPECT_EQ (service->state.load(), failed);
    EXPECT_FALSE (service->isThreadRunning());
}

//==============================================================================
// Module unload with a check in flight: the registry's static destruction has
// to stop the worker, which is blocked inside curl. Seen from a child process
// running the test below, which leaves the check in flight on purpose.
TEST (UpdateUnload, ProcessExitsCleanlyWithACheckInFlight)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    juce::ChildProcess child;
    // /usr/bin/env sets the variable for the child alone, and the filter runs only the test that
    // leaves a check in flight.
    ASSERT_TRUE (child.start (juce::StringArray { "/usr/bin/env", "VELMORA_UPDATE_UNLOAD_CHILD=1", self,
                                                  "--gtest_filter=UpdateUnload.ChildLeavesACheckInFlight" }));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000)) << output;
    // The child's static destruction runs before its exit, so a hang there shows as a timeout and
    // a crash as a non-zero exit code.
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
}

TEST (UpdateUnload, ChildLeavesACheckInFlight)
{
    // Without the variable this test would leave a worker blocked in a normal run, so it is
    // skipped there.
    if (std::getenv ("VELMORA_UPDATE_UNLOAD_CHILD") == nullptr)
        GTEST_SKIP() << "run by ProcessExitsCleanlyWithACheckInFlight";

    // Left running on purpose: it must outlive the registry.
    auto* server = new LoopbackHttpServer ([] (Connection& c) { c.sendHead (200, 1000); c.send ("{\"product\":"); c.hold(); });
    // The service comes from the registry, so its destruction happens at static teardown, while
    // the deliberately never-deleted server still holds the connection open.
    auto* service = serviceFor ({ "unload-probe", server->url(), kProductPage, kCurrent });
    ASSERT_TRUE (service->startCheckIfIdle());
    ASSERT_TRUE (server->waitForRequests (1));
    juce::Thread::sleep (300);
    // The test ends with the worker still blocked in its read, leaving the stop to the registry's
    // destruction.
    EXPECT_EQ (service->state.load(), checking);
}
