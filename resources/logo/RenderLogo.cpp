// Renders the logo's SVG source into the RGBA PNG the plug-in embeds, with the
// framework's own SVG parser and renderer. Run by hand through
// resources/logo/render-logo.sh whenever the SVG changes; with --check (a
// ctest) it only verifies that the committed PNG still matches the SVG.
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
juce::Image render (const juce::File& svgFile, int width, int height)
{
    auto svg = juce::parseXML (svgFile);
    auto drawable = svg != nullptr ? juce::Drawable::createFromSVG (*svg) : nullptr;
    if (drawable == nullptr)
        return {};

    // The SVG's view box is the whole image; the background stays transparent.
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    drawable->drawWithin (g, { 0.0f, 0.0f, (float) width, (float) height },
                          juce::RectanglePlacement::stretchToFit, 1.0f);
    return image;
}

/** Largest difference of any premultiplied channel of any pixel; -1 when the sizes differ. */
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return -1;

    int largest = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            // Premultiplied, as drawn: faint edge pixels carry little colour.
            const auto p = a.getPixelAt (x, y).getPixelARGB(), q = b.getPixelAt (x, y).getPixelARGB();
            largest = std::max ({ largest, std::abs (p.getAlpha() - q.getAlpha()), std::abs (p.getRed() - q.getRed()),
                                  std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue()) });
        }
    return largest;
}
} // namespace

int main (int argc, char** argv)
{
    const bool check = argc == 6 && juce::String (argv[1]) == "--check";
    if (argc != 5 && ! check)
    {
        std::cerr << "usage: " << argv[0] << " [--check] <input.svg> <output.png> <width> <height>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    auto** args = argv + (check ? 2 : 1);
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto input = cwd.getChildFile (args[0]);
    const auto output = cwd.getChildFile (args[1]);
    const int width = juce::String (args[2]).getIntValue();
    const int height = juce::String (args[3]).getIntValue();

    const auto image = width > 0 && height > 0 ? render (input, width, height) : juce::Image();
    if (! image.isValid())
    {
        std::cerr << "cannot read " << input.getFullPathName() << " as SVG\n";
        return 1;
    }

    if (check)
    {
        const auto committed = juce::ImageFileFormat::loadFrom (output);
        const auto difference = largestDifference (image, committed);
        if (difference < 0 || difference > 2)
        {
            std::cerr << output.getFullPathName() << " does not match " << input.getFullPathName()
                      << " (largest difference " << difference << "): run resources/logo/render-logo.sh\n";
            return 1;
        }
        return 0;
    }

    output.deleteFile();
    juce::FileOutputStream stream (output);
    if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
    {
        std::cerr << "cannot write " << output.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
