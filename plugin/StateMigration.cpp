/*
 * Brings a saved state tree up to the current schema in place. The main entry reads the stored
 * version, then walks a table of steps in order and runs those whose limit is not below it; the
 * new version is written after the last step. The steps share one context, whose id map serves
 * parameter reads and writes, while rack and route steps work on the tree itself. Old matrix rows
 * become route nodes along the way. The other public functions apply single conversions, or look
 * up or write one parameter.
 */
#include "plugin/StateMigration.h"

#include "arp/ClassicArpAccents.h"
#include "common/Numbers.h"
#include "fx/FxRackState.h"
#include "fx/registry/FxRegistry.h"
#include "modulation/AssignmentState.h"
#include "modulation/StoredValueReader.h"
#include "plugin/MigrationTargetRules.h"
#include "parameters/FilterExpansionState.h"
#include "parameters/ParameterIds.h"
#include "synth/SynthControlBlock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>

namespace marlume::product
{
namespace
{
    namespace ids = marlume::parameters::ids;
    using marlume::modulation::StoredValueReader;

    const juce::Identifier paramType { "PARAM" };
    const juce::Identifier idProperty { "id" };
    const juce::Identifier valueProperty { "value" };
    const juce::Identifier schemaVersionProperty { "state_schema_version" };

    const juce::Identifier routeType { "mod_assignment" };
    const juce::Identifier routeSourceProperty { "source" };
    const juce::Identifier routeTargetProperty { "target" };
    const juce::Identifier routeAmountProperty { "amount" };
    const juce::Identifier routePolarityProperty { "polarity" };
    const juce::Identifier routeEnabledProperty { "enabled" };

    constexpr int lastTargetId = 1725;
    // The largest int, so the ladder's test version <= lastVersion holds for whatever version a
    // tree carries.
    constexpr int alwaysRuns = std::numeric_limits<int>::max();

    // Guards the MigrationTargetRules calls: ids outside the table are neither reserved nor
    // retired, so a route aimed at 2000, or one read as -1 for lack of a target, passes through
    // untouched.
    bool isTableTarget (int targetId) noexcept { return targetId >= 0 && targetId <= lastTargetId; }

    /** A target of the table that no user route may address. */
    bool isReservedTarget (int targetId) noexcept
    {
        return isTableTarget (targetId) && ! MigrationTargetRules::isUserAssignableTarget (targetId);
    }

    /** A stored number usable as a parameter value: finite, from a number,
        a bool or decimal text. */
    std::optional<double> readUsableNumber (const juce::ValueTree& tree, const juce::Identifier& key)
    {
        if (const auto* property = tree.getPropertyPointer (key); property != nullptr && property->isBool())
            return static_cast<bool> (*property) ? 1.0 : 0.0;

        const auto number = StoredValueReader::rawNumber (tree, key);

        // NaN and infinity count as absent. setDefault() therefore replaces them, and
        // copyValueIfMissing() neither copies them nor lets them block a copy.
        if (number.has_value() && std::isfinite (*number))
            return number;

        return std::nullopt;
    }

    //==============================================================================
    /**
        The "PARAM" children of one root, found by id through a map built
        once: a full migration makes thousands of lookups over some 2,800
        children. The first child of an id wins, as in findParameterTree.
        Children are only ever appended while the map lives.
    */
    class ParameterTrees
    {
    public:
        // ValueTree is a handle to a shared node, so the root and the map's values point into the
        // state tree itself, and a write through them changes that tree. Children appended by
        // other code after this loop are not in the map.
        explicit ParameterTrees (juce::ValueTree rootToUse) : root (std::move (rootToUse))
        {
            for (auto child : root)
                if (child.hasType (paramType))
                    children.emplace (child.getProperty (idProperty).toString(), child);
        }

        juce::ValueTree find (const juce::String& id) const
        {
            const auto found = children.find (id);
            return found != children.end() ? found->second : juce::ValueTree();
        }

        /** The value when the parameter is present with a usable value. */
        std::optional<double> value (const juce::String& id) const
        {
            return readUsableNumber (find (id), valueProperty);
        }

        std::optional<int> roundedValue (const juce::String& id) const
        {
            // The fallback is left to the caller: a missing filter_type reads as 1, a missing
            // matrix source as 0, and a missing matrix target leaves its row untouched in
            // switchOffModulationOf().
            if (const auto stored = value (id))
                return common::roundHalfToEvenToInt (*stored);

            return std::nullopt;
        }

        juce::ValueTree findOrCreate (const juce::String& id)
        {
            if (auto existing = find (id); existing.isValid())
                return existing;

            juce::ValueTree child (paramType);
            child.setProperty (idProperty, id, nullptr);
            root.appendChild (child, nullptr);
            // Without this entry the next lookup of the id would miss and append a second child
            // for it. The child has no value yet; the caller writes it.
            children.emplace (id, child);
            return child;
        }

