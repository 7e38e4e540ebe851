/*
 * Turns a voice's note order, applied filter record and wave positions into values for the
 * editor's displays. A note start draws a number from the shared counter and stores it both for
 * this voice and as the latest; publishFilter compares the two, so an older voice leaves the
 * display alone. publishWavePositions tests nothing itself, so its caller asks wantsWavePositions
 * first.
 */
#include "synth/voice/VoiceDisplayPublisher.h"

#include "common/SampleSanitiser.h"
#include "synth/FilterDisplayState.h"
#include "synth/ModulationDisplayState.h"
#include "synth/VoicePitch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlume::synth
{
using marlume::dsp::SampleSanitiser;

void VoiceDisplayPublisher::setModulationDisplayState (ModulationDisplayState* state) noexcept
{
    modulationDisplayValues = state != nullptr ? state->values.data() : nullptr;
}

void VoiceDisplayPublisher::takeNextNoteOrder() noexcept
{
    if (noteOrderCounter == nullptr)
        return;

    const auto order = noteOrderCounter->fetch_add (1) + 1;
    if (voiceIndex < VoiceStateSoA::maxVoices)
        voiceState.noteOrders[voiceIndex] = order;
    if (latestNoteOrder != nullptr)
        latestNoteOrder->store (order);
}

bool VoiceDisplayPublisher::isLatestNote() const noexcept
{
    return latestNoteOrder == nullptr || latestNoteOrder->load() == voiceState.noteOrders[voiceIndex];
}

void VoiceDisplayPublisher::publishFilter (bool second, const FilterParameters& record, const FilterStereoModulationOffsets& offsets,
                                           double noteFrequencyHz, double sampleRate) noexcept
{
    auto* const display = second ? filter2DisplayState : filterDisplayState;
    if (display == nullptr || voiceNote() < 0 || !isLatestNote())
        return;

    const auto r = std::clamp (SampleSanitiser::finiteOr (record.resonance, 0.0f), 0.0f, 1.0f);
    // The ceiling falls as resonance rises: at 48000 Hz it is 21840 Hz for r = 0 and 19200 Hz for
    // r = 1. The max keeps clamp's bounds in order at tiny sample rates.
    const auto limit = static_cast<float> (std::max (8.0, (0.455 - 0.055 * r * r) * sampleRate));
    const auto within = [limit] (float v)
    { return v == v ? std::clamp (v, 8.0f, limit) : 8.0f; };

    auto c = within (record.cutoffHz);
    if (noteFrequencyHz > 0.0 && record.keyTracking > 0.0f)
    {
        // Full tracking follows the note's ratio to middle C; at 0.5 a note one octave above
        // multiplies the cutoff by about 1.414.
        const auto p = std::pow (noteFrequencyHz / VoicePitch::middleCHz, std::min (static_cast<double> (record.keyTracking), 1.0));
        if (std::isfinite (p))
            c = within (static_cast<float> (c * p));
    }

    FilterDisplayState::Values v;
    v.type = record.type;
    v.cutoffHz = c;
    // Offsets count octaves: +1 doubles the cutoff, before the limits apply.
    v.cutoffLeftHz = within (std::exp2 (offsets.cutoffLeft) * c);
    v.cutoffRightHz = within (std::exp2 (offsets.cutoffRight) * c);
    v.resonance = record.resonance;
    v.drive = record.driveDb;
    v.keyTracking = record.keyTracking;
    v.voiceActive = true;
    v.noteOrder = voiceState.noteOrders[voiceIndex];
    display->publish (v);
}

void VoiceDisplayPublisher::publishWavePositions (float position1, float position2) noexcept
{
    // Both positions share one atomic word, so a reader cannot pair an old one with a new one.
    std::uint32_t w1, w2;
    std::memcpy (&w1, &position1, sizeof w1);
    std::memcpy (&w2, &position2, sizeof w2);
    wavePositionDisplay->store ((static_cast<std::uint64_t> (w2) << 32) | w1);
}
} // namespace marlume::synth
