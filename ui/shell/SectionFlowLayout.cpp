/*
 * Lays out sections top to bottom with one running `y`, and their controls left to right in equal
 * columns. The column count and width are worked out once from the available width and shared by
 * the visible sections. Each control's type decides its height and whether it leaves the columns
 * for a full-width row.
 */
#include "ui/shell/SectionFlowLayout.h"

#include "ui/controls/ChoiceControl.h"
#include "ui/controls/FilterAnalyzerControl.h"
#include "ui/controls/ToggleControl.h"
#include "ui/controls/WaveAnalyzerControl.h"
#include "ui/sections/EnvelopeTabsControl.h"
#include "ui/sections/LfoTabsControl.h"
#include "ui/sections/ModMatrixControl.h"

namespace marlume::ui::SectionFlowLayout
{
int getControlHeight (const juce::Component* component)
{
    if (dynamic_cast<const ChoiceControl*> (component) != nullptr)
        return 70;
    if (dynamic_cast<const ToggleControl*> (component) != nullptr)
        return 58;
    if (dynamic_cast<const WaveAnalyzerControl*> (component) != nullptr
        || dynamic_cast<const FilterAnalyzerControl*> (component) != nullptr)
        return 122;
    if (dynamic_cast<const EnvelopeTabsControl*> (component) != nullptr)
        return 292;
    if (dynamic_cast<const LfoTabsControl*> (component) != nullptr)
        return 442;
    if (dynamic_cast<const ModMatrixControl*> (component) != nullptr)
        return 626;
    return 116;
}

bool shouldSpanSectionWidth (const juce::Component* component)
{
    return dynamic_cast<const WaveAnalyzerControl*> (component) != nullptr
        || dynamic_cast<const FilterAnalyzerControl*> (component) != nullptr
        || dynamic_cast<const EnvelopeTabsControl*> (component) != nullptr
        || dynamic_cast<const LfoTabsControl*> (component) != nullptr
        || dynamic_cast<const ModMatrixControl*> (component) != nullptr;
}

int layoutContent (const std::vector<Section>& sections, int currentPage, int width)
{
    // Width 1160 gives c = 1124, d = 8 (9 limited to 8), f = 1054 / 8 = 131, s = 141 and left = 3
    // + 18 = 21, so the last column ends at 1139. The minimum of 37 keeps c at 1 or more.
    const auto b = juce::jmax (width, 37);
    const auto c = b - 36;
    const auto d = juce::jlimit (1, 8, c / 122);
    const auto f = juce::jmin ((b - 10 * d - 26) / d, 136);
    const auto s = f + 10;
    const auto left = juce::jmax ((b - d * s - 26) / 2, 0) + 18;

    auto y = 18;
    for (const auto& section : sections)
    {
        if (section.page != MainPage::shared && section.page != currentPage)
            continue;

        if (section.title != nullptr)
            section.title->setBounds (18, y, c, 28);
        y += 34;

        int k = 0, r = 0;
        for (auto* control : section.controls)
        {
            const auto h = getControlHeight (control);
            if (shouldSpanSectionWidth (control))
            {
                // A full-width control first closes the row in progress, or it would cover it.
                if (k >= 1)
                {
                    y += r + 10;
                    r = 0;
                    k = 0;
                }
                if (control != nullptr)
                    control->setBounds (18, y, c, h);
                y += h + 10;
                continue;
            }

            // A full row is closed only when another control follows, so the section's end still
            // sees it as open and adds its height once.
            if (k == d)
            {
                y += r + 10;
                k = 0;
                r = h;
            }
            else
            {
                r = juce::jmax (r, h);
            }
            // A null entry draws nothing but still takes a cell 116 high.
            if (control != nullptr)
                control->setBounds (left + k * s, y, f, h);
            ++k;
        }

        // Closes the open row by its tallest control. After a full-width control k is 0 and y has
        // already moved on.
        y += (k >= 1 ? r + 10 : 0) + (section.controls.empty() ? 10 : 0) + 8;
    }
    return y + 18;
}
} // namespace marlume::ui::SectionFlowLayout