        void set (const juce::String& id, const juce::var& plainValue)
        {
            // The null undo manager keeps the write out of any undo history.
            findOrCreate (id).setProperty (valueProperty, plainValue, nullptr);
        }

        /** Writes only when the parameter has no usable value. */
        void setDefault (const juce::String& id, const juce::var& plainValue)
        {
            // A stored 0 is usable and stays. This is what lets the steps built on setDefault()
            // run again on a migrated tree without changing it.
            if (! value (id).has_value())
                set (id, plainValue);
        }

        /** When the source has a usable value and the destination has none. */
        void copyValueIfMissing (const juce::String& sourceId, const juce::String& destinationId)
        {
            const auto source = value (sourceId);

            if (! source.has_value())
                return;

            // Created only once the source is known to be usable, so a missing source leaves no
            // child without a value behind. The source itself stays in the tree and may feed
            // several destinations, as unison_voices does.
            auto destination = findOrCreate (destinationId);

            if (! readUsableNumber (destination, valueProperty).has_value())
                destination.setProperty (valueProperty, *source, nullptr);
        }

    private:
        juce::ValueTree root;
        std::map<juce::String, juce::ValueTree> children;
    };

    using IdValue = std::pair<const char*, double>;

    // Overwrites whatever the tree holds. N cannot be deduced from the braced lists, so callers
    // spell it out, and it must match the number of pairs: a larger N compiles but leaves trailing
    // pairs with a null id.
    template <size_t N>
    void setAll (ParameterTrees& parameters, const std::array<IdValue, N>& values)
    {
        for (const auto& [id, value] : values)
            parameters.set (id, value);
    }

    template <size_t N>
    void defaultAll (ParameterTrees& parameters, const std::array<IdValue, N>& values)
    {
        for (const auto& [id, value] : values)
            parameters.setDefault (id, value);
    }

    enum class Write { set, setDefault };

    /** One effect family of every slot, slot by slot, the family's
        parameters in table order. */
    template <size_t N>
    void writeSlotFamily (ParameterTrees& parameters,
                          const ids::FxSlotIdTable<N>& table,
                          const std::array<double, N>& values,
                          Write write)
    {
        // values[i] belongs to the i-th id of a slot, so the two orders must agree, and each slot
        // gets the same set of values.
        for (const auto& slotIds : table)
            for (size_t i = 0; i < N; ++i)
                write == Write::set ? parameters.set (slotIds[i], values[i])
                                    : parameters.setDefault (slotIds[i], values[i]);
    }

    //==============================================================================
    // Routes ("mod_assignment" rows) and legacy matrix rows.

    juce::ValueTree getOrCreateRouteList (juce::ValueTree& state)
    {
        return modulation::assignment_state::getOrCreateRoot (state, nullptr);
    }

    int readRouteTarget (const juce::ValueTree& route)
    {
        return StoredValueReader::integer (route, routeTargetProperty, -1);
    }

    /** Fills a brand-new route row; the row carries no expression keys, so
        it reads as the default expression. */
    void writeNewRoute (juce::ValueTree& route, int source, int target, double amount, int polarity)
    {
        route.setProperty (routeSourceProperty, source, nullptr);
        route.setProperty (routeTargetProperty, target, nullptr);
        // Legacy amounts arrive here unbounded, so 1.7 is stored as 1.0 and -3 as -1.0. Polarity
        // likewise shrinks to two values: anything above zero becomes 1, the rest 0.
        route.setProperty (routeAmountProperty, (float) std::clamp (amount, -1.0, 1.0), nullptr);
        route.setProperty (routePolarityProperty, polarity > 0 ? 1 : 0, nullptr);
        route.setProperty (routeEnabledProperty, true, nullptr);
    }

    /** Switches off every legacy row and every route whose target (in the
        table) passes the test. */
    template <typename TargetTest>
    void switchOffModulationOf (juce::ValueTree& state, ParameterTrees& parameters, TargetTest&& retires)
    {
        // Legacy rows are cleared as well as routes, because copyLegacyRows() can run later in the
        // ladder and would otherwise turn an enabled row into a fresh live route. With enabled and
        // amount both cleared, the row fails either half of that function's test.
        for (int row = 0; row < ids::numLegacyMatrixRows; ++row)
        {
            const auto target = parameters.roundedValue (ids::matrix::target[(size_t) row]);

            if (target.has_value() && isTableTarget (*target) && retires (*target))
            {
                parameters.set (ids::matrix::enabled[(size_t) row], 0);
                parameters.set (ids::matrix::amount[(size_t) row], 0.0);
            }
        }

        for (auto route : getOrCreateRouteList (state))
        {
            if (! route.hasType (routeType))
                continue;

            if (const auto target = readRouteTarget (route); isTableTarget (target) && retires (target))
            {
                route.setProperty (routeEnabledProperty, false, nullptr);
                route.setProperty (routeAmountProperty, 0.0, nullptr);
            }
        }
    }

