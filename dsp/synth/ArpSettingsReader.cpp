#include "dsp/synth/ArpSettingsReader.h"

#include "arp/SourcePatternGenerator.h"
#include "common/SampleSanitiser.h"
#include "modulation/ModulationMatrix.h"
#include "parameters/ParameterIds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>

namespace marlume::dsp
{
namespace
{
using modulation::ModulationMatrix;
using modulation::TargetID;
using modulation::TargetValueArray;

// The parameter reader caches lookups by the address of the id text, so every
// id lives in one named array with a fixed address.
namespace id
{
    constexpr char nuvraRate[] = "nuvra_arp_rate";
    constexpr char nuvraDensity[] = "nuvra_arp_density";
    constexpr char nuvraGate[] = "nuvra_arp_gate";
    constexpr char nuvraOctaveRange[] = "nuvra_arp_octave_range";
    constexpr char nuvraScatter[] = "nuvra_arp_scatter";
    constexpr char nuvraPatternLength[] = "nuvra_arp_pattern_length";
    constexpr char nuvraSeed[] = "nuvra_arp_seed";
    constexpr char nuvraOriginalKeyMode[] = "nuvra_arp_original_key_mode";
    constexpr char nuvraPatternStart[] = "nuvra_arp_pattern_start";
    constexpr char nuvraManualRoot[] = "nuvra_arp_manual_root";
    constexpr char nuvraTimeWarp[] = "nuvra_arp_time_warp";
    constexpr char nuvraResampledTiming[] = "nuvra_arp_resampled_timing";
    constexpr char nuvraResampledGate[] = "nuvra_arp_resampled_gate";
    constexpr char nuvraRateSync[] = "nuvra_arp_rate_sync";
    constexpr char nuvraRateHz[] = "nuvra_arp_rate_hz";
    constexpr char nuvraVelocity[] = "nuvra_arp_velocity";
    constexpr char nuvraMaxInputLanes[] = "nuvra_arp_max_input_lanes";
    constexpr char nuvraVoicingMode[] = "nuvra_arp_voicing_mode";
    constexpr char nuvraDuplicateHandling[] = "nuvra_arp_duplicate_handling";
    constexpr char nuvraLanePriority[] = "nuvra_arp_lane_priority";
    constexpr char nuvraLatchMode[] = "nuvra_arp_latch_mode";
    constexpr char nuvraPatternResetMode[] = "nuvra_arp_pattern_reset_mode";

    constexpr char arpMode[] = "arp_mode";
    constexpr char arpPower[] = "nuvra_arp_power";

    constexpr char classicRateSync[] = "classic_arp_rate_sync";
    constexpr char classicRateHz[] = "classic_arp_rate_hz";
    constexpr char classicRate[] = "classic_arp_rate";
    constexpr char classicOrder[] = "classic_arp_order";
    constexpr char classicSteps[] = "classic_arp_steps";
    constexpr char classicStart[] = "classic_arp_start";
    constexpr char classicPlay[] = "classic_arp_play";
    constexpr char classicLatch[] = "classic_arp_latch";
    constexpr char classicLength[] = "classic_arp_length";
    constexpr char classicSwing[] = "classic_arp_swing";
    constexpr char classicOctave[] = "classic_arp_octave";
    constexpr char classicHumanity[] = "classic_arp_humanity";
    constexpr char classicHumanityMode[] = "classic_arp_humanity_mode";
    constexpr char classicLife[] = "classic_arp_life";
    constexpr char classicKeyVelocity[] = "classic_arp_key_velocity";
    constexpr char classicGroove[] = "classic_arp_groove";
} // namespace id

// Block-level modulation targets read here.
namespace target
{
    constexpr int nuvraRate = 90;
    constexpr int nuvraDensity = 91;
    constexpr int nuvraGate = 92;
    constexpr int nuvraOctaveRange = 93;
    constexpr int nuvraScatter = 94;
    constexpr int nuvraVelocity = 95;
    constexpr int nuvraManualRoot = 96;
    constexpr int nuvraTimingAmount = 97;

