#pragma once

#include "modulation/EnvelopeLoopSettings.h"
#include "modulation/EnvelopeParameters.h"

namespace marlume::modulation
{

/** One envelope generator: attack, hold, decay, sustain and release with
    shaped curves, a velocity amount, a depth, an optional loop over the
    attack, hold and decay stages and a short linear fade for stolen voices.

    The stage machine works in whole samples. Each stage lasts
    max (1, ceil (seconds x sampleRate)) samples; the level of a sample is
    computed from the progress p = position / (stageLength - 1), so the first
    sample of a stage sees p = 0 and the last p = 1, and only then does the
    position advance. A loop walks the attack, hold and decay stages through
    getNextLoopValue (forward or back and forth, endless or counted); every
    other step takes the normal path in getNextRawValue.

    Skipping (advanceWithoutOutput) moves the position of the attack and
    decay without computing their level; synchroniseCurrentLevel recomputes
    it when a release must start from it. A skipped stretch and the same
    number of per-sample steps leave the envelope in the same stage and
    position, so the next output is the same either way.

    getNextRawValues computes the samples of a stage that do not end it (or
    any number of sustain samples) in one stretch, from the same progress
    and curve arithmetic, four samples at a time where the curve has no
    power; the samples that change the stage, and the whole release and
    steal fade, take the per-sample step.

    Threads: audio thread only (or a private instance on the message thread
    for previews). Plain data, no allocation, no locks, never throws.
*/
class ModulationEnvelope
{
public:
    ModulationEnvelope() noexcept = default;

    /** Samples per second. Written by the owner when it prepares; a stage
        already running keeps its length. A non-finite or non-positive rate
        is stored as 44,100. Audio thread (or while the audio is stopped).
    */
    void setSampleRate (double newSampleRate) noexcept;
    double getSampleRate() const noexcept { return sampleRate; }

    /** Returns to Idle: level 0, stage length 1, gate and loop flags
        cleared. Parameters and loop settings are kept. Audio thread.
    */
    void resetToIdle() noexcept;

    /** Clamps and stores the parameters, derives the curve shapes and the
        velocity gain and re-times the running stage in proportion.
        Non-finite values keep the previous value. Audio thread.
    */
    void setParameters (const EnvelopeParameters& newParameters) noexcept;

    /** Sanitises and applies loop settings, engaging or leaving the loop
        path during a held note. Audio thread.
    */
    void setLoopSettings (const EnvelopeLoopSettings& newSettings) noexcept;

    /** Starts the envelope from level 0 (level 1 when the attack is skipped).
        The velocity is clamped to 0..1 (non-finite counts as 0). Audio thread.
    */
    void noteOn (float velocity) noexcept;

    /** Moves into the release from the current level, or to Idle when the
        level is already silent. Audio thread.
    */
    void noteOff() noexcept;

    /** Moves into the 3 ms linear steal fade from the current level, or to
        Idle when the level is already silent. Audio thread.
    */
    void beginStealFade() noexcept;

    /** Recomputes the level from the stage and position (the attack and
        decay levels are not computed while skipping). Audio thread.
    */
    void synchroniseCurrentLevel() noexcept;

    /** Advances one sample and returns the level 0..1. Audio thread. */
    float getNextRawValue() noexcept;

    /** Advances up to n samples (none for n <= 0) and writes each sample's
        level to levels, as that many getNextRawValue calls would; with
        stopWhenIdle it stops after the first sample that leaves the envelope
        Idle. Returns the samples advanced. Stretches inside one stage are
        computed together (see the class comment). Audio thread.
    */
    int getNextRawValues (float* levels, int n, bool stopWhenIdle) noexcept;

    /** The loop-path step (attack, hold and decay only). getNextRawValue
        uses it while the loop path is active. Audio thread.
    */
    float getNextLoopValue() noexcept;

    /** Advances one sample, computing the level only where a later step
        needs it. Audio thread.
    */
    void advanceWithoutOutput() noexcept;

    /** Advances count samples (nothing for count <= 0), a whole stage at a
        time where possible. Audio thread.
    */
    void advanceWithoutOutput (int count) noexcept;

    /** In Sustain, sets the level to the sustain parameter (the value the
        next step would produce); otherwise does nothing. Audio thread.
    */
    void refreshSustainLevel() noexcept
    {
        if (stage == EnvelopeStage::Sustain)
            level = parameters.sustain;
    }

    // Read-only state, any caller on the owning thread.
    EnvelopeStage getStage() const noexcept { return stage; }
    int getPosition() const noexcept { return position; }
    int getStageLength() const noexcept { return stageLength; }
    float getLevel() const noexcept { return level; }
    float getVelocityGain() const noexcept { return velocityGain; }
    float getDepth() const noexcept { return parameters.depth; }
    float getSustain() const noexcept { return parameters.sustain; }
    float getReleaseStartLevel() const noexcept { return releaseStartLevel; }
    const EnvelopeParameters& getParameters() const noexcept { return parameters; }
    const EnvelopeLoopSettings& getLoopSettings() const noexcept { return loop; }
    bool isGateOn() const noexcept { return gate; }
    bool isLoopActive() const noexcept { return loopActive; }
    bool isLoopReversing() const noexcept { return loopReversing; }
    int getLoopPassCount() const noexcept { return loopPassCount; }

    /** Stage number and progress within the stage, for the editor display. */
    EnvelopePlaybackSnapshot getPlaybackSnapshot() const noexcept;

    /** Length in samples of a stage of the given time at the current rate:
        max (1, ceil (seconds x sampleRate)).
    */
    int getStageLengthForTime (float seconds) const noexcept;

    /** Length in samples of the steal fade at the current rate. */
    int getStealFadeLength() const noexcept;

    /** Below this level a release or steal fade counts as finished. */
    static constexpr float silenceThreshold = 0.000001f;

private:
    float getProgress (int atPosition) const noexcept;
    int samplesLeftInStretch() const noexcept;
    void fillStretch (float* levels, int n) noexcept;
    float attackLevelAt (float p) const noexcept;
    float decayLevelAt (float p) const noexcept;
    float releaseShapeAt (float p) const noexcept;
    int getLengthForStage (EnvelopeStage s) const noexcept;
    void enterStage (EnvelopeStage s) noexcept;
    void enterStageAfterAttack() noexcept;
    void finish() noexcept;
    void beginFadeOut (EnvelopeStage fadeStage) noexcept;
    float stepFadeOut (float p) noexcept;
    void updateVelocityGain() noexcept;

    double sampleRate = 44100.0;
    EnvelopeParameters parameters;
    EnvelopeLoopSettings loop;
    bool gate = false;
    bool loopActive = false;
    bool loopReversing = false;
    bool loopEngaged = false;
    int loopPassCount = 0;
    EnvelopeStage stage = EnvelopeStage::Idle;
    int position = 0;
    int stageLength = 1;
    float noteVelocity = 1.0f;
    float velocityGain = 1.0f;
    float attackExponent = 1.0f;
    float decayExponent = 2.0f;
    float releaseExponent = 2.0f;
    float level = 0.0f;
    float releaseStartLevel = 0.0f;
    bool attackIsLinear = true;
    bool decayCurveIsDefault = true;
    bool releaseCurveIsDefault = true;
};

} // namespace marlume::modulation
