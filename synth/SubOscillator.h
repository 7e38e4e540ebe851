#pragma once

#include "common/LinearRamp.h"
#include "synth/SynthControlBlock.h"
#include "synth/WavetableBank.h"

#include <cstdint>

namespace marlume::synth
{
/**
    The voice's sub oscillator: one band-limited oscillator of four shapes
    (sine, triangle, square, saw) read from the engine's additive tables, with
    a level, a phase offset and a 4 ms crossfade when the shape changes. One
    mono float per sample.

    The voice owns it by value and drives it on the audio thread: prepare for
    the rate, setFrequency whenever its pitch changes (the voice turns note,
    octave, offsets and bend into a frequency), setParameters when the sub's
    block changes, startNote per note, one read per sample. The read level is
    chosen only when the frequency, the shape or the bank changes (never per
    sample): the first level whose band limit covers the frequency, faded
    into the next level (half the harmonics) over the top quarter of its band
    so that a glide never steps between levels audibly.

    Two reads skip work for the common case: with the level ramp and the
    crossfade idle, getNextPreparedPhaseOnlySample holds the level at
    preparedLevel; with the phase ramp and the crossfade idle,
    getNextPreparedLevelOnlySample holds the offset at preparedPhaseOffset.
    Both give the samples getNextSample gives in that state.

    Nothing here allocates, locks or throws.
*/
class SubOscillator
{
public:
    SubOscillator() noexcept;

    /** Attaches the engine's tables (null: silent) and chooses the read levels. */
    void setBank (const WavetableBank* newBank) noexcept;

    /** Sets the rate (44,100 when not positive or not finite) and the ramp
        lengths (level 5 ms, phase offset 3 ms, shape crossfade 4 ms), snaps
        level and phase offset to the parameters and ends any crossfade. */
    void prepare (double newSampleRate) noexcept;

    /** Sanitises and stores the block; a new shape starts a crossfade (a second
        change past the middle of a crossfade first promotes the shape fading
        in); once prepared, the level and the phase offset (the short way round)
        ramp to the new values. */
    void setParameters (const SubParameters& newParameters) noexcept;

    /** The oscillator frequency, limited to 0 .. half the rate (non-finite: 0). */
    void setFrequency (double frequencyHz) noexcept;

    /** Phase 0, no crossfade, level and phase offset at their targets at once. */
    void startNote (double frequencyHz) noexcept;

    /** Chooses the table levels of both shapes for the current frequency. */
    void refreshReadViews() noexcept;

    float getNextSample() noexcept;
    float getNextPreparedLevelOnlySample() noexcept;
    float getNextPreparedPhaseOnlySample() noexcept;

    /** True when getNextSample() gives 0 and only moves the phase until a
        setter or a pitch change: level at or below the silence level, no
        level or phase-offset ramp, no shape crossfade. */
    bool isSilentAndSettled() const noexcept;
    /** What `samples` calls of getNextSample() do while isSilentAndSettled() holds. */
    void advanceSilent (int samples) noexcept;

    /** Fixes the value the phase-only read holds (the current level). */
    void holdLevelForPhaseOnlyReads() noexcept { preparedLevel = levelRamp.getCurrentValue(); }
    /** Fixes the value the level-only read holds (the current phase offset). */
    void holdPhaseOffsetForLevelOnlyReads() noexcept { preparedPhaseOffset = phaseOffsetRamp.getCurrentValue(); }

    bool isLevelRamping() const noexcept { return levelRamp.isSmoothing(); }
    bool isPhaseOffsetRamping() const noexcept { return phaseOffsetRamp.isSmoothing(); }
    bool isCrossfading() const noexcept { return crossfading; }
    bool isPrepared() const noexcept { return prepared; }

    const SubParameters& getParameters() const noexcept { return parameters; }
    double getFrequency() const noexcept { return frequencyHz; }
    double getPhase() const noexcept { return phase; }
    float getLevel() const noexcept { return levelRamp.getCurrentValue(); }
    double getPhaseOffset() const noexcept { return phaseOffsetRamp.getCurrentValue(); }
    std::int32_t getPlayedShape() const noexcept { return fromShape; }
    std::int32_t getIncomingShape() const noexcept { return toShape; }
    float getCrossfadePosition() const noexcept { return crossfadePosition; }
    int getCrossfadeLength() const noexcept { return crossfadeLength; }
    const WavetableMipReadView& getPlayedView() const noexcept { return fromView; }
    const WavetableMipReadView& getIncomingView() const noexcept { return toView; }

    /** The table shape a "sub_waveform" choice plays: Sine, Triangle, Square, Saw
        map to sine, triangle, square, saw of the table order. */
    static WavetableShape tableShapeFor (std::int32_t subShape) noexcept;

private:
    WavetableMipReadView viewFor (std::int32_t subShape) const noexcept;
    float advanceCrossfade() noexcept;
    void promoteIncomingShape() noexcept;
    float levelTarget() const noexcept { return parameters.enabled ? parameters.level : 0.0f; }
    float read (const WavetableMipReadView& view, double offset) const noexcept;
    void advancePhase() noexcept;
    static double nextPhase (double current, double increment) noexcept;

    const WavetableBank* bank = nullptr;
    SubParameters parameters;

    std::int32_t fromShape = 0;
    std::int32_t toShape = 0;
    WavetableMipReadView fromView;
    WavetableMipReadView toView;

    bool crossfading = false;
    float crossfadePosition = 1.0f;
    float crossfadeTarget = 1.0f;
    std::int32_t crossfadeRemaining = 0;
    float crossfadeStep = 0.0f;
    std::int32_t crossfadeLength = 0;

    dsp::LinearRamp levelRamp;
    dsp::DoubleLinearRamp phaseOffsetRamp; // cycles

    double sampleRate = 44100.0;
    double maxFrequencyHz = 22050.0;
    double frequencyHz = 0.0;
    double phase = 0.0;
    double phaseIncrement = 0.0;

    double preparedPhaseOffset = 0.0;
    float preparedLevel = 0.0f;
    bool prepared = false;
};
} // namespace marlume::synth
