// The about card over a real processor, headless: opening and closing, what
// a click lands on, the addresses every link hands to the opener, the version
// row before and after a newer version is known, the tooltip switch, and the
// system opener's argument vector.
#include "editor/AboutCard.h"
#include "editor/EditorLayout.h"
#include "editor/LinkOpener.h"
#include "editor/PluginEditor.h"
#include "style/Fonts.h"
#include "update/UpdateService.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using velmora::editor::Link;
using velmora::test::click;
namespace about = velmora::editor::about;

namespace
{
/** Records what the window asks to open instead of opening it. */
struct RecordedLinks
{
    // Swaps the editor's link opener for one that appends each requested link to links, keeping
    // the opener it replaced in previous.
    RecordedLinks()
    {
        previous = velmora::editor::replaceLinkOpener ([this] (const Link& l) { links.push_back (l); });
    }
    // Puts the replaced opener back. Each test declares this before the editor, so it is destroyed
    // after the editor and records every click made during the editor's lifetime.
    ~RecordedLinks() { velmora::editor::replaceLinkOpener (std::move (previous)); }

    std::vector<Link> links;
    velmora::editor::LinkOpener previous;
};

class AboutCardTest : public ::testing::Test
{
protected:
    // Takes ownership of the processor's editor as its concrete type, so tests can reach its
    // members directly. A pointer dynamic_cast gives null if createEditor returns another type.
    std::unique_ptr<NewProjectAudioProcessorEditor> open()
    {
        return std::unique_ptr<NewProjectAudioProcessorEditor> (
            dynamic_cast<NewProjectAudioProcessorEditor*> (processor.createEditor()));
    }

    // The eight controls that exist only on the open card. The opening test expects all of them
    // visible except updateLink while no newer version is known.
    static std::vector<juce::Component*> cardControls (NewProjectAudioProcessorEditor& e)
    {
        return { &e.aboutCloseZone, &e.aboutCloseButton, &e.siteLink, &e.guideLink,
                 &e.mailLink,       &e.logsLink,         &e.updateLink, &e.tooltipToggle };
    }

    // Closed means the overlay's shown flag is off, the overlay is hidden and every card control
    // is hidden. The component ID in the message names the control that failed.
    static void expectClosed (NewProjectAudioProcessorEditor& e)
    {
        EXPECT_FALSE (e.aboutOverlay.shown);
        EXPECT_FALSE (e.aboutOverlay.isVisible());
        for (auto* c : cardControls (e))
            EXPECT_FALSE (c->isVisible()) << c->getComponentID();
    }

    NewProjectAudioProcessor processor;
};

// Pink here means red and blue each exceed green by more than 12: (200, 80, 190) passes and (90,
// 80, 85) does not.
bool isPink (juce::Colour c) { return c.getRed() - c.getGreen() > 12 && c.getBlue() - c.getGreen() > 12; }
// Grey needs red above 0x30 and red and blue each within 2 of green: (120, 121, 119) passes, while
// (40, 40, 40) fails on darkness.
bool isGreyText (juce::Colour c)
{
    // Strictly grey: the faint edges of pink text are nearly grey, but darker.
    return c.getRed() > 0x30 && std::abs (c.getRed() - c.getGreen()) <= 2 && std::abs (c.getBlue() - c.getGreen()) <= 2;
}

/** The horizontal extent of the pixels in `row` that pass `test`; empty when none do. */
juce::Range<int> extentOf (const juce::Image& image, const juce::Rectangle<int>& row, bool (*test) (juce::Colour))
{
    // lo starts above every x and hi below every x. If no pixel passes, they stay crossed and an
    // empty range is returned; otherwise hi is one past the rightmost match, so the range is
    // half-open.
    int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
    // Every pixel of the row rectangle is tested, so a single stray matching pixel anywhere in it
    // widens the extent.
    for (int y = row.getY(); y < row.getBottom(); ++y)
        for (int x = row.getX(); x < row.getRight(); ++x)
            if (test (image.getPixelAt (x, y)))
            {
                lo = std::min (lo, x);
                hi = std::max (hi, x + 1);
            }
    return lo <= hi ? juce::Range<int> (lo, hi) : juce::Range<int>();
}
} // namespace

