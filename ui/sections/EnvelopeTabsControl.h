#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/KnobControl.h"
#include "ui/sections/EnvelopeAnalyzerControl.h"
#include "ui/sections/EnvelopePage.h"
#include "ui/sections/LatePages.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace marlume::ui
{
/**
    The envelope panel of the synthesiser page: four tabs "ENV 1" to "ENV 4"
    over four envelope pages, of which only the selected one shows. The tabs
    are also modulation sources 0 to 3: dragging a tab past 5 px drags its
    envelope onto a knob, and a right-click lists the envelope's routes
    without switching the tab. A page is built when its tab is first
    selected (or when a caller asks for it) and reads its parameters then;
    built pages' knobs go on following their parameters while hidden, and
    only the shown page's graph is refreshed per frame. `onPageBuilt`
    reports each page once. Message thread only.
*/
class EnvelopeTabsControl final : public juce::Component
{
public:
    /** The modulation targets of one envelope page's knobs. */
    using EnvelopeTargetSet = ui::EnvelopeTargetSet;

    /** One tab, which is also the handle of modulation source `index`. */
    class EnvTabButton final : public juce::TextButton
    {
    public:
        EnvTabButton (EnvelopeTabsControl& owner, int index, const juce::String& text);

        const int index;
        bool hasStartedDrag() const noexcept { return dragStarted; }

        void mouseDown (const juce::MouseEvent& event) override;
        void mouseDrag (const juce::MouseEvent& event) override;
        void mouseUp (const juce::MouseEvent& event) override;

    protected:
        void paintButton (juce::Graphics& g, bool over, bool down) override;

    private:
        EnvelopeTabsControl& owner;
        bool dragStarted = false;
        bool popupPress = false; // a right-button press: the button never acts on it
    };

    static constexpr int tabCount = 4;
    static constexpr int dragThreshold = 5;

    EnvelopeTabsControl (juce::AudioProcessorValueTreeState& state, ControlHost& host, EnvelopeFeed feed = {});
    ~EnvelopeTabsControl() override;

    /** Shows envelope n (clamped to 0..3), then reports through onTabChanged,
        also when the tab did not change. */
    void selectTab (int n);
    int getSelectedTab() const noexcept { return currentTab; }

    /** The per-frame step of the shown page's graph; whether it repainted. */
    bool refreshShownGraph();

    EnvTabButton& getTab (int index) { return *tabs[(size_t) juce::jlimit (0, tabCount - 1, index)]; }
    /** Envelope page `index` (clamped), built now when it was not yet. */
    EnvelopePage& getPage (int index) { return pages.get (index); }
    /** Envelope page `index` when it has been built, else null. */
    EnvelopePage* findBuiltPage (int index) const noexcept { return pages.findBuilt (index); }

    /** The 28 knobs of the four pages (building those not built yet). */
    std::vector<KnobControl*> getKnobs();

    /** Tab i's bounds: x = 11 + floor (407 i / 4), y 31, height 23. */
    static juce::Rectangle<int> tabBounds (int index) noexcept;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Called at the end of every selectTab. */
    std::function<void()> onTabChanged;
    /** Called once for each page, right after it was built. */
    std::function<void (EnvelopePage&)> onPageBuilt;

private:
    friend class EnvTabButton;

    std::unique_ptr<EnvelopePage> buildPage (int index);

    juce::AudioProcessorValueTreeState& state;
    ControlHost& host;
    const EnvelopeFeed feed;
    int currentTab = 0;
    std::vector<std::unique_ptr<EnvTabButton>> tabs;
    LatePages<EnvelopePage> pages { tabCount, [this] (int index) { return buildPage (index); } };
};
} // namespace marlume::ui
