// The preset strip, its menus, call-outs and alerts in real windows: each
// text shown whole where it is meant to fit (a name that does not fit ends in
// an ellipsis inside its button), and every part inside what holds it; and
// the pictures themselves in <build>/gallery/presets (VELMORA_PNG_DIR
// overrides it) for a person to look at. Needs a display for real windows and
// menus: the test suite runs these under xvfb-run; elsewhere they are skipped.
#include <gtest/gtest.h>

#include "GalleryPng.h"
#include "PresetTestSupport.h"
#include "TextInk.h"
#include "style/Fonts.h"
#include "style/PresetLookAndFeels.h"

using namespace velmora::test;
using Identity = PresetStripComponent::IdentitySnapshot;

namespace
{
void savePng (const juce::Image& image, const juce::String& name)
{
    velmora::test::savePng (image, galleryFolder ("presets"), name);
}

using velmora::editor::measureTextWidth;

/** The columns of a component's own drawing (on nothing) that carry ink,
    within `area` of it; empty when there is none. */
juce::Range<int> inkColumns (juce::Component& c, juce::Rectangle<int> area = {})
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    if (area.isEmpty())
        area = image.getBounds();
    int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 100)
            {
                lo = std::min (lo, x);
                hi = std::max (hi, x + 1);
            }
    return lo <= hi ? juce::Range<int> (lo, hi) : juce::Range<int>();
}

/** A button whose text is drawn whole inside it. */
void expectButtonTextWhole (juce::TextButton& b)
{
    const auto text = b.getButtonText();
    expectTextWhole (text, b.getLookAndFeel().getTextButtonFont (b, b.getHeight()), b.getWidth(),
                     textInk (b, text, [&b] (const juce::String& t) { b.setButtonText (t); }));
}

/** The preset menu or context menu open on screen: every item inside the
    window and on the screen, each text whole in its place (after the tick
    column for items; headers from the item's left margin). */
void expectMenuShowsItsItems (juce::Component& menu, const juce::PopupMenu& model)
{
    const auto screen = juce::Desktop::getInstance().getDisplays().getTotalBounds (true);
    EXPECT_TRUE (screen.contains (menu.getScreenBounds())) << menu.getScreenBounds().toString();
    auto& lnf = getPresetPopupLookAndFeel();
    int index = 0;
    for (juce::PopupMenu::MenuItemIterator it (model); it.next(); ++index)
    {
        const auto& item = it.getItem();
        auto* row = menu.getChildComponent (index);
        ASSERT_NE (row, nullptr) << item.text;
        EXPECT_TRUE (menu.getLocalBounds().contains (row->getBounds())) << item.text;
        if (item.isSeparator)
            continue;
        if (item.isSectionHeader)
            expectTextWhole (item.text, PresetPopupLookAndFeel::sectionHeaderFont(), row->getWidth() - 24, inkColumns (*row));
        else
            expectTextWhole (item.text, Fonts::get().coveringFont (lnf.getPopupMenuFont(), item.text), row->getWidth() - 24 - 18,
                         inkColumns (*row, row->getLocalBounds().withTrimmedLeft (12 + 18)));
    }
    EXPECT_EQ (menu.getNumChildComponents(), index) << "rows of the menu window";
}

/** The name call-out over the window: the call-out inside the window, the
    dialog's parts inside it, its title and buttons whole, and its message,
    when there is one, with room for all its lines. */
void expectDialogShowsItsTexts (juce::Component& window, PresetDialogs::SaveAsDialogContent& dialog)
{
    auto* box = dialog.findParentComponentOfClass<juce::CallOutBox>();
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (window.getLocalBounds().contains (box->getBounds())) << box->getBounds().toString();
    for (auto* part : dialog.getChildren())
        EXPECT_TRUE (dialog.getLocalBounds().contains (part->getBounds())) << part->getBounds().toString();

    for (auto* b : { &dialog.commitButton, &dialog.cancelButton })
        expectButtonTextWhole (*b);

    const auto textArea = [] (juce::Label& l) { return l.getBorderSize().subtractedFrom (l.getLocalBounds()); };
    auto& title = dialog.titleLabel;
    expectTextWhole (title.getText(), title.getFont(), textArea (title).getWidth(), inkColumns (title));

    auto& message = dialog.errorLabel;
    if (message.getText().isNotEmpty())
    {
        juce::GlyphArrangement lines;
        lines.addJustifiedText (message.getFont(), message.getText(), 0.0f, 0.0f, (float) textArea (message).getWidth(),
                                juce::Justification::left);
        EXPECT_LE (lines.getBoundingBox (0, -1, true).getHeight(), (float) textArea (message).getHeight())
            << "no room for every line of \"" << message.getText() << "\"";
    }
}

