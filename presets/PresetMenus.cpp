// Menus, call-outs and alerts of the preset strip. Message thread only.
#include "presets/PresetMenus.h"
#include "style/Fonts.h"
#include "style/PresetLookAndFeels.h"
#include "style/VLMLookAndFeel.h"

#include <set>

namespace PresetDialogs
{
namespace
{
std::function<int (const AlertRequest&)>& alertInterceptor()
{
    static std::function<int (const AlertRequest&)> interceptor;
    return interceptor;
}

/** Shows an alert modally (it deletes itself), or hands it to a test. */
void showAlert (const AlertRequest& request, const std::function<std::unique_ptr<juce::AlertWindow>()>& makeWindow,
                std::function<void (int)> onResult)
{
    if (auto& interceptor = alertInterceptor())
    {
        const int result = interceptor (request);
        if (onResult)
            onResult (result);
        return;
    }

    makeWindow().release()->enterModalState (true, onResult ? juce::ModalCallbackFunction::create (std::move (onResult)) : nullptr, true);
}

/** Lines a text takes when wrapped at the width. */
int wrappedLineCount (const juce::Font& font, const juce::String& text, float width)
{
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (font, text, 0.0f, 0.0f, width, juce::Justification::left);

    std::set<float> baselines;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        baselines.insert (glyphs.getGlyph (i).getBaselineY());

    return std::max (1, (int) baselines.size());
}

juce::String deleteMessage (const juce::String& presetName)
{
    return "Delete \"" + presetName + "\"? This cannot be undone.";
}

/** The window an alert is centred over: the component's outermost parent
    (the plug-in's window, the application's window). Without one the
    framework centres it over the active window or the screen. */
juce::Component* windowOf (juce::Component* component)
{
    return component != nullptr ? component->getTopLevelComponent() : nullptr;
}
} // namespace

//==============================================================================
PresetMenuModel buildPresetMenu (const std::vector<PresetStripComponent::Entry>& list,
                                 const PresetStripComponent::IdentitySnapshot& identity)
{
    PresetMenuModel model;
    model.menu.setLookAndFeel (&getPresetPopupLookAndFeel());
    bool factoryHeaderShown = false, userHeaderShown = false;
    int id = 1;

    for (const auto& entry : list)
    {
        if (entry.kind == PresetKind::factory && ! factoryHeaderShown)
        {
            model.menu.addSeparator();
            model.menu.addSectionHeader ("FACTORY PRESETS");
            factoryHeaderShown = true;
        }
        else if (entry.kind == PresetKind::user && ! userHeaderShown)
        {
            model.menu.addSeparator();
            model.menu.addSectionHeader ("USER PRESETS");
            userHeaderShown = true;
        }

        const auto name = entry.getDisplayName();
        const bool ticked = identity.hasIdentity && identity.presetKindIndex == entry.kind && identity.displayName == name;
        model.menu.addItem (id, name, true, ticked);
        model.entries[id] = entry;
        ++id;
    }

    model.saveAsId = id;
    model.menu.addSeparator();
    model.menu.addItem (model.saveAsId, "Save As...", true, false);
    return model;
}

juce::PopupMenu buildContextMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getPresetPopupLookAndFeel());
    menu.addItem (kRenameItemId, "Rename...", true, false);
    menu.addItem (kDeleteItemId, "Delete...", true, false);
    return menu;
}

juce::String defaultSaveAsName (const PresetStripComponent::IdentitySnapshot& identity)
{
    return identity.hasIdentity && identity.displayName != "Init" ? identity.displayName : juce::String ("My Preset");
}

void useStripLookAndFeel (juce::Component& component)
{
    component.setLookAndFeel (&getPresetLookAndFeel());
}

