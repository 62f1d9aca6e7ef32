// The preset strip: identity, list, loading and the store operations.
// Message thread only.
#include "presets/PresetStripComponent.h"
#include "presets/FactoryPresets.h"
#include "presets/PresetLoading.h"
#include "presets/PresetMenus.h"
#include "presets/PresetStore.h"

namespace
{
using Identity = PresetStripComponent::IdentitySnapshot;
using SafeStrip = juce::Component::SafePointer<PresetStripComponent>;

// Parameter values here are normalised, and the test is an absolute difference against this bound:
// with a reference of 0.5, a live 0.5004 leaves the name unmarked, while 0.501 adds " *".
constexpr float kModifiedThreshold = 0.0005f;

/** Takes a finished load into the strip: the loaded values become its
    reference and the active slot gets the identity. A strip whose identity
    changed since the request (the preset was deleted) keeps its own. */
void adoptLoad (PresetStripComponent& strip, const Identity& target)
{
    // Only kind and name are compared. The target built by identityOf has an empty reference, and
    // the strip took that same identity when the request was accepted, so the two match unless a
    // rename, delete or other load changed the strip meanwhile.
    if (strip.getIdentity().namesSamePreset (target))
    {
        // The snapshot is taken before the refresh so that the marker is measured against the
        // values just loaded, and the slot then receives the filled reference.
        strip.adoptSnapshot();
        strip.refreshFromState();
        strip.storeIdentityInActiveSlot();
    }
}

/** The change that runs a load (apply) in silence and then records what was
    loaded. It carries the identity it loads, so the active slot gets it even
    when the editor has closed meanwhile; a strip whose identity changed since
    (the preset was deleted) keeps its own. A restore by the host after the
    request wins: the load is dropped. */
std::function<void()> makeLoadChange (NewProjectAudioProcessor& processor, PresetStripComponent& strip,
                                      const Identity& target, std::function<void()> apply)
{
    // The strip is held through a SafePointer because the change can run after the editor has
    // closed. The generation is read now, at request time, so that a later host restore can be
    // detected.
    return [&processor, safeStrip = SafeStrip (&strip), target, apply = std::move (apply),
            generation = processor.getStateGeneration()]
    {
        // A different generation means the state was replaced after the request, so neither apply
        // nor any identity update happens.
        if (processor.getStateGeneration() != generation)
            return;

        // The values are applied first, because both branches below capture their reference from
        // the parameters as they stand afterwards.
        apply();

        if (auto* s = safeStrip.getComponent())
        {
            adoptLoad (*s, target);
            return;
        }

        // With the strip gone, this repeats adoptSnapshot and storeIdentityInActiveSlot by hand:
        // the target gets the reference captured from the loaded values and goes into whichever
        // slot is active.
        auto loaded = target;
        loaded.referenceSnapshot = QuillmarPresets::captureReferenceSnapshot (processor.apvts);
        loaded.writeTo (processor.abActiveIsB ? processor.slotB : processor.slotA);
    };
}

// The reference stays empty here; it is filled only when the load actually runs.
Identity identityOf (const PresetStripComponent::Entry& entry)
{
    Identity identity;
    identity.hasIdentity = true;
    identity.displayName = entry.getDisplayName();
    identity.presetKindIndex = entry.kind;
    return identity;
}

bool isUserIdentity (const PresetStripComponent& strip)
{
    // Rename, delete and the context menu all require this: a current identity of the user kind.
    return strip.hasIdentity && strip.presetKindIndex == PresetKind::user;
}
} // namespace

//==============================================================================
Identity Identity::fromSlot (const NewProjectAudioProcessor::ABSlot& slot)
{
    // Brace order follows the struct's fields: hasIdentity, displayName, presetKindIndex,
    // referenceSnapshot.
    return { slot.hasIdentity, slot.displayName, slot.presetKindIndex, slot.referenceSnapshot };
}

void Identity::writeTo (NewProjectAudioProcessor::ABSlot& slot) const
{
    slot.hasIdentity = hasIdentity;
    slot.displayName = displayName;
    slot.presetKindIndex = presetKindIndex;
    slot.referenceSnapshot = referenceSnapshot;
}

bool Identity::namesSamePreset (const IdentitySnapshot& other) const noexcept
{
    return hasIdentity == other.hasIdentity && presetKindIndex == other.presetKindIndex && displayName == other.displayName;
}

