// Folder, scan, Save, Rename and Delete of user preset files. Message thread.
#include "presets/PresetStore.h"
#include "presets/PresetFile.h"

#include <algorithm>
#include <dirent.h>

namespace QuillmarPresets
{
namespace
{
// Path separators plus the characters some file systems reject in names; any of them in a name or
// login is dropped, not replaced.
const juce::String kForbiddenCharacters ("/\\:<>\"|?*");

juce::String withoutForbiddenCharacters (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // C0 controls, DEL and C1 controls (0x7f to 0x9f) are dropped too; the output is never
        // longer than the input, so the preallocation is enough.
        const bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
        if (! control && ! kForbiddenCharacters.containsChar (c))
            result += juce::String::charToString (c);
    }

    return result;
}
} // namespace

juce::String loginFolderName (const juce::String& loginName)
{
    const auto name = withoutForbiddenCharacters (loginName).trim();
    // An empty result or a dot name would resolve to the current or parent folder, so "User"
    // stands in: a login of "/.." cleans to ".." and becomes "User".
    return name.isEmpty() || name == "." || name == ".." ? juce::String ("User") : name;
}

juce::File getUserFolder (const juce::String& productName, const juce::String& loginName)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userMusicDirectory);

    // The path is userMusicDirectory/Quillmar Audio/<product>/Presets/<cleaned login>, joined with
    // "/" one part at a time.
    for (const auto& part : { juce::String ("Quillmar Audio"), productName, juce::String ("Presets"), loginFolderName (loginName) })
        folder = juce::File (folder.getFullPathName() + "/" + part);

    return folder;
}

juce::File getUserFolder (const juce::String& productName)
{
    return getUserFolder (productName, juce::SystemStats::getLogonName());
}

juce::String cleanPresetName (const juce::String& text)
{
    auto name = withoutForbiddenCharacters (text).trim();
    // Leading dots are stripped repeatedly, with the spaces after them, so a saved file is never
    // hidden and never a dot name: ".. .x" becomes ". .x", then ".x", then "x".
    while (name.startsWithChar ('.'))
        name = name.substring (1).trimStart();

    return name;
}

bool fitsInFileName (const juce::String& name)
{
    constexpr size_t kMaxFileNameBytes = 255; // NAME_MAX of the common file systems
    // UTF-8 bytes are counted, not characters; the extension takes 10 bytes, so a name of up to
    // 245 bytes fits.
    return name.getNumBytesAsUTF8() + juce::String (kPresetExtension).getNumBytesAsUTF8() <= kMaxFileNameBytes;
}

juce::String cleanRenameName (const juce::String& text)
{
    auto name = cleanPresetName (text);
    // Trailing dots and spaces are removed as well; a name left empty, such as "...", becomes
    // "Preset".
    while (name.endsWithChar ('.') || name.endsWithChar (' '))
        name = name.dropLastCharacters (1);

    return name.isEmpty() ? juce::String ("Preset") : name;
}

juce::File presetFileIn (const juce::File& folder, const juce::String& name)
{
    // An empty folder path, an empty name or a name containing '/' yields an empty File, which
    // every caller treats as failure.
    if (folder.getFullPathName().isEmpty() || name.isEmpty() || name.containsChar ('/'))
        return {};

    const juce::File file (folder.getFullPathName() + "/" + name + kPresetExtension);
    // The built file must sit directly in the folder; if the name would place it anywhere else, an
    // empty File is returned.
    return file.getParentDirectory() == folder ? file : juce::File();
}
} // namespace QuillmarPresets

