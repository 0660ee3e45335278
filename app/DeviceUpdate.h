#pragma once

#include "BootLoader.h"
#include "UpdateOutcome.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

/** One device's update without a window: a BootLoader and the owner it reports to, which
    hands what happens on to a listener and keeps how it ended. The command line runs one of
    these per device. Message thread only.
*/
class DeviceUpdate final : public BootLoaderOwner
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void deviceStatusChanged (DeviceUpdate& update, TextId text) = 0;
        virtual void deviceProgressChanged (DeviceUpdate& update, double fraction) = 0;

        /** getStage() has moved on: the device opened, or it was told to erase. */
        virtual void deviceStageChanged (DeviceUpdate& update) = 0;

        /** The update has ended; its outcome, message and figures are set. Nothing more comes. */
        virtual void deviceUpdateEnded (DeviceUpdate& update) = 0;
    };

    /** Where an update has come to, for the hold on sleep and the history's start record. */
    enum class Stage
    {
        looking,     ///< no device open yet
        opened,      ///< the device is open; the first command goes out now
        changing     ///< the device has been told to erase: from here it needs the whole image
    };

    /** devicePath: the device to update, or empty for the first one found; serialNumber as
        the HID layer listed it, for the lines before the device is open. */
    DeviceUpdate (Listener& listenerToTell, std::string devicePath, std::string serialNumber);
    ~DeviceUpdate() override;

    /** Starts the BootLoader. */
    void start();

    /** Stops the update in order, for a signal or a closed console: the BootLoader goes, and
        its thread finishes the command in hand and closes the device. Nothing more is told
        until endInterrupted(). why names the request (StopSignals::lastRequest). */
    void interrupt (TextId why);

    /** Ends an interrupted update (once its device is closed): outcome interrupted, with what
        the device last did. */
    void endInterrupted();

    [[nodiscard]] bool hasEnded() const noexcept               { return ended; }
    [[nodiscard]] Stage getStage() const noexcept              { return stage; }
    [[nodiscard]] UpdateOutcome getOutcome() const noexcept    { return outcome; }

    /** What the user is told of the outcome, in the chosen language: the wizard's words where
        it has them. */
    [[nodiscard]] const juce::String& getMessage() const noexcept   { return message; }

    /** The same message in English whatever the language: for the JSON lines, which scripts
        read. */
    [[nodiscard]] const juce::String& getEnglishMessage() const noexcept   { return englishMessage; }

    /** The figures at the end (while it runs, those of its start). */
    [[nodiscard]] const BootLoader::Figures& getFigures() const noexcept   { return figures; }

    /** What the user is told when no bootloader is there: how to put the Compressor into
        update mode, in one line. */
    [[nodiscard]] static juce::String noBootloaderText();

    /** The device's path: the one asked for, or the one opened; empty while unknown. */
    [[nodiscard]] std::string getPath() const;
    [[nodiscard]] std::string getSerialNumber() const;

    void bootloaderStatusChanged (TextId text) override;
    void bootloaderProgressChanged (double fraction) override;
    void bootloaderFailed() override;
    void bootloaderNotOpened (const DeviceOpenFailure& failure) override;
    void bootloaderStopped (UpdateSnapshot::StopCause cause) override;
    void bootloaderResumed() override;
    void bootloaderFinished() override;

private:
    /** Ends the update; textIn makes its message in English or in the chosen language. */
    void end (UpdateOutcome how, const std::function<juce::String (bool inEnglish)>& textIn);
    [[nodiscard]] bool isDone() const noexcept;
    void takeFigures();

    Listener& listener;
    const std::string requestedPath, listedSerialNumber;
    std::unique_ptr<BootLoader> bootLoader;
    BootLoader::Figures figures;
    UpdateOutcome outcome = UpdateOutcome::stopped;
    juce::String message, englishMessage;
    std::optional<TextId> interruptedBy;
    Stage stage = Stage::looking;
    bool ended = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceUpdate)
};
