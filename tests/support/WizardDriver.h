#pragma once

// Drives the real wizard screen the way a user does, for tests that run it against the
// virtual bootloader: waits with caps, the message loop, the screen's one button, and the
// flash content the embedded image describes.

#include "MainContentComponent.h"

#include "BinaryData.h"
#include "FlashImage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace WizardDriver
{
    /** For JUCEApplicationBase::createInstance: a test binary is not an application, and the
        framework must not try to make one. */
    inline juce::JUCEApplicationBase* noApplication()    { return nullptr; }

    /** Waits on this thread, without running the message loop, until done() holds or the
        time is up. Returns whether it holds. */
    inline bool waitFor (const std::function<bool()>& done, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (! done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    /** Runs the message loop until done() holds or the time is up. Returns whether it holds. */
    inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    inline juce::TextButton& button (MainContentComponent& screen)
    {
        for (auto* child : screen.getChildren())
            if (auto* found = dynamic_cast<juce::TextButton*> (child))
                return *found;

        throw std::logic_error ("the screen has no button");
    }

    /** Clicks the screen's button as the user does and runs the loop until the state changes
        (at most timeoutMs). Returns whether it changed. */
    inline bool click (MainContentComponent& screen, int timeoutMs = 2000)
    {
        const auto before = screen.getState();
        button (screen).triggerClick();
        return pumpUntil ([&] { return screen.getState() != before; }, timeoutMs);
    }

    /** The flash content the embedded image describes: what a device must hold afterwards. */
    inline const FlashMap& imageFlash()
    {
        static const FlashMap flash = []
        {
            FlashMap result;
            std::string error;
            const auto parsed = flashFromIntelHex (BinaryData::firmware_hex, (std::size_t) BinaryData::firmware_hexSize,
                                                   result, error);
            EXPECT_TRUE (parsed) << error;
            return result;
        }();

        return flash;
    }
}