/** A stand-in for the editor's header: a dark band the strip sits in. */
struct Header : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff0a0a0a)); }
};

struct PresetGallery : PresetFolderTest
{
    void SetUp() override
    {
        PresetFolderTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "no display; run under xvfb-run";

        window.setSize (1120, 260);
        window.addAndMakeVisible (rig.strip);
        rig.strip.setBounds (440, 12, 240, 28);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpFor (50);
        window.removeChildComponent (&rig.strip);
        PresetFolderTest::TearDown();
    }

    void show (const Identity& identity)
    {
        rig.strip.setIdentity (identity);
        rig.strip.refreshFromState();
    }

    /** The first desktop window that is not ours (an open menu). */
    juce::Component* otherWindow()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != &window)
                return c;
        return nullptr;
    }

    Header window;
    PresetRig rig;
};
} // namespace

TEST_F (PresetGallery, RendersTheStripMenusAndDialogs)
{
    const std::pair<Identity, const char*> strips[] {
        { Identity::cleared(), "strip-custom" },
        { { true, "Warm Weight", PresetKind::factory, { { "ceiling", 0.1f } } }, "strip-factory-modified" },
        { { true, "A very long user preset name that cannot fit", PresetKind::user, {} }, "strip-long-name" },
        // A script the product's face lacks: drawn in an installed face that has it.
        { { true, juce::String (juce::CharPointer_UTF8 ("\xe5\xa4\x9c\xe3\x81\xae\xe3\x83\x9f\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9")),
            PresetKind::user, {} }, "strip-japanese" },
    };
    auto& nameButton = rig.strip.nameButton;
    for (const auto& [identity, name] : strips)
    {
        SCOPED_TRACE (name);
        show (identity);
        savePng (window.createComponentSnapshot ({ 420, 0, 280, 52 }, true, 2.0f), name);

        // The name whole when it fits the button, else shortened to an
        // ellipsis that uses the button; either way clear of the chevrons.
        const auto text = nameButton.getButtonText();
        const auto ink = inkColumns (rig.strip, nameButton.getBounds());
        if (measureTextWidth (PresetLookAndFeel::presetNameFont (text), text) <= (float) nameButton.getWidth())
            expectTextWhole (text, PresetLookAndFeel::presetNameFont (text), nameButton.getWidth(), ink);
        else
            EXPECT_GE (ink.getLength(), nameButton.getWidth() - 20) << text;
        EXPECT_GE (ink.getStart(), inkColumns (rig.strip, rig.strip.prevButton.getBounds()).getEnd() + 2);
        EXPECT_LE (ink.getEnd(), inkColumns (rig.strip, rig.strip.nextButton.getBounds()).getStart() - 2);
    }
    EXPECT_GT (measureTextWidth (PresetLookAndFeel::presetNameFont (strips[2].first.displayName), strips[2].first.displayName),
               (float) nameButton.getWidth()) << "the long name is meant not to fit";

    write ("Mastering Bus", "<PARAMETERS/>");
    write ("vocal ride", "<PARAMETERS/>");
    write (juce::String (juce::CharPointer_UTF8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d")), "<PARAMETERS/>");
    show ({ true, "Mastering Bus", PresetKind::user, {} });

    // Menus close at once when nothing in the process has the focus (no
    // window manager gives it here).
    rig.strip.nameButton.grabKeyboardFocus();
    rig.strip.showPresetMenu();
    pumpFor (100);
    auto* menu = otherWindow();
    ASSERT_NE (menu, nullptr);
    savePng (menu->createComponentSnapshot (menu->getLocalBounds(), true, 2.0f), "menu-presets");
    expectMenuShowsItsItems (*menu, PresetDialogs::buildPresetMenu (rig.strip.buildOrderedList(), rig.strip.getIdentity()).menu);
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (100);

    rig.strip.nameButton.grabKeyboardFocus();
    rig.strip.showActivePresetContextMenu();
    pumpFor (100);
    menu = otherWindow();
    ASSERT_NE (menu, nullptr);
    savePng (menu->createComponentSnapshot (menu->getLocalBounds(), true, 2.0f), "menu-context");
    expectMenuShowsItsItems (*menu, PresetDialogs::buildContextMenu());
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (100);

    rig.strip.showSaveAsDialog();
    pumpFor (50);
    savePng (window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f), "dialog-save-as");

    auto* dialog = callOutContentIn<PresetDialogs::SaveAsDialogContent> (window);
    ASSERT_NE (dialog, nullptr);
    expectDialogShowsItsTexts (window, *dialog);
    dialog->nameEditor.setText ("vocal ride");
    dialog->triggerSave();
    pumpFor (50);
    savePng (window.createComponentSnapshot (window.getLocalBounds(), true, 2.0f), "dialog-save-as-error");
    EXPECT_TRUE (dialog->errorLabel.getText().isNotEmpty());
    expectDialogShowsItsTexts (window, *dialog);
    dialog->showMessage ("The preset could not be renamed -- it may have already been moved or deleted.");
    pumpFor (50);
    savePng (window.createComponentSnapshot (window.getLocalBounds(), true, 2.0f), "dialog-long-message");
    expectDialogShowsItsTexts (window, *dialog);
    dialog->nameEditor.setText (juce::String::repeatedString ("Long name ", 30));
    dialog->triggerSave();
    pumpFor (50);
    savePng (window.createComponentSnapshot (window.getLocalBounds(), true, 2.0f), "dialog-name-too-long");
    expectDialogShowsItsTexts (window, *dialog);
    dialog->cancelButton.onClick();
    pumpFor (100);

    rig.strip.showRenameDialog();
    pumpFor (50);
    savePng (window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f), "dialog-rename");
    dialog = callOutContentIn<PresetDialogs::SaveAsDialogContent> (window);
    ASSERT_NE (dialog, nullptr);
    expectDialogShowsItsTexts (window, *dialog);
    dismissCallOutsIn (window);

    show ({ true, juce::String (juce::CharPointer_UTF8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d")), PresetKind::user, {} });
    rig.strip.showRenameDialog();
    pumpFor (50);
    savePng (window.createComponentSnapshot (window.getLocalBounds(), true, 2.0f), "dialog-rename-hebrew");
    dismissCallOutsIn (window);

    const std::pair<std::unique_ptr<juce::AlertWindow>, const char*> alerts[] {
        { PresetDialogs::makeDeleteConfirmation ("Mastering Bus"), "alert-delete" },
        { PresetDialogs::makeWarningAlert ("Preset Load Failed", "The selected preset could not be loaded. It may have been moved, deleted, or is no longer valid."), "alert-load-failed" },
        { PresetDialogs::makeWarningAlert ("Delete Failed", "The preset could not be deleted. Check the preset folder permissions."), "alert-delete-failed" },
    };
    for (const auto& [alert, name] : alerts)
    {
        SCOPED_TRACE (name);
        savePng (alert->createComponentSnapshot (alert->getLocalBounds(), true, 2.0f), name);
        // Its buttons inside it, their texts whole.
        int buttons = 0;
        for (auto* child : alert->getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
            {
                ++buttons;
                EXPECT_TRUE (alert->getLocalBounds().contains (button->getBounds())) << button->getButtonText();
                expectButtonTextWhole (*button);
            }
        }
        EXPECT_EQ (buttons, alert->getNumButtons());
    }
}

TEST_F (PresetGallery, AlertsOpenOverTheWindow)
{
    // Away from the middle of the screen, where the framework puts an alert
    // that knows no window.
    window.setTopLeftPosition (40, 60);
    pumpFor (50);
    const auto windowCentre = window.getScreenBounds().getCentre();
    write ("Mastering Bus", "<PARAMETERS/>");

    const auto openAlert = []() -> juce::AlertWindow*
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
                return alert;
        return nullptr;
    };
    const std::pair<const char*, std::function<void()>> raisers[] {
        { "load failed", [&] { rig.strip.loadEntry ({ PresetKind::factory, "no such preset", {}, {}, false }); } },
        { "delete confirmation", [&]
          {
              show ({ true, "Mastering Bus", PresetKind::user, {} });
              rig.strip.showDeleteConfirmation();
          } },
        { "delete failed", [&]
          {
              show ({ true, "Gone", PresetKind::user, {} });
              PresetStripComponent::deletePreset (&rig.strip, rig.strip.getIdentity());
          } },
    };
    for (const auto& [name, raise] : raisers)
    {
        SCOPED_TRACE (name);
        raise();
        pumpFor (50);
        auto* alert = openAlert();
        ASSERT_NE (alert, nullptr);
        const auto centre = alert->getScreenBounds().getCentre();
        EXPECT_NEAR (centre.x, windowCentre.x, 1);
        EXPECT_NEAR (centre.y, windowCentre.y, 1);
        alert->exitModalState (0);
        pumpFor (50);
        EXPECT_EQ (openAlert(), nullptr);
    }
}
