// The framework's X11 functions.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "DisplayProbe.h"

namespace
{
    ::Window nativeWindowOf (juce::ComponentPeer& peer)
    {
        // The handle arrives as a pointer while an X window is an integer, hence the step through
        // an integer of pointer size.
        return (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    }
}

std::optional<juce::uint32> displayPixel (juce::Component& window, int x, int y)
{
    auto* peer = window.getPeer();
    auto* x11 = juce::X11Symbols::getInstance();
    auto* display = peer != nullptr ? x11->xOpenDisplay (nullptr) : nullptr;

    if (display == nullptr)
        return std::nullopt;

    std::optional<juce::uint32> pixel;

    // The peer can be dereferenced here: a null one leaves the display null, which has already
    // returned.
    if (auto* image = x11->xGetImage (display, nativeWindowOf (*peer), x, y, 1, 1, AllPlanes, ZPixmap))
    {
        pixel = (juce::uint32) XGetPixel (image, 0, 0) & 0xffffffu;
        // The pixel is copied out before its image is freed.
        x11->xDestroyImage (image);
    }

    x11->xCloseDisplay (display);
    return pixel;
}
