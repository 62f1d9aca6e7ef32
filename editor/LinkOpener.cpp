// The window's one opener of web pages, mail messages and folders, and the
// system's own opener behind it. Message thread only.
#include "editor/LinkOpener.h"

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <string>
 #include <sys/wait.h>
 #include <unistd.h>
extern char** environ;
#endif

namespace velmora::editor
{
namespace
{
LinkOpener& currentOpener()
{
    static LinkOpener opener;
    return opener;
}

#if JUCE_LINUX || JUCE_BSD
/** The first executable file of this name in the absolute folders of PATH;
    empty when there is none. */
std::string findOnPath (const char* name)
{
    juce::StringArray folders;
    folders.addTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/local/bin:/usr/bin:/bin"), ":", {});
    for (const auto& folder : folders)
    {
        if (! juce::File::isAbsolutePath (folder))
            continue; // a relative entry would depend on the host's working folder
        const auto candidate = juce::File (folder).getChildFile (name);
        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate.getFullPathName().toStdString();
    }
    return {};
}

/** Starts `program` with one argument and returns at once. The program runs as
    a grandchild that the system adopts, so no finished child is left behind
    in the host. */
void launchDetached (const std::string& program, const std::string& argument)
{
    char* const argv[] { const_cast<char*> (program.c_str()), const_cast<char*> (argument.c_str()), nullptr };
    const pid_t child = ::fork();
    if (child == 0)
    {
        // Only async-signal-safe calls from here on: the host's other threads
        // may have held locks at the fork.
        if (::fork() == 0)
        {
            ::setsid();
            // The opener (and the browser it may start) must not keep the
            // host's audio devices, sockets and pipes open.
            ::close_range (3, ~0U, 0);
            ::execve (argv[0], argv, environ);
        }
        ::_exit (0);
    }
    if (child > 0)
        while (::waitpid (child, nullptr, 0) < 0 && errno == EINTR)
        {
        }
}
#endif
} // namespace

void openLink (const Link& link)
{
    if (const auto& opener = currentOpener())
        opener (link);
    else
        openWithSystem (link);
}

LinkOpener replaceLinkOpener (LinkOpener opener)
{
    std::swap (currentOpener(), opener);
    return opener;
}

void openWithSystem (const Link& link)
{
    // A leading '-' would be read as an option of the opening program.
    if (link.target.isEmpty() || link.target.startsWithChar ('-'))
        return;
#if JUCE_LINUX || JUCE_BSD
    // JUCE's own launch hands the target to /bin/sh inside double quotes,
    // where $, ` and " are still live; an argument vector has no such reading.
    const auto program = findOnPath ("xdg-open");
    if (! program.empty())
        launchDetached (program, link.target.toStdString());
#else
    if (link.kind == Link::Kind::folder)
        juce::File (link.target).startAsProcess();
    else
        juce::URL (link.target).launchInDefaultBrowser();
#endif
}
} // namespace velmora::editor