juce::String PresetStripComponent::Entry::getDisplayName() const
{
    switch (kind)
    {
        case PresetKind::init:    return "Init";
        case PresetKind::factory: return factoryName;
        case PresetKind::user:    return userName;
        // An unknown kind has no display name, so it never matches an identity in
        // findCurrentEntry.
        default:                  return {};
    }
}

void PresetStripComponent::NameButton::mouseDown (const juce::MouseEvent& e)
{
    // The control key counts on every platform, as it does on macOS.
    if (e.mods.isPopupMenu() || e.mods.isCtrlDown())
    {
        if (onRightClick)
            onRightClick();
        return;
    }

    // Any other click takes the normal button path, so onClick opens the preset menu.
    juce::TextButton::mouseDown (e);
}

//==============================================================================
PresetStripComponent::PresetStripComponent (NewProjectAudioProcessor& p)
    : processor (p)
{
    PresetDialogs::useStripLookAndFeel (*this);

    prevButton.setComponentID ("presetPrev");
    nextButton.setComponentID ("presetNext");
    nameButton.setComponentID ("presetName");

    prevButton.setTooltip ("Load the previous preset.");
    prevButton.onClick = [this] { stepPrevious(); };
    addAndMakeVisible (prevButton);

    nextButton.setTooltip ("Load the next preset.");
    nextButton.onClick = [this] { stepNext(); };
    addAndMakeVisible (nextButton);

    nameButton.setTooltip ("Open the preset menu.");
    nameButton.onClick = [this] { showPresetMenu(); };
    nameButton.onRightClick = [this] { showActivePresetContextMenu(); };
    addAndMakeVisible (nameButton);

    // The identity fields still hold their defaults at this point, so the button shows "Custom"
    // until the editor sets an identity.
    refreshFromState();
}

PresetStripComponent::~PresetStripComponent()
{
    // Clears the look and feel that the constructor installed through useStripLookAndFeel.
    setLookAndFeel (nullptr);
}

void PresetStripComponent::resized()
{
    // Prev is a square of side min(w, h) on the left and next is a square on the right; the name
    // fills the space between with 2-pixel gaps. For example, w=200 and h=24 puts the name at x=26
    // with width 148. A strip narrower than it is tall gives next and the name zero width.
    const int w = getWidth(), h = getHeight();
    const int s = std::min (w, h);
    prevButton.setBounds (0, 0, s, h);
    const int s2 = std::min (w - s, h);
    nextButton.setBounds (w - s2, 0, s2, h);
    nameButton.setBounds (s + 2, 0, std::max (w - s - s2 - 4, 0), std::max (h, 0));
}

//==============================================================================
Identity PresetStripComponent::getIdentity() const
{
    return { hasIdentity, displayName, presetKindIndex, referenceSnapshot };
}

void PresetStripComponent::setIdentity (const IdentitySnapshot& identity)
{
    hasIdentity = identity.hasIdentity;
    displayName = identity.displayName;
    presetKindIndex = identity.presetKindIndex;
    referenceSnapshot = identity.referenceSnapshot;
}

void PresetStripComponent::refreshFromState()
{
    // A fresh identity whose load has not run yet has an empty reference, so it shows its name
    // without a marker.
    auto text = hasIdentity ? displayName : juce::String ("Custom");

    if (hasIdentity && ! referenceSnapshot.empty())
    {
        // Only eligible parameter IDs count. An ID the processor lacks, or one the reference does
        // not hold, is skipped.
        for (auto* id : FactoryPresetRegistry::kEligibleParamIds)
        {
            const auto* param = processor.apvts.getParameter (id);
            const auto reference = referenceSnapshot.find (id);
            if (param == nullptr || reference == referenceSnapshot.end())
                continue;

            // A NaN difference fails the comparison, so it does not count as moved.
            const float d = std::abs (param->getValue() - reference->second);
            if (d > kModifiedThreshold)
            {
                text << " *";
                break;
            }
        }
    }

    // The text is set only on a change, which avoids a repaint on every refresh.
    if (text != nameButton.getButtonText())
        nameButton.setButtonText (text); // repaints
}

void PresetStripComponent::adoptSnapshot()
{
    referenceSnapshot = QuillmarPresets::captureReferenceSnapshot (processor.apvts);
}

void PresetStripComponent::storeIdentityInActiveSlot()
{
    getIdentity().writeTo (processor.abActiveIsB ? processor.slotB : processor.slotA);
}