    int copyLegacyRows (juce::ValueTree& state, const ParameterTrees& parameters)
    {
        auto list = getOrCreateRouteList (state);

        // Only an older tree takes the legacy rows. At the current version an
        // empty list means the user removed every route; the legacy parameters
        // stay in the tree and must not bring them back.
        const auto isOlderTree = StateMigration::readSchemaVersion (state) < StateMigration::currentSchemaVersion;

        if (! isOlderTree || list.getNumChildren() > 0)
            return 0;

        int copied = 0;

        // A row needs enabled above 0.5 and an amount whose size exceeds 0.0001: -0.3 is copied,
        // 0.00005 is skipped. A missing parameter reads as 0, so a row without an enabled value is
        // skipped too.
        for (size_t row = 0; row < (size_t) ids::numLegacyMatrixRows; ++row)
        {
            const auto enabled = parameters.value (ids::matrix::enabled[row]).value_or (0.0) > 0.5;
            const auto amount = parameters.value (ids::matrix::amount[row]).value_or (0.0);

            if (! enabled || std::abs (amount) <= 0.0001)
                continue;

            juce::ValueTree route (routeType);
            writeNewRoute (route,
                           parameters.roundedValue (ids::matrix::source[row]).value_or (0),
                           parameters.roundedValue (ids::matrix::target[row]).value_or (0),
                           amount,
                           parameters.roundedValue (ids::matrix::polarity[row]).value_or (0));
            list.appendChild (route, nullptr);
            ++copied;
        }

        return copied;
    }

    juce::String slotEffectType (const juce::ValueTree& state, int slotId)
    {
        // Slot ids count from 1 here, as in retireOldDistortion(), whereas the parameter id tables
        // are indexed by slot from 0.
        return fx::FxRackState::snapshotFromTree (fx::FxRackState::getSlotState (state, slotId)).type;
    }

    //==============================================================================
    // The cutoff convention of versions up to 54.

    /** Voice-filter types as the filter numbers them. */
    enum FilterType
    {
        lowPass12 = 0,
        lowPass24 = 1,
        highPass = 2,
        lowPass18 = 5,
        lowPass36 = 6
    };

    /** Filter type of each entry of the filter menu (LP 12, LP 18, LP 24,
        LP 36, HP, BP, Notch, Comb, Formant). */
    constexpr auto filterTypesInMenuOrder = synth::filterTypesInProductOrder; // a copy: the effect edition links no table of the synth's

    // Cubic ease from 0 to 1, with inputs outside that range pinned to its ends: 0.25 gives 2.5 *
    // 0.0625 = 0.15625, and 0.5 gives 0.5.
    double smoothStep (double x) noexcept
    {
        x = std::clamp (x, 0.0, 1.0);
        return (3.0 - 2.0 * x) * x * x;
    }

    /** The resonance's squared drive of the 18 and 36 dB filters, softly
        limited just above 1. */
    double steepFilterDrive (double resonance) noexcept
    {
        // The limit sets in at a resonance of about 0.913, where q reaches 1. At full resonance q
        // is 1.2, the upper tanh is taken at 4 and the two tanh terms nearly cancel, so the result
        // is about 1.05.
        const auto q = 1.2 * resonance * resonance;

        if (q <= 1.0)
            return q;

        return 1.0 + 0.05 * std::tanh ((q - 1.0) / 0.05) / std::tanh (4.000001);
    }

    /** The factor from an old cutoff to a new one; nullopt for filter types
        whose convention did not change. */
    std::optional<double> oldCutoffFactor (int filterType, double resonance) noexcept
    {
        switch (filterType)
        {
            case lowPass12:
                // At resonance 0 the factor is 1 / 0.43496, about 2.3. It falls to 1 at resonance
                // 0.9 and stays there, since smoothStep() pins its input.
                return 1.0 / (0.43496 + 0.56504 * smoothStep (resonance / 0.9));

            case highPass:
                // The reciprocal of the lowPass12 factor: where that one raises a cutoff, this
                // lowers it by the same ratio, down to 0.43496 times at resonance 0.
                return 0.43496 + 0.56504 * smoothStep (resonance / 0.9);

            case lowPass18:
            {
                // The two floors make the difference. At resonance 0, z is 0 and the factor is
                // 1.1719 / 0.515, about 2.28. From a resonance of about 0.51, z exceeds both
                // floors and is divided by itself, giving 1; at full resonance y is capped at 8
                // and z is about 1.732.
                const auto y = std::min (8.0 * steepFilterDrive (resonance), 8.0);
                const auto z = y > 0.0 ? 0.8660254 * std::cbrt (y) : 0.0;
                return std::max (z, 1.1719) / std::max (z, 0.515);
            }

            case lowPass36:
            {
                // A drive above 1 is pinned by smoothStep(). The factor runs from 0.8046 / 0.65,
                // about 1.24, at resonance 0 to very nearly 1 when s reaches 1.
                const auto s = smoothStep (steepFilterDrive (resonance));
                return (0.8046 - 0.22724973 * s) / (0.65 - 0.07264972 * s);
            }

            default:
                return std::nullopt;
        }
    }

