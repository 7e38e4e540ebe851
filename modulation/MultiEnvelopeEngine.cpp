/*
 * Steps four envelopes side by side and turns their raw levels into velocity-scaled and
 * depth-scaled values. New parameter sets are compared with the stored copy, so only changed ones
 * reach the envelopes. The frame and run methods then advance the envelopes, and writeFrameEntry
 * puts the latest products into one shared frame. Entries outside a call's mask keep what an
 * earlier call wrote, so a returned frame can mix fresh and older values.
 */
#include "modulation/MultiEnvelopeEngine.h"

#include "modulation/ParameterSetApplication.h"

#include <algorithm>

#include <emmintrin.h>

namespace marlume::modulation
{

// The first envelope holds at full sustain, while the other three decay to zero. The curve fields
// are not assigned here and keep the defaults of EnvelopeParameters.
std::array<EnvelopeParameters, 4> MultiEnvelopeEngine::getDefaultParameterSets() noexcept
{
    EnvelopeParameters amp;
    amp.attack = 0.0005f;
    amp.hold = 0.0f;
    amp.decay = 0.2f;
    amp.sustain = 1.0f;
    amp.release = 0.001f;
    amp.velocity = 0.5f;
    amp.depth = 1.0f;

    EnvelopeParameters other;
    other.attack = 0.0005f;
    other.hold = 0.0f;
    other.decay = 0.25f;
    other.sustain = 0.0f;
    other.release = 0.2f;
    other.velocity = 0.0f;
    other.depth = 1.0f;

    return { amp, other, other, other };
}

// Only the stored copy is seeded here. parametersApplied stays false, so the first setParameters
// call reaches all four envelopes even if it passes exactly these values.
MultiEnvelopeEngine::MultiEnvelopeEngine() noexcept
    : parameters (getDefaultParameterSets())
{
}

void MultiEnvelopeEngine::setSampleRate (double sampleRate) noexcept
{
    for (auto& e : envelopes)
        e.setSampleRate (sampleRate);
}

void MultiEnvelopeEngine::resetToIdle() noexcept
{
    for (auto& e : envelopes)
        e.resetToIdle();

    frame = {};
}

bool MultiEnvelopeEngine::setsEqual (const EnvelopeParameters& a, const EnvelopeParameters& b) noexcept
{
    // A field added to EnvelopeParameters must be compared here too, or a change to it alone goes
    // unnoticed. A set holding a NaN counts as changed on every call.
    return a.attack == b.attack && a.hold == b.hold && a.decay == b.decay && a.sustain == b.sustain
        && a.release == b.release && a.velocity == b.velocity && a.depth == b.depth
        && a.attackCurve == b.attackCurve && a.decayCurve == b.decayCurve
        && a.releaseCurve == b.releaseCurve;
}

bool MultiEnvelopeEngine::parameterSetsEqual (const std::array<EnvelopeParameters, 4>& a,
                                              const std::array<EnvelopeParameters, 4>& b) noexcept
{
    return allParameterSetsEqual (a, b, setsEqual);
}

void MultiEnvelopeEngine::setParameters (const std::array<EnvelopeParameters, 4>& sets) noexcept
{
    setParametersMasked (sets, 0x0Fu);
}

void MultiEnvelopeEngine::setParametersMasked (const std::array<EnvelopeParameters, 4>& sets, unsigned mask) noexcept
{
    applyChangedParameterSets (parameters, parametersApplied, envelopes, sets, mask, setsEqual);
}

void MultiEnvelopeEngine::setLoopSettings (const EnvelopeLoopSettingsSet& loops) noexcept
{
    for (size_t i = 0; i < 4; ++i)
        envelopes[i].setLoopSettings (loops[i]);
}

void MultiEnvelopeEngine::noteOn (float velocity) noexcept
{
    for (auto& e : envelopes)
        e.noteOn (velocity);
}

void MultiEnvelopeEngine::noteOff() noexcept
{
    for (auto& e : envelopes)
        e.noteOff();
}

void MultiEnvelopeEngine::prepareVoiceStealFade() noexcept
{
    for (auto& e : envelopes)
        e.beginStealFade();
}

// Reads the envelope's present level without advancing it, so callers step the envelope first. A
// level of 0.8 with velocity gain 0.5 and depth 0.5 stores 0.8, 0.4 and 0.2.
void MultiEnvelopeEngine::writeFrameEntry (int index) noexcept
{
    const auto& e = envelopes[(size_t) index];
    const auto level = e.getLevel();
    const auto scaled = e.getVelocityGain() * level;
    frame.levels[(size_t) index] = level;
    frame.velocityScaled[(size_t) index] = scaled;
    frame.depthScaled[(size_t) index] = e.getDepth() * scaled;
}

MultiEnvelopeFrame MultiEnvelopeEngine::getNextFrame (std::uint8_t mask, bool advanceUnselected) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        auto& e = envelopes[(size_t) i];