void PresetStripComponent::fixUpInactiveABSlotIdentity (const juce::String& oldName, const juce::String& newName)
{
    // The slot that the A/B switch is not currently showing.
    auto& inactive = processor.abActiveIsB ? processor.slotA : processor.slotB;

    // Only a user identity with exactly the old name follows. A factory preset that shares the
    // name is left alone.
    if (! inactive.hasIdentity || inactive.presetKindIndex != PresetKind::user || inactive.displayName != oldName)
        return;

    // A rename changes only the name and keeps the reference. A delete clears the whole identity
    // to "Custom" with an empty reference.
    if (newName.isNotEmpty())
        inactive.displayName = newName;
    else
        IdentitySnapshot::cleared().writeTo (inactive);
}

//==============================================================================
std::vector<PresetStripComponent::Entry> PresetStripComponent::buildOrderedList() const
{
    std::vector<Entry> list;
    // A default Entry is of the Init kind, so index 0 is always Init and the list is never empty.
    list.push_back ({});

    for (const auto& preset : FactoryPresetRegistry::getAll())
        list.push_back ({ PresetKind::factory, preset.name, {}, {}, false });

    // The folder is scanned again on every call, so the list reflects files added, renamed or
    // removed since the last call.
    for (const auto& preset : PresetManager::scanFolder (getUserPresetFolder()))
        list.push_back ({ PresetKind::user, {}, preset.name, preset.file, preset.readOnly });

    return list;
}

int PresetStripComponent::findCurrentEntry (const std::vector<Entry>& list) const
{
    if (! hasIdentity)
        return -1;

    // The first entry with the same kind and name wins. A user preset whose file has gone from the
    // folder gives -1.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].kind == presetKindIndex && list[i].getDisplayName() == displayName)
            return (int) i;

    return -1;
}

int PresetStripComponent::stepTargetIndex (int currentIndex, int listSize, int direction) noexcept
{
    if (currentIndex < 0 || listSize <= 0)
        return 0;

    // Adding listSize before the second modulo turns C++'s negative remainder into a wrap. With 5
    // entries, 0 stepping by -1 gives (-1 % 5 + 5) % 5 = 4, and 4 stepping by +1 gives 0.
    return ((currentIndex + direction) % listSize + listSize) % listSize;
}

void PresetStripComponent::stepPrevious()
{
    step (-1);
}

void PresetStripComponent::stepNext()
{
    step (+1);
}

void PresetStripComponent::step (int direction)
{
    // The list is rebuilt here, so a step sees the folder as it is now.
    const auto list = buildOrderedList();
    int from = findCurrentEntry (list);

    // After a preset that could not be read the strip still shows the one in
    // force; stepping from that again would land on the broken entry for ever.
    if (failedStep && failedStep->shown.namesSamePreset (getIdentity()))
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].kind == failedStep->kind && list[i].getDisplayName() == failedStep->name)
            {
                from = (int) i;
                break;
            }

    // Because the list always holds Init, the index is always in range. When from is -1, the step
    // lands on Init whatever the direction.
    const auto& target = list[(size_t) stepTargetIndex (from, (int) list.size(), direction)];
    // On failure, the identity is unchanged and is recorded as shown, together with the broken
    // target. The next step then starts from that target and moves past it.
    if (! loadEntry (target))
        failedStep = FailedStep { getIdentity(), target.kind, target.getDisplayName() };
}

bool PresetStripComponent::loadEntry (const Entry& entry)
{
    if (entry.kind == PresetKind::init)
    {
        // Init has no file to read, so it always counts as usable, even when the processor refuses
        // the change.
        loadInit();
        return true;
    }

    const auto target = identityOf (entry);
    bool accepted = false;

    // The loaders hand their apply closure to this applier. accepted stays false if the applier is
    // never called or the processor refuses the ducked change.
    const QuillmarPresets::Applier applier = [this, &accepted, &target] (std::function<void()> apply)
    {
        accepted = processor.requestDuckedStateChange (makeLoadChange (processor, *this, target, std::move (apply)));
    };

    // A factory name missing from the registry leaves this false and is treated like an unreadable
    // file.
    bool usable = false;

    if (entry.kind == PresetKind::factory)
    {
        if (const auto* preset = FactoryPresetRegistry::find (entry.factoryName))
        {
            const auto document = FactoryPresetRegistry::buildPresetXml (*preset, processor.apvts.state.getType().toString());
            usable = FactoryPresetRegistry::loadFromXmlString (processor, document->toString(), applier);
        }
    }
    else
    {
        usable = QuillmarPresets::loadPreset (processor, entry.file, applier);
    }

    if (! usable)
    {
        // Clearing happens here even on a step; step then records the new failure itself. A failed
        // load from the menu therefore leaves no FailedStep behind.
        failedStep.reset();
        PresetDialogs::showLoadFailedAlert (this);
        return false;
    }

    // A refused request still returns true, since it was not a read failure. The identity and any
    // FailedStep then stay as they were.
    if (accepted)
    {
        failedStep.reset();
        // The name shows at once; its reference stays empty until the change runs adoptLoad.
        setIdentity (target);
        refreshFromState();
    }
    return true;
}

