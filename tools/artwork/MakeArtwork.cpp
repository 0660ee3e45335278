// Draws the program's artwork into the resources folder: the background picture, the logo
// path data, the icon (.ico for Windows, PNGs for the window and the Linux icon theme).
// Run by hand after changing a drawing; the output is committed.
// Usage: corvella_make_artwork <resources folder> [<folder for a logo preview>]
#include "BackgroundArtwork.h"
#include "IcoWriter.h"
#include "IconArtwork.h"
#include "LogoArtwork.h"
#include "PathStreamWriter.h"

#include <juce_graphics/juce_graphics.h>

#include <iostream>

namespace
{

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

bool writeBytes (const juce::MemoryBlock& bytes, const juce::File& file)
{
    return bytes.getSize() > 0 && file.replaceWithData (bytes.getData(), bytes.getSize());
}

juce::Image logoPreview (const juce::Path& logo)
{
    juce::Image preview (juce::Image::ARGB, 600, 200, true);
    juce::Graphics g (preview);
    g.fillAll (juce::Colour (0xff202020));
    g.setColour (juce::Colours::white);
    g.fillPath (logo, logo.getTransformToScaleToFit (preview.getBounds().reduced (40).toFloat(), true));
    return preview;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::cerr << "usage: " << argv[0] << " <resources folder> [<folder for a logo preview>]\n";
        return 2;
    }

    const juce::File resources (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    juce::MemoryBlock fontData;

    if (! resources.getChildFile ("LatoRegular.ttf").loadFileAsData (fontData))
    {
        std::cerr << "cannot read LatoRegular.ttf in " << resources.getFullPathName() << "\n";
        return 1;
    }

    const auto lato = juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize());
    const auto logo = makeLogo (*lato);

    if (logo.isEmpty())
    {
        std::cerr << "the typeface has no outlines for the logo's letters\n";
        return 1;
    }

    auto ok = writePng (drawBackground (lato), resources.getChildFile ("background.png"))
           && writeBytes (writePathStream (logo), resources.getChildFile ("logoPathData"));

    juce::Array<juce::Image> icoImages;
    for (auto size : { 16, 32, 48, 256 })
        icoImages.add (drawIcon (size));

    ok = ok && writeBytes (writeIco (icoImages), resources.getChildFile ("icon.ico"))
            && writePng (icoImages.getLast(), resources.getChildFile ("icon-256.png"));

    // The Linux icon theme's sizes, named as the desktop entry's Icon= expects them.
    const auto themeIcons = resources.getChildFile ("icons");
    ok = ok && themeIcons.createDirectory();

    for (auto size : { 16, 32, 48, 64, 128, 256 })
        ok = ok && writePng (drawIcon (size),
                             themeIcons.getChildFile ("cv-fu-tcompressor-" + juce::String (size) + ".png"));

    if (argc == 3)
        ok = ok && writePng (logoPreview (logo), juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).getChildFile ("logo-preview.png"));

    if (! ok)
    {
        std::cerr << "could not write the artwork into " << resources.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
