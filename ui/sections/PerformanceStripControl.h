#pragma once

#include "ui/controls/ControlHost.h"
#include "ui/controls/ParameterSlider.h"
#include "ui/controls/UiFrameClient.h"
#include "ui/sections/PitchRangeLookAndFeel.h"

class MARLUMEAudioProcessor;

namespace marlume::ui
{
/**
    The performance strip: an on-screen pitch-bend wheel and mod wheel that
    play the processor's editor wheel values, the two pitch-bend range dials
    ("+" for "pitch_bend_range", "-" for "pitch_bend_down_range") and the
    "MW" handle that drags modulation source 18. The pitch wheel springs back
    to 8192 on release, and also when it is destroyed in the middle of a
    drag; the mod wheel keeps its value. While not dragged the wheels follow
    the values the processor displays, so MIDI wheel input moves them. The
    compact look (the synth page's) hides the wheels and keeps the dials and
    the handle under "P.BEND" and "WHEEL". Message thread; the processor
    clamps the values and hands them to the audio thread.
*/
class PerformanceStripControl final : public juce::Component
{
public:
    /** A wheel: press and drag set the value from the height (top is the
        maximum). */
    class PerformanceWheel final : public juce::Component,
                                   public UiFrameClient
    {
    public:
        PerformanceWheel (MARLUMEAudioProcessor& processor, bool isPitch);
        ~PerformanceWheel() override;

        int getShownValue() const noexcept { return shownValue; }
        bool isDragging() const noexcept { return dragging; }
        bool isPitchWheel() const noexcept { return pitch; }

        /** The value a mouse height gives: round (t * maximum), ties to even,
            with t = 1 - y / height clamped to 0..1. */
        int valueAt (float y) const noexcept;

        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& event) override;
        void mouseDrag (const juce::MouseEvent& event) override;
        void mouseUp (const juce::MouseEvent& event) override;
        void refreshUiFrame (double dt) override;

    private:
        MARLUMEAudioProcessor& processor;
        const bool pitch;
        bool dragging = false;
        int shownValue = 0;

        void send (int value);
    };

    /** The "MW" handle: drags source 18 past 4 px, right-click opens its menu. */
    class ModSourceHandle final : public juce::Component
    {
    public:
        explicit ModSourceHandle (PerformanceStripControl& strip);

        static constexpr int source = 18;
        static constexpr int dragThreshold = 4;
        bool hasStartedDrag() const noexcept { return dragStarted; }

        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& event) override;
        void mouseDrag (const juce::MouseEvent& event) override;
        void mouseUp (const juce::MouseEvent& event) override;

    private:
        PerformanceStripControl& strip;
        bool dragStarted = false;
    };

    struct Layout
    {
        juce::Rectangle<int> upDial, downDial, pitchWheel, modWheel, modHandle;
    };
    static Layout layoutFor (int width, int height, bool compact);

    PerformanceStripControl (MARLUMEAudioProcessor& processor, ControlHost& host);
    ~PerformanceStripControl() override;

    void setCompact (bool compact);
    bool isCompact() const noexcept { return compact; }

    juce::Slider& getUpRangeDial() noexcept { return upDial; }
    juce::Slider& getDownRangeDial() noexcept { return downDial; }
    PerformanceWheel& getPitchWheel() noexcept { return pitchWheel; }
    PerformanceWheel& getModWheel() noexcept { return modWheel; }
    ModSourceHandle& getModHandle() noexcept { return modHandle; }

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    ControlHost& host;
    PitchRangeLookAndFeel rangeLook;
    ParameterSlider upDial, downDial;
    PerformanceWheel pitchWheel, modWheel;
    ModSourceHandle modHandle;
    bool compact = false;

    void configureRangeSlider (juce::Slider& slider, const juce::String& prefix);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PerformanceStripControl)
};
} // namespace marlume::ui