        if ((mask & (1u << i)) != 0)
        {
            // The return value is dropped because writeFrameEntry reads the new level back from
            // the envelope.
            e.getNextRawValue();
            writeFrameEntry (i);
        }
        else if (advanceUnselected)
        {
            e.advanceWithoutOutput();
        }
    }

    return frame;
}

int MultiEnvelopeEngine::getNextFrames (std::uint8_t mask, bool advanceUnselected, int n, const std::array<float*, 4>& depthScaled,
                                        float* firstVelocityScaled) noexcept
{
    // The levels buffer below holds maxFrameRun samples, so a longer request is cut to 64 and the
    // caller must continue from the returned count.
    n = std::min (n, maxFrameRun);
    if (n <= 0)
        return 0;

    // Envelope 1 runs even if the caller left out its bit, so depthScaled[0] and
    // firstVelocityScaled must always point to room for the run.
    mask |= 1u;
    float levels[maxFrameRun];
    for (int i = 0; i < 4; ++i)
    {
        auto& e = envelopes[(size_t) i];

        if ((mask & (1u << i)) == 0)
        {
            // Envelope 1 is always selected and runs first, so n is already the shortened length
            // when an unselected envelope gets here.
            if (advanceUnselected)
                for (int s = 0; s < n; ++s)
                    e.advanceWithoutOutput();
            continue;
        }

        // Envelope 1 decides the run's length: the others step as far.
        const auto taken = e.getNextRawValues (levels, n, i == 0);
        // If envelope 1 goes idle on the 20th of 64 samples, n drops to 20 and the remaining
        // envelopes step 20 samples too.
        n = taken;

        // writeFrameEntry's products, sample by sample.
        const auto gain = e.getVelocityGain(), depth = e.getDepth();
        const auto g = _mm_set1_ps (gain), d = _mm_set1_ps (depth);
        auto* out = depthScaled[(size_t) i];
        int s = 0;
        // With n = 22 this handles samples 0 to 19 and the scalar loop handles 20 and 21.
        // Unaligned loads and stores spare the caller any alignment rule.
        for (; s + 4 <= n; s += 4)
        {
            const auto scaled = _mm_mul_ps (g, _mm_loadu_ps (levels + s));
            if (i == 0)
                _mm_storeu_ps (firstVelocityScaled + s, scaled);
            _mm_storeu_ps (out + s, _mm_mul_ps (d, scaled));
        }
        for (; s < n; ++s)
        {
            const auto scaled = gain * levels[s];
            if (i == 0)
                firstVelocityScaled[s] = scaled;
            out[s] = depth * scaled;
        }
        // The envelope now stands on the run's last sample, so one write leaves the frame as
        // single steps would.
        writeFrameEntry (i);
    }

    return n;
}

bool MultiEnvelopeEngine::prepareSettledSustainFrame (std::uint8_t mask, MultiEnvelopeFrame& out) noexcept
{
    // All stages are checked before anything is written, so a false return leaves the frame, out
    // and the envelopes untouched. An empty mask passes and returns the frame as it is.
    for (int i = 0; i < 4; ++i)
        if ((mask & (1u << i)) != 0 && envelopes[(size_t) i].getStage() != EnvelopeStage::Sustain)
            return false;

    for (int i = 0; i < 4; ++i)
    {
        if ((mask & (1u << i)) == 0)
            continue;

        envelopes[(size_t) i].refreshSustainLevel();
        writeFrameEntry (i);
    }

    out = frame;
    return true;
}

} // namespace marlume::modulation
