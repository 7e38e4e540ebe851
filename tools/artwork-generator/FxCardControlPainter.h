#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

namespace marlume::tools
{
/** The image buttons drawn over two effect cards: the chorus card's mode
    buttons I and II (124 x 146, twice their 62 x 73 on the card, off and
    lit) and the micro-grain card's style squares (32 x 32 off, 64 x 64 lit),
    which four buttons A to D share. */
class FxCardControlPainter
{
public:
    struct Item
    {
        const char* name;
        std::function<juce::Image()> draw;
    };

    explicit FxCardControlPainter (juce::Typeface::Ptr semibold);

    juce::Image chorusModeButton (int mode, bool on) const;
    static juce::Image microGrainStyle (bool on);

    /** Every image under the name the editor embeds it by. */
    std::vector<Item> items() const;

private:
    juce::Typeface::Ptr semibold;
};
} // namespace marlume::tools
