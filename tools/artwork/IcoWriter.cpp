/*
 * Packs images into one icon file in memory. Each image is first encoded on its own, as PNG at 256
 * pixels and as a BMP with a mask below that. Then come the header, a directory with the size and
 * position of each entry, and the encoded blocks in the same order.
 */
#include "IcoWriter.h"

namespace
{

constexpr int pngEntrySize = 256;
constexpr int headerBytes = 6;
constexpr int directoryEntryBytes = 16;
constexpr int bitmapInfoHeaderBytes = 40;

juce::MemoryBlock bmpEntry (const juce::Image& image)
{
    const auto size = image.getWidth();
    // Mask rows hold one bit per pixel, padded to a multiple of 4 bytes: 16 pixels take 4 bytes,
    // 48 take 8.
    const auto maskRowBytes = ((size + 31) / 32) * 4;
    juce::MemoryOutputStream out;

    out.writeInt (bitmapInfoHeaderBytes);
    out.writeInt (size);
    out.writeInt (size * 2);            // colour rows and mask rows together
    out.writeShort (1);                 // planes
    out.writeShort (32);                // bits per pixel
    out.writeInt (0);                   // uncompressed
    out.writeInt (size * size * 4 + size * maskRowBytes);
    out.writeInt (0);
    out.writeInt (0);
    out.writeInt (0);
    out.writeInt (0);

    // Rows from the bottom up, as in every BMP.
    for (int y = size; --y >= 0;)
    {
        for (int x = 0; x < size; ++x)
        {
            const auto colour = image.getPixelAt (x, y);
            out.writeByte ((char) colour.getBlue());
            out.writeByte ((char) colour.getGreen());
            out.writeByte ((char) colour.getRed());
            out.writeByte ((char) colour.getAlpha());
        }
    }

    // The mask marks fully transparent pixels, for programs that ignore the alpha bytes.
    for (int y = size; --y >= 0;)
    {
        // Starts zeroed, so padding bits and visible pixels stay 0. The leftmost pixel is the top
        // bit: x = 10 sets 0x20 in byte 1.
        juce::HeapBlock<juce::uint8> row ((size_t) maskRowBytes, true);

        for (int x = 0; x < size; ++x)
            if (image.getPixelAt (x, y).getAlpha() == 0)
                row[x / 8] |= (juce::uint8) (0x80 >> (x % 8));

        out.write (row.getData(), (size_t) maskRowBytes);
    }

    return out.getMemoryBlock();
}

juce::MemoryBlock pngEntry (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

} // namespace

juce::MemoryBlock writeIco (const juce::Array<juce::Image>& images)
{
    if (images.isEmpty())
        return {};

    // Encoded up front because the directory, which precedes the data, needs the length of every
    // entry.
    juce::Array<juce::MemoryBlock> entries;

    for (const auto& image : images)
    {
        const auto size = image.getWidth();

        // One unsuitable image rejects the whole set. After this check the width alone can stand
        // for the size.
        if (size != image.getHeight() || size < 1 || size > pngEntrySize)
            return {};

        entries.add (size == pngEntrySize ? pngEntry (image) : bmpEntry (image));
    }

    juce::MemoryOutputStream out;
    out.writeShort (0);                             // reserved
    out.writeShort (1);                             // an icon, not a cursor
    out.writeShort ((short) images.size());

    // The first entry starts right after the directory: with three images, 6 + 3 * 16 = 54. Each
    // later offset adds the lengths before it.
    auto offset = headerBytes + directoryEntryBytes * images.size();

    for (int i = 0; i < images.size(); ++i)
    {
        const auto size = images.getReference (i).getWidth();
        out.writeByte ((char) (size == pngEntrySize ? 0 : size));   // 0 stands for 256
        out.writeByte ((char) (size == pngEntrySize ? 0 : size));
        out.writeByte (0);                          // no palette
        out.writeByte (0);
        out.writeShort (1);                         // planes
        out.writeShort (32);                        // bits per pixel
        out.writeInt ((int) entries.getReference (i).getSize());
        out.writeInt (offset);
        offset += (int) entries.getReference (i).getSize();
    }

    // Must follow the directory's order, or the offsets would point at the wrong image.
    for (const auto& entry : entries)
        out.write (entry.getData(), entry.getSize());

    return out.getMemoryBlock();
}
