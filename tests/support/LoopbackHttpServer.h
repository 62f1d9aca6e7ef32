#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of network clients. It runs
// on a thread of its own and serves one connection at a time through a
// handler, which can answer, stall, drip, redirect or never reply. Its port is
// chosen by the system; it counts the requests it has read.
#include <juce_core/juce_core.h>

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>

namespace velmora::test
{
class LoopbackHttpServer : private juce::Thread
{
public:
    /** One accepted connection whose request head has been read. */
    class Connection
    {
    public:
        Connection (juce::StreamingSocket& s, juce::Thread& t, juce::String requestPath)
            : path (std::move (requestPath)), socket (s), server (t) {}

        const juce::String path;

        /** False once the peer has gone; never raises SIGPIPE. */
        bool send (const void* data, size_t size)
        {
            auto* bytes = static_cast<const char*> (data);

            while (size > 0)
            {
                const auto sent = ::send (socket.getRawSocketHandle(), bytes, size, MSG_NOSIGNAL);

                if (sent <= 0)
                    return false;

                bytes += sent;
                size -= (size_t) sent;
            }

            return true;
        }

        bool send (const juce::String& text) { return send (text.toRawUTF8(), text.getNumBytesAsUTF8()); }

        /** Status line and headers; the length header only when given. */
        bool sendHead (int status, juce::int64 contentLength = -1, const juce::String& extraHeaders = {})
        {
            juce::String head;
            head << "HTTP/1.1 " << status << " Status\r\nConnection: close\r\nContent-Type: application/json\r\n";

            if (contentLength >= 0)
                head << "Content-Length: " << contentLength << "\r\n";

            return send (head + extraHeaders + "\r\n");
        }

        /** A whole response with its length. */
        bool respond (const std::string& body, int status = 200, const juce::String& extraHeaders = {})
        {
            return sendHead (status, (juce::int64) body.size(), extraHeaders) && send (body.data(), body.size());
        }

        /** Sends the body a few bytes at a time until it is out, the peer
            leaves or the server stops. */
        void drip (const std::string& body, size_t bytesPerTick, int tickMs)
        {
            for (size_t pos = 0; pos < body.size() && ! stopping(); pos += bytesPerTick)
            {
                if (! send (body.data() + pos, juce::jmin (bytesPerTick, body.size() - pos)))
                    return;

                server.wait (tickMs);
            }
        }

        /** Keeps the connection open, sending nothing, until the peer closes
            it or the server stops. */
        void hold()
        {
            while (! stopping())
            {
                const auto ready = socket.waitUntilReady (true, 20);

                if (ready < 0)
                    return;

                char scratch[256];

                if (ready > 0 && socket.read (scratch, (int) sizeof (scratch), false) <= 0)
                    return;
            }
        }

        bool stopping() const { return server.threadShouldExit(); }

    private:
        juce::StreamingSocket& socket;
        juce::Thread& server;
    };

    using Handler = std::function<void (Connection&)>;

    explicit LoopbackHttpServer (Handler handlerToUse)
        : juce::Thread ("LoopbackHttpServer"), handler (std::move (handlerToUse))
    {
        if (listener.createListener (0, "127.0.0.1"))
            startThread();
    }

    ~LoopbackHttpServer() override { stopThread (10000); }

    int port() const { return listener.getBoundPort(); }
    juce::String url (const juce::String& path = "/feed.json") const
    {
        return "http://127.0.0.1:" + juce::String (port()) + path;
    }

    int requests() const { return requestCount.load(); }

    /** Waits (bounded) until `count` requests have been read. */
    bool waitForRequests (int count, int limitMs = 20000) const
    {
        for (int waited = 0; requestCount.load() < count; waited += 5)
        {
            if (waited > limitMs)
                return false;

            juce::Thread::sleep (5);
        }

        return true;
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            if (listener.waitUntilReady (true, 20) <= 0)
                continue;

            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());

            if (client == nullptr)
                continue;

            juce::String path;

            if (! readRequestHead (*client, path))
                continue;

            ++requestCount;
            Connection connection (*client, *this, path);
            handler (connection);
        }
    }

    /** Reads up to the blank line that ends the head; the path of its first line. */
    bool readRequestHead (juce::StreamingSocket& client, juce::String& path)
    {
        juce::MemoryOutputStream head;

        for (int waited = 0; ! threadShouldExit() && waited < 10000;)
        {
            const auto ready = client.waitUntilReady (true, 20);

            if (ready < 0)
                return false;

            if (ready == 0)
            {
                waited += 20;
                continue;
            }

            char buffer[1024];
            const auto got = client.read (buffer, (int) sizeof (buffer), false);

            if (got <= 0)
                return false;

            head.write (buffer, (size_t) got);
            const auto text = head.toString();

            if (text.contains ("\r\n\r\n"))
            {
                path = text.upToFirstOccurrenceOf ("\r\n", false, false)
                           .fromFirstOccurrenceOf (" ", false, false)
                           .upToFirstOccurrenceOf (" ", false, false);
                return true;
            }
        }

        return false;
    }

    juce::StreamingSocket listener;
    Handler handler;
    std::atomic<int> requestCount { 0 };
};
} // namespace velmora::test
