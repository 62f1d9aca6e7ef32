// The about card: the overlay's painting, what its controls do, opening and
// closing it, and the pure pieces declared in AboutCard.h. Message thread
// only, apart from the pure pieces.
#include "editor/AboutCard.h"
#include "editor/EditorLayout.h"
#include "editor/LinkOpener.h"
#include "editor/PluginEditor.h"
#include "style/Fonts.h"
#include "style/LetterSpacing.h"
#include "style/Palette.h"
#include "update/UpdateService.h"

#include <cmath>

namespace velmora::editor::about
{
// Returns the fixed folder only when its name is non-empty and isFolder accepts it, otherwise an
// empty string. For example, a system without /var/crash yields empty, and the logs link then
// opens nothing.
juce::String existingCrashReportFolder (const std::function<bool (const juce::String&)>& isFolder)
{
    return crashReportFolder.isNotEmpty() && isFolder (crashReportFolder) ? crashReportFolder : juce::String();
}

juce::String existingCrashReportFolder()
{
    // The default check asks the file system for a directory, so a plain file at that path counts
    // as absent.
    return existingCrashReportFolder ([] (const juce::String& path) { return juce::File (path).isDirectory(); });
}

// Rows 3 and 12 carry no text because paintCard draws dividers along their bottom edges. Rows 4,
// 13, 15 and 16 stay empty here. The version row holds its plain text, "v" plus the build version.
std::vector<CardLine> cardLines()
{
    using P = VLMPalette;
    return {
        { 1, "VELMORA", true, 22.0f, P::text },
        { 2, "MASTERING LIMITER", false, 13.0f, P::muted },
        { 5, letterSpaced ("BUILT BY"), true, 16.0f, P::text },
        { 6, letterSpaced ("QUILLMAR AUDIO"), false, 13.0f, P::muted },
        { 7, siteDomain(), false, 13.0f, P::accent },
        { 8, "User Guide", false, 13.0f, P::accent },
        { 9, supportAddress(), false, 13.0f, P::accent },
        { 10, juce::String (juce::CharPointer_UTF8 ("\xc2\xa9 Quillmar Audio. All rights reserved.")), false, 11.0f, P::dim },
        { kVersionRow, "v" + currentVersion(), false, 11.0f, P::dim },
        { 14, "Show crash logs in the file manager", false, 12.0f, P::muted },
    };
}

VersionRow versionRowTexts (const juce::String& latestVersion)
{
    // The three pieces match the three boxes versionRowBoxes lays out, in order current,
    // separator, newer.
    return { "v" + currentVersion(), juce::String (juce::CharPointer_UTF8 ("  \xe2\x80\x94  ")),
             "v" + latestVersion + " available" };
}

juce::Font CardLine::font (float scale) const
{
    // The size scales with the window. For example, height 13 at scale 1.5 gives a 19.5 font.
    return medium ? Fonts::get().medium (height * scale) : Fonts::get().regular (height * scale);
}

std::array<juce::Rectangle<float>, 3> versionRowBoxes (const juce::Rectangle<int>& content,
                                                       const juce::Rectangle<int>& row,
                                                       const std::array<int, 3>& widths) noexcept
{
    const int total = widths[0] + widths[1] + widths[2];
    // The centre uses integer division before the float offset. Example: content x 100 and width
    // 501 give centre 350. Widths 40, 20 and 60 total 120, so x starts at 290, the boxes begin at
    // 290, 330 and 350, and the group ends at 410.
    float x = (float) (content.getX() + content.getWidth() / 2) - (float) total / 2.0f;
    std::array<juce::Rectangle<float>, 3> boxes;
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        boxes[i] = { x, (float) row.getY(), (float) widths[i], (float) row.getHeight() };
        x += (float) widths[i];
    }
    return boxes;
}
} // namespace velmora::editor::about

namespace
{
namespace about = velmora::editor::about;
using velmora::editor::Link;

const char* const crashLogsTip =
    "Open the crash log folder in your file manager. Attach the relevant log if requested by support.";
} // namespace

