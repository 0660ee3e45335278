#include "SessionEndGuard.h"

#include "Texts.h"

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #ifndef WIN32_LEAN_AND_MEAN
  #define WIN32_LEAN_AND_MEAN
 #endif
 #include <windows.h>

/** The window procedure put in front of the framework's, and what it needs. */
struct SessionEndHook
{
    std::function<void()> sessionEnding;
    HWND window = nullptr;
    WNDPROC previous = nullptr;
    bool held = false;
};

namespace
{
    constexpr auto hookProperty = L"CorvellaSessionEndHook";

    void unhook (SessionEndHook& hook);

    LRESULT CALLBACK hookedWindowProc (HWND h, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* hook = static_cast<SessionEndHook*> (GetPropW (h, hookProperty));

        if (hook == nullptr)
            return DefWindowProcW (h, message, wParam, lParam);

        const auto previous = hook->previous;

        if (message == WM_ENDSESSION && wParam != FALSE && hook->sessionEnding != nullptr)
            hook->sessionEnding();

        // The window goes: the framework's procedure is put back for its last messages.
        if (message == WM_NCDESTROY)
            unhook (*hook);

        return CallWindowProcW (previous, h, message, wParam, lParam);
    }

    void unhook (SessionEndHook& hook)
    {
        if (hook.window == nullptr)
            return;

        if (IsWindow (hook.window))
        {
            if (hook.held)
                ShutdownBlockReasonDestroy (hook.window);

            if (GetWindowLongPtrW (hook.window, GWLP_WNDPROC) == (LONG_PTR) &hookedWindowProc)
                SetWindowLongPtrW (hook.window, GWLP_WNDPROC, (LONG_PTR) hook.previous);

            RemovePropW (hook.window, hookProperty);
        }

        hook.window = nullptr;
        hook.previous = nullptr;
    }

    void hookOnto (SessionEndHook& hook, HWND window)
    {
        if (window == hook.window)
            return;

        unhook (hook);

        if (window == nullptr)
            return;

        SetPropW (window, hookProperty, &hook);
        hook.previous = (WNDPROC) SetWindowLongPtrW (window, GWLP_WNDPROC, (LONG_PTR) &hookedWindowProc);
        hook.window = window;

        if (hook.held)
            ShutdownBlockReasonCreate (window, Texts::get (TextId::sessionEndReason).toWideCharPointer());
    }

    HWND nativeWindowOf (juce::Component& component)
    {
        auto* peer = component.getPeer();
        return peer != nullptr ? static_cast<HWND> (peer->getNativeHandle()) : nullptr;
    }
}

SessionEndGuard::SessionEndGuard (juce::Component& mainWindow, std::function<void()> sessionEnding)
    : juce::ComponentMovementWatcher (&mainWindow),
      window (mainWindow),
      hook (std::make_unique<SessionEndHook>())
{
    hook->sessionEnding = std::move (sessionEnding);
    hookOnto (*hook, nativeWindowOf (window));
}

SessionEndGuard::~SessionEndGuard()
{
    unhook (*hook);
}

void SessionEndGuard::setHeld (bool shouldHold)
{
    if (shouldHold == hook->held)
        return;

    hook->held = shouldHold;

    if (hook->window == nullptr)
        return;

    if (shouldHold)
        ShutdownBlockReasonCreate (hook->window, Texts::get (TextId::sessionEndReason).toWideCharPointer());
    else
        ShutdownBlockReasonDestroy (hook->window);
}

void SessionEndGuard::componentPeerChanged()
{
    hookOnto (*hook, nativeWindowOf (window));
}

#else

// Elsewhere no system asks the program before it ends the session.
struct SessionEndHook
{
};

SessionEndGuard::SessionEndGuard (juce::Component& mainWindow, std::function<void()>)
    : juce::ComponentMovementWatcher (&mainWindow),
      window (mainWindow)
{
}

SessionEndGuard::~SessionEndGuard() = default;

void SessionEndGuard::setHeld (bool)
{
}

void SessionEndGuard::componentPeerChanged()
{
}

#endif
