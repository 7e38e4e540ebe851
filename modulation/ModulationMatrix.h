#pragma once

#include "modulation/Assignment.h"
#include "modulation/AssignmentSnapshot.h"
#include "modulation/AssignmentSnapshotCompiler.h"
#include "modulation/KnobRangeRegistry.h"
#include "modulation/ModulationSources.h"
#include "modulation/ModulationTargets.h"
#include "modulation/SnapshotEvaluator.h"
#include "modulation/TargetModulation.h"

#include <utility>
#include <vector>

namespace marlume::modulation
{

// The modulation matrix: the one name under which the rest of the product
// reaches the source and target tables, snapshot compilation and
// evaluation, knob ranges and amount scaling. The work is done by the
// classes included above; the static members here forward to them with the
// process-wide knob-range registry.
//
// An instance is the small object the DSP engine owns: the user routes it
// was given (none in the synthesiser edition, whose routes arrive through
// the snapshot exchange) and their compiled snapshot.
class ModulationMatrix
{
public:
    using EvaluationScope = modulation::EvaluationScope;
    using CompiledRoute = modulation::CompiledRoute;
    using CompiledTarget = modulation::CompiledTarget;
    using EvaluationPlan = modulation::EvaluationPlan;
    using CompiledFilterRoute = modulation::CompiledFilterRoute;
    using FilterExecutionPlan = modulation::FilterExecutionPlan;
    using AssignmentSnapshot = modulation::AssignmentSnapshot;

    template <typename T>
    using VoiceTargetStateArray = modulation::VoiceTargetStateArray<T>;

    //==============================================================================
    // Tables. Any thread.
    static const SourceDescriptor* getSources() noexcept { return getSourceTable(); }
    static const TargetDescriptor* getTargets() noexcept { return getTargetTable(); }
    static const SourceDescriptor* findSource (SourceID source) noexcept { return findSourceDescriptor (source); }
    static const TargetDescriptor* findTarget (TargetID target) noexcept { return findTargetDescriptor (target); }
    static bool isAssignable (SourceID source, TargetID target) noexcept { return modulation::isAssignable (source, target); }
    static bool isUserAssignableTarget (TargetID target) noexcept { return modulation::isUserAssignableTarget (target); }

    // 0 for ids above 1725.
    static float getTargetValue (const TargetValueArray& values, TargetID target) noexcept
    {
        return target.isValid() ? values[target.index()] : 0.0f;
    }

    // The entry at the target's voice slot; 0 for targets without one.
    static float getTargetValue (const VoiceTargetStateArray<float>& values, TargetID target) noexcept
    {
        const auto slot = voiceSlotForTarget (target.index());
        return slot < numVoiceSlots ? values[slot] : 0.0f;
    }

    //==============================================================================
    // Compilation.

    // Message thread; allocates.
    static AssignmentSnapshot makeAssignmentSnapshot (const Assignment* assignments, std::size_t count)
    {
        return AssignmentSnapshotCompiler().compile (assignments, count);
    }

    // Compiled once from no user routes (the built-in route only); used by
    // the synth and the voices until they are handed a real snapshot. First
    // called on the message thread; read-only afterwards from any thread.
    static const AssignmentSnapshot& getEmptyAssignmentSnapshot();

    static const std::vector<Assignment>& getDefaultAssignments() { return AssignmentSnapshotCompiler::getDefaultAssignments(); }

    static const EvaluationPlan& getEvaluationPlan (const AssignmentSnapshot& snapshot, EvaluationScope scope) noexcept
    {
        return modulation::getEvaluationPlan (snapshot, scope);
    }

    static bool assignmentSnapshotsEqual (const AssignmentSnapshot& a, const AssignmentSnapshot& b) noexcept
    {
        return AssignmentSnapshotCompiler::snapshotsEqual (a, b);
    }

    //==============================================================================
    // Knob ranges and amount scaling (process-wide registry).

    // Message thread, before the first audio block.
    static void registerTargetKnobRange (TargetID target, const juce::NormalisableRange<float>& range)
    {
        KnobRangeRegistry::getInstance().registerRange (target, range);
    }

    // Any thread.
    static const juce::NormalisableRange<float>* getTargetKnobRange (TargetID target) noexcept
    {
        return KnobRangeRegistry::getInstance().find (target);
    }

