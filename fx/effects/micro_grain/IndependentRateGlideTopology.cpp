/*
 * Starts a group of looping voices whose playback rate keeps moving. For each voice it picks a
 * pair of rates, draws a source position and pan, and starts a copy of the incoming event that
 * carries only the starting rate. The glide itself is then written straight onto the voice the
 * pool has just started. Random draws are keyed by settings, event id and voice index, so one
 * voice's draws do not depend on how many others were started.
 */
#include "fx/effects/micro_grain/IndependentRateGlideTopology.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
using Tools = MicroLoopTopologyTools;

struct Glide
{
    double from;
    double to;
};

Glide glideFor (std::size_t variation, std::uint64_t eventId, std::uint64_t voice) noexcept
{
    switch (variation)
    {
        case 1:
            return {2.0, 0.5};
        case 2:
            return {1.0, 2.0};
        case 3:
            // Parity sets the direction, so voices 0 and 1 mirror each other: one starts at 0.5
            // while the other starts at 2.
            return (voice & 1) == 0 ? Glide{0.5, 2.0} : Glide{2.0, 0.5};
        default:
            return (eventId & 1) == 0 ? Glide{0.5, 1.0} : Glide{1.0, 0.5};
    }
}
} // namespace

std::uint8_t IndependentRateGlideTopology::glideShapeFor (float s) noexcept
{
    // The upper bounds are exclusive: a setting of exactly 0.25 already gives shape 0, and 0.8
    // gives shape 2.
    s = Tools::clamp01 (s);
    if (s < 0.25f)
        return 1;
    if (s < 0.5f)
        return 0;
    if (s < 0.8f)
        return 3;
    return 2;
}

bool IndependentRateGlideTopology::trigger (MicroLoopVoicePool& pool, const MicroGrainScheduledEvent& event, const MicroLoopTopologyTools::SourceSelection& selection,
                                            const MicroLoopEngineSettings& settings, double sr) noexcept
{
    if (!selection.valid)
        return false;

    const auto variation = static_cast<std::size_t> (settings.variation) & 3;
    const bool pairs = variation == 3;
    const auto b = Tools::basics (settings, sr);
    const auto& profile = b.profile;
    auto voices = static_cast<std::uint64_t> (profile.voiceCount);
    // Clearing the lowest bit keeps the count even, so no voice is left without its opposite: 5
    // becomes 4, and 1 is raised to 2.
    if (pairs)
        voices = std::max<std::uint64_t> (2, voices & ~std::uint64_t{1});
    const auto gain = Tools::voiceGain (voices);
    const auto shape = glideShapeFor (settings.shape);

    // More activity means shorter segments: a loop of 1000 samples gives about 1220 at activity 0
    // and 700 at activity 1.
    const auto segmentShare = 1.22f - 0.52f * Tools::clamp01 (settings.activity);
    const auto segment = std::max<std::uint64_t> (2, static_cast<std::uint64_t> (std::max (0.0f, segmentShare * static_cast<float> (b.loopLength))));
    // The cap keeps the later cast to 32 bits from wrapping.
    const auto duration = std::min<std::uint64_t> (segment * b.cycles, 0xFFFFFFFFull);
    const auto [attack, release] = Tools::envelopeShares (profile.attackShare, profile.releaseShare, b.loopLength, duration);
    const auto shareRepeat = Tools::repeatGainFactor (settings.repeats);
    const auto width = static_cast<double> (0.18f + 0.62f * profile.spread);
    const auto frames = selection.frameCount;

    bool anyStarted = false;
    for (std::uint64_t v = 0; v < voices; ++v)
    {
        const auto glide = glideFor (variation, event.eventId, v);
        const auto maxRate = std::max (glide.from, glide.to);

        // Sized for the faster end of the glide, which uses up the most source frames per output
        // sample.
        auto read = Tools::readLengthFor (frames, maxRate, b.loopLength);
        // Leaves at least a third of the region free, so the two voices of a pair can sit at
        // different places: 900 frames allow a read of at most 600.
        if (pairs && frames > 63)
            read = std::min (read, std::max<std::uint64_t> (32, 2 * frames / 3));

        const DeterministicEventRandom random{Tools::voiceKey (settings, MicroGrainAlgorithm::rateGlide, event.eventId, v)};
        auto x = random.unitFloat (Tools::positionSalt) * profile.spread;
        // With x in 0..1, even voices land in 0..0.38 and odd ones in 0.62..1, so their positions
        // never cross.
        if (pairs)
            x = 0.38f * x + ((v & 1) != 0 ? 0.62f : 0.0f);
        const auto at = Tools::place (frames, read, x);

        float pan = 0.0f;
        if (pairs)
            pan = static_cast<float> ((v & 1) == 0 ? -width : width);
        else
            pan = Tools::spreadPan (event.pan, random.unitFloat (Tools::panSalt), width);

        auto e = event;
        e.algorithm = MicroGrainAlgorithm::rateGlide;
        e.sourceStartFrame = selection.startFrame + at.offset;
        e.sourceEndFrame = e.sourceStartFrame + at.readLength;
        e.durationSamples = static_cast<std::uint32_t> (duration);
        e.voiceIndexHint = static_cast<std::uint8_t> (event.voiceIndexHint + v);
        e.sliceCount = profile.cycleCount;
        e.playbackRate = static_cast<float> (glide.from);
        e.pan = pan;
        e.gain = Tools::voiceEventGain (event.gain, gain, profile.level);
        e.attackFraction = attack;
        e.releaseFraction = release;
        e.repeatGainFactor = shareRepeat;

        if (!Tools::startVoice (pool, e, selection, b.crossfadeSamples))
            continue;
        anyStarted = true;

        // Must be fetched before the next start, which would make another voice the last one.
        auto* voice = pool.lastStartedVoice();
        if (voice == nullptr)
            continue;
        voice->glideStartRate = glide.from;
        voice->glideEndRate = glide.to;
        voice->glidePeriodSamples = static_cast<std::uint32_t> (std::min<std::uint64_t> (segment < 3 ? 2 : segment, 0xFFFFFFFFull));
        voice->glideShape = shape;
        voice->glideEnabled = true;

        // The filter is designed once for the fastest rate of the glide.
        const bool crossfading = voice->crossfadeSamples != 0;
        // The voice's own rate holds the glide's maximum, while the transform and the readers
        // below begin at the starting rate. For 0.5 to 2 that is 2 here and 0.5 there.
        voice->playbackRate = maxRate;
        voice->primary.setAntiAliasReferenceRatio (maxRate, SampleVoiceReader::noCutoffLimit);
        if (crossfading)
            voice->secondary.setAntiAliasReferenceRatio (maxRate, SampleVoiceReader::noCutoffLimit);

        const auto startRate = std::isfinite (glide.from) ? std::clamp (glide.from, 0.5, 4.0) : 1.0;
        voice->transform.playbackRate = startRate;
        voice->primary.setPlaybackRate (startRate);
        if (crossfading)
            voice->secondary.setPlaybackRate (startRate);
        voice->crossfadeCountdown = 0;
    }
    return anyStarted;
}
} // namespace marlume::fx
