#pragma once

#include "modulation/Assignment.h"
#include "modulation/ModulationTypes.h"
#include "modulation/RouteExpression.h"

#include <array>
#include <cstdint>
#include <vector>

// The compiled, immutable form of the modulation routes that the audio thread
// evaluates. Built on the message thread by AssignmentSnapshotCompiler, handed
// over by AssignmentSnapshotExchange, read by SnapshotEvaluator. Plain data:
// no JUCE types, so the exchange and its sanitizer tests build without JUCE's
// heavier modules.
namespace marlume::modulation
{

// Selects one scoped plan of a snapshot. Values above 7 read as Voice.
enum class EvaluationScope : std::uint32_t
{
    BlockGlobal = 0,        // arpeggiators, glide time, unison voice counts (engine, per block)
    BlockEffects = 1,       // effect slots, master volume, stereo width (engine, per block)
    VoiceEnvelope = 2,      // envelope parameters
    VoiceLfo = 3,           // LFO parameters
    Voice = 4,              // every other per-voice target
    VoicePitch = 5,         // the eight pitch targets (also in Voice)
    VoiceFilter = 6,        // the six voice-filter targets (also in Voice)
    VoiceStereoFilter = 7   // cutoff, resonance, drive (also in Voice and VoiceFilter)
};

inline constexpr int numEvaluationScopes = 8;

template <typename T>
using VoiceTargetStateArray = std::array<T, numVoiceSlots>;

// One route inside a plan.
struct CompiledRoute
{
    std::uint8_t source = 0;
    std::uint8_t sourceKind = 0;   // SourceKind
    std::uint8_t sourceIndex = 0;  // index within the kind
    std::uint16_t target = 0;
    std::uint8_t voiceSlot = noSlot;
    std::uint8_t filterSlot = noSlot;
    std::uint8_t pitchSlot = noSlot;
    float amount = 0.0f;
    std::int32_t polarity = 0;     // 1 bipolar
};

// One modulated target of a plan, with the bounds its sum is clamped to.
struct CompiledTarget
{
    std::uint16_t target = 0;
    std::uint8_t voiceSlot = noSlot;
    std::uint8_t filterSlot = noSlot;
    std::uint8_t pitchSlot = noSlot;
    float min = 0.0f;
    float max = 0.0f;
};

struct EvaluationPlan
{
    std::vector<CompiledRoute> routes;          // compilation order
    std::vector<CompiledTarget> targets;        // each target once, in order of its first route
    std::vector<CompiledRouteExpression> expressions; // empty, or parallel to routes
};

// A route of the compact voice-filter plan.
struct CompiledFilterRoute
{
    std::uint8_t sourceKind = 0;
    std::uint8_t sourceIndex = 0;
    std::uint8_t filterSlot = noSlot;
    std::uint8_t bipolar = 0;
    float amount = 0.0f;
};

struct FilterPlanTarget
{
    std::uint16_t target = 0;
    std::uint8_t filterSlot = noSlot;
    float min = 0.0f;
    float max = 0.0f;
};

struct ActiveFilterLfo
{
    std::uint8_t lfo = 0;
    std::uint8_t mask = 0;
};

struct FilterExecutionPlan
{
    std::vector<CompiledFilterRoute> routes;
    std::array<FilterPlanTarget, numFilterSlots> targets {};
    std::array<std::uint8_t, numLfoSources> lfoFilterMask {}; // per LFO: filter slots 0-2 it drives
    std::array<ActiveFilterLfo, numLfoSources> activeLfos {};
    std::uint8_t targetCount = 0;
    std::uint8_t activeLfoCount = 0;
    std::uint8_t presentMask = 0;
    std::uint8_t envelopeOrLfoMask = 0;

    // A copy of the VoiceFilter plan, made only when that plan has expressions.
    std::vector<CompiledRoute> expressionRoutes;
    std::vector<CompiledTarget> expressionTargets;
    std::vector<CompiledRouteExpression> expressions;
};

// The immutable set of compiled routes. Movable, not copyable.
//
// generation: 0 when compiled; the exchange gives every published snapshot a
// new, never reused number. Consumers detect a new snapshot by comparing
// generations, never by address (a freed snapshot's address can come back
// for the next one), and keep their own copy of anything they need from the
// previous snapshot.
struct AssignmentSnapshot
{
    AssignmentSnapshot() = default;
    AssignmentSnapshot (AssignmentSnapshot&&) noexcept = default;
    AssignmentSnapshot& operator= (AssignmentSnapshot&&) noexcept = default;
    AssignmentSnapshot (const AssignmentSnapshot&) = delete;
    AssignmentSnapshot& operator= (const AssignmentSnapshot&) = delete;

    std::vector<Assignment> resolved;
    EvaluationPlan fullPlan;
    std::array<EvaluationPlan, numEvaluationScopes> scopePlans;
    FilterExecutionPlan filterPlan;

    std::uint8_t envelopeVoiceMask = 0;
    std::uint8_t lfoVoiceMask = 0;
    std::uint8_t envelopePitchMask = 0;
    std::uint8_t lfoPitchMask = 0;
    std::uint16_t performancePitchMask = 0;
    std::uint8_t semitoneStepPitchMask = 0;
    std::uint8_t stereoFilterLfoMask = 0;
    std::uint8_t stereoFilterTargetMask = 0;

    bool ampAndFilterOnly = false;
    bool pitchNeedsEnvelopeOrLfo = false;
    bool filterNeedsEnvelopeOrLfo = false;
    bool hasStereoFilterModulation = false;
    bool modulatesEnvelopeParameters = false;
    bool modulatesLfoParameters = false;
    bool envelopeModulatesLfoParameters = false;
    bool lfoModulatesEnvelopeParameters = false;
    bool usesNoteSources = false;
    bool usesAudioFollower = false;

    std::uint64_t generation = 0;
};

// The plan of a scope; any value above 7 gives the Voice plan. Any thread.
inline const EvaluationPlan& getEvaluationPlan (const AssignmentSnapshot& snapshot, EvaluationScope scope) noexcept
{
    const auto index = static_cast<std::uint32_t> (scope);
    return snapshot.scopePlans[index < numEvaluationScopes ? index : static_cast<std::uint32_t> (EvaluationScope::Voice)];
}

} // namespace marlume::modulation