    constexpr int classicRate = 1718;
    constexpr int classicLength = 1719;
    constexpr int classicSwing = 1720;
    constexpr int classicOctave = 1721;
    constexpr int classicHumanity = 1722;
    constexpr int classicLife = 1723;
    constexpr int classicKeyVelocity = 1724;
    constexpr int classicGroove = 1725;
} // namespace target

// "nuvra_arp_max_input_lanes" choices 0..5.
constexpr std::array<std::int32_t, 6> maximumLaneChoices { 4, 6, 8, 10, 12, 16 };

constexpr std::int32_t maximumSeed = 16777215;

float modulationOf (const TargetValueArray& values, int targetId) noexcept
{
    return ModulationMatrix::getTargetValue (values, TargetID (targetId));
}

float modulated (const TargetValueArray& values, int targetId, float base, float minimum, float maximum) noexcept
{
    return ModulationMatrix::applyTargetModulation (TargetID (targetId), base, modulationOf (values, targetId), minimum, maximum);
}

// Nearest integer with halves to even, clamped. A NaN gives the minimum.
// Clamping first keeps the rounding in its exact range; with integer bounds
// the result equals rounding first and clamping after.
int nearestEvenClamped (double value, int minimum, int maximum) noexcept
{
    if (std::isnan (value))
        return minimum;

    return ParameterReader::nearestEven (std::clamp (value, (double) minimum, (double) maximum));
}

// A stepped index moved by a modulation offset in whole steps, halves to
// even. As in applyTargetModulation, a non-finite base counts as the minimum
// and a non-finite offset as 0.
int offsetIndex (double base, float offset, int minimum, int maximum) noexcept
{
    if (! std::isfinite (base))
        base = minimum;

    const auto steps = std::isfinite (offset) ? (double) offset : 0.0;
    return nearestEvenClamped (base + steps, minimum, maximum);
}

// A NaN gives the minimum; infinities clamp like any value.
float clampedFloat (float value, float minimum, float maximum) noexcept
{
    return std::isnan (value) ? minimum : std::clamp (value, minimum, maximum);
}

// value when it lies in minimum..maximum, otherwise the replacement.
int keptOr (int value, int minimum, int maximum, int replacement) noexcept
{
    return value >= minimum && value <= maximum ? value : replacement;
}


// Overwrites the defaults with the classic parameters and their modulation.
arp::classic::Settings readClassicSettings (const ParameterReader& reader, const TargetValueArray& values) noexcept
{
    namespace stepIds = parameters::ids::classicArp;

    arp::classic::Settings settings;

    settings.rateSync = reader.readBool (id::classicRateSync, false);
    settings.rateHz = modulated (values, target::classicRate, reader.readFloat (id::classicRateHz, 0.0f), 0.25f, 32.0f);
    settings.rate = offsetIndex (reader.readFloat (id::classicRate, 0.0f), modulationOf (values, target::classicRate), 0, 15);
    settings.order = nearestEvenClamped (reader.readFloat (id::classicOrder, 0.0f), 0, 18);
    settings.steps = nearestEvenClamped (reader.readFloat (id::classicSteps, 0.0f), 0, 31) + 1;
    settings.start = nearestEvenClamped (reader.readFloat (id::classicStart, 0.0f), 0, 2);
    settings.play = nearestEvenClamped (reader.readFloat (id::classicPlay, 0.0f), 0, 2);
    settings.latch = reader.readBool (id::classicLatch, false);
    settings.length = modulated (values, target::classicLength, reader.readFloat (id::classicLength, 0.0f), 1.0f, 100.0f);
    settings.swing = modulated (values, target::classicSwing, reader.readFloat (id::classicSwing, 0.0f), 0.0f, 100.0f);
    settings.octave = ParameterReader::nearestEven (
        modulated (values, target::classicOctave, reader.readFloat (id::classicOctave, 0.0f), 1.0f, 4.0f));
    settings.humanity = modulated (values, target::classicHumanity, reader.readFloat (id::classicHumanity, 0.0f), 0.0f, 100.0f);
    settings.humanityMode = nearestEvenClamped (reader.readFloat (id::classicHumanityMode, 0.0f), 0, 2);
    settings.life = modulated (values, target::classicLife, reader.readFloat (id::classicLife, 0.0f), 0.0f, 100.0f);
    settings.keyVelocity = modulated (values, target::classicKeyVelocity, reader.readFloat (id::classicKeyVelocity, 0.0f), 0.0f, 100.0f);
    settings.groove = modulated (values, target::classicGroove, reader.readFloat (id::classicGroove, 0.0f), 0.0f, 100.0f);

    for (std::size_t s = 0; s < settings.stepSettings.size(); ++s)
    {
        auto& step = settings.stepSettings[s];
        step.velocity = SampleSanitiser::finiteOrZero (reader.readFloat (stepIds::velocities[s], 0.0f));
        step.gate = SampleSanitiser::finiteOrZero (reader.readFloat (stepIds::gates[s], 0.0f));
        step.grooveOffset = SampleSanitiser::finiteOrZero (reader.readFloat (stepIds::grooves[s], 0.0f));
        step.enabled = reader.readBool (stepIds::enabled[s], false);
        step.tie = reader.readBool (stepIds::ties[s], false);
    }

    return settings;
}
} // namespace

ArpRouterSettings ArpSettingsReader::process (const ParameterReader& reader,
                                              const TargetValueArray& targetValues,
                                              const arp::TransportSnapshot& transport,
                                              arp::NuvraArpEngine& nuvra,
                                              bool mpeEnabled) noexcept
{
    applyGenerativeSettings (reader, targetValues, transport, nuvra);

    ArpRouterSettings routing;
    routing.classicSelected = reader.readBool (id::arpMode, false);
    routing.arpPower = reader.readBool (id::arpPower, false);
    routing.mpeEnabled = mpeEnabled;

    // 176 reads: only while the classic arpeggiator actually plays.
    if (routing.classicSelected && routing.arpPower)
        routing.classicSettings = readClassicSettings (reader, targetValues);

    return routing;
}

arp::SourcePatternSettings ArpSettingsReader::readPatternSettings (const ParameterReader& reader,
                                                                 const TargetValueArray& values,
                                                                 const arp::TransportSnapshot& transport) noexcept
{
    arp::SourcePatternSettings pattern;
    pattern.density = modulated (values, target::nuvraDensity, reader.readFloat (id::nuvraDensity, 76.0f), 0.0f, 100.0f);
    pattern.gate = modulated (values, target::nuvraGate, reader.readFloat (id::nuvraGate, 200.0f), 5.0f, 200.0f);
    pattern.octaveRange = ParameterReader::nearestEven (
        modulated (values, target::nuvraOctaveRange, (float) reader.readNearest (id::nuvraOctaveRange, 3), 1.0f, 4.0f));
    pattern.scatter = modulated (values, target::nuvraScatter, reader.readFloat (id::nuvraScatter, 70.0f), 0.0f, 100.0f);
    pattern.patternLengthIndex = reader.readNearest (id::nuvraPatternLength, 3);
    pattern.timeSignatureNumerator = transport.timeSignatureNumerator;
    pattern.timeSignatureDenominator = transport.timeSignatureDenominator;
    pattern.seed = static_cast<std::uint32_t> (std::clamp (reader.readNearest (id::nuvraSeed, 5489), 0, maximumSeed));

    // Target 90 moves the synced rate by whole choices (the free rate is the
    // playback's, not the pattern's).
    const auto rateChoice = reader.readNearest (id::nuvraRate, 2);
    pattern.rateIndex = reader.readBool (id::nuvraRateSync, false)
                       ? offsetIndex (rateChoice, modulationOf (values, target::nuvraRate), 0, 7)
                       : rateChoice;
    return pattern;
}

void ArpSettingsReader::applyGenerativeSettings (const ParameterReader& reader,
                                                 const TargetValueArray& values,
                                                 const arp::TransportSnapshot& transport,
                                                 arp::NuvraArpEngine& nuvra) noexcept
{
    const auto pattern = readPatternSettings (reader, values, transport);
    const auto seed = pattern.seed;

    arp::ResampledPlaybackSettings playback;
    playback.rootKeyMode = static_cast<std::uint8_t> (keptOr (reader.readNearest (id::nuvraOriginalKeyMode, 0), 0, 3, 0));
    playback.patternStart = static_cast<std::uint8_t> (keptOr (reader.readNearest (id::nuvraPatternStart, 2), 1, 2, 0));

    const auto manualRoot = std::clamp (reader.readNearest (id::nuvraManualRoot, 60), 0, 127);
    playback.manualRoot = std::clamp (
        ParameterReader::nearestEven (modulated (values, target::nuvraManualRoot, (float) manualRoot, 0.0f, 127.0f)), 0, 127);

    // A NaN amount stays NaN here and becomes 0 in applyTargetModulation.
    auto timeWarp = reader.readFloat (id::nuvraTimeWarp, 100.0f) * 0.01f;
    timeWarp = timeWarp < 0.0f ? 0.0f : (timeWarp > 1.0f ? 1.0f : timeWarp);
    playback.timingAmount = modulated (values, target::nuvraTimingAmount, 100.0f * timeWarp, 0.0f, 100.0f) * 0.01f;

    playback.resampledTiming = reader.readBool (id::nuvraResampledTiming, true);
    playback.resampledGate = reader.readBool (id::nuvraResampledGate, true);
    playback.rateSync = reader.readBool (id::nuvraRateSync, false);

    const auto freeRate = clampedFloat (reader.readFloat (id::nuvraRateHz, 7.5f), 0.25f, 32.0f);

    // Target 90 moves the synced rate by whole choices and scales the free
    // rate exponentially; only the rate in use is modulated.
    playback.rateHz = playback.rateSync ? freeRate : modulated (values, target::nuvraRate, freeRate, 0.25f, 32.0f);

    updateSourcePattern (pattern, nuvra);

    const auto velocity = modulated (values, target::nuvraVelocity, reader.readFloat (id::nuvraVelocity, 200.0f), 0.0f, 200.0f);

    arp::InputLaneSelectionSettings lanes;
    lanes.maxLanes = maximumLaneChoices[(std::size_t) std::clamp (reader.readNearest (id::nuvraMaxInputLanes, 2), 0, 5)];
    lanes.voicingMode = reader.readNearest (id::nuvraVoicingMode, 0) > 0;
    lanes.duplicateHandling = static_cast<std::uint8_t> (keptOr (reader.readNearest (id::nuvraDuplicateHandling, 0), 1, 2, 0));
    lanes.lanePriority = static_cast<std::uint8_t> (keptOr (reader.readNearest (id::nuvraLanePriority, 3), 0, 5, 3));
    nuvra.setInputLaneSelectionSettings (lanes, seed);

    nuvra.setLatchMode (static_cast<arp::LatchMode> (keptOr (reader.readNearest (id::nuvraLatchMode, 0), 0, 3, 0)));
    nuvra.setPatternResetMode (static_cast<arp::PatternResetMode> (keptOr (reader.readNearest (id::nuvraPatternResetMode, 2), 0, 3, 2)));
    nuvra.setGlobalVelocityScale (velocity * 0.01f);
    nuvra.setResampledPlaybackSettings (playback);
}

void ArpSettingsReader::updateSourcePattern (const arp::SourcePatternSettings& settings, arp::NuvraArpEngine& nuvra) noexcept
{
    const auto sanitised = arp::SourcePatternGenerator::sanitise (settings);

    // Field by field; a NaN never matches, so it could only cause a
    // regeneration, never a stale pattern.
    if (sourcePatternSettingsCacheValid && sourcePatternSettingsCache == sanitised)
        return;

    // The message thread usually has the pattern ready (it made it from the
    // same parameters); generation here is left for the settings that only
    // modulation, or a parameter change it has not seen yet, produce.
    if (publishedPatternValid && publishedPattern.settings == sanitised)
    {
        nuvra.setSourcePatternSnapshot (publishedPattern, false);
    }
    else
    {
        nuvra.setSourcePatternSnapshot (arp::SourcePatternGenerator::generate (sanitised), false);
        ++generatedPatternCount;
    }
    sourcePatternSettingsCache = sanitised;
    sourcePatternSettingsCacheValid = true;
}

void ArpSettingsReader::warmParameterReader (const ParameterReader& reader)
{
    // The arpeggiator only absorbs the setters here, and it is large (its
    // pattern and event stores, some 400 kB): one scratch serves every
    // instance in the process, one warm at a time, rather than a new one
    // built and cleared at every prepare.
    struct Scratch
    {
        std::mutex lock;
        TargetValueArray noModulation {};
        arp::NuvraArpEngine engine;
    };
    static const auto shared = std::make_unique<Scratch>();

    const std::lock_guard hold (shared->lock);
    ArpSettingsReader scratch;
    scratch.process (reader, shared->noModulation, arp::TransportSnapshot {}, shared->engine, false);
    juce::ignoreUnused (readClassicSettings (reader, shared->noModulation));
}
} // namespace marlume::dsp
