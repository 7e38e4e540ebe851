/*
 * Answers one scheduled event by starting a group of looping voices, each reading a recent slice
 * or, for hold material or an empty slice history, the selected region. A rotation counter kept
 * between triggers shifts the slice choice and the rate pattern, so successive events differ.
 * Values shared by the group are worked out once; the loop then draws each voice's slice,
 * position, direction, tone and pan from a generator keyed to that voice, and hands a changed copy
 * of the event to the pool.
 */
#include "fx/effects/micro_grain/SliceSequenceTopology.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
using Tools = MicroLoopTopologyTools;

constexpr std::uint64_t sliceSalt = 0xCF584182788500FAull;
constexpr std::uint64_t reverseSalt = 0xB998DCFD464F6BACull;
constexpr std::uint64_t toneSalt = 0x21C23181696119A3ull;

// The order matters, because the setting masked to 0..3 is compared with these values.
enum : std::size_t
{
    variationA,
    variationB,
    variationC,
    variationD,
};

// Variation B alternates full and half speed from trigger to trigger; D halves every fourth one
// (rotation 3, 7, 11) from activity 0.75 up. It gets the raw activity, hence the finite test.
float stepRate (std::size_t variation, std::uint32_t rotation, float activity) noexcept
{
    if (variation == variationB)
        return (rotation & 1) == 0 ? 1.0f : 0.5f;
    if (variation == variationD)
        return rotation % 4 == 3 && std::isfinite (activity) && activity >= 0.75f ? 0.5f : 1.0f;
    return 1.0f;
}
} // namespace

bool SliceSequenceTopology::trigger (MicroLoopVoicePool& pool, const MicroGrainScheduledEvent& event, const RecentSliceHistory& slices,
                                     const MicroLoopTopologyTools::SourceSelection& selection, const MicroLoopEngineSettings& settings, double sr) noexcept
{
    const auto r = rotation;
    // Advances even when the selection is invalid. Since 64 is a multiple of 2 and 4, the rate
    // patterns run on unbroken across the wrap.
    rotation = (rotation + 1) % 64;
    if (!selection.valid)
        return false;

    const auto variation = static_cast<std::size_t> (settings.variation) & 3;
    const auto b = Tools::basics (settings, sr);
    const auto& profile = b.profile;
    const auto steps = static_cast<std::uint64_t> (profile.voiceCount);
    const auto gain = Tools::voiceGain (steps);
    const auto activity = Tools::clamp01 (settings.activity);
    const auto rate = stepRate (variation, r, settings.activity);
    const auto shareRepeat = Tools::repeatGainFactor (settings.repeats);
    const auto panWidth = static_cast<double> (0.12f + 0.68f * profile.spread);
    const bool accentTrigger = variation == variationB && activity >= 0.85f;
    const bool crushTrigger = variation == variationD && activity > 0.75f;

    const auto& reverseRange = profile.profile->reverseChance;
    // Low 0, high 0.4, curve 2 and activity 0.5 give 0.4 × 0.25 = 0.1. The floor under the curve
    // keeps the exponent above 0; otherwise zero activity would yield the high end, as pow (0, 0)
    // is 1.
    const auto reverseChance = Tools::clamp01 (reverseRange.low + (reverseRange.high - reverseRange.low) * std::pow (activity, std::max (reverseRange.curve, 0.05f)));

    const auto span = std::min<std::uint64_t> (slices.size(), static_cast<std::uint64_t> (profile.sliceSpan));
    bool anyStarted = false;
    for (std::uint64_t k = 0; k < steps; ++k)
    {
        const DeterministicEventRandom random{Tools::voiceKey (settings, MicroGrainAlgorithm::sliceChain, event.eventId + r, k)};

        std::uint64_t regionStart = selection.startFrame;
        std::uint64_t regionFrames = selection.frameCount;
        if (!selection.fromHold && span >= 1)
        {
            const auto drawn = span >= 2 ? random.index (sliceSalt, span) : 0;
            // Counts back from the last slice: span 4, drawn 2, k 1 and r 5 give 8 % 4 = 0, the
            // last one. As span never exceeds the number of slices, the index below stays in
            // range.
            const auto j = (drawn + k + r) % span;
            const auto& slice = slices[slices.size() - 1 - static_cast<std::size_t> (j)];
            regionStart = slice.startFrame;
            regionFrames = slice.endFrame > slice.startFrame ? slice.endFrame - slice.startFrame : 0;
        }

        const auto at = Tools::place (regionFrames, Tools::readLengthFor (regionFrames, static_cast<double> (rate), b.loopLength),
                                      random.unitFloat (Tools::positionSalt) * profile.spread);

        const bool accent = accentTrigger && k + 1 == steps;
        std::uint64_t duration = std::min<std::uint64_t> (std::uint64_t{b.cycles} * b.loopLength, 0xFFFFFFFFull);
        auto attackShare = profile.attackShare;
        auto releaseShare = profile.releaseShare;
        if (accent)
        {
            // The accent, the group's last voice, lasts three loops more than the cycle count,
            // which is capped at 13: 4 gives 7 loops, 20 gives 16. Its duration must still fit the
            // event's 32-bit field.
            duration = std::min<std::uint64_t> ((std::min<std::uint64_t> (profile.cycleCount, 13) + 3) * b.loopLength, 0xFFFFFFFFull);
            attackShare = std::max (attackShare, 0.18f);
            releaseShare = std::max (releaseShare, 0.55f);
        }

        const bool reversed = reverseChance >= 1.0f || (reverseChance > 0.0f && random.unitFloat (reverseSalt) < reverseChance);

        float tone = 0.0f;
        // Variation C spreads the tone evenly over the group, five voices getting -1, -0.5, 0, 0.5
        // and 1, while a single voice stays neutral; the others draw it at random.
        if (variation == variationC)
            tone = steps > 1 ? 2.0f * static_cast<float> (k) / static_cast<float> (steps - 1) - 1.0f : 0.0f;
        else
            tone = 2.0f * random.unitFloat (toneSalt) - 1.0f;

        const bool crushed = crushTrigger && k + 1 == steps;

        auto e = event;
        e.algorithm = MicroGrainAlgorithm::sliceChain;
        e.sourceStartFrame = regionStart + at.offset;
        e.sourceEndFrame = e.sourceStartFrame + at.readLength;
        e.durationSamples = static_cast<std::uint32_t> (duration);
        e.voiceIndexHint = static_cast<std::uint8_t> (event.voiceIndexHint + r + k);
        e.sliceCount = profile.cycleCount;
        e.playbackRate = rate;
        e.pan = Tools::spreadPan (0.0f, random.unitFloat (Tools::panSalt), panWidth);
        e.gain = Tools::voiceEventGain (event.gain, gain, profile.level, accent ? 0.58 : 1.0);
        e.reverse = reversed;
        e.toneAmount = tone * profile.toneDepth;
        const auto [attack, release] = Tools::envelopeShares (attackShare, releaseShare, b.loopLength, duration);
        e.attackFraction = attack;
        e.releaseFraction = release;
        e.repeatGainFactor = shareRepeat;
        e.bitCrush = crushed;
        e.bitDepth = crushed ? 10 : 24;

        // A voice that fails to start does not stop the rest; one success is enough for the
        // trigger to report true.
        if (Tools::startVoice (pool, e, selection, b.crossfadeSamples))
            anyStarted = true;
    }
    return anyStarted;
}
} // namespace marlume::fx