    void convertOldCutoff (ParameterTrees& parameters)
    {
        using marlume::parameters::filter_expansion::FilterExpansionState;

        const auto legacyType = parameters.roundedValue ("filter_type").value_or (1);
        const auto model = parameters.roundedValue ("filter_model").value_or (0);
        // The clamp keeps the index inside the nine-entry menu table, whatever the stored type and
        // model resolve to.
        const auto menuIndex = std::clamp (FilterExpansionState::resolveSynthFilterKind (model, legacyType), 0, 8);
        const auto resonance = std::clamp (parameters.value ("filter_resonance").value_or (0.0), 0.0, 1.0);
        const auto factor = oldCutoffFactor (filterTypesInMenuOrder[(size_t) menuIndex], resonance);

        if (! factor.has_value() || *factor == 1.0)
            return;

        // With lowPass12 at resonance 0, a cutoff of 1000 becomes about 2299, while 15000 would
        // become about 34486 and is held at 20000. A missing, zero or negative cutoff is left
        // alone. The result carries no mark of the conversion, so a second pass would multiply
        // again.
        if (const auto cutoff = parameters.value ("filter_cutoff"); cutoff.has_value() && *cutoff > 0.0)
            parameters.set ("filter_cutoff", (float) std::clamp (*cutoff * *factor, 8.0, 20000.0));
    }

    //==============================================================================
    // The ladder.

    struct Migration
    {
        juce::ValueTree& state;
        ParameterTrees parameters;
        const juce::StringArray& supportedEffectIds;
    };

    /** The LFO waveform list lost two entries in version 14: 5 and 6 merged
        into 5, later entries moved down by one. */
    void migrateLegacyLfoWaveform (ParameterTrees& parameters, const char* id)
    {
        // 0 to 4 stay, 5 and 6 give 5, and anything above gives 6. Not repeatable: a 7 becomes 6,
        // and a second pass would make that 5, so the step must stay limited to trees up to
        // version 13.
        if (const auto w = parameters.roundedValue (id))
            parameters.set (id, *w < 5 ? *w : (*w <= 6 ? 5 : 6));
    }

    void clampLfoRateForCurrentRange (ParameterTrees& parameters, const char* id)
    {
        // An in-range rate is written back with the same value, so this can run on every tree; 35
        // comes out as 20. A missing rate is not created.
        if (const auto rate = parameters.value (id))
            parameters.set (id, std::clamp (*rate, 0.01, 20.0));
    }

    void defaultOutputGains (Migration& m)
    {
        writeSlotFamily<1> (m.parameters, ids::fxRack::outputGain, { 0.0 }, Write::setDefault);
    }

    void defaultMpe (Migration& m) { m.parameters.setDefault ("mpe_enabled", 0); }

    void migrateLfoWaveforms (Migration& m)
    {
        for (const auto* id : { "lfo1_waveform", "lfo2_waveform", "lfo3_waveform", "lfo4_waveform" })
            migrateLegacyLfoWaveform (m.parameters, id);
    }

    void migrateCutoff (Migration& m) { convertOldCutoff (m.parameters); }

    void resetSecondFilter (Migration& m)
    {
        // These overwrite: a tree of version 55 or older loses whatever it stored for the four
        // parameters.
        setAll<4> (m.parameters, { { { "filter2_type", 0 }, { "filter_routing", 0 },
                                     { "filter_mix", 1 }, { "filter2_mix", 1 } } });
    }

    void resetNoiseKeyTracking (Migration& m) { m.parameters.set ("noise_pitch_key_tracking", 0); }

    void defaultLfoOneShot (Migration& m)
    {
        defaultAll<4> (m.parameters, { { { "lfo1_one_shot", 0 }, { "lfo2_one_shot", 0 },
                                         { "lfo3_one_shot", 0 }, { "lfo4_one_shot", 0 } } });
    }

    void resetMasterVolume (Migration& m) { m.parameters.set ("master_volume", 1); }

    void splitUnisonPerOscillator (Migration& m)
    {
        // Each oscillator takes the shared value only where it has none of its own: with
        // unison_voices at 5 and osc2_unison_voices at 3, osc1 gets 5 and osc2 keeps 3. Spread and
        // blend are not copied from anything but overwritten.
        auto& p = m.parameters;
        p.copyValueIfMissing ("unison_voices", "osc1_unison_voices");
        p.copyValueIfMissing ("unison_voices", "osc2_unison_voices");
        p.copyValueIfMissing ("unison_detune", "osc1_unison_detune");
        p.copyValueIfMissing ("unison_detune", "osc2_unison_detune");
        setAll<4> (p, { { { "osc1_unison_spread", 0 }, { "osc2_unison_spread", 0 },
                          { "osc1_unison_blend", 1 }, { "osc2_unison_blend", 1 } } });
    }

