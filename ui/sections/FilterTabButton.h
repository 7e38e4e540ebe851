#pragma once

#include "ui/controls/PopupMenuClickButton.h"

#include <functional>

namespace marlume::ui
{
/** One of the filter tabs ("F1", "F2"): its click selects its index through
    the editor; the editor sets its toggle state. A right-click selects
    nothing. Message thread. */
class FilterTabButton final : public PopupMenuClickButton<juce::Button>
{
public:
    FilterTabButton (std::function<void (int)> selectTab, int index, const juce::String& text);

    int getIndex() const noexcept { return index; }

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    std::function<void (int)> select;
    const int index;
};
} // namespace marlume::ui