//==============================================================================
void NewProjectAudioProcessorEditor::AboutOverlay::paint (juce::Graphics& g)
{
    // When drawing is transformed, the card is painted directly each time without the cached
    // image.
    if (! velmora::editor::WindowBackdrop::drawsUntransformed (g))
    {
        paintCard (g);
        return;
    }
    // The cached image is rebuilt only when the overlay's size or the known latest version
    // changes. The max with 1 keeps a zero-sized overlay from requesting an empty image.
    if (drawn.getWidth() != getWidth() || drawn.getHeight() != getHeight() || drawnForVersion != editor.latestVersion)
    {
        drawn = juce::Image (juce::Image::ARGB, std::max (getWidth(), 1), std::max (getHeight(), 1), true);
        drawnForVersion = editor.latestVersion;
        juce::Graphics card (drawn);
        paintCard (card);
    }
    g.setOpacity (1.0f);
    g.drawImageAt (drawn, 0, 0);
}

void NewProjectAudioProcessorEditor::AboutOverlay::paintCard (juce::Graphics& g)
{
    using namespace velmora::editor;
    // Geometry comes from the editor's size, not the overlay's, so the veil and card cover the
    // whole editor.
    const int width = editor.getWidth(), height = editor.getHeight();
    const float s = scaleForWidth (width);
    const auto card = computeAboutCard (width, height);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xB8));
    g.fillRect (0, 0, width, height);

    const auto corner = (float) scaled (8, s);
    g.setColour (VLMLookAndFeel::surface);
    g.fillRoundedRectangle (card.card.toFloat(), corner);
    g.setColour (VLMLookAndFeel::border);
    // Insetting by half a pixel and shrinking by one keeps the 1-pixel stroke inside the filled
    // card. The max with 0 guards a zero-sized card.
    g.drawRoundedRectangle ((float) card.card.getX() + 0.5f, (float) card.card.getY() + 0.5f,
                            (float) std::max (0, card.card.getWidth() - 1),
                            (float) std::max (0, card.card.getHeight() - 1), corner, 1.0f);

    // Rows are numbered from 1, top to bottom.
    const auto row = [&card] (int n) { return card.rows[(size_t) n - 1]; };
    // Text is centred in its row and shortened with an ellipsis when it does not fit.
    const auto text = [&g, &row] (int n, const juce::String& t, juce::Colour colour, const juce::Font& font)
    {
        g.setColour (colour);
        g.setFont (font);
        g.drawText (t, row (n).toFloat(), juce::Justification::centred, true);
    };
    // Each divider spans the content's width along the bottom edge of the given row.
    const auto divider = [&g, &card] (const juce::Rectangle<int>& gap)
    {
        g.setColour (VLMLookAndFeel::dim);
        g.drawLine ((float) card.content.getX(), (float) gap.getBottom(), (float) card.content.getRight(),
                    (float) gap.getBottom(), 1.0f);
    };

    divider (row (3));
    divider (row (12));
    for (const auto& line : about::cardLines())
    {
        // The split drawing applies only once a newer version is known; otherwise the version row
        // falls through to the plain text below.
        if (line.row == about::kVersionRow && editor.latestVersion.isNotEmpty())
        {
            // Side by side, the newer version in the update colour.
            const auto small = line.font (s);
            const auto pieces = about::versionRowTexts (editor.latestVersion);
            const juce::String texts[] { pieces.current, pieces.separator, pieces.newer };
            std::array<int, 3> widths {};
            for (size_t i = 0; i < widths.size(); ++i)
                widths[i] = (int) std::ceil (measureTextWidth (small, texts[i]));
            const auto boxes = about::versionRowBoxes (card.content, row (line.row), widths);
            const juce::Colour colours[] { line.colour, line.colour, kUpdatePink };
            g.setFont (small);
            for (size_t i = 0; i < boxes.size(); ++i)
            {
                g.setColour (colours[i]);
                // Each piece is drawn left-aligned in its own box without an ellipsis, so the
                // three read as one centred line.
                g.drawText (texts[i], boxes[i], juce::Justification::centredLeft, false);
            }
            // Skips the plain drawing of the version row.
            continue;
        }
        text (line.row, line.text, line.colour, line.font (s));
    }
}

