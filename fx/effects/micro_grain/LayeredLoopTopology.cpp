/*
 * Turns one trigger into several overlapping loops that differ in length, rate, position, pan and
 * entry time. The onset offsets are worked out first for the whole group, then each layer takes
 * the next rate from a dealt palette and starts its own copy of the event. The last rate dealt is
 * stored per variation, so one trigger's outcome depends on the one before it as well as on its
 * keyed random draws.
 */
#include "fx/effects/micro_grain/LayeredLoopTopology.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace marlume::fx
{
namespace
{
using Tools = MicroLoopTopologyTools;

// Each salt gives a separate draw from the same voice key, so a layer's length, for example, is
// not tied to its position.
constexpr std::uint64_t shuffleSalt = 0x07A5ED2FF1AFDD82ull;
constexpr std::uint64_t lengthSalt = 0xAB8D9DDBC6504874ull;
constexpr std::uint64_t gapSalt = 0x6345FA522A9A628Full;
constexpr std::uint64_t wideGapSalt = 0xFDA0F574011BBFCCull;
// Gap draws use key indices from 368 up, away from the layer indices that start at 0, so gaps and
// layers do not share keys.
constexpr std::uint64_t firstOffsetIndex = 368;

// Only the first `size` rates are dealt; the zeros after them are padding and must not be reached.
struct Palette
{
    std::array<float, 4> rates;
    std::uint32_t size;
    bool shuffled;
};

constexpr std::array<Palette, 4> palettes{{
    {{1.0f, 2.0f, 0.0f, 0.0f}, 2, true},
    {{1.0f, 0.5f, 0.0f, 0.0f}, 2, true},
    {{2.0f, 0.0f, 0.0f, 0.0f}, 1, false},
    {{0.5f, 1.0f, 2.0f, 4.0f}, 4, true},
}};

// Matches the palette sizes, so even the lowest voice count deals each rate of the palette once.
constexpr std::array<std::int64_t, 4> minimumLayers{2, 2, 1, 4};
} // namespace

std::array<std::uint32_t, 10> LayeredLoopTopology::makeIrregularOnsetOffsets (std::uint64_t voices, std::uint32_t loopLength, const MicroLoopEngineSettings& settings,
                                                                              const MicroGrainScheduledEvent& event, double sr) noexcept
{
    std::array<std::uint32_t, 10> offsets{};
    if (voices < 2)
        return offsets;

    // The loop share is held between 15 and 145 ms. At 48 kHz, a loop of 24000 samples at activity
    // 0.5 wants 0.39 of it, 9360 samples, and is cut to 6960.
    const auto wanted = std::max<std::int64_t> (1, Tools::nearest (static_cast<double> ((0.18f + 0.42f * Tools::clamp01 (settings.activity)) * static_cast<float> (loopLength))));
    const auto low = std::max<std::int64_t> (1, Tools::nearest (0.015 * sr));
    const auto high = std::max<std::int64_t> (1, Tools::nearest (0.145 * sr));
    const auto spread = std::max (low, std::min (wanted, high));
    const auto step = std::max<std::int64_t> (1, Tools::nearest (0.001 * sr));

    const auto k = static_cast<std::size_t> (std::min<std::uint64_t> (voices, offsets.size()));
    std::array<float, 10> weights{};
    float sum = 0.0f;
    // There is one gap fewer than there are layers. A weight starts between 0.32 and 2, and a
    // second draw above 0.8 widens it by 1.55, which makes the spacing uneven.
    for (std::size_t i = 0; i + 1 < k; ++i)
    {
        const DeterministicEventRandom random{Tools::voiceKey (settings, MicroGrainAlgorithm::layerWeave, event.eventId, firstOffsetIndex + i)};
        auto w = 0.32f + 1.68f * random.unitFloat (gapSalt);
        if (random.unitFloat (wideGapSalt) > 0.8f)
            w *= 1.55f;
        weights[i] = w;
        sum += w;
    }

    float partial = 0.0f;
    std::int64_t previous = 0;
    for (std::size_t j = 1; j < k; ++j)
    {
        partial += weights[j - 1];
        // Running weights are scaled to the spread, so the last layer lands at its end: weights 1
        // and 3 over 4000 samples give offsets 0, 1000 and 4000. The minimum step keeps rounding
        // or a tiny spread from putting two layers on one sample, and can push the last one past
        // the spread.
        const auto at = std::max (previous + step, Tools::nearest (static_cast<double> (partial / sum) * static_cast<double> (spread)));
        previous = std::min<std::int64_t> (at, 0xFFFFFFFFll);
        offsets[j] = static_cast<std::uint32_t> (previous);
    }
    return offsets;
}

bool LayeredLoopTopology::trigger (MicroLoopVoicePool& pool, const MicroGrainScheduledEvent& event, const MicroLoopTopologyTools::SourceSelection& selection,
                                   const MicroLoopEngineSettings& settings, double sr) noexcept
{
    if (!selection.valid)
        return false;

    const auto variation = static_cast<std::size_t> (settings.variation) & 3;
    const auto b = Tools::basics (settings, sr);
    const auto& profile = b.profile;
    // The offsets array has ten entries and is read once per layer, so this count must not exceed
    // ten.
    const auto layers = static_cast<std::uint64_t> (std::max (minimumLayers[variation], profile.voiceCount));
    const auto gain = Tools::voiceGain (layers);
    const auto& palette = palettes[variation];
    const std::uint64_t p = palette.size;
    // Before the first trigger this is `noRate`, which equals no palette index, so the first deal
    // is unrestricted.
    auto previous = lastRateIndex[variation];

    const auto offsets = makeIrregularOnsetOffsets (layers, b.loopLength, settings, event, sr);
    const auto shareRepeat = Tools::repeatGainFactor (settings.repeats);
    const auto panWidth = static_cast<double> (0.1f + 0.76f * profile.spread);

    std::array<std::uint32_t, 4> order{};
    // Starting at the palette size forces a deal on the first layer.
    std::uint64_t cursor = p;
    bool anyStarted = false;
    for (std::uint64_t i = 0; i < layers; ++i)
    {
        const DeterministicEventRandom random{Tools::voiceKey (settings, MicroGrainAlgorithm::layerWeave, event.eventId, i)};

        if (cursor >= p)
        {
            for (std::uint32_t n = 0; n < p; ++n)
                order[n] = n;
            if (palette.shuffled)
            {
                const auto r = p + 7 * i;
                // Shuffles from the back, swapping entry m - 1 with one at or below it. The second
                // condition allows at most three swaps, which is a full shuffle for up to four
                // rates. The number mixed into the key is m + 7 * i, so it changes with each swap.
                for (std::uint64_t m = p; m >= 2 && m + 2 >= p; --m)
                {
                    const auto j = DeterministicEventRandom::mix (random.key ^ Tools::fold (Tools::stir (r - (p - m) + shuffleSalt))) % m;
                    std::swap (order[m - 1], order[j]);
                }
                // Rates within a deal are distinct, so a repeat can only occur where two deals
                // meet. After rate index 3, a deal of 3, 0, 2, 1 becomes 0, 3, 2, 1. With two
                // rates this makes the layers strictly alternate.
                if (order[0] == previous)
                    std::swap (order[0], order[1]);
            }
            cursor = 0;
        }

        const auto rateIndex = order[cursor++];
        previous = rateIndex;
        const auto rate = palette.rates[rateIndex];

        // A loop of 1000 samples becomes roughly 820 to 1180, then is held within the allowed loop
        // lengths.
        const auto stretched = std::max<std::int64_t> (1, Tools::nearest (static_cast<double> ((0.82f + 0.36f * random.unitFloat (lengthSalt)) * static_cast<float> (b.loopLength))));
        const auto layerLength = static_cast<std::uint64_t> (std::max<std::int64_t> (b.minimumLoop, std::min<std::int64_t> (stretched, b.maximumLoop)));

        const auto read = Tools::readLengthFor (selection.frameCount, static_cast<double> (rate), layerLength);
        const auto at = Tools::place (selection.frameCount, read, random.unitFloat (Tools::positionSalt) * profile.spread);

        auto e = event;
        e.algorithm = MicroGrainAlgorithm::layerWeave;
        e.variation = settings.variation;
        e.family = MicroGrainFamily::microLoop;
        e.sourceStartFrame = selection.startFrame + at.offset;
        e.sourceEndFrame = e.sourceStartFrame + at.readLength;
        const auto duration = std::min<std::uint64_t> (layerLength * b.cycles, 0xFFFFFFFFull);
        e.durationSamples = static_cast<std::uint32_t> (duration);
        e.startDelaySamples = offsets[i];
        e.voiceIndexHint = static_cast<std::uint8_t> (event.voiceIndexHint + i);
        e.sliceCount = profile.cycleCount;
        e.oneShot = false;
        e.playbackRate = rate;
        e.pan = Tools::spreadPan (event.pan, random.unitFloat (Tools::panSalt), panWidth);
        e.gain = Tools::voiceEventGain (event.gain, gain, profile.level);
        // Computed per layer, because both the loop length and the duration differ between layers.
        const auto [attack, release] = Tools::envelopeShares (profile.attackShare, profile.releaseShare, layerLength, duration);
        e.attackFraction = attack;
        e.releaseFraction = release;
        e.repeatGainFactor = shareRepeat;
        // The thresholds lie between palette rates, so only the 0.5 layers of variation 1 and the
        // 4.0 layers of variation 3 match. Other layers keep the incoming event's tone.
        if (variation == 1 && rate < 0.75f)
            e.toneAmount = -0.32f - 0.55f * profile.toneDepth;
        else if (variation == 3 && rate > 3.0f)
            e.toneAmount = 0.24f + 0.58f * profile.toneDepth;

        if (Tools::startVoice (pool, e, selection, b.crossfadeSamples))
            anyStarted = true;
    }

    lastRateIndex[variation] = previous;
    return anyStarted;
}
} // namespace marlume::fx