//==============================================================================
TEST_F (AboutCardTest, OpensOverEverythingAndClosesOnAnyClickOutsideItsControls)
{
    RecordedLinks recorded;
    auto editor = open();
    auto& e = *editor;
    e.setVisible (true); // as a host shows it, so that places can be hit
    expectClosed (e);
    // The header's about zone is shown while the card is closed; clicking it is what opens the
    // card.
    EXPECT_TRUE (e.aboutZone.isVisible());
    EXPECT_EQ (e.aboutZone.getComponentID(), "aboutHitzone");

    click (e.aboutZone);
    EXPECT_TRUE (e.aboutOverlay.shown);
    EXPECT_TRUE (e.aboutOverlay.isVisible());
    for (auto* c : cardControls (e))
        EXPECT_EQ (c->isVisible(), c != &e.updateLink) << "no newer version known: no product-page link";

    // What a click at each place lands on: the close zone lies under the
    // card's controls, over the whole window, the card's own surface included.
    const auto card = velmora::editor::computeAboutCard (e.getWidth(), e.getHeight());
    // getComponentAt returns the topmost child at a point. The title and the card's background
    // fall through to aboutCloseZone because no control covers them, while link rows and the close
    // button sit above it.
    const std::pair<juce::Point<int>, juce::Component*> places[] {
        { e.presetStrip.getBounds().getCentre(), &e.aboutCloseZone },                   // the header, dimmed
        { { card.card.getX() + 8, card.card.getCentreY() }, &e.aboutCloseZone },       // the card's background
        { card.rows[0].getCentre(), &e.aboutCloseZone },                                // the painted title
        { card.rows[7].getCentre(), &e.guideLink },                                     // "User Guide"
        { card.rows[13].getCentre(), &e.logsLink },
        { card.closeButton.getCentre(), &e.aboutCloseButton },
        { card.rows[15].getCentre(), &e.tooltipToggle },
    };
    for (auto [point, expected] : places)
        EXPECT_EQ (e.getComponentAt (point), expected) << point.toString();

    // A link leaves the card open; the close zone and the CLOSE button close it.
    click (e.guideLink);
    EXPECT_TRUE (e.aboutOverlay.shown);
    // Clicking the close zone must close the card even right after a link click left it open.
    click (e.aboutCloseZone);
    expectClosed (e);
    // The card is reopened before the close button is tried, so both ways of closing start from an
    // open card.
    click (e.aboutZone);
    click (e.aboutCloseButton);
    expectClosed (e);
}