//==============================================================================
void NewProjectAudioProcessorEditor::connectAboutCard()
{
    siteLink.setTooltip ("Open " + about::siteDomain() + " in your browser");
    guideLink.setTooltip ("Open Velmora User Guide in your browser.");
    mailLink.setTooltip ("Email " + about::supportAddress());
    logsLink.setTooltip (crashLogsTip);

    aboutCloseZone.onClick = [this] { closeAboutCard(); };
    aboutCloseButton.onClick = [this] { closeAboutCard(); };
    siteLink.onClick = [] { velmora::editor::openLink ({ Link::Kind::webPage, about::siteUrl() }); };
    guideLink.onClick = [] { velmora::editor::openLink ({ Link::Kind::webPage, about::guideUrl() }); };
    // The mailto address goes through the same opener as the web links, with the web-page kind.
    mailLink.onClick = [] { velmora::editor::openLink ({ Link::Kind::webPage, about::supportMailUrl() }); };
    // The folder is checked on every click, so one created after the editor opened is found.
    logsLink.onClick = []
    {
        // No crash-report folder on this system: nothing to show, nothing to say.
        const auto folder = about::existingCrashReportFolder();
        if (folder.isNotEmpty())
            velmora::editor::openLink ({ Link::Kind::folder, folder });
    };
    updateLink.onClick = [this] { openProductPage(); };
    // The shared value holds 1 for on and 0 for off.
    tooltipToggle.onClick = [this] { tooltipsEnabled.store (tooltipToggle.getToggleState() ? 1.0f : 0.0f); };
}

void NewProjectAudioProcessorEditor::openAboutCard()
{
    aboutOverlay.shown = true;
    // dontSendNotification syncs the toggle without firing its onClick, so opening the card never
    // writes tooltipsEnabled. Any stored value of 0.5 or more reads as on.
    tooltipToggle.setToggleState (tooltipsEnabled.load() >= 0.5f, juce::dontSendNotification);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &aboutCloseZone, &aboutCloseButton, &siteLink,
                                                                         &guideLink, &mailLink, &logsLink })
        c->setVisible (true);
    // The update link appears only while a newer version is known.
    updateLink.setVisible (latestVersion.isNotEmpty());
    tooltipToggle.setVisible (true);
    aboutOverlay.setVisible (true);
    aboutOverlay.toFront (false);
    repaint();
}

void NewProjectAudioProcessorEditor::closeAboutCard()
{
    aboutOverlay.shown = false;
    // Dropping the cached image frees it and forces a fresh paint the next time the card opens.
    aboutOverlay.drawn = {};
    // Unlike opening, closing hides the update link, the toggle and the overlay too.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &aboutCloseZone, &aboutCloseButton, &siteLink,
                                                                         &guideLink, &mailLink, &logsLink, &updateLink,
                                                                         &tooltipToggle, &aboutOverlay })
        c->setVisible (false);
    repaint();
}

// Only Escape while the card is shown is consumed. Every other key returns false, so it is passed
// on.
bool NewProjectAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // Keys reach the window from whichever of its controls has the focus
    // (the title zone that opened the card, a control on the card).
    if (aboutOverlay.shown && key.isKeyCode (juce::KeyPress::escapeKey))
    {
        closeAboutCard();
        return true;
    }

    return false;
}

void NewProjectAudioProcessorEditor::openProductPage() const
{
    // The page of the configuration, never an address from the feed.
    velmora::editor::openLink ({ Link::Kind::webPage, makeUpdateConfig().productPageUrl });
}