    static float scaleAssignmentAmount (float amount, const TargetDescriptor& target, bool bipolar) noexcept
    {
        return target_modulation::scaleAssignmentAmount (amount, target, bipolar, KnobRangeRegistry::getInstance());
    }

    static float scaleNormalisedAmount (float amount, const TargetDescriptor& target) noexcept
    {
        return target_modulation::scaleNormalisedAmount (amount, target);
    }

    static float getTargetUnitsPerSemitone (TargetID target) noexcept
    {
        return target_modulation::getTargetUnitsPerSemitone (target, KnobRangeRegistry::getInstance());
    }

    static float snapCoarsePitchLanding (TargetID target, float value) noexcept
    {
        return target_modulation::snapCoarsePitchLanding (target, value);
    }

    // Any thread, the audio thread included.
    static float applyTargetModulation (TargetID target, float base, float modulation, float minimum, float maximum) noexcept
    {
        return target_modulation::applyTargetModulation (target, base, modulation, minimum, maximum,
                                                         KnobRangeRegistry::getInstance());
    }

    //==============================================================================
    // Evaluation: see SnapshotEvaluator. Any thread.

    static TargetValueArray calculateTargetValues (const AssignmentSnapshot& snapshot, const SourceValueArray& sources) noexcept
    {
        return SnapshotEvaluator::calculateTargetValues (snapshot, sources);
    }

    template <typename... Args>
    static void calculateTargetValuesInto (Args&&... args) noexcept
    {
        SnapshotEvaluator::calculateTargetValuesInto (std::forward<Args> (args)...);
    }

    template <typename... Args>
    static void calculateStereoFilterSideValuesInto (Args&&... args) noexcept
    {
        SnapshotEvaluator::calculateStereoFilterSideValuesInto (std::forward<Args> (args)...);
    }

    template <typename... Args>
    static void calculateTargetAndStereoFilterSideValuesInto (Args&&... args) noexcept
    {
        SnapshotEvaluator::calculateTargetAndStereoFilterSideValuesInto (std::forward<Args> (args)...);
    }

    template <typename... Args>
    static void calculateFilterTargetValuesInto (Args&&... args) noexcept
    {
        SnapshotEvaluator::calculateFilterTargetValuesInto (std::forward<Args> (args)...);
    }

    template <typename... Args>
    static void calculateFilterTargetAndStereoSideValuesInto (Args&&... args) noexcept
    {
        SnapshotEvaluator::calculateFilterTargetAndStereoSideValuesInto (std::forward<Args> (args)...);
    }

    template <typename... Args>
    static void calculatePitchTargetValuesInto (Args&&... args) noexcept
    {
        SnapshotEvaluator::calculatePitchTargetValuesInto (std::forward<Args> (args)...);
    }

    static std::uint8_t getActiveStereoFilterTargetMask (const AssignmentSnapshot& snapshot, const LfoValues& lfos,
                                                         const LfoValues& lfoLeft, const LfoValues& lfoRight) noexcept
    {
        return SnapshotEvaluator::getActiveStereoFilterTargetMask (snapshot, lfos, lfoLeft, lfoRight);
    }

    //==============================================================================
    // The engine's object. Message thread, except reset().
    ModulationMatrix();

    // Stores the rate and block size and recompiles.
    void prepare (double sampleRate, int blockSize);

    void rebuildAssignmentSnapshot();
    void clearUserAssignments();

    // False for a source above 29 or a target of 0 or above 1725; otherwise
    // appends the route (amount clamped to the target's range, not built in)
    // and recompiles.
    bool addUserAssignment (Assignment assignment);

    const std::vector<Assignment>& getUserAssignments() const noexcept { return userAssignments; }
    // Compiled here, never published: its generation stays 0, so it is not a
    // snapshot to hand to consumers that track generations.
    const AssignmentSnapshot& getAssignmentSnapshot() const noexcept { return snapshot; }

    // The built-in routes followed by the enabled user routes.
    std::vector<Assignment> getResolvedAssignments() const;

    // Holds no per-block state; nothing to do. Audio thread.
    void reset() noexcept {}

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }

private:
    double sampleRate = 44100.0;
    int blockSize = 0;
    std::vector<Assignment> userAssignments;
    AssignmentSnapshot snapshot;
};

} // namespace marlume::modulation
