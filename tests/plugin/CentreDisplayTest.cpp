// The centre display drawn off screen at the design size: which history entry
// each column shows, the flat lines of silence, a spike travelling left into
// the fade, WAVE and SCOPE reading the same entries, and the dust.
#include "editor/CentreDisplay.h"
#include "editor/EditorLayout.h"
#include "engine/PluginProcessor.h"
#include "style/Palette.h"
#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace velmora::editor;

namespace
{
constexpr int kW = 1120, kH = 510;

struct Display
{
    EditorLayout layout = computeEditorLayout (kW, kH, 0.0f);
    juce::Rectangle<int> area = layout.displayZone; // the waveform area

    juce::Image render (const PeakHistorySnapshot& history, int mode, juce::Colour colour) const
    {
        juce::Image image (juce::Image::ARGB, kW, kH, true);
        juce::Graphics g (image);
        g.fillAll (VLMPalette::surface);
        paintCentreDisplay (g, layout.displayPanel, area, history, mode, colour, 1.0f);
        return image;
    }
};

int difference (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
           + std::abs (a.getBlue() - b.getBlue());
}

/** Pixels where two renders differ, as (x, y, amount). */
struct Changed
{
    int x, y, amount;
};

std::vector<Changed> changedPixels (const juce::Image& a, const juce::Image& b)
{
    std::vector<Changed> out;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (const int d = difference (a.getPixelAt (x, y), b.getPixelAt (x, y)); d > 0)
                out.push_back ({ x, y, d });
    return out;
}

/** Total change per column of the window. */
std::vector<double> changePerColumn (const std::vector<Changed>& changed)
{
    std::vector<double> columns (kW, 0.0);
    for (const auto& c : changed)
        columns[(size_t) c.x] += c.amount;
    return columns;
}

double centroid (const std::vector<double>& columns)
{
    double sum = 0.0, weighted = 0.0;
    for (size_t x = 0; x < columns.size(); ++x)
    {
        sum += columns[x];
        weighted += columns[x] * (double) x;
    }
    return sum > 0.0 ? weighted / sum : -1.0;
}

/** A history of zeros with one entry set, `age` entries before the newest. */
PeakHistorySnapshot withEntry (int writeIndex, int age, float value)
{
    PeakHistorySnapshot h;
    h.writeIndex = writeIndex;
    h.entries[(size_t) ((writeIndex - 1 - age + 2 * PeakHistorySnapshot::kSize) % PeakHistorySnapshot::kSize)] = value;
    return h;
}
} // namespace