    void resetGenerativeArp (Migration& m)
    {
        // resetArpResampling() must follow this step. A tree of version 17 or older runs both, and
        // the time warp of 0 written here becomes 100 there; in the opposite order it would end at
        // 0.
        setAll<30> (m.parameters, { {
            { "nuvra_arp_power", 0 },              { "nuvra_arp_pattern_length", 1 },
            { "nuvra_arp_rate", 2 },               { "nuvra_arp_pattern_reset_mode", 2 },
            { "nuvra_arp_density", 60 },           { "nuvra_arp_seed", 5489 },
            { "nuvra_arp_gate", 65 },              { "nuvra_arp_lock_seed", 1 },
            { "nuvra_arp_octave_range", 3 },       { "nuvra_arp_latch_mode", 0 },
            { "nuvra_arp_scatter", 70 },           { "nuvra_arp_time_warp", 0 },
            { "nuvra_arp_clone_amount", 100 },     { "nuvra_arp_anchor_mode", 0 },
            { "nuvra_arp_timing_spread", 12 },     { "nuvra_arp_manual_root", 60 },
            { "nuvra_arp_velocity", 100 },         { "nuvra_arp_register_fold", 1 },
            { "nuvra_arp_humanize", 5 },           { "nuvra_arp_min_note", 24 },
            { "nuvra_arp_swing", 0 },              { "nuvra_arp_max_note", 108 },
            { "nuvra_arp_voicing_mode", 0 },       { "nuvra_arp_max_generated_voices", 2 },
            { "nuvra_arp_duplicate_handling", 0 }, { "nuvra_arp_output_mode", 0 },
            { "nuvra_arp_lane_priority", 3 },      { "nuvra_arp_spread_direction", 0 },
            { "nuvra_arp_bass_protect", 1 },       { "nuvra_arp_max_input_lanes", 2 },
        } });
    }

    void resetArpResampling (Migration& m)
    {
        setAll<6> (m.parameters, { { { "nuvra_arp_time_warp", 100 },
                                     { "nuvra_arp_manual_root", 60 },
                                     { "nuvra_arp_original_key_mode", 0 },
                                     { "nuvra_arp_resampled_timing", 1 },
                                     { "nuvra_arp_resampled_gate", 1 },
                                     { "nuvra_arp_pattern_start", 0 } } });
    }

    void resetArpRate (Migration& m)
    {
        setAll<2> (m.parameters, { { { "nuvra_arp_rate_sync", 1 }, { "nuvra_arp_rate_hz", 4 } } });
    }

    void resetXyPad (Migration& m)
    {
        setAll<2> (m.parameters, { { { "xy_pad_x", 0.5 }, { "xy_pad_y", 0.5 } } });
    }

    void defaultShimmerReverb (Migration& m)
    {
        // The eighth value, 1, is the old two-way shift. defaultShimmerShiftSemitones() reads it
        // later in the ladder, so a tree that is given this default and has no interval yet ends
        // up with 12.
        writeSlotFamily<10> (m.parameters, ids::fxRack::shimmer,
                             { 0.43, 0.72, 12.15, 0.56, 0.84, 0.42, 0.2, 1, 1, 0 }, Write::setDefault);
    }

    void defaultWavetables (Migration& m)
    {
        defaultAll<2> (m.parameters, { { { "osc1_wavetable", 0 }, { "osc2_wavetable", 1 } } });
    }

    void defaultPanAndRandomPhase (Migration& m)
    {
        // Pan fills gaps, while random phase is forced to 1 in trees of version 23 or older,
        // whatever they stored.
        defaultAll<2> (m.parameters, { { { "osc1_pan", 0 }, { "osc2_pan", 0 } } });
        setAll<2> (m.parameters, { { { "osc1_random_phase", 1 }, { "osc2_random_phase", 1 } } });
    }

    void defaultAlgorithmicReverb (Migration& m)
    {
        writeSlotFamily<11> (m.parameters, ids::fxRack::algorithmicReverb,
                             { 0.24, 0.7, 4, 0.78, 0.5, 0.22, 20, 100, 18000, 1, 0 }, Write::setDefault);
    }

    void defaultStereoDelay (Migration& m)
    {
        writeSlotFamily<17> (m.parameters, ids::fxRack::stereoDelay,
                             { 0.24, 0.35, 0.2, 250, 375, 320, 7, 10, 9, 90, 10000, 1.1, 0.15, 0, 0, 1, 0 },
                             Write::setDefault);
    }

    /** The old two-way shimmer shift (fifth below 0.5, octave above)
        becomes a semitone interval. */
    void defaultShimmerShiftSemitones (Migration& m)
    {
        for (size_t slot = 0; slot < (size_t) ids::numFxSlots; ++slot)
        {
            // A stored 0 gives 7; a stored 1, or no value at all, gives 12. An interval already in
            // the tree wins over both. The old parameter is only read, not removed.
            const auto oldShift = m.parameters.value (ids::fxRack::shimmer[slot][7]);
            m.parameters.setDefault (ids::fxRack::shimmerShiftSemitones[slot][0],
                                     oldShift.has_value() && *oldShift < 0.5 ? 7 : 12);
        }
    }

