#pragma once

#include "ui/wavetable/WaveDisplaySource.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <memory>

namespace juce
{
class Slider;
}

namespace marlume::wavetable
{
class UserWavetable;
}

namespace marlume::ui
{
/**
    The picture of oscillator 1's wave knob while oscillator 2 modulates its
    phase: one cycle of the carrier read at a phase pushed by the modulator,
    x -> carrier (x + 0.5 amount * modulator (ratio x + phaseOffset)), as 512
    points. The knob shows it in place of its own cycle while the preview is
    active.

    update() compares its inputs with the last sampling and samples only
    when they changed; it switches the preview off for an amount of 0, a
    ratio that is not a positive number, a phase offset that is not finite or
    when asked to (a sample playing on either oscillator).

    Held by the slider of oscillator 1's wave knob as a property
    (propertyId), reference counted. Message thread only.
*/
class PhaseModulationWaveDisplayFrame final : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<PhaseModulationWaveDisplayFrame>;

    static constexpr int numPoints = 512;
    static inline const juce::Identifier propertyId { "phaseModulationWaveDisplayFrame" };

    /** One oscillator's source as the display reads it. Copies share the table. */
    struct Source
    {
        int table = 0;    // built-in table, the knob's "wavetableIndex"
        int discrete = 0; // 0 none, n: discrete bank n - 1
        float position = 0.0f;
        std::shared_ptr<const wavetable::UserWavetable> userTable;

        /** The source at a phase in cycles (wrapped to 0..1): the user table
            when there is one, else the built-in table or the discrete bank's
            selected waveform. */
        float sample (double phase) const;
        float sample (double phase, const WaveDisplaySource& reader) const;

        bool operator== (const Source& other) const noexcept;
    };

    explicit PhaseModulationWaveDisplayFrame (const WaveDisplaySource& source = WaveDisplaySource::shared());
    ~PhaseModulationWaveDisplayFrame() override;

    /** The frame a slider holds in its propertyId property, or null; it never
        builds one (only oscillator 1's knob has one). */
    static PhaseModulationWaveDisplayFrame* get (juce::Slider& slider);
    static PhaseModulationWaveDisplayFrame* findIn (const juce::NamedValueSet& properties);

    /** True when the picture changed or the preview was switched off. */
    bool update (const Source& carrier, const Source& modulator, float amount, double ratio, double phaseOffset, bool enabled);

    /** Brings the curve up to date for a display area. */
    void preparePaths (juce::Rectangle<float> area);

    bool isActive() const noexcept { return active; }
    const std::array<float, numPoints>& getPoints() const noexcept { return points; }
    const juce::Path& getWavePath() const noexcept { return wavePath; }
    juce::Rectangle<float> getPathBounds() const noexcept { return pathBounds; }
    bool arePathsValid() const noexcept { return pathsValid; }

private:
    const WaveDisplaySource& reader;

    Source carrier, modulator;
    float amount = 0.0f;
    double ratio = 1.0, phaseOffset = 0.0;
    bool active = false;
    bool pathsValid = false;
    std::array<float, numPoints> points {};
    juce::Rectangle<float> pathBounds;
    juce::Path wavePath;
};
} // namespace marlume::ui
