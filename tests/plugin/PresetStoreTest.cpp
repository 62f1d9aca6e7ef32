// The user preset store: folder, scan, Save, Rename and Delete, through the
// strip's operations where the identity takes part.
#include <gtest/gtest.h>

#include "PresetTestSupport.h"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora::test;
using Identity = PresetStripComponent::IdentitySnapshot;
using SafeStrip = juce::Component::SafePointer<PresetStripComponent>;

namespace
{
// Refusal and failure texts that the cases compare exactly, so any change to the strip's wording
// must be made here too.
const char* const kNameTaken = "A preset with that name already exists. Choose a different name.";
const char* const kRenameMissing = "The preset could not be renamed -- it may have already been moved or deleted.";
const char* const kRenameFailed = "The preset could not be renamed. Check the preset folder permissions.";
const char* const kWriteFailed = "Could not write the preset file.";
const char* const kNameTooLong = "The preset name is too long. Choose a shorter name.";

// Builds the identity of a user preset with an empty reference snapshot. The rename and delete
// tests pass it to the strip as the identity a dialog captured when it opened.
Identity userIdentity (const juce::String& name)
{
    Identity identity;
    identity.hasIdentity = true;
    identity.displayName = name;
    identity.presetKindIndex = PresetKind::user;
    return identity;
}

/** Makes the folder read-only for this thread. Root ignores permissions, so
    a root test run checks them as an ordinary user (the file-system user ID
    of this thread only). */
struct ReadOnlyFolder
{
    // Sets the folder to 0555 first. Under root it then opens the home folder to 0755, so that the
    // switched file-system user can still reach the preset folder below it. After that it moves
    // this thread's file-system user ID away from 0.
    explicit ReadOnlyFolder (const juce::File& f) : folder (f)
    {
        ::chmod (folder.getFullPathName().toRawUTF8(), 0555);
        // `home` is set only on a root run. Otherwise it stays a default File, and the destructor
        // reads that as "nothing to restore".
        if (::geteuid() == 0)
        {
            home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
            ::chmod (home.getFullPathName().toRawUTF8(), 0755);
            ::setfsuid (65534);
        }
    }

    // Puts the file-system user ID back to 0 before either chmod. Under the switched ID, changing
    // the modes of root's home folder and the preset folder would not be permitted.
    ~ReadOnlyFolder()
    {
        // True only when the constructor switched IDs. An ordinary run only restores the folder's
        // mode to 0755.
        if (home != juce::File())
        {
            ::setfsuid (0);
            ::chmod (home.getFullPathName().toRawUTF8(), 0700);
        }
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    }

