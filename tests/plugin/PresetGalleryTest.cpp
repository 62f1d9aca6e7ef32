// Renders the preset strip, its menus, call-outs and alerts to PNGs for a
// person to look at, into <build>/gallery/presets (VELMORA_PNG_DIR overrides
// it). Needs a display for real windows and menus: the test suite runs these
// under xvfb-run; elsewhere they are skipped.
#include <gtest/gtest.h>

#include "GalleryPng.h"
#include "PresetTestSupport.h"

using namespace velmora::test;
using Identity = PresetStripComponent::IdentitySnapshot;

namespace
{
void savePng (const juce::Image& image, const juce::String& name)
{
    velmora::test::savePng (image, galleryFolder ("presets"), name);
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
    for (const auto& [identity, name] : strips)
    {
        show (identity);
        savePng (window.createComponentSnapshot ({ 420, 0, 280, 52 }, true, 2.0f), name);
    }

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
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (100);

    rig.strip.nameButton.grabKeyboardFocus();
    rig.strip.showActivePresetContextMenu();
    pumpFor (100);
    menu = otherWindow();
    ASSERT_NE (menu, nullptr);
    savePng (menu->createComponentSnapshot (menu->getLocalBounds(), true, 2.0f), "menu-context");
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (100);

    rig.strip.showSaveAsDialog();
    pumpFor (50);
    savePng (window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f), "dialog-save-as");

    auto* dialog = callOutContentIn<PresetDialogs::SaveAsDialogContent> (window);
    ASSERT_NE (dialog, nullptr);
    dialog->nameEditor.setText ("vocal ride");
    dialog->triggerSave();
    pumpFor (50);
    savePng (window.createComponentSnapshot (window.getLocalBounds(), true, 2.0f), "dialog-save-as-error");
    dialog->showMessage ("The preset could not be renamed -- it may have already been moved or deleted.");
    pumpFor (50);
    savePng (window.createComponentSnapshot (window.getLocalBounds(), true, 2.0f), "dialog-long-message");
    dialog->nameEditor.setText (juce::String::repeatedString ("Long name ", 30));
    dialog->triggerSave();
    pumpFor (50);
    savePng (window.createComponentSnapshot (window.getLocalBounds(), true, 2.0f), "dialog-name-too-long");
    dialog->cancelButton.onClick();
    pumpFor (100);

    rig.strip.showRenameDialog();
    pumpFor (50);
    savePng (window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f), "dialog-rename");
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
        savePng (alert->createComponentSnapshot (alert->getLocalBounds(), true, 2.0f), name);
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
