#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The wizard's progress bar, drawn by the look and feel as any progress bar. Accessibility
    clients get the fraction it shows: the value from 0 to 1 and, as text, the percentage
    the bar writes on itself; while there is no percentage on the bar (nothing known yet,
    the bar shows stripes) the value is 0 and the text empty.
*/
class UpdateProgressBar final : public juce::ProgressBar
{
public:
    /** Watches the value, which must outlive the bar, as juce::ProgressBar does. */
    explicit UpdateProgressBar (double& progressToShow);

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    const double& watchedProgress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateProgressBar)
};
