#pragma once

#include "wavetable/WavetableBank.h"
#include "wavetable/WavetableMetadata.h"
#include "wavetable/WavetableReadViews.h"

#include <cstdint>

namespace marlume::wavetable
{
/**
    Plays one of the built-in discrete waveform banks: separate single-cycle
    waveforms (selections) that are stepped through, never morphed.

    The wave position picks a selection with hysteresis: the request moves
    only once the position is 0.08 of a step past the midpoint between two
    selections, so a position resting on a boundary does not flutter. A
    change of selection or bank fades the new waveform in over 12 ms with a
    smoothstep weight. A request made during a fade waits for it to end and
    then starts from the waveform the fade reached; only the last waiting
    request survives. Both views follow the frequency, so a glide during a
    fade stays band-limited.

    Like the wavetable oscillator it keeps no phase: the VCO reads the views
    at its lanes' phases through readPreparedLanesHermite (one settled lane
    over a run through renderPreparedPhaseRunHermite) and calls
    advanceTransition after every sample.

    Threads: the VCO's instance lives on the audio thread, the editor's on the
    message thread; the bank is read-only. Nothing here allocates, locks or
    throws.
*/
class DiscreteWaveformOscillator
{
public:
    /** The views to read for one sample: previous is empty (gain 1) unless a
        fade runs with a valid previous view. */
    struct PreparedRead
    {
        DiscreteWaveformMipReadView current;
        DiscreteWaveformMipReadView previous;
        float currentWeight = 1.0f;
    };

    DiscreteWaveformOscillator() noexcept = default;

    /** Attaches the shared bank (null detaches it and empties both views). */
    void setBank (const WavetableBank* newBank) noexcept;

    /** Rate not finite and positive: 44100. Fade length max (1, round (0.012 rate)). */
    void prepare (double newSampleRate) noexcept;

    /** Wave position 0 .. 1 (not finite: 0); may request another selection. */
    void setPosition (float newPosition) noexcept;

    /** Requests a bank (limited to 0 .. 4) at the selection of the position. */
    void selectBank (discreteAsset::BankID id) noexcept;

    /** Not finite or not above 0: 0 Hz. Refreshes the views when it changed. */
    void setFrequency (double hz) noexcept;

    /** Starts the fade to the requested waveform unless it plays or a fade runs. */
    void startRequestedTransitionIfIdle() noexcept;

    /** Once per output sample; a waiting request starts when the fade ends. */
    void advanceTransition() noexcept;

    /** Ends any fade and plays the requested waveform at once. */
    void snapToRequested() noexcept;

    PreparedRead prepareRead() const noexcept;

    /** Six-point reads of N = 8, 4 or 2 lanes, previous + (current - previous)
        x weight while a fade runs. */
    template <int N>
    static void readPreparedLanesHermite (const PreparedRead& read, const double* phases, float* out, bool phasesAreUnit,
                                          WavetableLaneBackend backend) noexcept;

    /** One lane over a run of samples: sample k is the read of both views
        (blended as while a fade runs, by the read's weight) at the phase
        plus phaseOffset, each view as WavetableBank::getDiscreteSample reads
        it, into out[k]; then the phase steps on by increment (less one from
        1 on). */
    static void renderPreparedPhaseRunHermite (const PreparedRead& read, double& phase, double increment, double phaseOffset,
                                               float* out, int samples) noexcept;

    discreteAsset::BankID getBankId() const noexcept { return bankId; }
    discreteAsset::BankID getPreviousBankId() const noexcept { return previousBankId; }
    discreteAsset::BankID getRequestedBankId() const noexcept { return requestedBankId; }
    int getSelection() const noexcept { return selection; }
    int getPreviousSelection() const noexcept { return previousSelection; }
    int getRequestedSelection() const noexcept { return requestedSelection; }
    float getPosition() const noexcept { return position; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getFrequency() const noexcept { return frequency; }
    const DiscreteWaveformMipReadView& getCurrentView() const noexcept { return currentView; }
    const DiscreteWaveformMipReadView& getPreviousView() const noexcept { return previousView; }
    std::int32_t getTransitionRemaining() const noexcept { return transitionRemaining; }
    std::int32_t getTransitionLength() const noexcept { return transitionLength; }
    bool isTransitionRunning() const noexcept { return transitionRemaining > 0; }

    static bool viewIsValid (const DiscreteWaveformMipReadView& view) noexcept;

private:
    int selectionCount (discreteAsset::BankID id) const noexcept;
    DiscreteWaveformMipReadView viewOf (discreteAsset::BankID id, int selectionIndex) const noexcept;
    void refreshViews() noexcept;

    const WavetableBank* bank = nullptr;
    discreteAsset::BankID bankId = 0;
    discreteAsset::BankID previousBankId = 0;
    discreteAsset::BankID requestedBankId = 0;
    int selection = 0;
    int previousSelection = 0;
    std::int32_t requestedSelection = 0;
    float position = 0.0f;
    double sampleRate = 44100.0;
    double frequency = 0.0;
    DiscreteWaveformMipReadView currentView;
    DiscreteWaveformMipReadView previousView;
    std::int32_t transitionRemaining = 0;
    std::int32_t transitionLength = 1;
};
} // namespace marlume::wavetable
