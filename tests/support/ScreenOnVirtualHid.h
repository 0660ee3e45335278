#pragma once

// The fixture of the tests that run the wizard screen against the virtual bootloader.

#include "BootLoader.h"
#include "MainContentComponent.h"

#include "VirtualHid.h"
#include "WizardDriver.h"

#include <gtest/gtest.h>

#include <memory>

/** A wizard screen with the framework running and the virtual bootloader behind the virtual
    hidapi library. Every test must leave behind what a user's session does: every update's
    thread ended, every device closed and every enumeration freed. */
class ScreenOnVirtualHid : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        juce::JUCEApplicationBase::createInstance = &WizardDriver::noApplication;
    }

    /** A new screen, with the virtual bootloader as faults make it, there or not. */
    void start (const VirtualBootloaderFaults& faults = {}, bool devicePresent = true)
    {
        VirtualHid::reset (faults, devicePresent);
        screen = std::make_unique<MainContentComponent>();
    }

    void TearDown() override
    {
        screen.reset();

        // A BootLoader lets go of a thread that is slow to end; the thread then closes the
        // device on its own.
        EXPECT_TRUE (BootLoader::waitForDevicesClosed (30000)) << "an update's thread never ended";
        EXPECT_EQ (VirtualHid::openHandles(), 0) << "a device was left open";
        EXPECT_EQ (VirtualHid::totalCloses(), VirtualHid::totalOpens());
        EXPECT_EQ (VirtualHid::liveEnumerations(), 0) << "an enumeration was not freed";
    }

    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<MainContentComponent> screen;
};
