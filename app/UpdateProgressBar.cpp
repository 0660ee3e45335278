/*
 * Gives accessibility clients a read-only view of the number the progress bar draws. The bar's
 * handler owns a ShownFraction that refers to the same double as the bar, so a query for the value
 * reads it as it is at that moment. Both the number and the text pass through writtenFraction,
 * which decides whether there is a percentage to tell.
 */
#include "UpdateProgressBar.h"

#include "Texts.h"

#include <optional>

namespace
{
    /** The fraction behind the percentage the bar writes; the bar writes none outside 0 to 1
        (or for a value that is not a number). */
    std::optional<double> writtenFraction (double progress)
    {
        // A NaN fails both comparisons, so it too counts as no percentage.
        if (progress >= 0.0 && progress <= 1.0)
            return progress;

        return std::nullopt;
    }

    class ShownFraction final : public juce::AccessibilityValueInterface
    {
    public:
        explicit ShownFraction (const double& progressToRead) : progress (progressToRead) {}

        bool isReadOnly() const override   { return true; }

        double getCurrentValue() const override
        {
            return writtenFraction (progress).value_or (0.0);
        }

        // In the bar's own words: a whole percentage.
        juce::String getCurrentValueAsString() const override
        {
            // A progress of 0.456 becomes 45.6 and is rounded to 46.
            if (const auto fraction = writtenFraction (progress))
                return Texts::get (TextId::progressPercent, { { "percent", juce::String (juce::roundToInt (*fraction * 100.0)) } });

            return {};
        }

        void setValue (double) override                       {}
        void setValueAsString (const juce::String&) override  {}

        AccessibleValueRange getRange() const override   { return { { 0.0, 1.0 }, 0.01 }; }

    private:
        // A reference, not a copy: the double must outlive this object.
        const double& progress;
    };
}

UpdateProgressBar::UpdateProgressBar (double& progressToShow)
    : juce::ProgressBar (progressToShow),
      watchedProgress (progressToShow)
{
}

std::unique_ptr<juce::AccessibilityHandler> UpdateProgressBar::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::progressBar,
                                                         juce::AccessibilityActions {},
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<ShownFraction> (watchedProgress) });
}
