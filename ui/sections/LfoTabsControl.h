#pragma once

#include "modulation/CustomLfoShape.h"
#include "ui/controls/ControlHost.h"
#include "ui/sections/LatePages.h"
#include "ui/sections/LfoPage.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace marlume::ui
{
/**
    The LFO panel of the synthesiser page: four tabs "LFO 1" to "LFO 4" over
    four pages, one per LFO, and beside them the custom-shape controls of the
    selected LFO: the "Custom" switch, the pencil and a preview of the drawn
    shape (the last two open the custom LFO editor). The tabs are also the
    modulation sources 4 to 7: a drag of 5 pixels or more carries the LFO to
    a knob, a right-click lists its routes.

    The custom controls follow the processor's stored shape every frame
    (`refreshCustomMode`), so the editor's edits and undo show within one
    frame; a click on "Custom" inverts the shape's enabled flag as one undo
    step "Toggle custom LFO", tried again next frame while the host holds
    the state. The preview draws every second sample of the shape's own
    rendering, so it shows exactly what the LFO plays.

    A page is built when its tab is first selected (or when a caller asks
    for it): it reads its parameters then and follows them afterwards, as a
    page built with the panel does. `onPageBuilt` reports each page once, so
    the editor's lists of knobs can take its knobs.

    The shell places the panel, puts the selected LFO's wave knob under the
    preview and relayouts on every tab change (`onTabChanged`). Message
    thread.
*/
class LfoTabsControl final : public juce::Component
{
public:
    using LfoPage = marlume::ui::LfoPage;

    /** A tab: selects its LFO, and is that LFO as a modulation source. */
    class LfoTabButton final : public juce::TextButton
    {
    public:
        LfoTabButton (LfoTabsControl& owner, int tabIndex, int source, const juce::String& text);
        int getSource() const noexcept { return source; }
        bool hasStartedDrag() const noexcept { return dragStarted; }

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

    protected:
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    private:
        LfoTabsControl& owner;
        const int tabIndex, source;
        bool dragStarted = false;
    };

    /** The "Custom" switch; its state only follows the stored shape. */
    class ModeButton final : public juce::Button
    {
    public:
        ModeButton();
        float textInset = 2.0f;

    protected:
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    /** The pencil that opens the custom LFO editor. */
    class EditButton final : public juce::Button
    {
    public:
        EditButton();
        float textInset = 2.0f;

    protected:
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    /** The drawn shape over the wave knob; clicks outside its inscribed
        circle reach the wave knob below. */
    class CustomPreview final : public juce::Button
    {
    public:
        static constexpr int pathPoints = 513;

        CustomPreview();
        /** Rebuilds the path when the shape differs from the one shown. */
        void setShape (const modulation::CustomLfoShape& shape);
        const juce::Path& getPath() const noexcept { return path; }
        int getPathBuilds() const noexcept { return pathBuilds; }
        bool hitTest (int x, int y) override;

    protected:
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    private:
        modulation::CustomLfoShape shape;
        juce::Path path;
        int pathBuilds = 0;
    };

    LfoTabsControl (juce::AudioProcessorValueTreeState& state, ControlHost& host,
                    const LfoPanelGeometry& geometry = LfoPanelGeometry::synthEdition());
    ~LfoTabsControl() override;

    /** Shows LFO n + 1 (n clamped to 0..3) and reports it, also when unchanged. */
    void selectTab (int n);
    int getSelectedTab() const noexcept { return currentTab; }

    /** Mirrors the current LFO's stored custom shape (every frame). */
    void refreshCustomMode();

    /** Inverts the current LFO's custom flag as one undo step. */
    void toggleCustomMode();

    /** Text colour of the "Custom" switch. */
    static juce::Colour customControlColour (const juce::Button& button, bool highlighted, bool down);

    /** LFO page `index` (clamped), built now when it was not yet. */
    LfoPage& getPage (int index) { return pages.get (index); }
    /** LFO page `index` when it has been built, else null. */
    LfoPage* findBuiltPage (int index) const noexcept { return pages.findBuilt (index); }
    int getPageCount() const noexcept { return pages.size(); }
    LfoTabButton& getTab (int index) const { return *tabs[(size_t) juce::jlimit (0, (int) tabs.size() - 1, index)]; }
    ModeButton& getModeButton() noexcept { return modeButton; }
    EditButton& getEditButton() noexcept { return editButton; }
    CustomPreview& getPreview() noexcept { return preview; }

    /** The preview's rectangle in the panel, where the shell puts the wave knob. */
    static juce::Rectangle<int> previewBounds() { return LfoPanelGeometry::synthEdition().preview; }
    const LfoPanelGeometry& getGeometry() const noexcept { return geometry; }

    void resized() override;
    void paint (juce::Graphics& g) override;

    std::function<void()> onTabChanged;
    /** Called once for each page, right after it was built. */
    std::function<void (LfoPage&)> onPageBuilt;

private:
    std::unique_ptr<LfoPage> buildPage (int index);
    void openEditor();

    juce::AudioProcessorValueTreeState& state;
    ControlHost& host;
    const LfoPanelGeometry& geometry;
    int currentTab = 0;
    int shownTab = -1; // the tab and flag the tooltips were written for
    bool shownEnabled = false;
    ModeButton modeButton;
    EditButton editButton;
    CustomPreview preview;
    std::vector<std::unique_ptr<LfoTabButton>> tabs;
    LatePages<LfoPage> pages { 4, [this] (int index) { return buildPage (index); } };
};
} // namespace marlume::ui
