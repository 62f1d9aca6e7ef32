#pragma once
// The preset strip's menus, its Save As / Rename call-out and its alerts.
// Message thread only; every menu, call-out and alert is asynchronous.
#include <juce_gui_basics/juce_gui_basics.h>

#include "presets/PresetStripComponent.h"

#include <functional>
#include <map>
#include <vector>

namespace PresetDialogs
{
/** The preset menu with its item IDs: entries count from 1 in list order. */
struct PresetMenuModel
{
    juce::PopupMenu menu;
    std::map<int, PresetStripComponent::Entry> entries;
    int saveAsId = 0;
};

/** Init; the factory presets under "FACTORY PRESETS"; the user presets under
    "USER PRESETS" when there are any; "Save As...". The entry the identity
    names is ticked, whatever the values. */
PresetMenuModel buildPresetMenu (const std::vector<PresetStripComponent::Entry>& list,
                                 const PresetStripComponent::IdentitySnapshot& identity);

inline constexpr int kRenameItemId = 1;
inline constexpr int kDeleteItemId = 2;

/** "Rename..." and "Delete..." for the active user preset. */
juce::PopupMenu buildContextMenu();

/** The name the Save As dialog offers: the identity's name, except for Init
    or no identity, which offer "My Preset". */
juce::String defaultSaveAsName (const PresetStripComponent::IdentitySnapshot& identity);

/** The look-and-feel of the strip, its call-outs and alerts, set on a component. */
void useStripLookAndFeel (juce::Component& component);

//==============================================================================
/** The content of the Save As and Rename call-outs: a name field, the
    commit and Cancel buttons, and a line for the commit's message. While its
    call-out is open the keyboard stays in it: Tab cycles through the field
    and the two buttons, Escape cancels, and focus that the window hands
    elsewhere (as it does when the menu that opened the call-out closes)
    comes back to the field. */
class SaveAsDialogContent : public juce::Component,
                            public juce::KeyListener,
                            private juce::FocusChangeListener
{
public:
    /** commit takes the typed text and returns a message, empty on success. */
    SaveAsDialogContent (const juce::String& defaultName, std::function<juce::String (const juce::String&)> commit,
                         const juce::String& commitButtonText);
    ~SaveAsDialogContent() override;

    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    /** Listens to the call-out: keys that reach it while the focus is
        elsewhere in the window go to the name field. */
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;

    /** Commits the typed name: a message stays on show with the dialog open;
        success dismisses it. */
    void triggerSave();

    /** Shows a message under the name field, growing the dialog by the lines
        it needs (up to four). */
    void showMessage (const juce::String& message);

    juce::Label titleLabel;
    juce::Label errorLabel;
    juce::TextEditor nameEditor;
    juce::TextButton commitButton;
    juce::TextButton cancelButton;
    std::function<juce::String (const juce::String&)> commit;

private:
    static constexpr int kWidth = 240, kHeight = 112, kMaxMessageLines = 4;

    void globalFocusChanged (juce::Component* focused) override;
    void dismiss();
    int extraMessageHeight() const;

    int messageLines = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaveAsDialogContent)
};

/** Shows the name dialog in a call-out pointing at the button, inside the
    button's top-level component, with the name selected for typing over. */
juce::CallOutBox& launchNameDialog (juce::Component& pointAt, const juce::String& defaultName,
                                    std::function<juce::String (const juce::String&)> commit,
                                    const juce::String& commitButtonText);

//==============================================================================
// Every alert opens centred over the window of the component given (the
// strip's), or over the active window when there is none.

/** A warning alert with one "OK" button (result 0, return key). */
std::unique_ptr<juce::AlertWindow> makeWarningAlert (const juce::String& title, const juce::String& message,
                                                     juce::Component* over = nullptr);

/** The delete confirmation: "Delete" (result 1, return key), "Cancel" (0, escape). */
std::unique_ptr<juce::AlertWindow> makeDeleteConfirmation (const juce::String& presetName, juce::Component* over = nullptr);

void showWarningAlert (const juce::String& title, const juce::String& message, juce::Component* over);
void showLoadFailedAlert (juce::Component* over);
/** Runs the action only when "Delete" is pressed. */
void showDeletePresetConfirmation (const juce::String& presetName, std::function<void()> action, juce::Component* over);

/** An alert about to be shown. */
struct AlertRequest
{
    juce::String title, message;
    juce::StringArray buttons;
};

/** Tests answer alerts in place of a user: while set, an alert is handed to
    the interceptor, which returns the result of the button it "pressed",
    instead of being shown. */
void setAlertInterceptor (std::function<int (const AlertRequest&)> interceptor);
} // namespace PresetDialogs
