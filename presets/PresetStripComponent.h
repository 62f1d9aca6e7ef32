#pragma once
// The preset strip of the editor's header: previous, name and next buttons,
// the preset identity (which preset the current values came from, and the
// values it left), stepping and loading through the processor's ducked
// change, and the Save, Rename and Delete operations of the dialogs.
// Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/PluginProcessor.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

/** Kinds of preset, stored as plain ints. */
namespace PresetKind
{
inline constexpr int init = 0;
inline constexpr int factory = 1;
inline constexpr int user = 2;
} // namespace PresetKind

class PresetStripComponent : public juce::Component
{
public:
    /** A preset identity as the strip and each A/B slot hold it. */
    struct IdentitySnapshot
    {
        bool hasIdentity = false;
        juce::String displayName { "Custom" };
        int presetKindIndex = 0;
        /** Tracked parameter ID to its normalised value as the preset left it. */
        std::map<juce::String, float> referenceSnapshot;

        /** The cleared identity ("Custom"). */
        static IdentitySnapshot cleared() { return {}; }
        static IdentitySnapshot fromSlot (const NewProjectAudioProcessor::ABSlot& slot);
        /** Writes the four fields into a slot; its parameter state stays. */
        void writeTo (NewProjectAudioProcessor::ABSlot& slot) const;
        /** Names the same preset (reference values aside). */
        bool namesSamePreset (const IdentitySnapshot& other) const noexcept;
    };

    /** One row of the ordered preset list. */
    struct Entry
    {
        int kind = PresetKind::init;
        juce::String factoryName;
        juce::String userName;
        juce::File file;
        bool readOnly = false;

        juce::String getDisplayName() const;
    };

    /** The name button: a popup-menu click (right button, or control held)
        calls onRightClick instead of pressing the button. */
    class NameButton : public juce::TextButton
    {
    public:
        ~NameButton() override = default;
        void mouseDown (const juce::MouseEvent& e) override;

        std::function<void()> onRightClick;
    };

    explicit PresetStripComponent (NewProjectAudioProcessor& processor);
    ~PresetStripComponent() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    //==============================================================================
    // Identity
    IdentitySnapshot getIdentity() const;
    /** Replaces the four identity fields; call refreshFromState() afterwards. */
    void setIdentity (const IdentitySnapshot& identity);

    /** Puts the name, with " *" when a tracked parameter has moved from the
        reference by more than 0.0005, on the name button. */
    void refreshFromState();
    /** The current tracked values become the reference. */
    void adoptSnapshot();
    /** The strip's identity into the active A/B slot. */
    void storeIdentityInActiveSlot();
    /** After a user preset was renamed (newName set) or deleted (newName
        empty): the inactive slot's identity follows. */
    void fixUpInactiveABSlotIdentity (const juce::String& oldName, const juce::String& newName);

    //==============================================================================
    // The list and loading
    /** Init, the factory presets, then the user presets of the folder. */
    std::vector<Entry> buildOrderedList() const;
    /** Index in the list of the entry the identity names; -1 for none. */
    int findCurrentEntry (const std::vector<Entry>& list) const;
    /** The entry a step lands on: wraps at both ends; no current entry gives Init. */
    static int stepTargetIndex (int currentIndex, int listSize, int direction) noexcept;

    /** A step goes on from the entry the previous step could not load, as
        long as the identity is still the one shown then; otherwise from the
        current entry. */
    void stepPrevious();
    void stepNext();
    /** Loads an entry; false when its preset could not be read (the alert
        has been shown then). */
    bool loadEntry (const Entry& entry);
    void loadInit();

    //==============================================================================
    // Menus and dialogs
    void showPresetMenu();
    void showActivePresetContextMenu();
    void showSaveAsDialog();
    void showRenameDialog();
    void showDeleteConfirmation();

    /** What a chosen preset menu item does (0 is a dismissed menu). */
    static void handlePresetMenuResult (juce::Component::SafePointer<PresetStripComponent> strip,
                                        const std::map<int, Entry>& entries, int saveAsId, int result);
    static void handleContextMenuResult (juce::Component::SafePointer<PresetStripComponent> strip, int result);

    //==============================================================================
    // Store operations behind the dialogs; each returns the message to show,
    // empty on success, and does nothing when the strip is gone.
    static juce::String savePreset (juce::Component::SafePointer<PresetStripComponent> strip, const juce::String& typedName);
    /** Renames the preset `named` (the identity when the dialog opened). */
    static juce::String renamePreset (juce::Component::SafePointer<PresetStripComponent> strip,
                                      const IdentitySnapshot& named, const juce::String& typedName);
    /** Deletes the preset `named`; a failure shows the "Delete Failed" alert. */
    static void deletePreset (juce::Component::SafePointer<PresetStripComponent> strip, const IdentitySnapshot& named);

    /** The folder of this user's presets. */
    static juce::File getUserPresetFolder();

    //==============================================================================
    NewProjectAudioProcessor& processor;
    juce::TextButton prevButton { juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xb9")) };
    juce::TextButton nextButton { juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xba")) };
    NameButton nameButton;

    // The current identity; the editor's A/B switch reads and writes these.
    juce::String displayName { "Custom" };
    bool hasIdentity = false;
    int presetKindIndex = 0;
    std::map<juce::String, float> referenceSnapshot;

private:
    void step (int direction);

    /** A step whose preset could not be read: the identity shown at the time
        (it stays what it was) and the entry, by kind and name, the arrows
        stand on instead. Cleared by any load that is accepted or fails. */
    struct FailedStep
    {
        IdentitySnapshot shown;
        int kind = PresetKind::init;
        juce::String name;
    };
    std::optional<FailedStep> failedStep;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetStripComponent)
};
