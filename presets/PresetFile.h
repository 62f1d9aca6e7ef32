#pragma once
// Reading and writing one preset file safely: a preset file is outside input
// (anything can sit in the folder under the preset extension), and a write
// must never replace or damage an existing file. Files only, no parameters;
// any thread, though the plug-in calls it on the message thread.
#include <juce_core/juce_core.h>

#include <memory>

namespace QuillmarPresets
{
inline constexpr const char* kPresetExtension = ".vlmpreset";

/** Our presets are a few kilobytes; a larger file is not one of them. */
inline constexpr size_t kMaxPresetFileBytes = 1u << 20;

/** The document element of preset text: at most kMaxPresetFileBytes, valid
    UTF-8 without zero bytes (a leading byte-order mark is skipped), and plain
    XML as the saved state accepts it. Nothing otherwise. */
std::unique_ptr<juce::XmlElement> parsePresetText (const char* bytes, size_t numBytes);

/** The document element of a preset file. Only a regular file (a link to one
    is followed) of at most kMaxPresetFileBytes is opened and read, so a FIFO,
    a device or a huge file cannot block or exhaust the caller; then as
    parsePresetText. Nothing otherwise. */
std::unique_ptr<juce::XmlElement> readPresetDocument (const juce::File& file);

/** The bytes of a preset file for a document: the framework's default XML
    text format (declaration, CRLF line ends, two-space indentation). */
juce::MemoryBlock presetFileText (const juce::XmlElement& document);

enum class PublishResult
{
    done,
    targetExists, // something already has the target name; nothing was replaced
    failed
};

/** Writes the bytes as a new file at target: first into a fresh hidden
    temporary file next to it, whose name never carries the preset
    extension, then published under the target name without replacing
    anything. On failure no file is left behind and nothing existing is
    touched. */
PublishResult writeNewFile (const juce::File& target, const void* data, size_t numBytes);

/** Renames a file without ever replacing another one (renameat2 with
    RENAME_NOREPLACE, or link and unlink where a file system lacks it). */
PublishResult moveWithoutReplacing (const juce::File& from, const juce::File& to);

/** True when both names lead to the same file (one inode): on a file system
    that ignores letter case, a name differing only in case is the file itself. */
bool isSameFile (const juce::File& a, const juce::File& b);

/** True for an existing regular file (a link to one counts). */
bool isRegularFile (const juce::File& file);
} // namespace QuillmarPresets
