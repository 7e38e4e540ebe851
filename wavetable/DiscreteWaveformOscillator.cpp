/*
 * Steps between discrete waveforms through three bank-and-selection pairs: the requested one, the
 * playing one and the one a fade is leaving. setPosition and selectBank change the request;
 * startRequestedTransitionIfIdle turns it into the playing pair, and advanceTransition calls that
 * again when a fade runs out. The views are cached and looked up again when the bank, rate or
 * frequency changes. prepareRead copies them with the fade weight, and the static readers work
 * from that copy alone.
 */
#include "wavetable/DiscreteWaveformOscillator.h"

#include "common/Numbers.h"

#include <algorithm>
#include <cmath>

namespace marlume::wavetable
{
namespace
{
/** A request moves only this far past the midpoint between two selections. */
constexpr double selectionHysteresis = 0.08;

discreteAsset::BankID clampedBank (discreteAsset::BankID id) noexcept
{
    return std::clamp (id, 0, discreteAsset::numBanks - 1);
}
} // namespace

bool DiscreteWaveformOscillator::viewIsValid (const DiscreteWaveformMipReadView& view) noexcept
{
    return view.samples != nullptr && view.size >= 4 && view.harmonicLimit > 0;
}

// Without a bank the count comes from the static metadata, so positions still map to selections
// before one is attached.
int DiscreteWaveformOscillator::selectionCount (discreteAsset::BankID id) const noexcept
{
    id = clampedBank (id);
    return bank != nullptr ? bank->getDiscreteSelectionCount (id) : discreteAsset::metadata[(std::size_t)id].selectionCount;
}

DiscreteWaveformMipReadView DiscreteWaveformOscillator::viewOf (discreteAsset::BankID id, int selectionIndex) const noexcept
{
    return bank != nullptr ? bank->getDiscreteMipReadView (id, selectionIndex, frequency, sampleRate)
                           : DiscreteWaveformMipReadView{};
}

void DiscreteWaveformOscillator::refreshViews() noexcept
{
    currentView = viewOf (bankId, selection);
    previousView = transitionRemaining > 0 ? viewOf (previousBankId, previousSelection) : DiscreteWaveformMipReadView{};
}

void DiscreteWaveformOscillator::setBank (const WavetableBank* newBank) noexcept
{
    const bool hadBank = bank != nullptr;
    bank = newBank;

    if (!hadBank)
    {
        bankId = requestedBankId;
        selection = requestedSelection;
    }

    // The views must come first: the next call judges currentView and may copy it to previousView,
    // which would otherwise still be the old bank's.
    refreshViews();
    startRequestedTransitionIfIdle();
}

void DiscreteWaveformOscillator::prepare (double newSampleRate) noexcept
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 44100.0;
    // rate * 12 / 1000 is exact for whole-number rates (44.1 kHz: 529.2 -> 529).
    transitionLength = std::max (1, common::roundHalfToEvenToInt (sampleRate * 12.0 / 1000.0));
    refreshViews();
}

void DiscreteWaveformOscillator::setPosition (float newPosition) noexcept
{
    position = std::isfinite (newPosition) ? std::clamp (newPosition, 0.0f, 1.0f) : 0.0f;

    const int count = selectionCount (requestedBankId);
    int target = 0;

    if (count >= 2)
    {
        const int h = count - 1;
        const int held = std::clamp (requestedSelection, 0, h);
        // With 5 selections and 1 held, x runs from 0 to 4: the request moves up from x = 1.58
        // (position about 0.395) and down from x = 0.42 (about 0.105). A large move goes straight
        // to the nearest selection, not one step at a time.
        const double x = h * (double)position;
        target = held;

        if (x >= held + 0.5 + selectionHysteresis || x <= held - 0.5 - selectionHysteresis)
            target = std::clamp (common::roundHalfToEvenToInt (x), 0, h);
    }

    if (target == requestedSelection)
        return;

    requestedSelection = target;
    startRequestedTransitionIfIdle();
}

void DiscreteWaveformOscillator::selectBank (discreteAsset::BankID id) noexcept
{
    id = clampedBank (id);

    if (id == requestedBankId)
        return;

    requestedBankId = id;
    const int count = selectionCount (id);
    // Plain rounding without hysteresis, since the held selection counts within the other bank.
    // Position 0.6 among 5 selections gives 2.4, hence 2.
    requestedSelection = count < 2 ? 0 : std::clamp (common::roundHalfToEvenToInt ((count - 1) * (double)position), 0, count - 1);
    startRequestedTransitionIfIdle();
}

void DiscreteWaveformOscillator::setFrequency (double hz) noexcept
{
    if (!(std::isfinite (hz) && hz > 0.0))
        hz = 0.0;

    if (hz == frequency)
        return;

    frequency = hz;
    refreshViews();
}