void PresetStripComponent::loadInit()
{
    Identity target;
    target.hasIdentity = true;
    target.displayName = "Init";
    target.presetKindIndex = PresetKind::init;

    // Parameter by parameter through the host-notifying setter, so that Init
    // stays on the undo history (a whole-tree replacement would clear it).
    // With the strip gone nothing happens: the slot keeps the identity that
    // matches the values left as they were. A restore by the host after the
    // request wins, as for the other loads.
    auto change = [&p = processor, safeStrip = SafeStrip (this), target, generation = processor.getStateGeneration()]
    {
        // Unlike the file loads, nothing is applied once the strip is gone.
        auto* s = safeStrip.getComponent();
        if (s == nullptr || p.getStateGeneration() != generation)
            return;

        // Each eligible parameter returns to its default; other parameters keep their values.
        for (auto* id : FactoryPresetRegistry::kEligibleParamIds)
            if (auto* param = p.apvts.getParameter (id))
                param->setValueNotifyingHost (param->getDefaultValue());

        adoptLoad (*s, target);
    };

    if (processor.requestDuckedStateChange (std::move (change)))
    {
        failedStep.reset();
        setIdentity (target);
        refreshFromState();
    }
}

//==============================================================================
void PresetStripComponent::showPresetMenu()
{
    auto model = PresetDialogs::buildPresetMenu (buildOrderedList(), getIdentity());

    // The menu is asynchronous, so the entry map is moved into the callback and the strip is
    // reached through a SafePointer, because it may be deleted before a choice is made.
    model.menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&nameButton),
                              [strip = SafeStrip (this), entries = std::move (model.entries), saveAsId = model.saveAsId] (int result)
                              {
                                  handlePresetMenuResult (strip, entries, saveAsId, result);
                              });
}

void PresetStripComponent::handlePresetMenuResult (SafeStrip strip, const std::map<int, Entry>& entries, int saveAsId, int result)
{
    auto* s = strip.getComponent();
    if (s == nullptr || result == 0)
        return;

    if (result == saveAsId)
    {
        s->showSaveAsDialog();
        return;
    }

    // An ID that is not in the map is ignored.
    if (const auto it = entries.find (result); it != entries.end())
        s->loadEntry (it->second);
}

void PresetStripComponent::showActivePresetContextMenu()
{
    // The context menu exists only for a user preset.
    if (! isUserIdentity (*this))
        return;

    PresetDialogs::buildContextMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&nameButton),
                                                     [strip = SafeStrip (this)] (int result)
                                                     {
                                                         handleContextMenuResult (strip, result);
                                                     });
}

void PresetStripComponent::handleContextMenuResult (SafeStrip strip, int result)
{
    auto* s = strip.getComponent();
    if (s == nullptr)
        return;

    // Any other result, including a dismissed menu (0), does nothing.
    if (result == PresetDialogs::kRenameItemId)
        s->showRenameDialog();
    else if (result == PresetDialogs::kDeleteItemId)
        s->showDeleteConfirmation();
}

void PresetStripComponent::showSaveAsDialog()
{
    PresetDialogs::launchNameDialog (nameButton, PresetDialogs::defaultSaveAsName (getIdentity()),
                                     [strip = SafeStrip (this)] (const juce::String& text) { return savePreset (strip, text); },
                                     "Save");
}

void PresetStripComponent::showRenameDialog()
{
    // The identity is captured when the dialog opens, so renamePreset can refuse if a step or load
    // changed the preset while the dialog was up.
    PresetDialogs::launchNameDialog (nameButton, displayName,
                                     [strip = SafeStrip (this), named = getIdentity()] (const juce::String& text)
                                     {
                                         return renamePreset (strip, named, text);
                                     },
                                     "Rename");
}