//==============================================================================
TEST (CentreDisplay, ColumnsShowTheNewestEntryOnTheRight)
{
    struct Case
    {
        int column, width, writeIndex, slot;
    };
    const Case cases[] {
        { 331, 332, 0, 1023 },   // newest is the one before the write position, across the wrap
        { 0, 332, 0, 692 },      // oldest shown
        { 331, 332, 500, 499 },
        { 0, 332, 500, 168 },
        { 0, 475, 100, 649 },    // the widest area, across the wrap
        { 474, 475, 1023, 1022 },
        { 0, 1, 7, 6 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (historySlotForColumn (c.column, c.width, c.writeIndex), c.slot)
            << c.column << " of " << c.width << " at " << c.writeIndex;

    PeakHistorySnapshot h;
    h.writeIndex = 3;
    h.entries[2] = 0.5f;
    h.entries[1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (h.valueForColumn (9, 10), 0.5f);
    EXPECT_EQ (h.valueForColumn (8, 10), 0.0f) << "a non-finite entry draws as silence";
}

TEST (CentreDisplay, GeometryAtTheDesignSize)
{
    const Display d;
    EXPECT_EQ (d.layout.displayPanel, juce::Rectangle<int> (557, 66, 364, 362));
    EXPECT_EQ (d.area, juce::Rectangle<int> (573, 80, 332, 296));
    const auto t = TraceGeometry::forArea (d.area);
    EXPECT_EQ (t.mid, 228);
    EXPECT_EQ (t.half, 148.0f);
    EXPECT_EQ (t.bottom, 375.0f);
    EXPECT_FLOAT_EQ (t.scope (1.0f), 375.0f - 272.32f);
    EXPECT_EQ (t.waveTop (1.0f), 80.0f);
    EXPECT_EQ (t.waveBottom (1.0f), 376.0f);
    EXPECT_EQ (fadeWidth (d.area.getWidth()), 66);
}

TEST (CentreDisplay, ProcessorHistoryIsReadWhole)
{
    NewProjectAudioProcessor p;
    p.prepareToPlay (44100.0, 441);
    velmora::test::render (p, 441 * 5, { 441 }, [] (int) { return std::pair { 0.5f, -0.25f }; });
    const auto h = PeakHistorySnapshot::read (p);
    EXPECT_EQ (h.writeIndex, p.peakHistoryIndex.load());
    EXPECT_GT (h.writeIndex, 0);
    for (size_t i = 0; i < h.entries.size(); ++i)
        ASSERT_EQ (h.entries[i], p.peakHistory[i].load()) << i;
    EXPECT_GT (h.valueForColumn (331, 332), 0.0f) << "the newest entry is in the rightmost column";
}

TEST (CentreDisplay, SilenceDrawsFlatLines)
{
    const Display d;
    const PeakHistorySnapshot silence;
    // Which pixels the trace paints: those that change with its colour.
    for (auto [mode, rows] : { std::pair { (int) waveView, std::pair { 227, 228 } },   // on the centre line
                               std::pair { (int) scopeView, std::pair { 374, 375 } } }) // one pixel above the bottom edge
    {
        const auto changed = changedPixels (d.render (silence, mode, juce::Colours::white),
                                            d.render (silence, mode, juce::Colours::black));
        ASSERT_FALSE (changed.empty());
        std::vector<bool> column (kW, false);
        for (const auto& c : changed)
        {
            EXPECT_TRUE (c.y >= rows.first && c.y <= rows.second) << mode << ": (" << c.x << ", " << c.y << ")";
            EXPECT_TRUE (d.area.contains (c.x, c.y)) << mode;
            column[(size_t) c.x] = true;
        }
        // Seen in every column right of the fade (the line ends on the last
        // column's left edge).
        for (int x = d.area.getX() + fadeWidth (d.area.getWidth()); x < d.area.getRight() - 1; ++x)
            EXPECT_TRUE (column[(size_t) x]) << mode << ": column " << x;
    }
}

TEST (CentreDisplay, ASpikeMovesOneColumnPerEntryAndFadesOut)
{
    const Display d;
    const int gx = d.area.getX(), gw = d.area.getWidth(), fw = fadeWidth (gw);
    for (int mode : { (int) waveView, (int) scopeView })
    {
        const auto base = d.render (PeakHistorySnapshot {}, mode, VLMPalette::charWarm);
        const auto spikeAt = [&] (int age) { return changePerColumn (changedPixels (d.render (withEntry (700, age, 0.8f), mode, VLMPalette::charWarm), base)); };

        // The newest entry is the rightmost column, where the trace ends.
        EXPECT_NEAR (centroid (spikeAt (0)), gx + gw - 1.5, 1.0) << mode;

        // Right of the fade, every new entry moves it one column to the left, whole.
        const auto first = spikeAt (1);
        const double full = std::accumulate (first.begin(), first.end(), 0.0);
        for (int age = 2; age < gw - fw - 2; age += 37)
        {
            const auto columns = spikeAt (age);
            EXPECT_NEAR (centroid (columns), centroid (first) - (age - 1), 0.1) << mode << " age " << age;
            EXPECT_NEAR (std::accumulate (columns.begin(), columns.end(), 0.0), full, 0.05 * full) << mode << " age " << age;
        }

        // Through the fade it dims, and it is gone once it has left the area.
        double last = full;
        for (int age = gw - fw; age < gw; age += 6)
        {
            const auto columns = spikeAt (age);
            const double sum = std::accumulate (columns.begin(), columns.end(), 0.0);
            EXPECT_LE (sum, last * 1.02) << mode << " age " << age;
            last = sum;
        }
        EXPECT_LT (last, 0.1 * full) << mode;
        const auto gone = spikeAt (gw);
        EXPECT_EQ (std::accumulate (gone.begin(), gone.end(), 0.0), 0.0) << mode;
    }
}

TEST (CentreDisplay, WaveAndScopeShowTheSameEntries)
{
    const Display d;
    const auto t = TraceGeometry::forArea (d.area);
    // Spikes of different heights at different ages.
    const std::pair<int, float> spikes[] { { 5, 0.9f }, { 60, 0.3f }, { 130, 0.6f }, { 200, 1.0f } };
    PeakHistorySnapshot history;
    history.writeIndex = 40; // the shown entries wrap round the ring's end
    for (auto [age, v] : spikes)
        history.entries[(size_t) ((history.writeIndex - 1 - age + PeakHistorySnapshot::kSize) % PeakHistorySnapshot::kSize)] = v;

    for (int mode : { (int) waveView, (int) scopeView })
    {
        const auto changed = changedPixels (d.render (history, mode, juce::Colours::white),
                                            d.render (PeakHistorySnapshot {}, mode, juce::Colours::white));
        for (auto [age, v] : spikes)
        {
            // The spike's highest changed pixel, around its column, gives the entry it drew.
            const int column = d.area.getRight() - 1 - age;
            int top = kH;
            for (const auto& c : changed)
                if (std::abs (c.x - column) <= 1 && c.amount > 60)
                    top = std::min (top, c.y);
            const float drawn = mode == waveView ? ((float) t.mid - (float) top) / t.half
                                                 : (t.bottom - (float) top) / t.scopeRange;
            EXPECT_NEAR (drawn, v, 0.03f) << (mode == waveView ? "WAVE" : "SCOPE") << " age " << age;
        }
    }
}

TEST (CentreDisplay, TagNamesTheView)
{
    const Display d;
    const juce::Rectangle<int> tag (855, 80, 50, 11), text (859, 80, 42, 11);
    const PeakHistorySnapshot silence;
    const auto wave = d.render (silence, waveView, juce::Colours::white);
    const auto scope = d.render (silence, scopeView, juce::Colours::white);
    // Text in `dim`, inside its inset box; the two names differ.
    int differing = 0, dimPixels = 0;
    for (int y = tag.getY(); y < tag.getBottom(); ++y)
        for (int x = tag.getX(); x < tag.getRight(); ++x)
        {
            const auto p = wave.getPixelAt (x, y);
            if (p.getRed() > 0x20)
            {
                ++dimPixels;
                EXPECT_TRUE (text.contains (x, y)) << x << ", " << y;
                EXPECT_LE (p.getRed(), VLMPalette::dim.getRed() + 4);
            }
            differing += wave.getPixelAt (x, y) != scope.getPixelAt (x, y) ? 1 : 0;
        }
    EXPECT_GT (dimPixels, 10);
    EXPECT_GT (differing, 10);
}

//==============================================================================
TEST (CentreDisplay, DustIsTheSameInEveryWindowAndScalesWithIt)
{
    const auto design = dustDots (1120, 510, 1.0f);
    const auto again = dustDots (1120, 510, 1.0f);
    const float s = 1600.0f / 1120.0f;
    const auto large = dustDots (1600, 729, s);
    for (size_t i = 0; i < design.size(); ++i)
    {
        EXPECT_EQ (design[i].x, again[i].x);
        EXPECT_EQ (design[i].y, again[i].y);
        EXPECT_EQ (design[i].radius, again[i].radius);
        EXPECT_EQ (design[i].alpha, again[i].alpha);

        EXPECT_FLOAT_EQ (large[i].x / 1600.0f, design[i].x / 1120.0f);
        EXPECT_FLOAT_EQ (large[i].y / 729.0f, design[i].y / 510.0f);
        EXPECT_FLOAT_EQ (large[i].radius, design[i].radius * s);
        EXPECT_EQ (large[i].alpha, design[i].alpha);

        EXPECT_GE (design[i].radius, 1.0f);
        EXPECT_LE (design[i].radius, 2.6f);
        EXPECT_GE (design[i].alpha, 0.05f);
        EXPECT_LE (design[i].alpha, 0.12f);
    }

    // Two windows painted one after the other show the same dots, whatever
    // else used random numbers in between.
    const auto paint = []
    {
        juce::Image image (juce::Image::ARGB, 1120, 510, true);
        juce::Graphics g (image);
        g.fillAll (VLMPalette::bg);
        paintDust (g, 1120, 510, 1.0f);
        return image;
    };
    const auto first = paint();
    juce::Random::getSystemRandom().nextInt();
    const auto second = paint();
    EXPECT_TRUE (changedPixels (first, second).empty());
    EXPECT_GT (changedPixels (first, juce::Image (juce::Image::ARGB, 1120, 510, true)).size(), 90u);
}

TEST (CentreDisplay, KeptPictureShowsWhatADrawingAfreshShows)
{
    // The kept picture moves its trace along by whole columns and draws only
    // the newest ones. Whatever steps the history takes, in both views and at
    // the design and the largest scale, it must show what a picture drawn
    // afresh and a drawing of the whole area over the same still pixels show,
    // but for the last bit of rounding (points that sit at other x when drawn,
    // layers laid one over the other): a column drawn one pixel off, or left
    // stale, differs by far more.
    const auto worst = [] (const juce::Image& a, const juce::Image& b)
    {
        int most = 0;
        for (const auto& c : changedPixels (a, b))
            most = std::max (most, c.amount);
        return most;
    };
    for (const float s : { 1.0f, 1600.0f / 1120.0f })
    {
        const int w = s > 1.0f ? 475 : 332, h = s > 1.0f ? 424 : 296;
        juce::Image under (juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g (under);
            g.fillAll (VLMPalette::surface);
            paintDisplayPanel (g, { -20, -20, w + 40, h + 60 }, s);
        }
        const auto drawn = [&] (const PeakHistorySnapshot& history, int mode, juce::Colour colour)
        {
            auto image = under.createCopy();
            juce::Graphics g (image);
            paintWaveformArea (g, { 0, 0, w, h }, history, mode, colour, s);
            return image;
        };

        juce::Random random (7);
        PeakHistorySnapshot history;
        const auto add = [&] (int n)
        {
            for (int i = 0; i < n; ++i)
            {
                // A loud programme: over full scale at times, now and then not a number.
                const float v = random.nextInt (40) == 0 ? std::nanf ("")
                                                         : 1.2f * random.nextFloat() * random.nextFloat();
                history.entries[(size_t) history.writeIndex] = v;
                history.writeIndex = (history.writeIndex + 1) % PeakHistorySnapshot::kSize;
            }
        };
        add (PeakHistorySnapshot::kSize);

        WaveformPicture kept;
        int mode = waveView;
        auto colour = juce::Colour (0xffd9a35cu);
        // Ticks' worth of entries, none, more than the area holds, a whole turn of the ring.
        const int steps[] { 3, 4, 3, 1, 0, 7, 3, 3, 2, 40, 3, 3, w + 5, 3, 3, PeakHistorySnapshot::kSize, 3, 4 };
        for (size_t step = 0; step < std::size (steps); ++step)
        {
            SCOPED_TRACE (juce::String (s) + " step " + juce::String ((int) step));
            if (step == 8 || step == 14)
                mode = 1 - mode;
            if (step == 12)
                colour = juce::Colour (0xff7fb8ffu);
            add (steps[step]);
            const auto picture = kept.update (under, history, mode, colour, s);
            EXPECT_LE (worst (picture, WaveformPicture().update (under, history, mode, colour, s)), 6);
            EXPECT_LE (worst (picture, drawn (history, mode, colour)), 6);
        }
    }
}