    /** The first distortion effect is gone: slots holding it are emptied
        together with the modulation aimed at them, and every slot's
        distortion parameters start from the new effect's defaults. */
    void retireOldDistortion (Migration& m)
    {
        // Depends on its limit of version 36: it goes by the type name flexible_distortion alone,
        // so on a newer tree it would empty every slot that holds that effect and reset its
        // parameters.
        fx::FxRackState::ensureRackState (m.state, nullptr);

        for (int slot = 1; slot <= fx::FxRackState::numSlots; ++slot)
        {
            if (slotEffectType (m.state, slot) != "flexible_distortion")
                continue;

            switchOffModulationOf (m.state, m.parameters, [slot] (int target)
            {
                // Covers whatever target belongs to the slot, not just the distortion's own. The
                // slot id is asked for only once the target is known to belong to a slot.
                return MigrationTargetRules::isFxSlotTarget (target)
                    && MigrationTargetRules::getFxSlotIdForTarget (target) == slot;
            });

            fx::FxRackState::removeEffect (m.state, slot, nullptr);
        }

        writeSlotFamily<13> (m.parameters, ids::fxRack::flexibleDistortion,
                             { 0, 0.35, 0, 0, 0.35, 0.45, 0, 12000, 0.707, 1, 16000, 0.707, 0 }, Write::set);
    }

    void defaultDelayCharacter (Migration& m)
    {
        writeSlotFamily<1> (m.parameters, ids::fxRack::stereoDelayCharacter, { 0.0 }, Write::setDefault);
    }

    void defaultReverbCharacter (Migration& m)
    {
        writeSlotFamily<1> (m.parameters, ids::fxRack::algorithmicReverbCharacter, { 0.0 }, Write::setDefault);
    }

    void defaultShimmerCharacter (Migration& m)
    {
        writeSlotFamily<1> (m.parameters, ids::fxRack::shimmerCharacter, { 0.0 }, Write::setDefault);
    }

    void defaultCharacterAmountAndNoise (Migration& m)
    {
        for (size_t slot = 0; slot < (size_t) ids::numFxSlots; ++slot)
        {
            m.parameters.setDefault (ids::fxRack::fxCharacterAmount[slot][0], 1);
            m.parameters.setDefault (ids::fxRack::fxNoisePolicy[slot][0], 0);
        }
    }

    void defaultMicroGrain (Migration& m)
    {
        writeSlotFamily<18> (m.parameters, ids::fxRack::microGrain,
                             { 0.9, 1, 0.5, 0.5592, 0.77, 0.3, 0, 0.73, 20000, 0.707, 0.5, 0, 3, 2, 1, 3, 0, 0 },
                             Write::setDefault);
    }

    void ensureRack (Migration& m) { fx::FxRackState::ensureRackState (m.state, nullptr); }

    void removeUnsupportedEffects (Migration& m)
    {
        fx::FxRackState::ensureRackState (m.state, nullptr);
        // In the ladder only trees of version 34 or older get this filter, so a newer tree can
        // still hold an effect id that the list lacks.
        fx::FxRackState::removeUnsupportedEffects (m.state, m.supportedEffectIds, nullptr);
    }

    void defaultSubOscillator (Migration& m)
    {
        defaultAll<5> (m.parameters, { { { "sub_enabled", 0 }, { "sub_octave", -1 }, { "sub_waveform", 0 },
                                         { "sub_phase", 0 }, { "sub_level", 1 } } });
    }

    void defaultFilterInputs (Migration& m)
    {
        defaultAll<4> (m.parameters, { { { "filter_input_sub", 1 }, { "filter_input_vco1", 1 },
                                         { "filter_input_vco2", 1 }, { "filter_input_noise", 1 } } });
    }

    void defaultPingPongDelay (Migration& m)
    {
        writeSlotFamily<13> (m.parameters, ids::fxRack::pingPongDelay,
                             { 0.24, 0.35, 0.2, 320, 9, 90, 10000, 1.1, 0.15, 0, 1, 0, 1 }, Write::setDefault);
    }

    void defaultDiscreteSources (Migration& m)
    {
        defaultAll<2> (m.parameters, { { { "osc1_discrete_source", 0 }, { "osc2_discrete_source", 0 } } });
    }

    void defaultSampleSourcesAndPm (Migration& m)
    {
        defaultAll<3> (m.parameters, { { { "osc1_sample_source", 0 }, { "osc2_sample_source", 0 },
                                         { "osc1_pm_amount", 0 } } });
    }