void PresetStripComponent::showDeleteConfirmation()
{
    // This is checked again here, since the identity may have changed after the context menu
    // opened.
    if (! isUserIdentity (*this))
        return;

    PresetDialogs::showDeletePresetConfirmation (displayName, [strip = SafeStrip (this), named = getIdentity()]
                                                 {
                                                     deletePreset (strip, named);
                                                 },
                                                 this);
}

//==============================================================================
juce::File PresetStripComponent::getUserPresetFolder()
{
    // Only computes the path; nothing is created here.
    return QuillmarPresets::getUserFolder ("Velmora");
}

juce::String PresetStripComponent::savePreset (SafeStrip strip, const juce::String& typedName)
{
    auto* s = strip.getComponent();

    // While a load is pending the live values are about to be replaced; they
    // would be stored under the new name.
    if (s == nullptr || s->processor.isStateChangePending())
        return "Cannot save right now.";

    // A name that cleaning empties, such as "...", whose leading full stops are removed, asks for
    // a name instead.
    const auto name = QuillmarPresets::cleanPresetName (typedName);
    if (name.isEmpty())
        return "Enter a preset name.";

    const auto state = s->processor.apvts.copyState();
    // An invalid state tree, or a failed conversion to XML, ends without writing anything.
    const auto document = state.isValid() ? state.createXml() : nullptr;
    if (document == nullptr)
        return "Could not write the preset file.";

    // Any message from the store, such as an existing file of that name, is returned unchanged and
    // the strip is untouched.
    const auto message = PresetManager::savePresetFile (getUserPresetFolder(), name, *document);
    if (message.isNotEmpty())
        return message;

    Identity saved;
    saved.hasIdentity = true;
    saved.displayName = name;
    saved.presetKindIndex = PresetKind::user;
    // setIdentity leaves the reference empty, and adoptSnapshot then fills it from the live
    // values. The saved preset therefore shows without " *" and goes into the active slot
    // complete.
    s->setIdentity (saved);
    s->adoptSnapshot();
    s->refreshFromState();
    s->storeIdentityInActiveSlot();
    return {};
}

juce::String PresetStripComponent::renamePreset (SafeStrip strip, const IdentitySnapshot& named, const juce::String& typedName)
{
    auto* s = strip.getComponent();
    if (s == nullptr)
        return "Cannot rename right now.";

    // The identity must still be the user preset named when the dialog opened.
    if (! isUserIdentity (*s) || ! s->getIdentity().namesSamePreset (named))
        return "This preset can't be renamed right now.";

    // A pending load records its identity when it runs; it must find the name it loaded.
    if (s->processor.isStateChangePending())
        return "Cannot rename right now.";

    // The old name is kept for the inactive slot's fix-up below.
    const auto oldName = s->displayName;
    const auto result = PresetManager::renamePresetFile (getUserPresetFolder(), oldName, typedName);
    if (result.message.isNotEmpty())
        return result.message;

    // The name comes from the store's result, which may differ from what was typed after cleaning.
    // The reference stays, because the file's contents are unchanged.
    s->displayName = result.newName;
    s->refreshFromState();
    s->storeIdentityInActiveSlot();
    s->fixUpInactiveABSlotIdentity (oldName, result.newName);
    return {};
}

void PresetStripComponent::deletePreset (SafeStrip strip, const IdentitySnapshot& named)
{
    auto* s = strip.getComponent();
    // This returns silently, with no alert, when the strip is gone or the identity changed after
    // the confirmation opened.
    if (s == nullptr || ! isUserIdentity (*s) || ! s->getIdentity().namesSamePreset (named))
        return;

    const auto oldName = s->displayName;
    const auto message = PresetManager::deletePresetFile (getUserPresetFolder(), oldName);
    if (message.isNotEmpty())
    {
        // On failure the alert shows the store's message and the identity stays as it was.
        PresetDialogs::showWarningAlert ("Delete Failed", message, s);
        return;
    }

    // The strip shows "Custom" without a marker, the active slot is cleared the same way, and an
    // inactive slot naming the deleted preset is cleared too.
    s->setIdentity (IdentitySnapshot::cleared());
    s->refreshFromState();
    s->storeIdentityInActiveSlot();
    s->fixUpInactiveABSlotIdentity (oldName, {});
}
