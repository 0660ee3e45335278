// The framework's X11 functions; apart from the tests, whose framework clashes with X11's
// macros.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "DisplayPixel.h"

std::optional<juce::uint32> displayPixel (juce::Component& window, int x, int y)
{
    auto* peer = window.getPeer();
    auto* x11 = juce::X11Symbols::getInstance();
    // No connection is opened for a window without a peer, so the null check below covers both
    // failures.
    auto* display = peer != nullptr ? x11->xOpenDisplay (nullptr) : nullptr;

    if (display == nullptr)
        return std::nullopt;

    std::optional<juce::uint32> pixel;
    const auto nativeWindow = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();

    if (auto* image = x11->xGetImage (display, nativeWindow, x, y, 1, 1, AllPlanes, ZPixmap))
    {
        // Keeps the low 24 bits, so 0xff333333 would come out as 0x333333.
        pixel = (juce::uint32) XGetPixel (image, 0, 0) & 0xffffffu;
        x11->xDestroyImage (image);
    }

    // Also reached when no image came back; the result is then empty.
    x11->xCloseDisplay (display);
    return pixel;
}
