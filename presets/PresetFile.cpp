// Safe reading and no-replace writing of single preset files (POSIX calls:
// the framework's file helpers read devices and FIFOs, and replace targets).
#include "presets/PresetFile.h"
#include "engine/PlainXml.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace QuillmarPresets
{
namespace
{
struct FileDescriptor
{
    explicit FileDescriptor (int f) noexcept : fd (f) {}
    ~FileDescriptor() { if (fd >= 0) ::close (fd); }
    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    int release() noexcept { const int f = fd; fd = -1; return f; }

    int fd;
};

bool isSmallRegularFile (const struct stat& st) noexcept
{
    return S_ISREG (st.st_mode) && st.st_size >= 0 && (size_t) st.st_size <= kMaxPresetFileBytes;
}

bool writeAll (int fd, const char* data, size_t numBytes) noexcept
{
    while (numBytes > 0)
    {
        const auto written = ::write (fd, data, numBytes);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        numBytes -= (size_t) written;
    }
    return true;
}

/** Publishes `from` under `to` unless something is there already. */
PublishResult renameNoReplace (const char* from, const char* to) noexcept
{
    if (::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return PublishResult::done;

    if (errno == EEXIST)
        return PublishResult::targetExists;

    // File systems without the flag: a hard link also fails when the name is taken.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return PublishResult::failed;

    if (::link (from, to) != 0)
        return errno == EEXIST ? PublishResult::targetExists : PublishResult::failed;

    if (::unlink (from) != 0)
    {
        ::unlink (to); // leave things as they were
        return PublishResult::failed;
    }

    return PublishResult::done;
}

/** A fresh hidden file in the folder, opened for writing; -1 on failure. */
int createTemporaryFile (const juce::File& folder, juce::String& path)
{
    auto& random = juce::Random::getSystemRandom();

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        path = folder.getFullPathName() + "/.vlmsave-"
             + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16) + ".tmp";
        const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }

    return -1;
}
} // namespace

std::unique_ptr<juce::XmlElement> parsePresetText (const char* bytes, size_t numBytes)
{
    if (bytes == nullptr || numBytes > kMaxPresetFileBytes)
        return {};

    // Text editors may add a byte-order mark; it is not part of the document.
    if (numBytes >= 3 && (unsigned char) bytes[0] == 0xef && (unsigned char) bytes[1] == 0xbb && (unsigned char) bytes[2] == 0xbf)
    {
        bytes += 3;
        numBytes -= 3;
    }

    return velmora::parsePlainXml (bytes, numBytes);
}

std::unique_ptr<juce::XmlElement> readPresetDocument (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return {};

    // Checked before opening: opening a FIFO blocks, opening a device may act.
    struct stat st {};
    if (::stat (path.toRawUTF8(), &st) != 0 || ! isSmallRegularFile (st))
        return {};

    FileDescriptor fd (::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.fd < 0 || ::fstat (fd.fd, &st) != 0 || ! isSmallRegularFile (st))
        return {}; // swapped for something else since the check

    // Reads one byte past the size, so a file that grew meanwhile past the
    // limit is refused too.
    std::vector<char> data ((size_t) st.st_size + 1);
    size_t total = 0;

    while (total < data.size())
    {
        const auto n = ::read (fd.fd, data.data() + total, data.size() - total);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return {};
        }
        if (n == 0)
            break;
        total += (size_t) n;

        if (total == data.size() && data.size() <= kMaxPresetFileBytes)
            data.resize (std::min (data.size() * 2, kMaxPresetFileBytes + 1));
    }

    return parsePresetText (data.data(), total);
}

juce::MemoryBlock presetFileText (const juce::XmlElement& document)
{
    juce::MemoryOutputStream out;
    document.writeTo (out, {});
    return out.getMemoryBlock();
}

PublishResult writeNewFile (const juce::File& target, const void* data, size_t numBytes)
{
    juce::String tempPath;
    FileDescriptor fd (createTemporaryFile (target.getParentDirectory(), tempPath));
    if (fd.fd < 0)
        return PublishResult::failed;

    const bool written = writeAll (fd.fd, static_cast<const char*> (data), numBytes) && ::fsync (fd.fd) == 0;
    const bool closed = ::close (fd.release()) == 0;

    const auto result = written && closed ? renameNoReplace (tempPath.toRawUTF8(), target.getFullPathName().toRawUTF8())
                                          : PublishResult::failed;

    if (result != PublishResult::done)
        ::unlink (tempPath.toRawUTF8());

    return result;
}

PublishResult moveWithoutReplacing (const juce::File& from, const juce::File& to)
{
    return renameNoReplace (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8());
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool isRegularFile (const juce::File& file)
{
    struct stat st {};
    return file.getFullPathName().isNotEmpty() && ::stat (file.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode);
}
} // namespace QuillmarPresets