//==============================================================================
SaveAsDialogContent::SaveAsDialogContent (const juce::String& defaultName,
                                          std::function<juce::String (const juce::String&)> commitFunction,
                                          const juce::String& commitButtonText)
    : commit (std::move (commitFunction))
{
    using P = VLMLookAndFeel;
    const auto& fonts = Fonts::get();

    titleLabel.setText ("Preset Name", juce::dontSendNotification);
    titleLabel.setFont (fonts.medium (13.0f));
    titleLabel.setColour (juce::Label::textColourId, P::muted);
    addAndMakeVisible (titleLabel);

    nameEditor.setColour (juce::TextEditor::backgroundColourId, P::raised);
    nameEditor.setColour (juce::TextEditor::textColourId, P::text);
    nameEditor.setColour (juce::TextEditor::outlineColourId, P::border);
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, P::accent);
    nameEditor.setColour (juce::TextEditor::highlightColourId, P::accent.withAlpha ((juce::uint8) 0x59));
    nameEditor.setColour (juce::TextEditor::highlightedTextColourId, P::text);
    nameEditor.setColour (juce::CaretComponent::caretColourId, P::accent);
    nameEditor.setFont (fonts.regular (15.0f));
    nameEditor.setText (defaultName, false);
    // A name in a script the product's face lacks is shown in a face that has it.
    nameEditor.onTextChange = [this]
    {
        nameEditor.applyFontToAllText (Fonts::get().coveringFont (Fonts::get().regular (15.0f), nameEditor.getText()));
    };
    nameEditor.onTextChange();
    nameEditor.setSelectAllWhenFocused (true);
    nameEditor.onReturnKey = [this] { triggerSave(); };
    nameEditor.onEscapeKey = [this] { dismiss(); };
    addAndMakeVisible (nameEditor);

    commitButton.setButtonText (commitButtonText);
    commitButton.setColour (juce::TextButton::buttonColourId, P::accent);
    commitButton.setColour (juce::TextButton::textColourOnId, P::text);
    commitButton.setColour (juce::TextButton::textColourOffId, P::text);
    commitButton.onClick = [this] { triggerSave(); };
    addAndMakeVisible (commitButton);

    cancelButton.setButtonText ("Cancel");
    cancelButton.setColour (juce::TextButton::buttonColourId, P::raised);
    cancelButton.setColour (juce::TextButton::textColourOffId, P::muted);
    cancelButton.onClick = [this] { dismiss(); };
    addAndMakeVisible (cancelButton);

    errorLabel.setFont (fonts.regular (11.0f));
    errorLabel.setColour (juce::Label::textColourId, P::clipR);
    errorLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (errorLabel);

    setSize (kWidth, kHeight);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

SaveAsDialogContent::~SaveAsDialogContent()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

bool SaveAsDialogContent::keyPressed (const juce::KeyPress& key)
{
    // Escape on either button; the field reports it through onEscapeKey.
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        dismiss();
        return true;
    }

    return false;
}

bool SaveAsDialogContent::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // The window sends a key to the call-out when the component it believes
    // has the focus is one the call-out blocks (see globalFocusChanged; the
    // first key can arrive before the focus has come back). Keys that went
    // through this content already are not sent again.
    if (isParentOf (juce::Component::getCurrentlyFocusedComponent()) || ! isShowing())
        return false;

    nameEditor.grabKeyboardFocus();
    return nameEditor.keyPressed (key) || keyPressed (key);
}

void SaveAsDialogContent::globalFocusChanged (juce::Component* focused)
{
    // When the window gets the keyboard back (the menu that opened this
    // call-out has just closed), it hands the focus to the component that had
    // it before, the preset name button, which the call-out blocks: typing
    // would go nowhere. Focus that moves elsewhere in this window while the
    // call-out is open comes back to the field. Focus that leaves the
    // window (null) is left alone.
    auto* box = findParentComponentOfClass<juce::CallOutBox>();
    if (focused == nullptr || box == nullptr || ! isShowing() || ! box->isCurrentlyModal (false))
        return;

    if (isParentOf (focused) || focused->getTopLevelComponent() != getTopLevelComponent())
        return;

    nameEditor.grabKeyboardFocus();
}

void SaveAsDialogContent::resized()
{
    auto area = getLocalBounds().reduced (10);
    titleLabel.setBounds (area.removeFromTop (16));
    area.removeFromTop (4);
    nameEditor.setBounds (area.removeFromTop (26));
    area.removeFromTop (4);
    errorLabel.setBounds (area.removeFromTop (16 + extraMessageHeight()));
    area.removeFromTop (4);
    auto row = area.removeFromTop (24);
    commitButton.setBounds (row.removeFromRight (72));
    row.removeFromRight (6);
    cancelButton.setBounds (row.removeFromRight (72));
}

