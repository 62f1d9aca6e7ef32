// The preset strip: identity and modified marker, layout, stepping through
// the ordered list, menus and the name dialog, and loads that outlive the
// editor or a host restore.
#include <gtest/gtest.h>

#include "PresetTestSupport.h"
#include "presets/FactoryPresets.h"
#include "presets/PresetLoading.h"

#include <cmath>
#include <limits>

using namespace velmora::test;
using Identity = PresetStripComponent::IdentitySnapshot;
using Entry = PresetStripComponent::Entry;
using SafeStrip = juce::Component::SafePointer<PresetStripComponent>;

namespace
{
// Builds an identity whose first field is true; the "no identity, stale reference" case below sets
// it false and expects "Custom". The fields run flag, name, kind, reference. The default empty
// reference is the one the "empty reference" case expects never to mark a change.
Identity identity (int kind, const juce::String& name, std::map<juce::String, float> reference = {})
{
    return { true, name, kind, std::move (reference) };
}

struct PresetStrip : PresetFolderTest
{
    // The name button's text is where the strip shows the preset name and any " *" modified
    // marker, so tests read the displayed state from here.
    juce::String shown() const { return rig.strip.nameButton.getButtonText(); }

    /** Steps and waits for the load; the name shown afterwards. */
    juce::String step (int direction)
    {
        // A negative direction steps back; zero or positive steps forward.
        direction < 0 ? rig.strip.stepPrevious() : rig.strip.stepNext();
        // EXPECT rather than ASSERT, so a load that never settles is reported and the caller still
        // gets a name to check.
        EXPECT_TRUE (rig.settle());
        return shown();
    }

    PresetRig rig;
};
} // namespace