    void defaultClassicArp (Migration& m)
    {
        defaultAll<17> (m.parameters, { {
            { "arp_mode", 0 },              { "classic_arp_rate", 10 },        { "classic_arp_rate_hz", 4 },
            { "classic_arp_rate_sync", 1 }, { "classic_arp_order", 0 },        { "classic_arp_steps", 15 },
            { "classic_arp_start", 1 },     { "classic_arp_play", 0 },         { "classic_arp_latch", 0 },
            { "classic_arp_length", 82 },   { "classic_arp_swing", 0 },        { "classic_arp_octave", 2 },
            { "classic_arp_humanity", 0 },  { "classic_arp_humanity_mode", 0 }, { "classic_arp_life", 0 },
            { "classic_arp_key_velocity", 50 }, { "classic_arp_groove", 100 },
        } });
    }

    void defaultClassicArpSteps (Migration& m)
    {
        for (size_t step = 0; step < (size_t) ids::numClassicArpSteps; ++step)
        {
            // The accent table is reused from its start when there are more steps than accents, so
            // its length need not match numClassicArpSteps.
            const auto accent = arp::classic::accents[step % arp::classic::accents.size()];
            m.parameters.setDefault (ids::classicArp::velocities[step], accent);
            m.parameters.setDefault (ids::classicArp::gates[step], 0.82);
            m.parameters.setDefault (ids::classicArp::enabled[step], 1);
            m.parameters.setDefault (ids::classicArp::ties[step], 0);
            m.parameters.setDefault (ids::classicArp::grooves[step], 0);
        }
    }

    void defaultFilterModels (Migration& m)
    {
        defaultAll<2> (m.parameters, { { { "noise_model", 0 }, { "filter_model", 0 } } });
        writeSlotFamily<1> (m.parameters, ids::fxRack::multimodeFilterModel, { 0.0 }, Write::setDefault);
        m.parameters.setDefault ("filter_vowel", 0);
    }

    void clampLfoRates (Migration& m)
    {
        for (const auto* id : { "lfo1_rate", "lfo2_rate", "lfo3_rate", "lfo4_rate" })
            clampLfoRateForCurrentRange (m.parameters, id);
    }

    void copyAmpEnvelopeToEnvelope1 (Migration& m)
    {
        // An envelope value already in the tree is kept, and a missing amp value creates nothing.
        // The amp parameters stay in place, so this can run on every tree.
        for (const auto& [from, to] : { std::pair { "amp_attack", "env1_attack" },
                                        std::pair { "amp_decay", "env1_decay" },
                                        std::pair { "amp_sustain", "env1_sustain" },
                                        std::pair { "amp_release", "env1_release" },
                                        std::pair { "amp_velocity", "env1_velocity" } })
            m.parameters.copyValueIfMissing (from, to);
    }

    void ensureRouteList (Migration& m) { getOrCreateRouteList (m.state); }

    // Comes after retireOldDistortion() in the ladder, so rows switched off there are not copied.
    void copyLegacyMatrixRows (Migration& m) { copyLegacyRows (m.state, m.parameters); }

    /** Filter-effect routes only make sense in a slot that holds the filter. */
    void retireStrayFilterModulation (Migration& m)
    {
        // A slot holding any other effect, or none, loses its filter routes. The steps that remove
        // effects and the last ensureRack() come earlier in the ladder, so the types read here are
        // the final ones.
        switchOffModulationOf (m.state, m.parameters, [&state = m.state] (int target)
        {
            return MigrationTargetRules::isMultimodeFilterSlotTarget (target)
                && slotEffectType (state, MigrationTargetRules::getFxSlotIdForTarget (target)) != "multimode_filter";
        });
    }

    // Limits do not rise down the table; position alone sets the order. A step marked alwaysRuns
    // also meets trees that are up to date and must not disturb them: those in the table fill
    // gaps, clamp, create missing containers or check the version themselves. The array size must
    // match the entries, as a surplus one would hold a null function.
    struct Step
    {
        int lastVersion; ///< runs for trees of this version or older; alwaysRuns: every tree
        void (*apply) (Migration&);
    };