void DiscreteWaveformOscillator::startRequestedTransitionIfIdle() noexcept
{
    if ((bankId == requestedBankId && selection == requestedSelection) || transitionRemaining > 0)
        return;

    if (bank == nullptr)
    {
        bankId = requestedBankId;
        selection = requestedSelection;
        currentView = {};
        return;
    }

    // With no readable waveform to fade from, the request takes over at once.
    if (!viewIsValid (currentView))
    {
        bankId = requestedBankId;
        selection = requestedSelection;
        currentView = viewOf (bankId, selection);
        return;
    }

    // The playing pair and its view are saved before the request overwrites them; the fade needs
    // both, as refreshViews looks the old view up again by its pair.
    previousBankId = bankId;
    previousSelection = selection;
    previousView = currentView;
    bankId = requestedBankId;
    selection = requestedSelection;
    currentView = viewOf (bankId, selection);

    if (viewIsValid (currentView) && viewIsValid (previousView))
    {
        transitionRemaining = transitionLength;
    }
    else
    {
        transitionRemaining = 0;
        previousView = {};
    }
}

void DiscreteWaveformOscillator::advanceTransition() noexcept
{
    if (transitionRemaining < 1)
        return;

    if (--transitionRemaining > 0)
        return;

    // Cleared before the restart, which may fill previousView for the next fade. The restart
    // itself works only because the counter has already reached 0.
    previousView = {};
    startRequestedTransitionIfIdle();
}

void DiscreteWaveformOscillator::snapToRequested() noexcept
{
    transitionRemaining = 0;
    previousView = {};
    bankId = requestedBankId;
    selection = requestedSelection;
    currentView = viewOf (bankId, selection);
}

DiscreteWaveformOscillator::PreparedRead DiscreteWaveformOscillator::prepareRead() const noexcept
{
    PreparedRead read;
    read.current = currentView;

    if (transitionRemaining > 0 && viewIsValid (previousView))
    {
        read.previous = previousView;
        // The clamp matters when prepare changes the length during a fade, as the remaining count
        // is kept: 576 left of a new length of 529 would make c negative.
        const float c = std::clamp (1.0f - (float)transitionRemaining / (float)std::max (transitionLength, 1), 0.0f, 1.0f);
        // The first sample of a fade has c = 0 and is wholly the previous waveform; c = 0.25 gives
        // a weight of 0.15625, c = 0.5 gives 0.5.
        read.currentWeight = c * c * (3.0f - 2.0f * c);
    }

    return read;
}

template <int N>
void DiscreteWaveformOscillator::readPreparedLanesHermite (const PreparedRead& read, const double* phases, float* out,
                                                           bool phasesAreUnit, WavetableLaneBackend backend) noexcept
{
    WavetableBank::getDiscreteHermiteSampleLanes<N> (read.current, phases, out, phasesAreUnit, backend);

    if (!viewIsValid (read.previous))
        return;

    float previous[N];
    WavetableBank::getDiscreteHermiteSampleLanes<N> (read.previous, phases, previous, phasesAreUnit, backend);

    for (int lane = 0; lane < N; ++lane)
        out[lane] = previous[lane] + (out[lane] - previous[lane]) * read.currentWeight;
}

// The weight is fixed for the whole run, so a fade does not progress within it.
void DiscreteWaveformOscillator::renderPreparedPhaseRunHermite (const PreparedRead& read, double& phase, double increment,
                                                                double phaseOffset, float* out, int samples) noexcept
{
    // Chunks of phases laid out, then read view by view.
    constexpr int chunk = 64;
    double phases[chunk];
    float previous[chunk];

    for (int start = 0; start < samples; start += chunk)
    {
        const int n = std::min (chunk, samples - start);

        for (int k = 0; k < n; ++k)
        {
            phases[k] = phase + phaseOffset;
            const double stepped = phase + increment;
            // One subtraction is enough while phase starts below 1 and increment is at most 1: 0.9
            // + 0.3 leaves 0.2. The offset stays out of the carried phase.
            phase = stepped >= 1.0 ? stepped - 1.0 : stepped;
        }

        WavetableBank::getDiscreteHermiteSamples (read.current, phases, out + start, n);

        // A null test suffices for reads from prepareRead, which fills previous only with a valid
        // view.
        if (read.previous.samples == nullptr)
            continue;

        WavetableBank::getDiscreteHermiteSamples (read.previous, phases, previous, n);

        for (int k = 0; k < n; ++k)
            out[start + k] = previous[k] + (out[start + k] - previous[k]) * read.currentWeight;
    }
}

// The template's body is in a source file, so other sources can link only the widths instantiated
// here; a new N needs its own line.
template void DiscreteWaveformOscillator::readPreparedLanesHermite<8> (const PreparedRead&, const double*, float*, bool,
                                                                       WavetableLaneBackend) noexcept;
template void DiscreteWaveformOscillator::readPreparedLanesHermite<4> (const PreparedRead&, const double*, float*, bool,
                                                                       WavetableLaneBackend) noexcept;
template void DiscreteWaveformOscillator::readPreparedLanesHermite<2> (const PreparedRead&, const double*, float*, bool,
                                                                       WavetableLaneBackend) noexcept;
} // namespace marlume::wavetable
