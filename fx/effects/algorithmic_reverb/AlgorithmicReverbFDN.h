#pragma once

#include "common/LinearRamp.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbConfig.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbDelayModulator.h"
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbVintageRackStage.h"
#include "fx/effects/shared/ModulatedDelayLine.h"

#include <emmintrin.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace marlume::fx
{
/**
    The tail of the algorithmic reverb: eight modulated delay lines closed by
    an orthogonal 8 × 8 matrix (one per mode), so the matrix itself neither
    adds nor removes energy and the decay is set by the per-line gains alone.

    Lines. The eight share one length and one write position. prepare
    allocates them for the longest mode; at reset they take the length the
    mode in force needs (its longest delay at its largest size), so a
    shorter mode's rings wrap close behind their reads.

    Decay. Each line's gain per pass makes its loop fall by 60 dB in the
    decay time (g = 10^(−3 × delay / decay)). Two shelves per line (220 Hz
    and 2,600 Hz) stretch the low band's decay by the mode's low ratio and
    shorten the highs by a ratio that damping moves from the undamped to the
    damped value. These per-line values are recomputed every 32 frames from
    the control ramps (size 80 ms, decay 180 ms, damping 80 ms), so a host
    automating them costs nothing per sample.

    Size. A size change glides the size scale and, for 80 ms, crossfades
    between reads at the old and the new delay times, so the lines never
    sweep audibly; a request during that fade waits for it to end.

    Infinite. The mode feeds back its DC-blocked, undamped reads. With a
    decay of 29.5 s or more (`freeze`) the decay gains are ignored and an
    energy manager trims the loop gain between 0.9 and 1.02 to hold the tank
    at the level it had when the tail first rose (at most an RMS of 0.18).
    In every Infinite setting the input is ducked towards 1.5 % as the tank
    fills, so playing into a frozen tail cannot pile up.

    Faults. An input above 4 or not finite, a read above 7.5 or not finite
    and a mean square above 4 are faults: the filter states are cleared and
    the lines are fed silence for 0.75 s, so a blown-up tank empties itself
    and the reverb recovers on its own.

    Threads: prepare on the message thread; everything else on the audio
    thread, allocation- and lock-free.
*/
class AlgorithmicReverbFDN
{
public:
    static constexpr int numLines = 8;
    static constexpr std::array<float, numLines> modulationRatesHz{0.41f, 0.53f, 0.67f, 0.83f, 1.01f, 1.23f, 1.49f, 1.79f};
    static constexpr std::array<float, numLines> modulationPhases{0.13f, 0.91f, 1.79f, 2.57f, 3.43f, 4.19f, 5.03f, 5.81f};
    static constexpr std::array<float, numLines> lineModulationDepth{0.73f, 0.81f, 0.88f, 0.94f, 1.0f, 0.91f, 0.84f, 0.77f};
    static constexpr double maximumLineSeconds = 0.2922;

    /** Message thread; allocates the lines. */
    void prepare (double sampleRate, AlgorithmicReverbMode mode, float size, float decaySeconds, float damping, float modulation, std::uint64_t seed, AlgorithmicReverbCharacter character);

    void reset() noexcept;
    void setParameters (float size, float decaySeconds, float damping, float modulation) noexcept;
    void requestSizeScale (float scale) noexcept;
    void setMode (AlgorithmicReverbMode mode) noexcept;
    void updateControlValues (float sizeScale, float decaySeconds, float damping) noexcept;

    /** One frame: the diffuser's eight values in, the stereo tail out (0 when unprepared). */
    void processSampleVector (const std::array<float, numLines>& input, float& outLeft, float& outRight) noexcept;

    /** numFrames frames: frame i's eight values at input[8 i …], its tail at
        outLeft[i], outRight[i]; the samples of numFrames processSampleVector
        calls. While the controls rest, or only the decay, damping and
        modulation ramps move, stretches of four frames whose reads all reach
        back before the stretch run as a group (processGroup). */
    void processBlock (const float* input, float* outLeft, float* outRight, int numFrames) noexcept;

    void updateEnergyManagement() noexcept;

    /** y = M x in place with the mode's matrix (a mode of 5 or more takes Hall's). */
    static void applyFeedbackMatrix (AlgorithmicReverbMode mode, std::array<float, numLines>& vector) noexcept;

    /** The tank's own vintage stage, for the owner's character steps. */
    AlgorithmicReverbVintageRackStage& getTankStage() noexcept { return tankStage; }

    float getOutputEnergy() const noexcept { return outputEnergy; }
    float getRms() const noexcept { return std::sqrt (energy); }
    float getInputGain() const noexcept { return inputGain; }
    float getInfiniteGain() const noexcept { return infiniteGain; }
    bool isFrozen() const noexcept { return freeze; }
    int getFaultHold() const noexcept { return faultHold; }
    float getFeedbackGain (int line) const noexcept { return feedbackGain[(std::size_t)line]; }
    float getDelaySamples (int line) const noexcept { return delaySamples[(std::size_t)line]; }
    float getCurrentDelaySamples (int line) const noexcept { return currentDelaySamples[(std::size_t)line]; }
    float getSizeScale() const noexcept { return sizeScale.getCurrentValue(); }
    bool isSizeFading() const noexcept { return sizeFading; }
    float getSize() const noexcept { return size; }
    float getDecaySeconds() const noexcept { return decaySeconds; }
    float getDamping() const noexcept { return dampingAmount; }
    float getModulation() const noexcept { return modulationAmount; }
    AlgorithmicReverbMode getMode() const noexcept { return mode; }
    bool isPrepared() const noexcept { return prepared; }

    /** Groups run eight lines per AVX vector where the processor has AVX
        (chosen at prepare); off, four per SSE vector. The samples are the
        same either way (the tests compare the two). */
    void setEightLanes (bool enabled) noexcept;
    bool usesEightLanes() const noexcept { return useEightLanes; }

    /** Tests: false keeps the lines at the length prepare allocates (the
        longest mode's), which gives the same samples; from the next reset. */
    void setLinesAtModeLength (bool enabled) noexcept { linesAtModeLength = enabled; }
    int getLineLength() const noexcept { return lines[0].getSize(); }

private:
    /** The lines' length for a mode, in seconds: its longest delay at its
        largest size, modulated, with room for the reads (at most
        maximumLineSeconds, the length prepare allocates). */
    static double lineSecondsFor (AlgorithmicReverbMode mode) noexcept;
    /** The eight lines at the mode's length, cleared. */
    void layOutLines() noexcept;
    double laidOutSeconds = maximumLineSeconds;
    bool linesAtModeLength = true;

    void fault() noexcept;
    void startSizeFade (float from, float to) noexcept;
    float readLine (int line, float delay) const noexcept;

    /** The eight settled reads of a frame, four lines at a time: the
        interpolating read of ModulatedDelayLine for delays already held to
        [2, N − 6], operation for operation, as if the lines' write position
        were writePosition (their own, or one of a group's later frames; a
        group guarantees the reads the interior path takes). */
    void readLines (const float* delays, float* out, int writePosition) const noexcept;

    /** The part of a frame both paths share, after the input check and the
        control steps: modulators, reads as if at writePosition, filters,
        the energy manager (deferEnergy: only its fault test, the follower
        left to the group), feedback matrix, tank colour and the line
        inputs, which come back in two vectors (0 while a fault holds).
        The stereo output is the caller's, from lineOutput / dcOutput.
        Returns true when the energy's fault test fired (deferEnergy only). */
    template <bool deferEnergy>
    bool runFrame (__m128 in0, __m128 in1, float f, float m, int writePosition, __m128& written0, __m128& written1) noexcept;

    /** What the frames of one AVX group share, taken once for the group:
        nothing a frame does (a fault included) changes it. */
    struct EightLaneGroup;

    /** runFrame in a group, the eight lines in the eight lanes of one AVX
        vector (where the processor has AVX): the same operations lane for
        lane; the line inputs go to written[0 … 7]. */
    __attribute__ ((target ("avx"))) bool runFrameEight (__m128 in0, __m128 in1, const EightLaneGroup& group, int writePosition, float* written) noexcept;

    /** What a group's four frames leave for its end: per frame the lines'
        outputs for the stereo sum (dcOutput in Infinite), the DC outputs for
        the energy, the line inputs, and whether a fault (one of the energy's
        own) fired in it. */
    struct GroupFrames
    {
        alignas (16) float outputs[4][8];
        alignas (16) float dcOutputs[4][8];
        alignas (16) float written[4][8];
        bool faulted[4];
        bool energyFaulted[4];
    };

    /** A group frame's start: no fault raised yet, and the control steps at
        rest, where only the counter moves (the input check beside them
        touches neither). */
    void startGroupFrame() noexcept;

    /** A group frame's start while ramps move (rampsMoveAlone): no fault
        raised yet, and processSampleVector's control steps (the ramps'
        steps and, every 32 frames, updateControlValues). Returns the
        frame's modulation amount. */
    float stepGroupFrame() noexcept;

    /** A frame's steps of the size, decay, damping and modulation ramps and,
        every 32 frames, updateControlValues; returns the modulation amount. */
    float stepControls() noexcept;

    /** A group's four frames up to their line inputs: the input check, the
        control steps (stepGroupFrame when ramping, else startGroupFrame) and
        runFrame (runFrameEight) at the group's write positions. */
    void runGroupFrames (const float* input, GroupFrames& frames, bool ramping) noexcept;
    __attribute__ ((target ("avx"))) void runGroupFramesEight (const float* input, GroupFrames& frames, bool ramping) noexcept;

    /** processGroup for up to `groups` groups in a run (groupsThatFit's),
        as long as each is quiet (outside Infinite, no tank colour, nothing
        near a fault): what each frame hands the next kept in registers
        across the groups, each group's lines written before the next reads.
        Returns how many groups it ran; the first group that is not quiet is
        left untouched but for its output samples (which the path that takes
        it writes again), with everything before it as processGroup leaves
        it. A draw of the modulators' targets due at a group's start is
        taken there (drawModulatorTargets), as processBlock takes it before
        a group, and stays taken when the group turns out not quiet.
        `ramping` (rampsMoveAlone): each frame takes its control steps
        first, as processGroup's ramping frames do, and its modulation
        depth, line gains and shelf amounts from them; a group found not
        quiet has them undone. `wrappedReads` (a run of one group, lines
        written all the way round): some read's taps may straddle the
        ring's start, so each frame takes its taps one by one round the
        ring. `filling`: the lines are not yet written all the way round
        (isWrittenAround false), so a read may reach taps not yet written;
        none is once they are, and the reads leave that test out (a run
        whose lines do not match runs no group). */
    template <bool ramping, bool wrappedReads, bool filling>
    __attribute__ ((target ("avx"))) int runQuietGroupsEight (const float* input, float* outLeft, float* outRight, int groups) noexcept;

    /** What a frame's control steps (stepControls) may change while only
        the decay, damping and modulation ramps move. */
    struct ControlSteps
    {
        dsp::LinearRamp sizeScale, decay, damping, modulation;
        std::array<float, numLines> feedbackGain, lowShelfAmount, highShelfAmount;
        float lastDecay, lastDamping;
        std::int32_t controlCounter;
        bool freeze;
    };
    ControlSteps saveControlSteps() const noexcept;
    void restoreControlSteps (const ControlSteps& saved) noexcept;

    /** updateEnergyManagement's fault test alone: a fault when the DC
        outputs' mean square (their sum in line order) is above 4 or not
        finite; true when it fired. */
    bool faultOnLoudMeanSquare() noexcept;

    /** The frame's stereo output from lineOutput (dcOutput in Infinite). */
    void stereoOutput (float& outLeft, float& outRight) const noexcept;

    /** outputEnergy's step for one frame's output. */
    void followOutputEnergy (float outLeft, float outRight) noexcept;

    /** The controls rest (no ramp moving, no size fade) and their per-line
        values are up to date, so a frame's control steps change nothing but
        the counter. */
    bool controlsAtRest() const noexcept;

    /** Only the decay, damping and modulation ramps move: no size fade and
        the size's per-line values up to date, so the lines' delays stay as
        they are while a frame's control steps run. */
    bool rampsMoveAlone() const noexcept;

    /** The given number of groups of four frames can run one after the
        other from the lines' write position w (the delays' per-line values
        resting, the caller's part; the modulation amount between its value
        now and its target; the modulators' draws, if the run reaches one,
        between its groups): their writes end before the ring does, and every tap a
        frame reads lies before the frame's group, side by side inside its
        line (and written since the line was cleared). With sideBySide
        false only the taps' lying before the group is asked, not where they
        lie in the ring. */
    bool groupsFit (int w, int groups, bool sideBySide) const noexcept;
    /** How many groups of four, from write position w on and at most
        wanted, fit as a run (every group of it as groupsFit says for one):
        all of them, one or none. Where none does only because a read's
        taps straddle the ring's start, one group whose taps are read round
        the ring (wrappedReads set: eight lanes on lines written all the way
        round, for runQuietGroupsEight alone). */
    int groupsThatFit (int w, int wanted, bool& wrappedReads) const noexcept;
    static constexpr int maximumGroupRun = 128;

    /** Four frames of processSampleVector with the line writes of the four
        made together afterwards (one store per line) and, outside Infinite,
        the energy follower and the stereo output four frames per vector in
        the scalar order of their sums. */
    void processGroup (const float* input, float* outLeft, float* outRight, bool ramping) noexcept;

    /** DC blockers and shelves of the eight lines after fault-free reads. */
    void filterLines() noexcept;

    /** The same, line by line, for frames with a faulty read: a fault clears
        the states of every line part-way through the frame. */
    void filterLinesWithFaults (const float* reads) noexcept;

    std::array<ModulatedDelayLine, numLines> lines;
    float lowShelfCoefficient = 0.0f;
    float highShelfCoefficient = 0.0f;
    // The per-line values are kept line by line in plain arrays (not per
    // line records), so a frame works on four lines at once.
    alignas (16) std::array<float, numLines> lowShelfAmount{}, highShelfAmount{};
    alignas (16) std::array<float, numLines> lowShelfState{}, highShelfState{};
    std::array<AlgorithmicReverbDelayModulator, numLines> modulators{};
    /** The eight modulators step together (each draws on its 64th call, all
        on the same frame): between draws their values and slopes live here,
        stepped four lines at a time; the records take them back to draw. */
    alignas (16) std::array<float, numLines> modulatorValue{}, modulatorIncrement{};
    std::int32_t modulatorCountdown = 0;
    void rewindModulators() noexcept;
    /** The draw of every modulator's next call ahead of its step (drawTarget):
        the frame then steps as between draws. */
    void drawModulatorTargets() noexcept;
    alignas (16) std::array<float, numLines> lineOutput{}, dcOutput{}, dampedOutput{};
    alignas (16) std::array<float, numLines> delaySamples{}, fadeFromDelaySamples{}, fadeToDelaySamples{}, currentDelaySamples{}, modulationValue{};
    alignas (16) std::array<float, numLines> feedbackGain{};
    alignas (16) std::array<float, numLines> dcPreviousInput{}, dcPreviousOutput{};

    dsp::LinearRamp sizeScale, sizeFade;
    bool sizeFading = false, sizePending = false;
    float fadeFromScale = 1.0f, fadeToScale = 1.0f, pendingScale = 1.0f;
    dsp::LinearRamp decay, damping, modulation;

    double sampleRate = 48000.0;
    float size = 0.7f, decaySeconds = 5.5f, dampingAmount = 0.5f, modulationAmount = 0.0f;
    float outputEnergy = 0.0f;

    float energy = 0.0f, rms = 0.0f, targetLevel = 0.0f, infiniteGain = 1.0f, inputGain = 1.0f;
    bool freeze = false;
    std::int32_t holdCounter = 0, holdLength = 1;

    float dcPole = 0.0f, energyAttack = 1.0f, energyRelease = 1.0f, inputGainFall = 1.0f, inputGainRise = 1.0f, infiniteGainFall = 1.0f, infiniteGainRise = 1.0f;

    std::int32_t faultHold = 0, faultHoldLength = 1;
    bool faultRaised = false; ///< set by fault(); a group clears it per frame
    bool useEightLanes = false; ///< groups in AVX (chosen at prepare)
    std::int32_t controlCounter = 0;
    bool controlsReady = false;
    float lastSizeScale = 0.0f, lastDecay = 0.0f, lastDamping = 0.0f, lastFadeFromScale = 0.0f, lastFadeToScale = 0.0f;

    std::uint64_t seed = 0;
    AlgorithmicReverbMode mode = AlgorithmicReverbMode::Hall;
    AlgorithmicReverbVintageRackStage tankStage;
    bool prepared = false;
};
} // namespace marlume::fx
