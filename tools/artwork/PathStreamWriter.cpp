/*
 * Turns a path into a compact stream of marker bytes and floats in one pass over its elements.
 * writePathStream puts the winding marker first, then hands each element's coordinates to
 * writePoints. Along the way it tracks the current point and the start of the open sub-path, which
 * are needed only to rewrite quadratic segments as cubic ones.
 */
#include "PathStreamWriter.h"

namespace
{

void writePoints (juce::MemoryOutputStream& out, char marker, std::initializer_list<float> coordinates)
{
    out.writeByte (marker);

    for (auto c : coordinates)
        out.writeFloat (c);     // little-endian, as the reader expects
}

} // namespace

juce::MemoryBlock writePathStream (const juce::Path& path)
{
    juce::MemoryOutputStream out;
    out.writeByte (path.isUsingNonZeroWinding() ? 'n' : 'z');

    juce::Path::Iterator element (path);
    juce::Point<float> current, subPathStart;

    while (element.next())
    {
        using Element = juce::Path::Iterator::PathElementType;

        switch (element.elementType)
        {
            case Element::startNewSubPath:
                writePoints (out, 'm', { element.x1, element.y1 });
                current = subPathStart = { element.x1, element.y1 };
                break;

            case Element::lineTo:
                writePoints (out, 'l', { element.x1, element.y1 });
                current = { element.x1, element.y1 };
                break;

            case Element::quadraticTo:
            {
                // The cubic through the same ends whose control points lie two thirds of the
                // way from each end towards the quadratic's one control point.
                const juce::Point<float> control { element.x1, element.y1 }, end { element.x2, element.y2 };
                // From (0, 0) to (6, 0) with the control point at (3, 3), this gives (2, 2) and
                // the next line (4, 2). It relies on current being the end of the previous
                // element, so each case has to update it.
                const auto first = current + (control - current) * (2.0f / 3.0f);
                const auto second = end + (control - end) * (2.0f / 3.0f);
                writePoints (out, 'b', { first.x, first.y, second.x, second.y, end.x, end.y });
                current = end;
                break;
            }

            case Element::cubicTo:
                writePoints (out, 'b', { element.x1, element.y1, element.x2, element.y2, element.x3, element.y3 });
                current = { element.x3, element.y3 };
                break;

            case Element::closePath:
                out.writeByte ('c');
                // Closing moves the pen back to where the sub-path began, so a quadratic that
                // follows without a new sub-path starts from there.
                current = subPathStart;
                break;
        }
    }

    out.writeByte ('e');
    out.writeShort (0);
    return out.getMemoryBlock();
}
