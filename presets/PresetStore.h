#pragma once
// The user preset store: where the user's presets live, the folder scan, and
// Save, Rename and Delete of preset files with the messages the dialogs show.
// Files only: the identity and the dialogs are the strip's. Message thread.
#include <juce_core/juce_core.h>

#include <vector>

namespace QuillmarPresets
{
/** The login name as a single folder name: control characters, path
    separators and the characters a preset name may not hold are removed;
    empty, "." and ".." become "User". */
juce::String loginFolderName (const juce::String& loginName);

/** Music folder / "Quillmar Audio" / product / "Presets" / login folder name.
    The Music folder is the one the framework finds for the user (on Linux it
    follows XDG_MUSIC_DIR in the user's user-dirs.dirs, else ~/Music). Pure
    path computation: nothing is created or checked. */
juce::File getUserFolder (const juce::String& productName);
juce::File getUserFolder (const juce::String& productName, const juce::String& loginName);

/** A typed name without the nine characters a file name may not hold
    (: / \ < > " | ? *), without control characters, trimmed, and without
    leading full stops (a name beginning with one makes a hidden file). */
juce::String cleanPresetName (const juce::String& text);

/** Whether the name and the preset extension fit in one file name of the
    file system (255 bytes of UTF-8). */
bool fitsInFileName (const juce::String& name);

/** As cleanPresetName, then trailing full stops and spaces dropped; "Preset"
    when nothing is left. */
juce::String cleanRenameName (const juce::String& text);

/** The preset file of that name directly inside the folder, built by joining
    (the framework would read a name beginning with "~" from the home
    folder); an empty File when the result would not sit in the folder. */
juce::File presetFileIn (const juce::File& folder, const juce::String& name);
} // namespace QuillmarPresets

namespace PresetManager
{
struct PresetEntry
{
    juce::String name; // the file name without the extension
    juce::File file;
    bool readOnly = false; // the scan sets no other value
};

/** The regular files directly in the folder whose names end in the preset
    extension, ordered by name ignoring case, then with case for names that
    differ only in case. Empty when the folder does not exist. */
std::vector<PresetEntry> scanFolder (const juce::File& folder);

/** Writes the document as a new preset; the message, empty on success. Never
    replaces an existing file. `name` is an already cleaned, non-empty name. */
juce::String savePresetFile (const juce::File& folder, const juce::String& name, const juce::XmlElement& document);

struct RenameResult
{
    juce::String message; // empty on success
    juce::String newName; // the preset's name afterwards (on success)
};

/** Renames the preset called `currentName` to the name typed; never destroys
    a file (a change of letter case renames the same file; a different file
    with the target name refuses). */
RenameResult renamePresetFile (const juce::File& folder, const juce::String& currentName, const juce::String& typedName);

/** Deletes the preset of that name; the message, empty on success. */
juce::String deletePresetFile (const juce::File& folder, const juce::String& name);
} // namespace PresetManager