    // `folder` is the folder made read-only. `home` is non-empty only while the root run has the
    // user ID switched.
    juce::File folder, home;
};

// 300 one-byte letters, far past the 255-byte limit that SaveTable and RenameTable test.
juce::String longName() { return juce::String::repeatedString ("x", 300); }

/** n letters; with `twoByte`, each takes two bytes in UTF-8. */
juce::String letters (int n, bool twoByte = false)
{
    // With `twoByte` each letter is a two-byte UTF-8 sequence. For example, letters (122, true) is
    // 244 bytes, and with the 10 bytes of ".vlmpreset" that makes 254.
    return juce::String::repeatedString (twoByte ? juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")) : juce::String ("x"), n);
}

// Adds helpers over the folder fixture and a strip rig, which every test here drives through the
// strip's static save, rename and delete functions.
struct PresetStore : PresetFolderTest
{
    /** Files named as given, each holding its own name. */
    void makeFiles (std::initializer_list<const char*> names)
    {
        // Each file holds "content of " plus its own name. After a rename, contentOf can therefore
        // tell which original file now sits under a name.
        for (auto* n : names)
            write (n, juce::String ("content of ") + n);
    }

    juce::String contentOf (const juce::String& name) const
    {
        // Maps the name to a file with presetFileIn, the same way the store does, so the tests
        // read the path the store wrote.
        return QuillmarPresets::presetFileIn (folder, name).loadFileAsString();
    }

    juce::StringArray presetNames() const
    {
        // Keeps scanFolder's order, so a comparison with this list also checks the sort order.
        juce::StringArray names;
        for (const auto& e : PresetManager::scanFolder (folder))
            names.add (e.name);
        return names;
    }

    // The rig owns the strip and its processor `p`, whose slotA and slotB the strip writes to.
    PresetRig rig;
    // A SafePointer to the rig's strip, which the static operations take. A default SafeStrip()
    // plays a strip that no longer exists.
    SafeStrip strip { &rig.strip };
};
} // namespace

//==============================================================================
TEST_F (PresetStore, FolderFollowsTheMusicFolderAndStaysInsideForAnyLoginName)
{
    // Every user folder must sit directly inside this Presets folder, whatever the login name.
    const auto presets = PresetFolderTest::musicRoot().getChildFile ("Quillmar Audio").getChildFile ("Velmora").getChildFile ("Presets");

    // The expected names show that surrounding spaces are trimmed and that path separators and
    // control characters are dropped. A name left empty or made only of dots becomes "User". For
    // example, "../../etc" loses its two slashes and becomes "....etc", a plain name rather than a
    // parent reference.
    const std::pair<const char*, const char*> cases[] {
        { "alice", "alice" }, { " bob ", "bob" }, { "", "User" }, { ".", "User" }, { "..", "User" }, { "/", "User" },
        { "a/b", "ab" }, { "~x", "~x" }, { "../../etc", "....etc" }, { "\x01\x1f", "User" }, { "c:\\d", "cd" },
    };
    for (const auto& [login, folderName] : cases)
    {
        SCOPED_TRACE (login);
        const auto f = QuillmarPresets::getUserFolder ("Velmora", login);
        // The parent check is what keeps a hostile login such as "../../etc" from leaving the
        // Presets folder.
        EXPECT_EQ (f.getParentDirectory(), presets);
        EXPECT_EQ (f.getFileName(), folderName);
    }

    // The login name comes from the environment first.
    const juce::String previousUser (std::getenv ("USER") != nullptr ? std::getenv ("USER") : "");
    ::setenv ("USER", "../..", 1);
    // With no login passed in, USER is read. "../.." loses its slash and becomes the ordinary
    // folder "....".
    EXPECT_EQ (QuillmarPresets::getUserFolder ("Velmora"), presets.getChildFile ("...."));
    ::setenv ("USER", previousUser.toRawUTF8(), 1);

    // The Music folder named in the user's user-dirs.dirs.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // A Music folder redirected to $HOME/Tunes must be followed, with $HOME expanded to the real
    // home folder.
    const auto tunes = home.getChildFile ("Tunes");
    const auto config = home.getChildFile (".config/user-dirs.dirs");
    ASSERT_TRUE (tunes.createDirectory());
    ASSERT_TRUE (config.create());
    ASSERT_TRUE (config.replaceWithText ("XDG_MUSIC_DIR=\"$HOME/Tunes\"\n"));
    EXPECT_EQ (QuillmarPresets::getUserFolder ("Velmora", "alice"),
               tunes.getChildFile ("Quillmar Audio/Velmora/Presets/alice"));
    // Removing the config file and Tunes lets later tests fall back to the default music root.
    config.deleteFile();
    tunes.deleteRecursively();

    // A name beginning with "~" is a file in the folder, not in a home folder.
    EXPECT_EQ (QuillmarPresets::presetFileIn (folder, "~x").getParentDirectory(), folder);
    EXPECT_EQ (QuillmarPresets::presetFileIn (folder, "a/b"), juce::File());
}

TEST_F (PresetStore, ScanListsRegularPresetFilesInAFixedOrder)
{
    // "foo" and "Foo" are two files and both are listed. ".hidden" is listed even though it starts
    // with a dot.
    makeFiles ({ "b", "A", "a2", "foo", "Foo", ".hidden" });
    // Every entry set up from here to the nested file must be left out: the .txt file, the
    // directory, the unfinished save's temporary file, the file with an empty name, the FIFO, the
    // link to a device and the file inside the subfolder. A link to a regular preset is listed, as
    // "linked".
    write ("x", "not listed").moveFileTo (folder.getChildFile ("x.txt"));
    folder.getChildFile ("sub.vlmpreset").createDirectory();
    folder.getChildFile (".vlmsave-0123456789abcdef.tmp").replaceWithText ("a save that never finished");
    folder.getChildFile (".vlmpreset").replaceWithText ("no name");
    ::mkfifo (folder.getChildFile ("pipe.vlmpreset").getFullPathName().toRawUTF8(), 0644);
    juce::File ("/dev/zero").createSymbolicLink (folder.getChildFile ("device.vlmpreset"), true);
    folder.getChildFile ("b.vlmpreset").createSymbolicLink (folder.getChildFile ("linked.vlmpreset"), true);
    folder.getChildFile ("sub.vlmpreset").getChildFile ("deep.vlmpreset").replaceWithText ("no recursion");

    // The expected order ignores case first. On a tie, uppercase comes first, so "A" precedes "a2"
    // and "Foo" precedes "foo".
    EXPECT_EQ (presetNames(), juce::StringArray ({ ".hidden", "A", "a2", "b", "Foo", "foo", "linked" }));
    for (const auto& e : PresetManager::scanFolder (folder))
        EXPECT_FALSE (e.readOnly);

    // A missing folder and a default File both give an empty list rather than an error.
    EXPECT_TRUE (PresetManager::scanFolder (folder.getChildFile ("missing")).empty());
    EXPECT_TRUE (PresetManager::scanFolder (juce::File()).empty());
}

//==============================================================================
TEST_F (PresetStore, SaveTable)
{
    struct Case
    {
        juce::String typed;
        juce::String message;
        juce::String savedAs; // empty: no new file
    };
    // Save trims spaces and strips leading dots and spaces ("../up" becomes "up", " . . dotted"
    // becomes "dotted"). It keeps trailing dots ("Trailing.."). It refuses names that are empty or
    // only dots after cleaning. A clash gets a message that quotes the name, not kNameTaken.
    const Case cases[] {
        { "  My Mix  ", "", "My Mix" },
        { "   ", "Enter a preset name.", "" },
        { ":/\\<>\"|?*", "Enter a preset name.", "" },
        { "a/b", "", "ab" },
        { "~x", "", "~x" },
        { "../up", "", "up" },
        { ".hidden", "", "hidden" },
        { " . . dotted", "", "dotted" },
        { "..", "Enter a preset name.", "" },
        { "...", "Enter a preset name.", "" },
        { "Trailing..", "", "Trailing.." },
        { "tab\tnew\nline\x7f", "", "tabnewline" },
        { "Existing", "A preset named \"Existing\" already exists.", "" },
        // The name and ".vlmpreset" in at most 255 bytes of UTF-8.
        { longName(), kNameTooLong, "" },
        { letters (245), "", letters (245) },
        { letters (246), kNameTooLong, "" },
        { letters (122, true), "", letters (122, true) },
        { letters (123, true), kNameTooLong, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed.toStdString());
        // Each case starts from a folder holding only "Existing", a cleared identity and an empty
        // slot A. This stops one case's file or identity from leaking into the next.
        folder.deleteRecursively();
        folder.createDirectory();
        makeFiles ({ "Existing" });
        rig.strip.setIdentity (Identity::cleared());
        rig.strip.refreshFromState();
        rig.p.slotA = {};

        // savePreset returns the message to show, or an empty string when the preset was saved.
        EXPECT_EQ (PresetStripComponent::savePreset (strip, c.typed), c.message);
        EXPECT_EQ (contentOf ("Existing"), "content of Existing") << "never overwritten";

        juce::StringArray expected { "Existing.vlmpreset" };
        if (c.savedAs.isNotEmpty())
            expected.add (c.savedAs + ".vlmpreset");
        expected.sort (false);
        // The whole listing is compared, so a leftover temporary file or a second file fails the
        // case.
        EXPECT_EQ (namesInFolder(), expected) << "no temporary file is left";

        if (c.savedAs.isEmpty())
        {
            // A refused save gives neither the strip nor slot A an identity.
            EXPECT_FALSE (rig.strip.hasIdentity);
            EXPECT_FALSE (rig.p.slotA.hasIdentity);
            continue;
        }

        EXPECT_EQ (rig.strip.nameButton.getButtonText(), c.savedAs);
        EXPECT_EQ (rig.strip.presetKindIndex, PresetKind::user);
        EXPECT_EQ (rig.strip.referenceSnapshot.size(), 12u);
        EXPECT_EQ (rig.p.slotA.displayName, c.savedAs);
        // Slot A receives a reference snapshot equal to the strip's, and the saved name as its
        // display name.
        EXPECT_EQ (rig.p.slotA.referenceSnapshot, rig.strip.referenceSnapshot);

        // What was saved loads back.
        const auto doc = QuillmarPresets::readPresetDocument (QuillmarPresets::presetFileIn (folder, c.savedAs));
        // ASSERT ends this case if the file cannot be parsed, before `doc` is dereferenced.
        ASSERT_NE (doc, nullptr);
        EXPECT_EQ (doc->getTagName(), "PARAMETERS");
        EXPECT_EQ (doc->getNumChildElements(), 14);
    }
}

TEST_F (PresetStore, SaveRefusalsAndFailuresLeaveEverythingAsItWas)
{
    // With the music root gone, the refused long name must not recreate it. This shows the length
    // is checked before any folder is made.
    PresetFolderTest::musicRoot().deleteRecursively();
    EXPECT_EQ (PresetStripComponent::savePreset (strip, longName()), kNameTooLong);
    EXPECT_FALSE (PresetFolderTest::musicRoot().exists()) << "a name that cannot be a file touches no disk";
    EXPECT_EQ (PresetStripComponent::savePreset (strip, "First"), "");
    EXPECT_TRUE (folder.getChildFile ("First.vlmpreset").existsAsFile()) << "the first save creates the folders";

    {
        // The folder is read-only only within this block. The destructor restores it before the
        // listing below is checked.
        ReadOnlyFolder readOnly (folder);
        EXPECT_EQ (PresetStripComponent::savePreset (strip, "Second"), kWriteFailed);
    }
    EXPECT_EQ (namesInFolder(), juce::StringArray ({ "First.vlmpreset" }));
    // A failed write leaves the strip on the preset it last saved.
    EXPECT_EQ (rig.strip.displayName, "First");

    // A load that is not applied yet: its values would be saved under the new name.
    rig.strip.loadInit();
    EXPECT_EQ (PresetStripComponent::savePreset (strip, "Third"), "Cannot save right now.");
    ASSERT_TRUE (rig.settle());
    EXPECT_EQ (PresetStripComponent::savePreset (strip, "Third"), "");

    // Another instance publishing the same name first is never replaced.
    const auto target = folder.getChildFile ("Race.vlmpreset");
    // writeNewFile never replaces an existing target. The second call reports targetExists and the
    // file keeps "one".
    EXPECT_EQ (QuillmarPresets::writeNewFile (target, "one", 3), QuillmarPresets::PublishResult::done);
    EXPECT_EQ (QuillmarPresets::writeNewFile (target, "two", 3), QuillmarPresets::PublishResult::targetExists);
    EXPECT_EQ (target.loadFileAsString(), "one");

    // The presets folder's place taken by a file.
    folder.deleteRecursively();
    // With a regular file in place of the folder, the folder cannot be created, so Save reports a
    // write failure.
    ASSERT_TRUE (folder.replaceWithText ("in the way"));
    EXPECT_EQ (PresetStripComponent::savePreset (strip, "Fourth"), kWriteFailed);
    folder.deleteFile();

    // A strip that no longer exists gives the same refusal as a pending load.
    EXPECT_EQ (PresetStripComponent::savePreset (SafeStrip(), "Fifth"), "Cannot save right now.");
}

//==============================================================================
TEST_F (PresetStore, RenameTable)
{
    struct Case
    {
        juce::String typed;
        std::vector<const char*> otherFiles;
        juce::String message;
        juce::String nameAfter; // the preset's name afterwards
    };
    // Unlike Save, Rename turns a name that cleans to nothing ("...", "  ") into "Preset". A
    // case-only change ("alpha") is allowed. "ALPHA" is refused only when another file already has
    // that name, and "beta" is refused as taken.
    const Case cases[] {
        { "Alpha", {}, "", "Alpha" },
        { "alpha", {}, "", "alpha" },
        { "ALPHA", { "ALPHA" }, kNameTaken, "Alpha" },
        { "beta", {}, kNameTaken, "Alpha" },
        { "a/b", {}, "", "ab" },
        { "  Name. . ", {}, "", "Name" },
        { "...", {}, "", "Preset" },
        { "  ", {}, "", "Preset" },
        { "~x", {}, "", "~x" },
        { "../x", {}, "", "x" },
        { "  ..Name", {}, "", "Name" },
        { longName(), {}, kNameTooLong, "Alpha" },
        { letters (245), {}, "", letters (245) },
        { letters (123, true), {}, kNameTooLong, "Alpha" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed.toStdString());
        folder.deleteRecursively();
        folder.createDirectory();
        makeFiles ({ "Alpha", "beta" });
        for (auto* f : c.otherFiles)
            makeFiles ({ f });
        // `named` is the identity as the dialog saw it. Rename compares it with the strip's
        // current identity.
        rig.strip.setIdentity (userIdentity ("Alpha"));
        rig.p.slotA = {};
        const auto named = rig.strip.getIdentity();

        EXPECT_EQ (PresetStripComponent::renamePreset (strip, named, c.typed), c.message);
        EXPECT_EQ (rig.strip.displayName, c.nameAfter);
        // Slot A gets the new name only on success. On a refusal it keeps the empty value set
        // above.
        EXPECT_EQ (rig.p.slotA.displayName, c.message.isEmpty() ? c.nameAfter : juce::String());
        // The original content under the final name shows the file was moved, not rewritten. On a
        // refusal it shows Alpha was left untouched.
        EXPECT_EQ (contentOf (c.nameAfter), "content of Alpha") << "the same file, renamed";
        EXPECT_EQ (contentOf ("beta"), "content of beta");
        for (auto* f : c.otherFiles)
            EXPECT_EQ (contentOf (f), juce::String ("content of ") + f);
        EXPECT_EQ (namesInFolder().size(), 2 + (int) c.otherFiles.size()) << "nothing lost, nothing left over";
    }
}

TEST_F (PresetStore, RenameRefusals)
{
    makeFiles ({ "Alpha", "beta" });
    rig.strip.setIdentity (userIdentity ("Alpha"));
    const auto named = rig.strip.getIdentity();

    // The identity moved on after the dialog opened.
    rig.strip.setIdentity (userIdentity ("beta"));
    EXPECT_EQ (PresetStripComponent::renamePreset (strip, named, "Gamma"), "This preset can't be renamed right now.");
    rig.strip.setIdentity (named);

    // A second name for the same file (what a file system that ignores case shows).
    ASSERT_EQ (::link (folder.getChildFile ("Alpha.vlmpreset").getFullPathName().toRawUTF8(),
                       folder.getChildFile ("ALPHA.vlmpreset").getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (PresetStripComponent::renamePreset (strip, named, "ALPHA"), kRenameFailed);
    EXPECT_EQ (contentOf ("Alpha"), "content of Alpha");
    EXPECT_EQ (contentOf ("ALPHA"), "content of Alpha");
    folder.getChildFile ("ALPHA.vlmpreset").deleteFile();

    {
        ReadOnlyFolder readOnly (folder);
        // A read-only folder gives kRenameFailed, and Alpha keeps its content.
        EXPECT_EQ (PresetStripComponent::renamePreset (strip, named, "Gamma"), kRenameFailed);
    }
    EXPECT_EQ (contentOf ("Alpha"), "content of Alpha");

    // Starting a load blocks Rename even with the identity put back, until settle() applies the
    // load.
    rig.strip.loadEntry (rig.strip.buildOrderedList()[1]);
    rig.strip.setIdentity (named);
    EXPECT_EQ (PresetStripComponent::renamePreset (strip, named, "Gamma"), "Cannot rename right now.");
    ASSERT_TRUE (rig.settle());

    folder.getChildFile ("Alpha.vlmpreset").deleteFile();
    // Once the file is gone, the message says it may have been moved or deleted.
    EXPECT_EQ (PresetStripComponent::renamePreset (strip, named, "Gamma"), kRenameMissing);

    // A factory preset gets the same refusal text as an identity that moved on.
    auto factory = named;
    factory.presetKindIndex = PresetKind::factory;
    rig.strip.setIdentity (factory);
    EXPECT_EQ (PresetStripComponent::renamePreset (strip, factory, "Gamma"), "This preset can't be renamed right now.");

    EXPECT_EQ (PresetStripComponent::renamePreset (SafeStrip(), named, "Gamma"), "Cannot rename right now.");
    // Only "beta" remains, since Alpha was removed above and no refused rename created a file.
    EXPECT_EQ (namesInFolder(), juce::StringArray ({ "beta.vlmpreset" }));
}

//==============================================================================
TEST_F (PresetStore, DeleteThroughTheConfirmation)
{
    makeFiles ({ "Alpha", "beta" });
    rig.strip.setIdentity (userIdentity ("Alpha"));
    // Adopting the snapshot and storing the identity in slot A gives the delete something to clear
    // in the slot.
    rig.strip.adoptSnapshot();
    rig.strip.storeIdentityInActiveSlot();

    {
        // Answered with 0, the file stays. The single recorded alert is the confirmation itself,
        // with the preset's name quoted.
        AlertRecorder cancel (0);
        rig.strip.showDeleteConfirmation();
        ASSERT_EQ (cancel.alerts.size(), 1u);
        EXPECT_EQ (cancel.alerts[0].first, "Delete Preset");
        EXPECT_EQ (cancel.alerts[0].second, "Delete \"Alpha\"? This cannot be undone.");
    }
    EXPECT_TRUE (folder.getChildFile ("Alpha.vlmpreset").existsAsFile());

    // The raw parameter values are captured here to show the delete changes none of them.
    const auto values = allRawValues (rig.p);
    {
        AlertRecorder confirm (1);
        rig.strip.showDeleteConfirmation();
        // Exactly one alert means the confirmation was shown and no failure alert followed.
        EXPECT_EQ (confirm.alerts.size(), 1u) << "no failure alert";
    }
    EXPECT_EQ (namesInFolder(), juce::StringArray ({ "beta.vlmpreset" }));
    // After the delete the strip shows "Custom", and slot A loses its identity and its reference
    // snapshot.
    EXPECT_EQ (rig.strip.nameButton.getButtonText(), "Custom");
    EXPECT_FALSE (rig.p.slotA.hasIdentity);
    EXPECT_EQ (rig.p.slotA.displayName, "Custom");
    EXPECT_TRUE (rig.p.slotA.referenceSnapshot.empty());
    EXPECT_EQ (allRawValues (rig.p), values) << "the parameters stay";

    // No user identity: no confirmation.
    AlertRecorder none;
    rig.strip.showDeleteConfirmation();
    EXPECT_TRUE (none.alerts.empty());
}

TEST_F (PresetStore, DeleteFailures)
{
    makeFiles ({ "Alpha" });
    const auto named = userIdentity ("Alpha");
    rig.strip.setIdentity (named);

    {
        AlertRecorder alerts;
        // A read-only folder gives a "Delete Failed" alert, and the strip keeps the Alpha
        // identity.
        ReadOnlyFolder readOnly (folder);
        PresetStripComponent::deletePreset (strip, named);
        ASSERT_EQ (alerts.alerts.size(), 1u);
        EXPECT_EQ (alerts.alerts[0].first, "Delete Failed");
        EXPECT_EQ (alerts.alerts[0].second, "The preset could not be deleted. Check the preset folder permissions.");
    }
    EXPECT_EQ (rig.strip.displayName, "Alpha");

    {
        AlertRecorder alerts;
        rig.strip.setIdentity (userIdentity ("beta"));
        // A moved-on identity and a strip that no longer exists both return with no alert and
        // leave the file in place.
        PresetStripComponent::deletePreset (strip, named); // the identity moved on
        PresetStripComponent::deletePreset (SafeStrip(), named);
        EXPECT_TRUE (alerts.alerts.empty());
        EXPECT_TRUE (folder.getChildFile ("Alpha.vlmpreset").existsAsFile());
    }

    {
        AlertRecorder alerts;
        rig.strip.setIdentity (named);
        // A file already gone gets its own message, and the identity is still kept.
        folder.getChildFile ("Alpha.vlmpreset").deleteFile();
        PresetStripComponent::deletePreset (strip, named);
        ASSERT_EQ (alerts.alerts.size(), 1u);
        EXPECT_EQ (alerts.alerts[0].second, "The preset could not be deleted -- it may have already been removed.");
        EXPECT_EQ (rig.strip.displayName, "Alpha");
    }
}

TEST_F (PresetStore, RenameAndDeleteFollowTheInactiveSlot)
{
    makeFiles ({ "Alpha", "beta" });
    auto inactive = userIdentity ("Alpha");
    // The inactive slot carries a reference snapshot that the rename must leave untouched.
    inactive.referenceSnapshot = { { "ceiling", 0.25f } };

    struct Case { int kind; bool expectFollow; };
    for (const auto& c : { Case { PresetKind::user, true }, Case { PresetKind::factory, false }, Case { PresetKind::init, false } })
    {
        SCOPED_TRACE (c.kind);
        // Moves the previous pass's "Gamma" back to "Alpha". In the first pass there is no Gamma
        // yet, and the Alpha from makeFiles is used as it is.
        folder.getChildFile ("Gamma.vlmpreset").moveFileTo (folder.getChildFile ("Alpha.vlmpreset"));
        auto slot = inactive;
        slot.presetKindIndex = c.kind;
        slot.writeTo (rig.p.slotB);
        rig.p.slotB.parameterState = juce::ValueTree ("PARAMETERS");
        rig.strip.setIdentity (userIdentity ("Alpha"));

        ASSERT_EQ (PresetStripComponent::renamePreset (strip, rig.strip.getIdentity(), "Gamma"), "");
        // Only a user-kind slot B takes the new name. Its kind and reference snapshot are
        // unchanged in every case.
        EXPECT_EQ (rig.p.slotB.displayName, c.expectFollow ? "Gamma" : "Alpha");
        EXPECT_EQ (rig.p.slotB.presetKindIndex, c.kind);
        EXPECT_EQ (rig.p.slotB.referenceSnapshot, inactive.referenceSnapshot);
    }

    // Slot B active: the inactive one is A.
    rig.p.abActiveIsB = true;
    userIdentity ("Gamma").writeTo (rig.p.slotA);
    rig.p.slotA.parameterState = juce::ValueTree ("PARAMETERS");
    PresetStripComponent::deletePreset (strip, rig.strip.getIdentity());
    EXPECT_FALSE (rig.p.slotA.hasIdentity);
    EXPECT_EQ (rig.p.slotA.displayName, "Custom");
    EXPECT_TRUE (rig.p.slotA.parameterState.isValid()) << "the slot's parameters stay";
    EXPECT_FALSE (rig.p.slotB.hasIdentity) << "the active slot took the cleared identity";
}
