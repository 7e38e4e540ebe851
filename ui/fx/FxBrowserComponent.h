#pragma once

#include "fx/registry/FxRegistry.h"
#include "ui/fx/FxScrollBarLookAndFeel.h"
#include "ui/fx/TrackingViewport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace marlume::ui
{
/**
    The effect list at the left of the FX page: one logo row per offered
    effect of the registry, in registry order, in one or two columns. A
    click appends the effect (onEffectChosen); a left-button drag of 6 px or
    more carries the browser drag text to the rack instead. It scrolls
    vertically with the wheel (over any row) and its own thin scroll bar.
    Message thread.
*/
class FxBrowserComponent final : public juce::Component, public juce::ScrollBar::Listener
{
public:
    static constexpr int rowPitch = 64;

    explicit FxBrowserComponent (const fx::FxRegistry&, int columns = 1);
    ~FxBrowserComponent() override;

    std::function<void (const juce::String&)> onEffectChosen;

    /** One row: a logo tile (324 x 124 artwork, drawn at half size), or the
        name, description and a plus sign for a type without artwork. */
    class EffectRowButton final : public juce::Button
    {
    public:
        explicit EffectRowButton (const fx::FxDescriptor&);

        const fx::FxDescriptor& descriptor;
        bool dragStarted = false;

        /** The row's tile, decoded when first asked for (the page holding
            the rows may never be shown). */
        const juce::Image& getArtwork();

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        juce::Image artwork;
        bool artworkDecoded = false;
    };

    /** The embedded tile of an effect type; invalid for a type without one. */
    static juce::Image artworkFor (const juce::String& effectType);

    int getRowCount() const noexcept { return (int) entries.size(); }
    EffectRowButton& getRow (int index) noexcept { return *entries[(size_t) index]; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    juce::Component& getContent() noexcept { return content; }
    juce::ScrollBar& getScrollBar() noexcept { return scrollBar; }
    const juce::Label& getEmptyLabel() const noexcept { return emptyLabel; }

    void layoutRows();
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void resized() override;
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;

private:
    void syncScrollBar();

    const fx::FxRegistry& registry;
    const int columns;
    juce::Component content;
    TrackingViewport viewport;
    FxScrollBarLookAndFeel scrollBarLookAndFeel;
    juce::ScrollBar scrollBar { true };
    std::vector<std::unique_ptr<EffectRowButton>> entries;
    juce::Label emptyLabel;
};
} // namespace marlume::ui