TEST_F (AboutCardTest, LinksHandTheirFixedAddressesToTheOpener)
{
    RecordedLinks recorded;
    auto editor = open();
    auto& e = *editor;

    // Tooltips are compared as exact text, so any change in wording fails here.
    EXPECT_EQ (e.siteLink.getTooltip(), "Open quillmar.audio in your browser");
    EXPECT_EQ (e.guideLink.getTooltip(), "Open Velmora User Guide in your browser.");
    EXPECT_EQ (e.mailLink.getTooltip(), "Email support@quillmar.audio");
    EXPECT_EQ (e.logsLink.getTooltip(),
               "Open the crash log folder in your file manager. Attach the relevant log if requested by support.");
    EXPECT_EQ (e.updateLink.getTooltip(), "A new version of Velmora is available. Click to open the product page.");
    EXPECT_EQ (e.guideLink.getComponentID(), "aboutHitzoneUserGuide");
    // Every card link except the guide link shares one component ID, and so does the header's
    // update badge.
    for (auto* zone : { &e.aboutCloseZone, &e.siteLink, &e.mailLink, &e.logsLink, &e.updateLink, &e.updateBadge })
        EXPECT_EQ (zone->getComponentID(), "aboutHitzone");

    // A newer version is known before opening, so the update link is shown and its click reaches
    // the opener.
    e.latestVersion = "1.2.0";
    click (e.aboutZone);
    // The links are clicked in the same order as the expected list below: site, guide, mail, logs,
    // update.
    for (auto* link : { &e.siteLink, &e.guideLink, &e.mailLink, &e.logsLink, &e.updateLink })
        click (*link);
    // The header badge, once the timer has shown and enabled it.
    e.updateBadge.setVisible (true);
    e.updateBadge.setEnabled (true);
    click (e.updateBadge);

    // Both the update link and the badge open the page from the update configuration, so only its
    // ending is pinned here.
    const auto productPage = QuillmarUpdate::velmoraConfig().productPageUrl;
    EXPECT_TRUE (productPage.endsWith ("/velmora.html")) << productPage;
    std::vector<Link> expected {
        { Link::Kind::webPage, "https://quillmar.audio/" },
        { Link::Kind::webPage, "https://quillmar.audio/velmora-user-guide.html" },
        { Link::Kind::webPage, "mailto:support@quillmar.audio?subject=Velmora%20v1.1.4%20Support" },
    };
    // The crash-report link opens the folder only where the system has one.
    if (juce::File ("/var/crash").isDirectory())
        expected.push_back ({ Link::Kind::folder, "/var/crash" });
    // There are two product-page entries, the first from updateLink and the second from
    // updateBadge.
    expected.push_back ({ Link::Kind::webPage, productPage });
    expected.push_back ({ Link::Kind::webPage, productPage });

    // The size is checked first so the loop never reads past the recorded list; ASSERT stops the
    // test on a mismatch.
    ASSERT_EQ (recorded.links.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE (recorded.links[i] == expected[i]) << i << ": " << recorded.links[i].target;
    EXPECT_TRUE (e.aboutOverlay.shown) << "links leave the card open";
}

// The folder test is passed in as a function, so each case decides which paths count as folders.
// Only a yes for "/var/crash" itself yields that path; a yes for every other path still yields an
// empty string.
TEST (AboutCard, CrashReportFolderOnlyWhenItExists)
{
    struct Case
    {
        const char* what;
        std::function<bool (const juce::String&)> isFolder;
        juce::String expected;
    };
    const Case cases[] {
        { "no folder", [] (const juce::String&) { return false; }, {} },
        { "the folder", [] (const juce::String& p) { return p == "/var/crash"; }, "/var/crash" },
        { "only other folders", [] (const juce::String& p) { return p != "/var/crash"; }, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (about::existingCrashReportFolder (c.isFolder), c.expected) << c.what;
}

//==============================================================================
TEST_F (AboutCardTest, VersionRowBeforeAndAfterAnUpdateIsKnown)
{
    // versionRowTexts splits the row into the current version, a separator and the newer one with
    // "available". The separator is checked by its bytes and by its length of 5 characters.
    const auto pieces = about::versionRowTexts ("1.2.0");
    EXPECT_EQ (pieces.current, "v1.1.4");
    EXPECT_EQ (pieces.separator, juce::String (juce::CharPointer_UTF8 ("  \xe2\x80\x94  ")));
    EXPECT_EQ (pieces.separator.length(), 5);
    EXPECT_EQ (pieces.newer, "v1.2.0 available");

    // Side by side, the group centred on the content's integer centre (560 at the design size).
    const auto layout = velmora::editor::computeAboutCard (1120, 510);
    // Row 10 spans x 398 to 722, so its centre is 398 + 324 / 2 = 560.
    EXPECT_EQ (layout.rows[10], juce::Rectangle<int> (398, 298, 324, 18));
    // With widths 30, 21 and 80 the group is 131 wide and starts at 560 - 65.5 = 494.5. Each box
    // follows the last: 494.5 + 30 = 524.5, then 524.5 + 21 = 545.5. The half pixel comes from the
    // odd total.
    const auto boxes = about::versionRowBoxes (layout.content, layout.rows[10], { 30, 21, 80 });
    EXPECT_EQ (boxes[0], juce::Rectangle<float> (494.5f, 298.0f, 30.0f, 18.0f));
    EXPECT_EQ (boxes[1], juce::Rectangle<float> (524.5f, 298.0f, 21.0f, 18.0f));
    EXPECT_EQ (boxes[2], juce::Rectangle<float> (545.5f, 298.0f, 80.0f, 18.0f));

    auto editor = open();
    auto& e = *editor;
    const auto row = layout.rows[10];
    // Renders the whole editor with its children at scale 1, so pixel positions match layout
    // coordinates.
    const auto snapshot = [&e] { return e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f); };

    click (e.aboutZone);
    auto image = snapshot();
    auto grey = extentOf (image, row, isGreyText);
    EXPECT_FALSE (grey.isEmpty());
    // When only the current version is drawn, the midpoint of the grey pixels must lie within 2 px
    // of the row's centre at 560.
    EXPECT_NEAR (grey.getStart() + grey.getLength() / 2.0, 560.0, 2.0) << "\"v1.1.4\" alone, centred";
    EXPECT_TRUE (extentOf (image, row, isPink).isEmpty());
    EXPECT_FALSE (e.updateLink.isVisible());

    // Learned while the card was closed: the row and its link at the next opening.
    click (e.aboutCloseButton);
    // The newer version is set while the card is closed; the checks below show the card picks it
    // up at its next opening.
    e.latestVersion = "1.2.0";
    click (e.aboutZone);
    EXPECT_TRUE (e.updateLink.isVisible());
    EXPECT_EQ (e.updateLink.getBounds(), row);
    image = snapshot();
    grey = extentOf (image, row, isGreyText);
    const auto pink = extentOf (image, row, isPink);
    ASSERT_FALSE (pink.isEmpty());
    // The grey pieces (current version and separator) must end before the pink newer version
    // begins.
    EXPECT_LE (grey.getEnd(), pink.getStart()) << "the current version and separator, then the newer one";
    // The group's outer edges, grey start to pink end, must centre within 3 px of 560.
    EXPECT_NEAR ((grey.getStart() + pink.getEnd()) / 2.0, 560.0, 3.0) << "the three pieces centred as a group";
    EXPECT_GT (pink.getLength(), grey.getLength()) << "\"v1.2.0 available\"";
}

TEST_F (AboutCardTest, TooltipSwitchSurvivesTheCardButNotTheWindow)
{
    {
        auto editor = open();
        auto& e = *editor;
        // The switch is an atomic float that holds 1.0 for on and 0.0 for off.
        EXPECT_EQ (e.tooltipsEnabled.load(), 1.0f);
        click (e.aboutZone);
        EXPECT_TRUE (e.tooltipToggle.getToggleState());

        click (e.tooltipToggle);
        EXPECT_EQ (e.tooltipsEnabled.load(), 0.0f);
        // With the switch off, the tooltip window gives an empty tip for resetButton.
        EXPECT_TRUE (e.tooltipWindow.getTipFor (e.resetButton).isEmpty());

        click (e.aboutCloseZone);
        click (e.aboutZone);
        // On reopening, the toggle must read the switch's current off value.
        EXPECT_FALSE (e.tooltipToggle.getToggleState()) << "the toggle shows the switch, not its own past";
        EXPECT_EQ (e.tooltipsEnabled.load(), 0.0f);

        click (e.tooltipToggle);
        EXPECT_EQ (e.tooltipsEnabled.load(), 1.0f);
        click (e.tooltipToggle);
        EXPECT_EQ (e.tooltipsEnabled.load(), 0.0f);
    }
    // A new window starts with tooltips on, and its card says so.
    auto editor = open();
    // The editor destroyed at the end of the block above took its off state with it; a new editor
    // starts at 1.0.
    EXPECT_EQ (editor->tooltipsEnabled.load(), 1.0f);
    EXPECT_FALSE (editor->aboutOverlay.shown);
    click (editor->aboutZone);
    EXPECT_TRUE (editor->tooltipToggle.getToggleState());
}

TEST_F (AboutCardTest, ToggleTextIsDrawnInTheEmbeddedFace)
{
    auto editor = open();
    auto& toggle = editor->tooltipToggle;
    click (editor->aboutZone);
    const auto drawn = toggle.createComponentSnapshot (toggle.getLocalBounds(), true, 1.0f);

    // The same text with the same colour, size and place, in a given face.
    const auto fontSize = std::min (15.0f, (float) toggle.getHeight() * 0.75f);
    // The toggle's box lies left of the text. A height of 16 gives fontSize 12, so 13 + 10 = 23 px
    // are trimmed from the left and 2 px from the right.
    const auto textArea = toggle.getLocalBounds().withTrimmedLeft (juce::roundToInt (fontSize * 1.1f) + 10).withTrimmedRight (2);
    const auto textIn = [&] (const juce::Font& font)
    {
        // Drawn on a cleared transparent image the toggle's size, so it can be compared with the
        // toggle's snapshot pixel by pixel.
        juce::Image image (juce::Image::ARGB, toggle.getWidth(), toggle.getHeight(), true);
        juce::Graphics g (image);
        g.setColour (VLMLookAndFeel::muted);
        g.setFont (font);
        g.drawFittedText (toggle.getButtonText(), textArea, juce::Justification::centredLeft, 10);
        return image;
    };
    const auto sameText = [&] (const juce::Image& reference)
    {
        // Only pixels from the text area's left edge onward are compared, so the box is ignored.
        // Any single differing pixel fails the match.
        for (int y = 0; y < drawn.getHeight(); ++y)
            for (int x = textArea.getX(); x < drawn.getWidth(); ++x)
                if (drawn.getPixelAt (x, y) != reference.getPixelAt (x, y))
                    return false;
        return true;
    };
    EXPECT_TRUE (sameText (textIn (Fonts::get().regular (fontSize))));
    // The negative check shows the comparison can tell faces apart, so the positive match above
    // means something.
    EXPECT_FALSE (sameText (textIn (juce::Font (fontSize)))) << "not the system's default face";
}

//==============================================================================
TEST (SystemLinkOpener, StartsXdgOpenWithTheTargetAsItsOnlyArgument)
{
    // A stand-in xdg-open that writes down its arguments.
    const auto folder = juce::File::createTempFile ("opener");
    // createTempFile gives a name not yet on disk; it is made a directory here to hold the script
    // and its output.
    ASSERT_TRUE (folder.createDirectory());
    const auto args = folder.getChildFile ("args");
    const auto program = folder.getChildFile ("xdg-open");
    // The script appends its argument count and then each argument, each on its own line, to args;
    // printf with '%s\n' writes each argument exactly as received.
    ASSERT_TRUE (program.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + args.getFullPathName() + "'\n",
                                         false, false, "\n"));
    ASSERT_TRUE (program.setExecutePermission (true));

    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    // PATH gets a relative entry ahead of the temp folder, and the script can be found only
    // through the temp folder.
    setenv ("PATH", ("relative/bin:" + folder.getFullPathName()).toRawUTF8(), 1);

    // Text a shell would run, inside and outside double quotes.
    const auto pwned = folder.getChildFile ("pwned").getFullPathName();
    const auto touch = "/usr/bin/touch " + pwned;
    // The target holds a space, a double quote, $(...), backticks and a semicolon, each of which
    // would run touch on pwned if a shell interpreted it.
    const juce::String hostile = "https://example.invalid/a b\"$(" + touch + ")\"`" + touch + "`;" + touch;
    velmora::editor::openWithSystem ({ Link::Kind::webPage, "--help" }); // would be an option: not opened
    velmora::editor::openWithSystem ({ Link::Kind::webPage, hostile });
    velmora::editor::openWithSystem ({ Link::Kind::folder, "/var/crash" });

    // Waits until the folder's invocation has written its lines, then pumps 200 ms more so the
    // other invocation, which may run alongside it, finishes too.
    EXPECT_TRUE (velmora::test::pumpUntil ([&] { return args.loadFileAsString().contains ("/var/crash"); }));
    velmora::test::pumpFor (200);
    // PATH is restored before the assertions, so a failing ASSERT cannot leave it changed.
    setenv ("PATH", path.toRawUTF8(), 1);

    juce::StringArray lines;
    lines.addLines (args.loadFileAsString());
    lines.removeEmptyStrings();
    // Either order: the two programs run side by side.
    const juce::StringArray first { "1", hostile }, second { "1", "/var/crash" };
    // Two invocations of two lines each are expected; "--help" must add none.
    ASSERT_EQ (lines.size(), 4) << lines.joinIntoString ("|");
    // Each record is an argument count followed by the single argument.
    const juce::StringArray a (lines.begin(), 2), b (lines.begin() + 2, 2);
    EXPECT_TRUE ((a == first && b == second) || (a == second && b == first)) << lines.joinIntoString ("|");
    EXPECT_FALSE (juce::File (pwned).exists()) << "no part of a target ran as a command";
    folder.deleteRecursively();
}

TEST (SystemLinkOpener, WithoutXdgOpenNothingHappens)
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    // An empty directory, so a search of PATH finds no xdg-open.
    const auto empty = juce::File::createTempFile ("nopath");
    ASSERT_TRUE (empty.createDirectory());
    setenv ("PATH", empty.getFullPathName().toRawUTF8(), 1);
    // The test asserts nothing: it passes if this call returns without ending the process.
    velmora::editor::openWithSystem ({ Link::Kind::webPage, "https://quillmar.audio/" });
    // PATH is restored right away so later tests in the process see the original value.
    setenv ("PATH", path.toRawUTF8(), 1);
    empty.deleteRecursively();
}