    /** In order; later steps rely on the parameters and the rack the earlier
        ones leave behind. */
    constexpr std::array<Step, 41> ladder { {
        { alwaysRuns, defaultOutputGains },
        { alwaysRuns, defaultMpe },
        { 13, migrateLfoWaveforms },
        { 54, migrateCutoff },
        { 55, resetSecondFilter },
        { 56, resetNoiseKeyTracking },
        { alwaysRuns, defaultLfoOneShot },
        { 15, resetMasterVolume },
        { 16, splitUnisonPerOscillator },
        { 17, resetGenerativeArp },
        { 18, resetArpResampling },
        { 19, resetArpRate },
        { 20, resetXyPad },
        { 21, defaultShimmerReverb },
        { 22, defaultWavetables },
        { 23, defaultPanAndRandomPhase },
        { 27, defaultAlgorithmicReverb },
        { 33, defaultStereoDelay },
        { 35, defaultShimmerShiftSemitones },
        { 36, retireOldDistortion },
        { 37, defaultDelayCharacter },
        { 38, defaultReverbCharacter },
        { 39, defaultShimmerCharacter },
        { alwaysRuns, defaultCharacterAmountAndNoise },
        { alwaysRuns, defaultMicroGrain },
        { 24, ensureRack },
        { 34, removeUnsupportedEffects },
        { 31, defaultSubOscillator },
        { 32, defaultFilterInputs },
        { 45, defaultPingPongDelay },
        { 50, defaultDiscreteSources },
        { alwaysRuns, defaultSampleSourcesAndPm },
        { alwaysRuns, defaultClassicArp },
        { alwaysRuns, defaultClassicArpSteps },
        { alwaysRuns, defaultFilterModels },
        { alwaysRuns, clampLfoRates },
        { alwaysRuns, copyAmpEnvelopeToEnvelope1 },
        { alwaysRuns, ensureRouteList },
        { alwaysRuns, copyLegacyMatrixRows },
        { alwaysRuns, ensureRack },
        { 44, retireStrayFilterModulation },
    } };
} // namespace

//==============================================================================
void StateMigration::migrateLegacyState (juce::ValueTree& state, const juce::StringArray& supportedEffectIds)
{
    if (! state.isValid())
        return;

    // Read once for the whole run. A tree without a version reads as 0 and takes every step; one
    // of version 30 runs limits such as 31, 36 and 54 but skips 24 and 27.
    const auto version = readSchemaVersion (state);
    Migration migration { state, ParameterTrees (state), supportedEffectIds };

    for (const auto& step : ladder)
        if (version <= step.lastVersion)
            step.apply (migration);

    // Stamped last because copyLegacyRows() reads the version from the tree again and copies only
    // while it is below the current one. A tree from a higher version keeps its number.
    if (version < currentSchemaVersion)
        state.setProperty (schemaVersionProperty, currentSchemaVersion, nullptr);
}

void StateMigration::migrateLegacyState (juce::ValueTree& state, const fx::FxRegistry& registry)
{
    migrateLegacyState (state, registry.getSupportedEffectIds());
}

void StateMigration::migrateFilterCutoffConvention (juce::ValueTree& state)
{
    // No version check guards this entry: each call multiplies the cutoff once more, so it is for
    // trees still in the old convention, once per tree.
    ParameterTrees parameters (state);
    convertOldCutoff (parameters);
}

int StateMigration::copyLegacyMatrixRowsToDynamicStateIfNeeded (juce::ValueTree& state)
{
    if (! state.isValid())
        return 0;

    // The version is not stamped here. Once a call has copied rows, a repeated call copies nothing
    // because the list is no longer empty.
    return copyLegacyRows (state, ParameterTrees (state));
}

void StateMigration::ensureRouteMetadata (juce::ValueTree& state)
{
    if (! state.isValid())
        return;

    auto list = getOrCreateRouteList (state);

    // Walks from the end because a removal shifts the indices of the routes behind it; going
    // forwards would skip the one after each removed route.
    for (auto index = list.getNumChildren(); --index >= 0;)
    {
        const auto route = list.getChild (index);

        if (route.hasType (routeType) && isReservedTarget (readRouteTarget (route)))
            list.removeChild (index, nullptr);
    }

    ParameterTrees parameters (state);

    for (size_t row = 0; row < (size_t) ids::numLegacyMatrixRows; ++row)
    {
        const auto target = parameters.roundedValue (ids::matrix::target[row]);

        if (target.has_value() && isReservedTarget (*target))
        {
            // A legacy row is a set of parameters, so a reserved target switches the row off
            // instead of removing it. The stored target number stays.
            parameters.set (ids::matrix::enabled[row], 0.0f);
            parameters.set (ids::matrix::amount[row], 0.0f);
        }
    }
}

juce::ValueTree StateMigration::findParameterTree (const juce::ValueTree& state, const juce::String& parameterId)
{
    // Scans the children on each call, where ParameterTrees builds a map once. The result is a
    // handle into the state, so writing to it edits the tree.
    for (const auto& child : state)
        if (child.hasType (paramType) && child.getProperty (idProperty).toString() == parameterId)
            return child;

    return {};
}

void StateMigration::setParameterPlainValue (juce::ValueTree& state, const juce::String& parameterId, float value)
{
    auto child = findParameterTree (state, parameterId);

    if (! child.isValid())
    {
        // A ParameterTrees map built earlier does not learn of this child and could append a
        // second one with the same id.
        child = juce::ValueTree (paramType);
        child.setProperty (idProperty, parameterId, nullptr);
        state.appendChild (child, nullptr);
    }

    child.setProperty (valueProperty, value, nullptr);
}

int StateMigration::readSchemaVersion (const juce::ValueTree& state)
{
    return StoredValueReader::integer (state, schemaVersionProperty, 0);
}
} // namespace marlume::product