//==============================================================================
TEST_F (PresetStrip, ModifiedMarkerTable)
{
    // The processor's parameters are used here only to capture the reference snapshot; each case
    // below runs on a fresh rig of its own.
    auto& p = rig.p;
    // At 0 the float differences are exact: a reference of 0.0005f is exactly at the threshold.
    setRaw (p, "stereoLink", 0.0f);
    ASSERT_EQ (p.apvts.getParameter ("stereoLink")->getValue(), 0.0f);
    const float atThreshold = 0.0005f;
    // This is the next representable float above the threshold. The table expects a difference
    // equal to 0.0005 to count as unchanged, and any larger difference to add the marker.
    const float justAbove = std::nextafter (atThreshold, 1.0f);

    const auto snapshot = QuillmarPresets::captureReferenceSnapshot (p.apvts);
    // Each case gets its own copy of the snapshot with one entry replaced or removed, so the cases
    // never share a reference.
    auto with = [&] (const char* id, float value) { auto s = snapshot; s[id] = value; return s; };
    auto without = [&] (const char* id) { auto s = snapshot; s.erase (id); return s; };

    struct Case
    {
        const char* name;
        Identity id;
        std::vector<std::pair<const char*, float>> moves; // raw values set before refreshing
        juce::String expected;
    };
    // The table expects these rules: no identity always shows "Custom". A parameter missing from
    // the reference, or with a NaN or unknown reference, is not compared. Moving bypassMode or
    // truePeak adds no marker. The name is shown as is, even when it is "Custom".
    const Case cases[] {
        { "no identity", Identity::cleared(), { { "ceiling", -6.0f } }, "Custom" },
        { "no identity, stale reference", { false, "Warm Weight", PresetKind::factory, with ("ceiling", 0.0f) }, {}, "Custom" },
        { "identity, nothing moved", identity (PresetKind::factory, "Warm Weight", snapshot), {}, "Warm Weight" },
        { "exactly at the threshold", identity (PresetKind::factory, "Warm Weight", with ("stereoLink", atThreshold)), {}, "Warm Weight" },
        { "just above the threshold", identity (PresetKind::factory, "Warm Weight", with ("stereoLink", justAbove)), {}, "Warm Weight *" },
        { "only untracked moved", identity (PresetKind::user, "Mine", snapshot), { { "bypassMode", 3.0f }, { "truePeak", 0.0f } }, "Mine" },
        { "tracked moved", identity (PresetKind::user, "Mine", snapshot), { { "release", 300.0f } }, "Mine *" },
        { "moved one has no reference", identity (PresetKind::user, "Mine", without ("release")), { { "release", 300.0f } }, "Mine" },
        { "NaN reference", identity (PresetKind::user, "Mine", with ("release", std::numeric_limits<float>::quiet_NaN())), { { "release", 300.0f } }, "Mine" },
        { "empty reference", identity (PresetKind::init, "Init"), { { "release", 300.0f } }, "Init" },
        { "a user preset named Custom", identity (PresetKind::user, "Custom", snapshot), {}, "Custom" },
        { "a user preset named Custom, moved", identity (PresetKind::user, "Custom", snapshot), { { "attack", 4.0f } }, "Custom *" },
        { "unknown reference IDs are ignored", identity (PresetKind::user, "Mine", { { "nope", 0.9f } }), { { "attack", 4.0f } }, "Mine" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new rig per case keeps one case's moves and identity out of the next.
        PresetRig local;
        setRaw (local.p, "stereoLink", 0.0f);
        for (const auto& [id, value] : c.moves)
            setRaw (local.p, id, value);
        // The identity is set before the refresh, and only the text after the refresh is checked.
        local.strip.setIdentity (c.id);
        local.strip.refreshFromState();
        EXPECT_EQ (local.strip.nameButton.getButtonText(), c.expected);
    }
}

TEST_F (PresetStrip, ConstructionAndLayout)
{
    // A newly built strip has no identity, so it shows "Custom".
    EXPECT_EQ (shown(), "Custom");
    EXPECT_EQ (rig.strip.prevButton.getComponentID(), "presetPrev");
    EXPECT_EQ (rig.strip.nextButton.getComponentID(), "presetNext");
    EXPECT_EQ (rig.strip.nameButton.getComponentID(), "presetName");
    EXPECT_EQ (rig.strip.prevButton.getTooltip(), "Load the previous preset.");
    EXPECT_EQ (rig.strip.nextButton.getTooltip(), "Load the next preset.");
    EXPECT_EQ (rig.strip.nameButton.getTooltip(), "Open the preset menu.");
    EXPECT_EQ (rig.strip.prevButton.getButtonText(), juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xb9")));
    EXPECT_EQ (rig.strip.nextButton.getButtonText(), juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xba")));

    struct Case { int w, h; juce::Rectangle<int> prev, next, name; };
    // The arrows are square at the strip's height, and the name fills the space between them with
    // 2 px gaps. At 240×28: prev 0–28, next at 240−28=212, name from 30 with width 212−2−30=180.
    // At 50 wide, next is cut to the 22 px left, and the name width stops at 0. At 20 and at 0,
    // widths clamp to zero, but the name's x stays at the prev width plus 2.
    const Case cases[] {
        { 240, 28, { 0, 0, 28, 28 }, { 212, 0, 28, 28 }, { 30, 0, 180, 28 } },
        { 50, 28, { 0, 0, 28, 28 }, { 28, 0, 22, 28 }, { 30, 0, 0, 28 } },
        { 20, 28, { 0, 0, 20, 28 }, { 20, 0, 0, 28 }, { 22, 0, 0, 28 } },
        { 0, 0, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 2, 0, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        // Failures are labelled with the width under test.
        SCOPED_TRACE (c.w);
        rig.strip.setSize (c.w, c.h);
        EXPECT_EQ (rig.strip.prevButton.getBounds(), c.prev);
        EXPECT_EQ (rig.strip.nextButton.getBounds(), c.next);
        EXPECT_EQ (rig.strip.nameButton.getBounds(), c.name);
    }
}

// A popup-menu press, whether right button or ctrl with left, must call onRightClick and must not
// leave the button down. A plain left press must press the button and must not call onRightClick.
TEST_F (PresetStrip, PopupMenuClickCallsOnlyTheRightClickAction)
{
    auto& button = rig.strip.nameButton;
    int rightClicks = 0;
    button.onRightClick = [&] { ++rightClicks; };
    auto source = juce::Desktop::getInstance().getMainMouseSource();

    auto press = [&] (juce::ModifierKeys mods)
    {
        // The event is built by hand, with the button as both event component and originator and a
        // click count of 1, and passed straight to mouseDown.
        const juce::MouseEvent e (source, {}, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &button, &button,
                                  juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false);
        button.mouseDown (e);
        const bool down = button.isDown();
        // Resets the button so each press starts from the normal state, and a down state from one
        // press can't show up in the next.
        button.setState (juce::Button::buttonNormal);
        return down;
    };

    EXPECT_FALSE (press (juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    EXPECT_FALSE (press (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier)));
    EXPECT_EQ (rightClicks, 2);
    EXPECT_TRUE (press (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))) << "a plain press starts the click";
    EXPECT_EQ (rightClicks, 2);
}

//==============================================================================
TEST_F (PresetStrip, StepTargets)
{
    struct Case { int current, size, direction, expected; };
    // A current index of −1 (no current entry) goes to 0 in either direction. Otherwise the index
    // wraps: 0 back in 6 gives 5, and 5 forward gives 0. A one-entry list stays at 0.
    const Case cases[] {
        { -1, 6, +1, 0 }, { -1, 6, -1, 0 }, { 0, 6, -1, 5 }, { 5, 6, +1, 0 }, { 2, 6, +1, 3 }, { 2, 6, -1, 1 }, { 0, 1, +1, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PresetStripComponent::stepTargetIndex (c.current, c.size, c.direction), c.expected)
            << c.current << " " << c.size << " " << c.direction;
}

TEST_F (PresetStrip, SteppingWrapsAndTellsNamesApartByCase)
{
    // No identity: both directions load Init.
    EXPECT_EQ (step (+1), "Init");
    // The first step loaded Init. Clearing the identity again checks that a backward step with no
    // identity also goes to index 0.
    rig.strip.setIdentity (Identity::cleared());
    EXPECT_EQ (step (-1), "Init");

    // Without user presets the list ends with the last factory preset.
    EXPECT_EQ (step (-1), "Vintage Finish");
    EXPECT_EQ (step (+1), "Init");
    EXPECT_EQ (step (+1), "Clean Control");

    // Two user files whose names differ only in case must both appear. Their different release
    // values show which file actually loaded.
    write ("foo", "<PARAMETERS><PARAM id=\"release\" value=\"200\"/></PARAMETERS>");
    write ("Foo", "<PARAMETERS><PARAM id=\"release\" value=\"300\"/></PARAMETERS>");
    const auto list = rig.strip.buildOrderedList();
    // 8 entries: Init, 5 factory presets, then the 2 user presets, with "Foo" ordered before
    // "foo".
    ASSERT_EQ (list.size(), 8u);
    EXPECT_EQ (list[6].userName, "Foo");
    EXPECT_EQ (list[7].userName, "foo");

    // Starts from the last factory preset, so the next step crosses into the user presets.
    rig.strip.setIdentity (identity (PresetKind::factory, "Vintage Finish"));
    EXPECT_EQ (step (+1), "Foo");
    EXPECT_FLOAT_EQ (rawValue (rig.p, "release"), 300.0f);
    EXPECT_EQ (step (+1), "foo");
    EXPECT_FLOAT_EQ (rawValue (rig.p, "release"), 200.0f);
    EXPECT_EQ (step (-1), "Foo");
    EXPECT_EQ (step (+1), "foo");
    EXPECT_EQ (step (+1), "Init") << "wraps";
    EXPECT_EQ (step (-1), "foo") << "wraps back";

    // A preset removed since: no current entry, so a step loads Init.
    rig.strip.setIdentity (identity (PresetKind::user, "gone"));
    EXPECT_EQ (step (-1), "Init");
}

// "B Broken" sorts between the two readable files, so stepping either way from one of them meets
// it.
TEST_F (PresetStrip, SteppingGoesOnPastAPresetThatCannotBeRead)
{
    write ("A Good", "<PARAMETERS><PARAM id=\"release\" value=\"200\"/></PARAMETERS>");
    write ("B Broken", "not a preset");
    write ("C Next", "<PARAMETERS><PARAM id=\"release\" value=\"300\"/></PARAMETERS>");
    AlertRecorder alerts;
    rig.strip.setIdentity (identity (PresetKind::factory, "Vintage Finish"));
    ASSERT_EQ (step (+1), "A Good");

    // Each failed load shows the alert once; the strip keeps the preset in
    // force, and the next press goes on past the broken one.
    EXPECT_EQ (step (+1), "A Good");
    EXPECT_EQ (alerts.alerts.size(), 1u);
    // The strip remembers the broken entry's position, so this press steps on from it to "C Next".
    EXPECT_EQ (step (+1), "C Next");
    EXPECT_FLOAT_EQ (rawValue (rig.p, "release"), 300.0f);
    // Slot A receives the load because slot A is the active slot here.
    EXPECT_EQ (rig.p.slotA.displayName, "C Next");

    // Backwards alike.
    EXPECT_EQ (step (-1), "C Next");
    EXPECT_EQ (alerts.alerts.size(), 2u);
    EXPECT_EQ (step (-1), "A Good");
    EXPECT_FLOAT_EQ (rawValue (rig.p, "release"), 200.0f);

    // Once a preset has loaded, the arrows step from it again: forward meets
    // the broken one anew, and a press the other way from there returns.
    EXPECT_EQ (step (+1), "A Good");
    EXPECT_EQ (alerts.alerts.size(), 3u);
    // Stepping back from the remembered broken position loads "A Good" with no new alert, as the
    // count staying at 3 shows.
    EXPECT_EQ (step (-1), "A Good");
    EXPECT_EQ (alerts.alerts.size(), 3u);
    EXPECT_EQ (step (+1), "A Good");
    EXPECT_EQ (alerts.alerts.size(), 4u);
    for (const auto& [title, message] : alerts.alerts)
        EXPECT_EQ (title, "Preset Load Failed");
}

// From index 1, the first stepNext asks for index 2. The second, made while that load is pending,
// is refused, so index 3 is never requested.
TEST_F (PresetStrip, ASecondStepWhileTheFirstIsPendingIsRefused)
{
    rig.strip.setIdentity (identity (PresetKind::factory, "Clean Control"));
    rig.strip.stepNext();
    rig.strip.stepNext();
    // The name updates as soon as the step is asked for, before the load settles.
    EXPECT_EQ (shown(), "Soft Cohesion");
    ASSERT_TRUE (rig.settle());
    EXPECT_EQ (shown(), "Soft Cohesion");
    EXPECT_FLOAT_EQ (rawValue (rig.p, "stereoLink"), 85.0f);

    // Choosing the same preset again is a full load.
    setRaw (rig.p, "stereoLink", 10.0f);
    rig.strip.refreshFromState();
    EXPECT_EQ (shown(), "Soft Cohesion *");
    // Entry 2 is the preset already in force. Loading it again must still apply every value and
    // clear the marker.
    rig.strip.loadEntry (rig.strip.buildOrderedList()[2]);
    ASSERT_TRUE (rig.settle());
    EXPECT_EQ (shown(), "Soft Cohesion");
    EXPECT_FLOAT_EQ (rawValue (rig.p, "stereoLink"), 85.0f);
}

TEST_F (PresetStrip, ALoadOutlivesTheEditorButNotAHostRestore)
{
    // The strip (the editor) goes before the change runs: the slot still learns what was loaded.
    {
        // The strip is destroyed before settle runs the queued change. The test expects the load
        // to still reach the processor and slot A.
        auto strip = std::make_unique<PresetStripComponent> (rig.p);
        strip->loadEntry (strip->buildOrderedList()[3]);
    }
    ASSERT_TRUE (rig.settle());
    EXPECT_FLOAT_EQ (rawValue (rig.p, "release"), 300.0f);
    EXPECT_TRUE (rig.p.slotA.hasIdentity);
    EXPECT_EQ (rig.p.slotA.displayName, "Warm Weight");
    // The slot's reference must be the snapshot of the loaded values, so a later refresh compares
    // against what the preset set.
    EXPECT_EQ (rig.p.slotA.referenceSnapshot, QuillmarPresets::captureReferenceSnapshot (rig.p.apvts));

    // Init does nothing at all once the strip is gone (slot B active here):
    // the values and both slots stay as they were.
    rig.p.abActiveIsB = true;
    {
        auto strip = std::make_unique<PresetStripComponent> (rig.p);
        strip->loadInit();
    }
    ASSERT_TRUE (rig.settle());
    EXPECT_FLOAT_EQ (rawValue (rig.p, "release"), 300.0f);
    EXPECT_FALSE (rig.p.slotB.hasIdentity);
    EXPECT_EQ (rig.p.slotA.displayName, "Warm Weight");
    rig.p.abActiveIsB = false;

    // A project restored after the request wins over the load.
    NewProjectAudioProcessor project;
    setRaw (project, "release", 555.0f);
    juce::MemoryBlock block;
    project.getStateInformation (block);
    rig.strip.loadEntry (rig.strip.buildOrderedList()[4]);
    rig.p.setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_TRUE (rig.settle());
    EXPECT_FLOAT_EQ (rawValue (rig.p, "release"), 555.0f);
    EXPECT_FALSE (rig.p.slotA.hasIdentity);

    // A preset deleted while its load was pending keeps the cleared identity.
    write ("Doomed", "<PARAMETERS><PARAM id=\"release\" value=\"250\"/></PARAMETERS>");
    // "Doomed" is the only user file, so it is the last entry. Deleting it while its load is
    // pending still lets the values apply (250), but the cleared identity must stick.
    rig.strip.loadEntry (rig.strip.buildOrderedList().back());
    PresetStripComponent::deletePreset (SafeStrip (&rig.strip), rig.strip.getIdentity());
    ASSERT_TRUE (rig.settle());
    EXPECT_FLOAT_EQ (rawValue (rig.p, "release"), 250.0f);
    EXPECT_EQ (shown(), "Custom");
    EXPECT_FALSE (rig.p.slotA.hasIdentity);
}

//==============================================================================
TEST_F (PresetStrip, PresetMenuLayoutAndTicks)
{
    struct Item { juce::String text; int id; bool header, separator, ticked; };
    auto items = [] (const juce::PopupMenu& menu)
    {
        std::vector<Item> out;
        // Without the recursive flag, the iterator walks only the menu's top level.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& i = it.getItem();
            out.push_back ({ i.text, i.itemID, i.isSectionHeader, i.isSeparator, i.isTicked });
        }
        return out;
    };
    auto ticked = [&] (const juce::PopupMenu& menu)
    {
        juce::StringArray names;
        for (const auto& i : items (menu))
            if (i.ticked)
                names.add (i.text);
        return names;
    };

    // With no user presets the menu reads: Init (ID 1), separator, header, 5 factory presets (IDs
    // 2–6), separator, Save As. Save As takes the next ID, 7.
    auto model = PresetDialogs::buildPresetMenu (rig.strip.buildOrderedList(), Identity::cleared());
    const auto plain = items (model.menu);
    ASSERT_EQ (plain.size(), 10u);
    EXPECT_EQ (plain[0].text, "Init");
    EXPECT_EQ (plain[0].id, 1);
    EXPECT_TRUE (plain[1].separator);
    EXPECT_TRUE (plain[2].header);
    EXPECT_EQ (plain[2].text, "FACTORY PRESETS");
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (plain[(size_t) i + 3].text, FactoryPresetRegistry::getAll()[(size_t) i].name);
        // A factory item's ID is its factory index plus 2, which is its list index plus 1, since
        // Init takes list index 0 and ID 1.
        EXPECT_EQ (plain[(size_t) i + 3].id, i + 2);
    }
    EXPECT_TRUE (plain[8].separator);
    EXPECT_EQ (plain[9].text, "Save As...");
    EXPECT_EQ (plain[9].id, 7);
    EXPECT_EQ (model.saveAsId, 7);
    EXPECT_TRUE (ticked (model.menu).isEmpty());

    write ("Foo", "<PARAMETERS/>");
    write ("foo", "<PARAMETERS/>");
    model = PresetDialogs::buildPresetMenu (rig.strip.buildOrderedList(), identity (PresetKind::user, "foo", { { "ceiling", 0.0f } }));
    const auto withUser = items (model.menu);
    // Two user presets add a separator, a header and two items (IDs 7 and 8). That moves Save As
    // to ID 9 and the menu to 14 items.
    ASSERT_EQ (withUser.size(), 14u);
    EXPECT_TRUE (withUser[8].separator);
    EXPECT_EQ (withUser[9].text, "USER PRESETS");
    EXPECT_TRUE (withUser[9].header);
    EXPECT_EQ (withUser[10].text, "Foo");
    EXPECT_EQ (withUser[11].text, "foo");
    EXPECT_TRUE (withUser[12].separator);
    EXPECT_EQ (withUser[13].text, "Save As...");
    EXPECT_EQ (model.saveAsId, 9);
    // Item ID 8, the second user item, resolves to "foo". Menu results are looked up by item ID.
    EXPECT_EQ (model.entries.at (8).userName, "foo");
    // The reference given does not match the current values, but the identity is still ticked.
    EXPECT_EQ (ticked (model.menu), juce::StringArray ({ "foo" })) << "the identity, modified or not, is ticked";

    EXPECT_EQ (ticked (PresetDialogs::buildPresetMenu (rig.strip.buildOrderedList(), identity (PresetKind::factory, "Warm Weight")).menu),
               juce::StringArray ({ "Warm Weight" }));
    EXPECT_EQ (ticked (PresetDialogs::buildPresetMenu (rig.strip.buildOrderedList(), identity (PresetKind::user, "Warm Weight")).menu),
               juce::StringArray()) << "kind and name must both match";
    EXPECT_EQ (ticked (PresetDialogs::buildPresetMenu (rig.strip.buildOrderedList(), identity (PresetKind::init, "Init")).menu),
               juce::StringArray ({ "Init" }));

    // The context menu returns 1 for rename and 2 for delete.
    const auto context = items (PresetDialogs::buildContextMenu());
    ASSERT_EQ (context.size(), 2u);
    EXPECT_EQ (context[0].text, "Rename...");
    EXPECT_EQ (context[0].id, 1);
    EXPECT_EQ (context[1].text, "Delete...");
    EXPECT_EQ (context[1].id, 2);
}

TEST_F (PresetStrip, MenuResults)
{
    auto model = PresetDialogs::buildPresetMenu (rig.strip.buildOrderedList(), Identity::cleared());
    const SafeStrip strip (&rig.strip);

    // A result of 0 is a dismissed menu.
    PresetStripComponent::handlePresetMenuResult (strip, model.entries, model.saveAsId, 0);
    EXPECT_FALSE (rig.p.isStateChangePending()) << "dismissed";
    // A null SafePointer stands for a strip that has been destroyed. Nothing may be queued then.
    PresetStripComponent::handlePresetMenuResult (SafeStrip(), model.entries, model.saveAsId, 4);
    EXPECT_FALSE (rig.p.isStateChangePending()) << "the strip is gone";

    // ID 4 is list entry 3, "Warm Weight". Its name shows at once, and its values arrive after
    // settle.
    PresetStripComponent::handlePresetMenuResult (strip, model.entries, model.saveAsId, 4);
    EXPECT_EQ (shown(), "Warm Weight");
    ASSERT_TRUE (rig.settle());
    EXPECT_FLOAT_EQ (rawValue (rig.p, "release"), 300.0f);
}

TEST_F (PresetStrip, SaveAsDialogLayoutDefaultsAndErrors)
{
    PresetDialogs::SaveAsDialogContent content ("Name", {}, "Save");
    // The dialog is 240×112 with 10 px margins, so inner rows are 220 wide. The buttons are 72
    // wide with a 6 px gap, the commit button ending at 230.
    EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 240, 112));
    EXPECT_EQ (content.titleLabel.getBounds(), juce::Rectangle<int> (10, 10, 220, 16));
    EXPECT_EQ (content.nameEditor.getBounds(), juce::Rectangle<int> (10, 30, 220, 26));
    EXPECT_EQ (content.errorLabel.getBounds(), juce::Rectangle<int> (10, 60, 220, 16));
    EXPECT_EQ (content.commitButton.getBounds(), juce::Rectangle<int> (158, 80, 72, 22));
    EXPECT_EQ (content.cancelButton.getBounds(), juce::Rectangle<int> (80, 80, 72, 22));
    EXPECT_EQ (content.titleLabel.getText(), "Preset Name");
    EXPECT_EQ (content.cancelButton.getButtonText(), "Cancel");
    content.triggerSave(); // no commit function: nothing

    // A message longer than a line grows the dialog instead of being cut off.
    content.showMessage ("Enter a preset name.");
    EXPECT_EQ (content.getHeight(), 112);
    // A message too long for one line must make the dialog taller. The label must be at least two
    // font heights plus 2 px tall, and the buttons must stay 10 px above the bottom edge.
    content.showMessage ("The preset could not be renamed -- it may have already been moved or deleted.");
    EXPECT_GT (content.getHeight(), 112);
    EXPECT_GE ((float) content.errorLabel.getHeight() - 2.0f, 2.0f * content.errorLabel.getFont().getHeight());
    EXPECT_EQ (content.cancelButton.getBottom(), content.getHeight() - 10);

    // With no identity, or with Init, the Save As field is filled with "My Preset". A factory
    // identity fills in its own name.
    EXPECT_EQ (PresetDialogs::defaultSaveAsName (Identity::cleared()), "My Preset");
    EXPECT_EQ (PresetDialogs::defaultSaveAsName (identity (PresetKind::init, "Init")), "My Preset");
    EXPECT_EQ (PresetDialogs::defaultSaveAsName (identity (PresetKind::factory, "Warm Weight")), "Warm Weight");

    // The real dialog inside a window, committed through the strip.
    juce::Component window;
    window.setSize (1120, 640);
    window.addAndMakeVisible (rig.strip);
    rig.strip.setBounds (400, 12, 240, 28);
    rig.strip.setIdentity (identity (PresetKind::factory, "Warm Weight"));
    // A user file with the default name already exists, so the first commit must fail.
    write ("Warm Weight", "<PARAMETERS/>");

    auto findDialog = [&] { return callOutContentIn<PresetDialogs::SaveAsDialogContent> (window); };

    rig.strip.showSaveAsDialog();
    auto* dialog = findDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->nameEditor.getText(), "Warm Weight");
    EXPECT_EQ (dialog->commitButton.getButtonText(), "Save");

    // The return key commits just as the button does.
    dialog->nameEditor.onReturnKey();
    pumpFor (20);
    ASSERT_EQ (findDialog(), dialog) << "an error keeps the dialog open";
    EXPECT_EQ (dialog->errorLabel.getText(), "A preset named \"Warm Weight\" already exists.");
    EXPECT_EQ (dialog->nameEditor.getText(), "Warm Weight");

    dialog->nameEditor.setText ("Warm Weight 2");
    dialog->commitButton.onClick();
    EXPECT_TRUE (pumpUntil ([&] { return findDialog() == nullptr; })) << "success closes it";
    EXPECT_EQ (shown(), "Warm Weight 2");
    // After a successful save, the strip's identity becomes the new user preset.
    EXPECT_EQ (rig.strip.presetKindIndex, PresetKind::user);

    // Rename offers the current name; Cancel changes nothing.
    PresetStripComponent::handleContextMenuResult (SafeStrip (&rig.strip), PresetDialogs::kRenameItemId);
    dialog = findDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->nameEditor.getText(), "Warm Weight 2");
    EXPECT_EQ (dialog->commitButton.getButtonText(), "Rename");
    dialog->nameEditor.setText ("Other");
    dialog->cancelButton.onClick();
    EXPECT_TRUE (pumpUntil ([&] { return findDialog() == nullptr; }));
    EXPECT_EQ (shown(), "Warm Weight 2");
    EXPECT_TRUE (folder.getChildFile ("Warm Weight 2.vlmpreset").existsAsFile());

    // A commit after the strip has gone changes nothing.
    auto other = std::make_unique<PresetStripComponent> (rig.p);
    window.addAndMakeVisible (*other);
    other->setBounds (400, 50, 240, 28);
    other->setIdentity (identity (PresetKind::user, "Warm Weight 2"));
    other->showRenameDialog();
    dialog = findDialog();
    ASSERT_NE (dialog, nullptr);
    other.reset();
    dialog->nameEditor.setText ("X");
    dialog->commitButton.onClick();
    // With its strip gone, a commit shows this error, leaves the file alone and keeps the dialog
    // open until it is cancelled.
    EXPECT_EQ (dialog->errorLabel.getText(), "Cannot rename right now.");
    EXPECT_TRUE (folder.getChildFile ("Warm Weight 2.vlmpreset").existsAsFile());
    dialog->cancelButton.onClick();
    EXPECT_TRUE (pumpUntil ([&] { return findDialog() == nullptr; }));
    // The strip belongs to the fixture and outlives this local window, so it is detached before
    // the window goes out of scope.
    window.removeChildComponent (&rig.strip);
}
