#pragma once
// The background check for a newer published version: one service per product
// and process, found through serviceFor (message thread). The editor starts a
// service once (startCheckIfIdle) and polls `state`; the worker
// thread fetches the feed, compares versions and publishes the outcome.
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

#include "update/VersionText.h"

namespace QuillmarUpdate
{
/** What the editor hands to the registry: all four fields must be non-empty
    for a check to run. */
struct ProductConfig
{
    juce::String productId;      // registry key, thread-name suffix, must equal the feed's "product"
    juce::String feedUrl;        // the JSON feed
    juce::String productPageUrl; // opened by the editor's update links; never taken from the feed
    juce::String currentVersion; // the built-in version
};

/** Values of Service::state. */
enum CheckState : int
{
    idle = 0,
    checking = 1,
    upToDate = 2,
    updateAvailable = 3,
    failed = 4
};

/** Limits of one check. */
constexpr int connectionTimeoutMs = 4000;
constexpr int maxRedirects = 5;
constexpr int maxBodyBytes = 16384;
constexpr int readDeadlineMs = 4000;

/** The product's own configuration: the update host is a build setting
    (VELMORA_UPDATE_HOST; empty builds a plug-in without a check), the
    version the plug-in's. */
ProductConfig velmoraConfig();

/** True once more than `limitMs` have passed since `startMs` on JUCE's 32-bit
    millisecond counter; the unsigned difference keeps this right across the
    counter's wrap every 49.7 days. */
constexpr bool hasElapsed (juce::uint32 startMs, juce::uint32 nowMs, juce::uint32 limitMs) noexcept
{
    return (juce::uint32) (nowMs - startMs) > limitMs;
}

class Service : public juce::Thread
{
public:
    /** Starts the worker thread; false if it could not be started. Replaceable
        so that tests can make a start fail. */
    using ThreadStarter = std::function<bool (juce::Thread&, juce::Thread::Priority)>;

    explicit Service (const ProductConfig& configToUse, ThreadStarter starter = {});

    /** Asks the worker to stop and waits for it. The fetch is cancelled by the
        stop request, so the worker ends well within 2 s and is never killed. */
    ~Service() override;

    /** Starts the worker, once in the service's life; later calls do nothing.
        A start that fails leaves the state "failed" instead of "checking" for
        ever. Stands in for juce::Thread's own, so that no caller can start a
        second run. Message thread. */
    bool startThread (juce::Thread::Priority threadPriority = juce::Thread::Priority::low);

    /** The editor's one attempt: with a complete configuration, moves idle to
        checking and starts the worker; otherwise moves idle to failed. Only the
        first call in a process does anything; true if this call started it. */
    bool startCheckIfIdle();

    const ProductConfig config;
    std::atomic<int> state { idle };
    juce::String latestVersion; // written once by the worker, before state becomes updateAvailable

private:
    void run() override;

    ThreadStarter threadStarter;
    std::atomic<bool> startAttempted { false };

    JUCE_DECLARE_NON_COPYABLE (Service)
};

/** The process's one service for the configuration's product ID, created idle
    on first request; the first configuration of an ID is kept. Never null;
    services live until the module is unloaded. Message thread. */
Service* serviceFor (const ProductConfig& config);
} // namespace QuillmarUpdate
