#pragma once

#include "ui/controls/KnobWaveDisplay.h"
#include "ui/controls/PendingUpdateFlag.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace marlume::ui
{
/**
    The oscillator side of the "osc1_wave_position" / "osc2_wave_position"
    knobs. It follows the oscillator's source parameters ("…_wavetable",
    "…_discrete_source", "…_sample_source") through three atomics that the
    parameter listener writes from any thread, then updates the knob on the
    message thread (at the editor's next frame for a change from another
    thread, without posting a message from the host's thread): the name button's text, the knob's steps (a discrete bank
    snaps to its waveforms), and the inputs of the picture the rotary look
    draws (OscillatorWavePicture, with its display caches, all kept in the
    knob's slider properties; only oscillator 1 carries the phase-modulated
    picture). The name button opens the wavetable browser through the
    knob's ControlHost.

    Built for one knob, which owns it (KnobControl::setWaveDisplay); the
    constructor fills the slider's properties and starts listening.
    Message thread, except parameterChanged (any thread).
*/
class OscillatorWaveKnobDisplay final : public KnobWaveDisplay, public juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit OscillatorWaveKnobDisplay (KnobControl& knob);
    ~OscillatorWaveKnobDisplay() override;

    void update() override;
    bool refreshPosition (float snapshotPosition, bool snapshotLive, bool previewEnabled) override;
    bool refreshPhaseModulation (KnobControl& vco1, KnobControl& vco2) override;
    void showBrowser (bool showUserTab) override;
    /** Clears the oscillator's user table, then writes the source
        parameters the entry names, each as one host gesture; when the user
        table cannot be cleared nothing is written and a notice says why. */
    void selectCatalogEntry (int entry) override;

    int getWavetableIndex() const noexcept override { return wavetableIndex.load (std::memory_order_relaxed); }
    int getDiscreteSourceIndex() const noexcept override { return discreteSourceIndex.load (std::memory_order_relaxed); }
    int getSampleSourceIndex() const noexcept override { return sampleSourceIndex.load (std::memory_order_relaxed); }

    /** Wave-source listener: any thread; a relaxed store and a flag. */
    void parameterChanged (const juce::String& parameterId, float newValue) override;

private:
    /** Keeps a source's clamped index; false for another parameter. */
    bool storeSource (const juce::String& parameterId, float value) noexcept;
    void askToRemoveUserTable (const juce::String& id, const juce::String& name);
    bool isSampleSelected() const noexcept { return getSampleSourceIndex() > 0; }

    KnobControl& knob;
    const int oscillator;
    juce::String wavetableParameterId, discreteSourceParameterId, sampleSourceParameterId;
    std::atomic<int> wavetableIndex { 0 }, discreteSourceIndex { 0 }, sampleSourceIndex { 0 };
    PendingUpdateFlag pendingUpdate;
};
} // namespace marlume::ui
