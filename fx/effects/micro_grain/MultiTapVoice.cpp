/*
 * Runs one tap's stereo signal through a state-variable filter on top of the sample voice core.
 * `start` fixes the filter mode, wet share and coefficients for the whole tap, and
 * `finishCoreRender` applies them frame by frame, keeping separate state for left and right.
 */
#include "fx/effects/micro_grain/MultiTapVoice.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void MultiTapVoice::prepare (double rate) noexcept
{
    ReactiveSampleVoiceCore::prepare (rate);
    filterStateLeft = filterStateRight = {};
    filterMode = 0;
    filterAmount = filterA1 = filterA2 = filterA3 = 0.0f;
}

bool MultiTapVoice::start (const MicroGrainScheduledEvent& e, SampleVoiceSourceKind kind) noexcept
{
    // Cleared so that a reused voice does not ring with the previous tap's sound.
    filterStateLeft = filterStateRight = {};
    filterMode = e.filterMode < 3 ? e.filterMode : 0;
    const auto resonance = std::isfinite (e.filterResonance) ? std::clamp (e.filterResonance, 0.0f, 1.0f) : 0.0f;
    filterAmount = filterMode != 0 && std::isfinite (e.filterAmount) ? std::clamp (e.filterAmount, 0.0f, 1.0f) : 0.0f;
    const auto c = StateVariableStep::design (StateVariableStep::clampCutoff (e.filterCutoffHz, sampleRate), sampleRate, resonance, 9.45f);
    filterA1 = c.a1;
    filterA2 = c.a2;
    filterA3 = c.a3;
    return ReactiveSampleVoiceCore::start (e, kind);
}

SampleVoiceRenderFrame MultiTapVoice::finishCoreRender (const SampleVoicePreparedFrame& prepared, std::array<float, 2> input) noexcept
{
    // The filter feeds back its own state, so one NaN let in here could persist in later frames.
    for (auto& v : input)
        if (!std::isfinite (v))
            v = 0.0f;
    lastInputFrame = input;

    SampleVoiceRenderFrame out;
    out.output = input;
    if (prepared.active && filterMode != 0)
    {
        const StateVariableStep::Coefficients c{filterA1, filterA2, filterA3};
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            const auto x = input[ch];
            auto& s = ch == 0 ? filterStateLeft : filterStateRight;
            const auto f = StateVariableStep::limitedStep (c, x, s[0], s[1]);
            const auto y = filterMode == 2 ? f.band : f.low;
            // Crossfades from dry at amount 0 to fully filtered at amount 1.
            out.output[ch] = StateVariableStep::clampValue (x + filterAmount * (y - x));
        }
    }
    out.active = prepared.active;
    return out;
}
} // namespace marlume::fx