namespace PresetManager
{
namespace
{
const juce::String kExtension (QuillmarPresets::kPresetExtension);

// These messages go back to the dialog; an empty string means success.
const char* const kNameTaken = "A preset with that name already exists. Choose a different name.";
const char* const kRenameMissing = "The preset could not be renamed -- it may have already been moved or deleted.";
const char* const kRenameFailed = "The preset could not be renamed. Check the preset folder permissions.";
const char* const kDeleteMissing = "The preset could not be deleted -- it may have already been removed.";
const char* const kDeleteFailed = "The preset could not be deleted. Check the preset folder permissions.";
const char* const kWriteFailed = "Could not write the preset file.";
const char* const kNameTooLong = "The preset name is too long. Choose a shorter name.";

juce::String alreadyExists (const juce::String& name)
{
    return "A preset named \"" + name + "\" already exists.";
}

/** The scanned entry of exactly that name, or an entry with an empty file. */
PresetEntry findEntry (const juce::File& folder, const juce::String& name)
{
    // Each lookup rescans the folder, and the name must match exactly, letter case included.
    for (auto& entry : scanFolder (folder))
        if (entry.name == name)
            return entry;

    return {};
}

/** A rename that changes only letter case on a file system that ignores case:
    the target name is the file itself, so it goes through a fresh temporary
    name and back, each step without replacing anything. */
bool renameThroughTemporaryName (const juce::File& file, const juce::File& target)
{
    auto& random = juce::Random::getSystemRandom();
    // The temporary name starts with a dot and does not end in the preset extension, so scanFolder
    // never lists it.
    const juce::File temporary (file.getParentDirectory().getFullPathName() + "/.vlmrename-"
                                + juce::String::toHexString (random.nextInt64()) + ".tmp");

    if (QuillmarPresets::moveWithoutReplacing (file, temporary) != QuillmarPresets::PublishResult::done)
        return false;

    if (QuillmarPresets::moveWithoutReplacing (temporary, target) == QuillmarPresets::PublishResult::done)
        return true;

    // When the second step fails, the file is moved back to its old name, again without replacing
    // anything.
    QuillmarPresets::moveWithoutReplacing (temporary, file);
    return false;
}
} // namespace

std::vector<PresetEntry> scanFolder (const juce::File& folder)
{
    std::vector<PresetEntry> entries;
    const auto path = folder.getFullPathName();

    if (path.isEmpty())
        return entries;

    // A folder that is missing or cannot be opened gives an empty list rather than an error.
    auto* dir = ::opendir (path.toRawUTF8());
    if (dir == nullptr)
        return entries;

    while (const auto* item = ::readdir (dir))
    {
        const auto fileName = juce::String (juce::CharPointer_UTF8 (item->d_name));
        // The extension match is case-sensitive, and a file named only ".vlmpreset" is skipped
        // because its preset name would be empty.
        if (! fileName.endsWith (kExtension) || fileName.length() == kExtension.length())
            continue;

        const juce::File file (path + "/" + fileName);
        // Directories, FIFOs and devices carrying the extension are left out.
        if (QuillmarPresets::isRegularFile (file))
            entries.push_back ({ fileName.dropLastCharacters (kExtension.length()), file, false });
    }

    ::closedir (dir);

    std::sort (entries.begin(), entries.end(), [] (const PresetEntry& a, const PresetEntry& b)
    {
        const int folded = a.name.compareIgnoreCase (b.name);
        // Names are ordered ignoring case; case-only ties are then ordered by code point, so "ABC"
        // comes before "abc".
        return folded != 0 ? folded < 0 : a.name.compare (b.name) < 0;
    });

    return entries;
}

juce::String savePresetFile (const juce::File& folder, const juce::String& name, const juce::XmlElement& document)
{
    // The length is checked before anything touches the disk; the name is used as given, with no
    // cleaning here.
    if (! QuillmarPresets::fitsInFileName (name))
        return kNameTooLong;

    const auto target = QuillmarPresets::presetFileIn (folder, name);
    if (target == juce::File())
        return kWriteFailed;

    // An existing regular file is reported by name; a directory under that name is not caught here
    // and shows up as targetExists below.
    if (QuillmarPresets::isRegularFile (target))
        return alreadyExists (name);

    folder.createDirectory(); // a failure shows as a failed write

    const auto text = QuillmarPresets::presetFileText (document);

    switch (QuillmarPresets::writeNewFile (target, text.getData(), text.getSize()))
    {
        case QuillmarPresets::PublishResult::done:
            return {};
        case QuillmarPresets::PublishResult::targetExists:
            // Another instance saved the same name meanwhile, or a folder has it.
            return QuillmarPresets::isRegularFile (target) ? alreadyExists (name) : juce::String (kWriteFailed);
        case QuillmarPresets::PublishResult::failed:
            break;
    }

    return kWriteFailed;
}

RenameResult renamePresetFile (const juce::File& folder, const juce::String& currentName, const juce::String& typedName)
{
    // The typed name is cleaned first, so the returned name can differ from what was typed.
    const auto newName = QuillmarPresets::cleanRenameName (typedName);
    if (! QuillmarPresets::fitsInFileName (newName))
        return { kNameTooLong, {} };

    const auto entry = findEntry (folder, currentName);

    if (entry.file == juce::File())
        return { kRenameMissing, {} };

    if (entry.readOnly)
        return { kRenameFailed, {} };

    if (! QuillmarPresets::isRegularFile (entry.file))
        return { kRenameMissing, {} };

    const auto target = QuillmarPresets::presetFileIn (entry.file.getParentDirectory(), newName);

    if (target == juce::File())
        return { kRenameFailed, {} };

    // Renaming to the same path is a success that keeps the current name.
    if (target.getFullPathName() == entry.file.getFullPathName())
        return { {}, currentName };

    if (target.exists())
    {
        // The same inode under a different path means a case-only change on a case-insensitive
        // file system, such as "Pad" to "pad".
        if (QuillmarPresets::isSameFile (entry.file, target))
            return renameThroughTemporaryName (entry.file, target) ? RenameResult { {}, newName } : RenameResult { kRenameFailed, {} };

        return { QuillmarPresets::isRegularFile (target) ? kNameTaken : kRenameFailed, {} };
    }

    // A file can appear after the exists check; the no-replace move then reports targetExists,
    // which is shown as a taken name.
    switch (QuillmarPresets::moveWithoutReplacing (entry.file, target))
    {
        case QuillmarPresets::PublishResult::done:         return { {}, newName };
        case QuillmarPresets::PublishResult::targetExists: return { kNameTaken, {} };
        case QuillmarPresets::PublishResult::failed:       break;
    }

    return { kRenameFailed, {} };
}

juce::String deletePresetFile (const juce::File& folder, const juce::String& name)
{
    const auto entry = findEntry (folder, name);

    if (entry.file == juce::File())
        return kDeleteMissing;

    if (entry.readOnly)
        return kDeleteFailed;

    if (! QuillmarPresets::isRegularFile (entry.file))
        return kDeleteMissing;

    // When the delete fails, a file that is still there points to permissions, and one that has
    // gone means it was removed in the meantime.
    if (! entry.file.deleteFile())
        return entry.file.exists() ? kDeleteFailed : kDeleteMissing;

    return {};
}
} // namespace PresetManager