void SaveAsDialogContent::triggerSave()
{
    if (! commit)
        return;

    const auto message = commit (nameEditor.getText());

    if (message.isNotEmpty())
        showMessage (message);
    else
        dismiss();
}

void SaveAsDialogContent::showMessage (const juce::String& message)
{
    errorLabel.setText (message, juce::dontSendNotification);

    // The dialog grows by whole lines until the message fits, instead of
    // cutting it off or squeezing it.
    const auto font = errorLabel.getFont();
    const auto width = (float) (kWidth - 20 - errorLabel.getBorderSize().getLeftAndRight());
    messageLines = juce::jlimit (1, kMaxMessageLines, wrappedLineCount (font, message, width));
    setSize (kWidth, kHeight + extraMessageHeight());
    resized();
}

int SaveAsDialogContent::extraMessageHeight() const
{
    return (messageLines - 1) * (int) std::ceil (errorLabel.getFont().getHeight());
}

void SaveAsDialogContent::dismiss()
{
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}

juce::CallOutBox& launchNameDialog (juce::Component& pointAt, const juce::String& defaultName,
                                    std::function<juce::String (const juce::String&)> commit,
                                    const juce::String& commitButtonText)
{
    auto content = std::make_unique<SaveAsDialogContent> (defaultName, std::move (commit), commitButtonText);
    auto* dialog = content.get();
    auto* field = &content->nameEditor;

    // Inside the editor's window, pointing at the button in that window's coordinates.
    auto* parent = pointAt.getTopLevelComponent();
    const bool inWindow = parent != nullptr && parent != &pointAt;
    const auto area = inWindow ? parent->getLocalArea (&pointAt, pointAt.getLocalBounds()) : pointAt.getScreenBounds();

    auto& box = juce::CallOutBox::launchAsynchronously (std::move (content), area, inWindow ? parent : nullptr);
    useStripLookAndFeel (box);
    // A click outside only closes the call-out: it must not also press
    // whatever lies under it.
    box.setDismissalMouseClicksAreAlwaysConsumed (true);
    box.addKeyListener (dialog);
    field->grabKeyboardFocus();
    return box;
}

//==============================================================================
std::unique_ptr<juce::AlertWindow> makeWarningAlert (const juce::String& title, const juce::String& message,
                                                     juce::Component* over)
{
    auto window = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::WarningIcon, windowOf (over));
    useStripLookAndFeel (*window);
    window->addButton ("OK", 0, juce::KeyPress (juce::KeyPress::returnKey));
    return window;
}

std::unique_ptr<juce::AlertWindow> makeDeleteConfirmation (const juce::String& presetName, juce::Component* over)
{
    auto window = std::make_unique<juce::AlertWindow> ("Delete Preset", deleteMessage (presetName),
                                                       juce::MessageBoxIconType::WarningIcon, windowOf (over));
    useStripLookAndFeel (*window);
    window->addButton ("Delete", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    return window;
}

void showWarningAlert (const juce::String& title, const juce::String& message, juce::Component* over)
{
    showAlert ({ title, message, { "OK" } }, [&] { return makeWarningAlert (title, message, over); }, nullptr);
}

void showLoadFailedAlert (juce::Component* over)
{
    showWarningAlert ("Preset Load Failed",
                      "The selected preset could not be loaded. It may have been moved, deleted, or is no longer valid.",
                      over);
}

void showDeletePresetConfirmation (const juce::String& presetName, std::function<void()> action, juce::Component* over)
{
    showAlert ({ "Delete Preset", deleteMessage (presetName), { "Delete", "Cancel" } },
               [&] { return makeDeleteConfirmation (presetName, over); },
               [action = std::move (action)] (int result)
               {
                   if (result == 1 && action)
                       action();
               });
}

void setAlertInterceptor (std::function<int (const AlertRequest&)> interceptor)
{
    alertInterceptor() = std::move (interceptor);
}
} // namespace PresetDialogs
