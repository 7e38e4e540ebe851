/*
 * Checks how parameter values, modulation offsets and a tempo become a SynthControlBlock. The
 * fixture's readBlock runs the three readers one after the other on a new block, while its cache,
 * knob ranges and targets last for the whole test. Tests store raw values, move a knob or set a
 * target, then look at the fields that should follow. Whole blocks are compared with a written-out
 * set of defaults, and the two big case tables put back what they changed so that rows stay
 * independent. The last tests cover reading with a warm cache and reading from a state that lacks
 * the synth's ids.
 */
#include <gtest/gtest.h>

#include "dsp/synth/SynthControlBlockReader.h"
#include "parameters/ModulationKnobRangeRegistration.h"
#include "parameters/FilterCutoffMapping.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"
#include "tests/support/ParameterHost.h"
#include "tests/support/ProductParameterFixture.h"

#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{
using marlume::dsp::ParameterReader;
using marlume::synth::SynthControlBlock;

// These two serve both as stored parameter values and as modulation offsets, since the reader has
// to cope with non-finite numbers from either side.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The trace names the filter, so a failure in a whole-block comparison can be told apart between
// the two. The cutoff gets a relative tolerance: at 20000 Hz it may be off by 0.02 Hz, enough for
// the knob curve's error, while at 500 Hz only 0.0005 Hz is allowed.
void expectFilter (const marlume::synth::FilterParameters& actual, const marlume::synth::FilterParameters& expected,
                   const char* which)
{
    SCOPED_TRACE (which);
    EXPECT_EQ (actual.type, expected.type);
    // The cutoff parameter's default comes back from its knob curve 0.01 Hz short of 20 kHz.
    EXPECT_NEAR (actual.cutoffHz, expected.cutoffHz, expected.cutoffHz * 1.0e-6f);
    EXPECT_FLOAT_EQ (actual.resonance, expected.resonance);
    EXPECT_FLOAT_EQ (actual.driveDb, expected.driveDb);
    EXPECT_FLOAT_EQ (actual.keyTracking, expected.keyTracking);
    EXPECT_FLOAT_EQ (actual.output, expected.output);
    EXPECT_FLOAT_EQ (actual.vowel, expected.vowel);
    EXPECT_EQ (actual.analog, expected.analog);
}

// These are plain switches for the sources that feed a filter, so they must match exactly.
void expectInputs (const marlume::synth::FilterInputRoutingParameters& actual,
                   const marlume::synth::FilterInputRoutingParameters& expected, const char* which)
{
    SCOPED_TRACE (which);
    EXPECT_EQ (actual.sub, expected.sub);
    EXPECT_EQ (actual.vco1, expected.vco1);
    EXPECT_EQ (actual.vco2, expected.vco2);
    EXPECT_EQ (actual.noise, expected.noise);
}

/** Field-by-field comparison of two whole control blocks (floats to 4 ulps). */
void expectBlocksEqual (const SynthControlBlock& actual, const SynthControlBlock& expected)
{
    EXPECT_DOUBLE_EQ (actual.tempoBpm, expected.tempoBpm);
    EXPECT_EQ (actual.voiceMode, expected.voiceMode);
    EXPECT_EQ (actual.notePriority, expected.notePriority);
    EXPECT_EQ (actual.voiceCount, expected.voiceCount);
    EXPECT_EQ (actual.mpeEnabled, expected.mpeEnabled);
    EXPECT_FLOAT_EQ (actual.masterCoarse, expected.masterCoarse);
    EXPECT_FLOAT_EQ (actual.masterFine, expected.masterFine);
    EXPECT_FLOAT_EQ (actual.glideTimeMs, expected.glideTimeMs);
    EXPECT_EQ (actual.glideLegatoOnly, expected.glideLegatoOnly);
    EXPECT_EQ (actual.pitchBendUpSemitones, expected.pitchBendUpSemitones);
    EXPECT_EQ (actual.pitchBendDownSemitones, expected.pitchBendDownSemitones);
    // The message counts from 1 like the parameter ids, so a mismatch in macros[2] is reported as
    // macro 3.
    for (std::size_t i = 0; i < expected.macros.size(); ++i)
        EXPECT_FLOAT_EQ (actual.macros[i], expected.macros[i]) << "macro " << i + 1;
    EXPECT_FLOAT_EQ (actual.xyPad[0], expected.xyPad[0]);
    EXPECT_FLOAT_EQ (actual.xyPad[1], expected.xyPad[1]);

    // One loop serves both VCOs; the trace adds which one failed, as the field names in the
    // messages are the same for the two.
    for (std::size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE ("VCO " + std::to_string (i + 1));
        const auto& a = i == 0 ? actual.vco1 : actual.vco2;
        const auto& e = i == 0 ? expected.vco1 : expected.vco2;
        EXPECT_EQ (a.wavetableIndex, e.wavetableIndex);
        EXPECT_EQ (a.discreteSource, e.discreteSource);
        EXPECT_FLOAT_EQ (a.wavePosition, e.wavePosition);
        EXPECT_FLOAT_EQ (a.coarseSemitones, e.coarseSemitones);
        EXPECT_FLOAT_EQ (a.fineCents, e.fineCents);
        EXPECT_FLOAT_EQ (a.level, e.level);
        EXPECT_FLOAT_EQ (a.pan, e.pan);
        EXPECT_FLOAT_EQ (a.phaseDegrees, e.phaseDegrees);
        EXPECT_EQ (a.randomPhase, e.randomPhase);
        EXPECT_FLOAT_EQ (a.drift, e.drift);
        EXPECT_FLOAT_EQ (a.tuningOffsetCents, e.tuningOffsetCents);
        EXPECT_EQ (a.unisonVoices, e.unisonVoices);
        EXPECT_FLOAT_EQ (a.unisonDetuneCents, e.unisonDetuneCents);
        EXPECT_FLOAT_EQ (a.unisonSpread, e.unisonSpread);
        EXPECT_FLOAT_EQ (a.unisonBlend, e.unisonBlend);
        EXPECT_EQ (a.sampleSource, e.sampleSource);
    }

    EXPECT_FLOAT_EQ (actual.pmAmount, expected.pmAmount);
    EXPECT_EQ (actual.sub.enabled, expected.sub.enabled);
    EXPECT_EQ (actual.sub.octave, expected.sub.octave);
    EXPECT_EQ (actual.sub.shape, expected.sub.shape);
    EXPECT_FLOAT_EQ (actual.sub.phaseDegrees, expected.sub.phaseDegrees);
    EXPECT_FLOAT_EQ (actual.sub.level, expected.sub.level);
    EXPECT_FLOAT_EQ (actual.sub.semitoneOffset, expected.sub.semitoneOffset);
    EXPECT_FLOAT_EQ (actual.sub.centOffset, expected.sub.centOffset);
    EXPECT_EQ (actual.noise.type, expected.noise.type);
    EXPECT_FLOAT_EQ (actual.noise.level, expected.noise.level);
    EXPECT_FLOAT_EQ (actual.noise.toneHz, expected.noise.toneHz);
    EXPECT_FLOAT_EQ (actual.noise.pan, expected.noise.pan);
    EXPECT_EQ (actual.noise.pitchKeyTracking, expected.noise.pitchKeyTracking);
    // The mixer holds the VCO levels a second time, next to the level field of each VCO. Checking
    // both copies catches a reader that fills only one of them.
    EXPECT_FLOAT_EQ (actual.mixer.vco1Level, expected.mixer.vco1Level);
    EXPECT_FLOAT_EQ (actual.mixer.vco2Level, expected.mixer.vco2Level);
    EXPECT_FLOAT_EQ (actual.mixer.balance, expected.mixer.balance);
    EXPECT_FLOAT_EQ (actual.mixer.driveDb, expected.mixer.driveDb);
    EXPECT_FLOAT_EQ (actual.mixer.outputLevel, expected.mixer.outputLevel);

    expectFilter (actual.filter1, expected.filter1, "filter 1");
    expectInputs (actual.filter1Input, expected.filter1Input, "filter 1 inputs");
    expectFilter (actual.filter2, expected.filter2, "filter 2");
    expectInputs (actual.filter2Input, expected.filter2Input, "filter 2 inputs");
    EXPECT_EQ (actual.filterSection.filter2Enabled, expected.filterSection.filter2Enabled);
    EXPECT_EQ (actual.filterSection.serial, expected.filterSection.serial);
    EXPECT_FLOAT_EQ (actual.filterSection.filter1Mix, expected.filterSection.filter1Mix);
    EXPECT_FLOAT_EQ (actual.filterSection.filter2Mix, expected.filterSection.filter2Mix);

    // The envelope number in the trace counts from 1, so envelopes[0] is envelope 1, the one that
    // the env1 ids fill.
    for (std::size_t i = 0; i < expected.envelopes.size(); ++i)
    {
        SCOPED_TRACE ("envelope " + std::to_string (i + 1));
        const auto& a = actual.envelopes[i];
        const auto& e = expected.envelopes[i];
        EXPECT_FLOAT_EQ (a.attack, e.attack);
        EXPECT_FLOAT_EQ (a.hold, e.hold);
        EXPECT_FLOAT_EQ (a.decay, e.decay);
        EXPECT_FLOAT_EQ (a.sustain, e.sustain);
        EXPECT_FLOAT_EQ (a.release, e.release);
        EXPECT_FLOAT_EQ (a.velocity, e.velocity);
        EXPECT_FLOAT_EQ (a.depth, e.depth);
        EXPECT_FLOAT_EQ (a.attackCurve, e.attackCurve);
        EXPECT_FLOAT_EQ (a.decayCurve, e.decayCurve);
        EXPECT_FLOAT_EQ (a.releaseCurve, e.releaseCurve);
    }

    for (std::size_t i = 0; i < expected.lfos.size(); ++i)
    {
        SCOPED_TRACE ("LFO " + std::to_string (i + 1));
        const auto& a = actual.lfos[i];
        const auto& e = expected.lfos[i];
        EXPECT_EQ (a.mode, e.mode);
        EXPECT_FLOAT_EQ (a.rate, e.rate);
        EXPECT_FLOAT_EQ (a.depth, e.depth);
        EXPECT_EQ (a.waveform, e.waveform);
        EXPECT_EQ (a.sync, e.sync);
        EXPECT_EQ (a.syncRate, e.syncRate);
        EXPECT_FLOAT_EQ (a.phase, e.phase);
        EXPECT_FLOAT_EQ (a.lrPhase, e.lrPhase);
        EXPECT_FLOAT_EQ (a.fade, e.fade);
        EXPECT_FLOAT_EQ (a.delay, e.delay);
        EXPECT_EQ (a.retrigger, e.retrigger);
        EXPECT_EQ (a.oneShot, e.oneShot);
        EXPECT_FLOAT_EQ (a.smooth, e.smooth);
        // The custom shape is compared by address, so two tables with equal contents at different
        // places count as different. The generation number is compared along with it.
        EXPECT_EQ (a.customShape, e.customShape);
        EXPECT_EQ (a.customShapeGeneration, e.customShapeGeneration);
    }
}

/** The control block that the layout's default parameter values give, written out
    from the parameter defaults (not from the fallbacks). */
SynthControlBlock blockOfDefaultParameters()
{
    SynthControlBlock b;
    // The tempo is not a parameter; 120 matches the default argument of readBlock.
    b.tempoBpm = 120.0;
    b.voiceMode = 0;
    b.notePriority = 0;
    b.voiceCount = 16;
    // The parameter defaults to on, whereas a missing or non-finite value reads as off. The field
    // therefore shows whether the parameter was really read.
    b.mpeEnabled = true;
    b.masterCoarse = 0.0f;
    b.masterFine = 0.0f;
    b.glideTimeMs = 0.0f;
    b.glideLegatoOnly = false;
    b.pitchBendUpSemitones = 2;
    b.pitchBendDownSemitones = 2;
    b.macros.fill (0.0f);
    b.xyPad[0] = 0.5f;
    b.xyPad[1] = 0.5f;

    // A braced list holds const copies of its elements, so std::ref is needed for the loop to
    // write to the block's own VCOs.
    for (marlume::synth::VcoParameters& vco : { std::ref (b.vco1), std::ref (b.vco2) })
    {
        vco.discreteSource = 0;
        vco.coarseSemitones = 0.0f;
        vco.fineCents = 0.0f;
        vco.pan = 0.0f;
        vco.phaseDegrees = 0.0f;
        // This field is the inverse of the osc_phase_sync parameter: with sync off, the phase is
        // random.
        vco.randomPhase = true;
        // Differs from the reader's fallback of 0.02, so a drift parameter that is not found shows
        // up in the comparison.
        vco.drift = 0.0f;
        vco.tuningOffsetCents = 0.0f;
        vco.unisonVoices = 1;
        vco.unisonDetuneCents = 12.0f;
        vco.unisonSpread = 0.75f;
        vco.unisonBlend = 1.0f;
        vco.sampleSource = 0;
    }
    // The VCOs differ only in these three fields: VCO 1 starts at full level, while VCO 2 has
    // another wavetable and level 0.
    b.vco1.wavetableIndex = 0;
    b.vco1.wavePosition = 0.5909f;
    b.vco1.level = 1.0f;
    b.vco2.wavetableIndex = 1;
    b.vco2.wavePosition = 0.0f;
    b.vco2.level = 0.0f;

    b.pmAmount = 0.0f;
    // The braces here and below fill the fields by position. If the order of fields in one of
    // these records changes, the numbers can land in other fields and still compile.
    b.sub = { false, -1, 0, 0.0f, 1.0f, 0.0f, 0.0f };
    b.noise = { 0, 0.0f, 8000.0f, 0.0f, false };
    b.mixer = { 1.0f, 0.0f, 0.0f, 0.0f, 0.85f };
    // "LP 24" through the legacy type: menu position 2, filter type 1.
    b.filter1 = { 1, 20000.0f, 0.0f, 0.0f, 0.0f, 0.85f, 0.0f, false };
    b.filter1Input = { true, true, true, true };
    // Filter 2 is off by default, so these are the values that the reader puts in for a filter
    // that is off. Its resonance rests at 0.1, whereas filter 1 reads 0 from its parameter.
    b.filter2 = { 1, 20000.0f, 0.1f, 0.0f, 0.0f, 0.85f, 0.0f, false };
    b.filter2Input = { true, true, true, true };
    b.filterSection = { false, true, 1.0f, 1.0f };

    // Envelope 1 sustains at full level and releases in 1 ms. The other three decay over 0.8 s to
    // a sustain of 0 and release in 0.2 s.
    b.envelopes[0] = { 0.0005f, 0.0f, 0.2f, 1.0f, 0.001f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f };
    for (std::size_t i = 1; i < 4; ++i)
        b.envelopes[i] = { 0.0005f, 0.0f, 0.8f, 0.0f, 0.2f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f };

    for (std::size_t i = 0; i < 4; ++i)
    {
        b.lfos[i] = {};
        // LFOs 3 and 4 retrigger by default, LFOs 1 and 2 do not. The other fields keep the
        // record's own initial values, which here equal the parameter defaults.
        b.lfos[i].retrigger = i >= 2;
    }
    return b;
}

using Settings = std::vector<std::pair<const char*, float>>;

// GoogleTest builds a new fixture object for each test, so the cache starts cold and the targets
// start at 0 every time.
class SynthControlBlockReaderTest : public marlume::test::ProductParameterFixture
{
protected:
    SynthControlBlockReaderTest()
    {
        // With the knob ranges registered and every target at 0, a read gives the unmodulated
        // parameter values until a test sets an offset.
        marlume::product::registerModulationKnobRanges (state(), *knobRanges);
        targets->fill (0.0f);
    }

    juce::AudioProcessorValueTreeState& state() { return parameterState(); }

    /** Stores plain values straight into the parameters' raw values, as a
        corrupt restore or a careless writer could; the reader must cope. */
    void set (const Settings& settings)
    {
        for (const auto& [id, value] : settings)
        {
            auto* raw = state().getRawParameterValue (id);
            // A failed ASSERT leaves only this helper, not the test that called it. An unknown id
            // is therefore reported by name, the remaining settings are skipped and the test goes
            // on.
            ASSERT_NE (raw, nullptr) << id;
            raw->store (value);
        }
    }

    // Only the ids count and the values are ignored, so a case can hand over the same list that it
    // gave to set. The ids must exist, as the parameter pointer is used directly.
    void restoreDefaults (const Settings& settings)
    {
        for (const auto& [id, value] : settings)
        {
            juce::ignoreUnused (value);
            auto* parameter = state().getParameter (id);
            // getDefaultValue gives a normalised number from 0 to 1, but the raw values are in
            // plain units, so the default has to pass through the parameter's range first.
            state().getRawParameterValue (id)->store (parameter->convertFrom0to1 (parameter->getDefaultValue()));
        }
    }

    // Unlike set, this goes through the parameter with a position from 0 to 1, so the knob's curve
    // decides which plain value the reader finds.
    void setPosition (const char* id, float position)
    {
        auto* parameter = state().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (position);
    }

    // The block starts with the record's own initial values, so a field that no reader writes
    // shows up with that value. The tempo is handed straight to the first reader.
    SynthControlBlock readBlock (double tempo = 120.0)
    {
        SynthControlBlock block;
        // The reader object is new for each call but works on the fixture's cache, so from the
        // second call on it can use what earlier calls left there.
        ParameterReader reader (state(), *cache);
        marlume::dsp::readSynthControlBlockFirstPart (reader, tempo, block);
        marlume::dsp::readSynthControlBlockSecondPart (reader, *targets, *knobRanges, block);
        marlume::dsp::readEnvelopeAndLfoParameters (reader, block);
        return block;
    }

    std::unique_ptr<ParameterReader::Cache> cache = std::make_unique<ParameterReader::Cache>();
    std::unique_ptr<marlume::modulation::KnobRangeRegistry> knobRanges = std::make_unique<marlume::modulation::KnobRangeRegistry>();
    std::unique_ptr<marlume::modulation::TargetValueArray> targets = std::make_unique<marlume::modulation::TargetValueArray>();
};

// Fails when a parameter default in the layout changes, and also when an id is no longer found, at
// least where default and fallback differ, as with MPE or the drift.
TEST_F (SynthControlBlockReaderTest, DefaultParametersGiveTheDefaultControlBlock)
{
    expectBlocksEqual (readBlock(), blockOfDefaultParameters());
}

// Each row stores raw values, reads a complete block and checks one field. The rows cover plain
// copies, unit conversion, rounding, choices beyond their range and fields that depend on more
// than one id.
TEST_F (SynthControlBlockReaderTest, SetParametersGiveTheExpectedFields)
{
    using Check = std::function<double (const SynthControlBlock&)>;

    struct Case
    {
        const char* what;
        // A list, because some fields need several ids. A coarse tuning of 12 and a master coarse
        // of -5 add up to 7 semitones, and a filter 2 cutoff of 500 Hz takes effect only when
        // filter2_type is not 0.
        Settings settings;
        // Returning double lets integers, switches and floats share one signature; a switch
        // arrives as 0 or 1.
        Check field;
        double expected;
    };

    // Values beyond the choices are handled in two ways. Voice mode 3, note priority 3 and LFO
    // waveform 6.6, which rounds to 7, go back to 0. Noise type 5 is held at 2 and LFO sync rate
    // 20 at 13. For the noise model, 0 defers to the older noise_type parameter, so the other
    // choices sit one above the resulting type: model 2 gives type 1, and models 7 and 8 both give
    // type 6.
    const Case cases[] = {
        { "voice mode mono", { { "voice_mode", 1.0f } }, [] (auto& b) { return b.voiceMode; }, 1 },
        { "voice mode legato", { { "voice_mode", 2.0f } }, [] (auto& b) { return b.voiceMode; }, 2 },
        { "voice mode beyond the choices", { { "voice_mode", 3.0f } }, [] (auto& b) { return b.voiceMode; }, 0 },
        { "note priority highest", { { "note_priority", 2.4f } }, [] (auto& b) { return b.notePriority; }, 2 },
        { "note priority beyond the choices", { { "note_priority", 3.0f } }, [] (auto& b) { return b.notePriority; }, 0 },
        { "polyphony half rounds away from zero", { { "polyphony", 16.5f } }, [] (auto& b) { return b.voiceCount; }, 17 },
        { "polyphony below half", { { "polyphony", 16.49f } }, [] (auto& b) { return b.voiceCount; }, 16 },
        { "MPE off", { { "mpe_enabled", 0.0f } }, [] (auto& b) { return b.mpeEnabled; }, 0 },
        { "MPE switch at one half", { { "mpe_enabled", 0.5f } }, [] (auto& b) { return b.mpeEnabled; }, 1 },
        { "bend down", { { "pitch_bend_down_range", 12.0f } }, [] (auto& b) { return b.pitchBendDownSemitones; }, 12 },
        { "macro 3", { { "macro3", 0.7f } }, [] (auto& b) { return b.macros[2]; }, 0.7f },
        { "macro above 1", { { "macro1", 1.5f } }, [] (auto& b) { return b.macros[0]; }, 1 },
        { "macro below 0", { { "macro8", -0.2f } }, [] (auto& b) { return b.macros[7]; }, 0 },
        { "XY pad", { { "xy_pad_y", 0.25f } }, [] (auto& b) { return b.xyPad[1]; }, 0.25f },
        { "glide legato", { { "glide_legato", 1.0f } }, [] (auto& b) { return b.glideLegatoOnly; }, 1 },
        { "coarse adds master coarse", { { "osc1_coarse", 12.0f }, { "master_coarse", -5.0f } },
          [] (auto& b) { return b.vco1.coarseSemitones; }, 7 },
        { "fine adds master fine", { { "osc2_fine", 30.0f }, { "master_fine", -100.0f } },
          [] (auto& b) { return b.vco2.fineCents; }, -70 },
        { "sub follows master tuning", { { "master_coarse", 3.0f } }, [] (auto& b) { return b.sub.semitoneOffset; }, 3 },
        { "wavetable choice", { { "osc2_wavetable", 7.5f } }, [] (auto& b) { return b.vco2.wavetableIndex; }, 8 },
        { "phase sync on", { { "osc_phase_sync", 1.0f } }, [] (auto& b) { return b.vco2.randomPhase; }, 0 },
        { "phase", { { "osc1_phase", 90.0f } }, [] (auto& b) { return b.vco1.phaseDegrees; }, 90 },
        { "PM amount is a percentage", { { "osc1_pm_amount", 50.0f } }, [] (auto& b) { return b.pmAmount; }, 0.5f },
        { "sample source", { { "osc1_sample_source", 4.0f } }, [] (auto& b) { return b.vco1.sampleSource; }, 4 },
        { "sub waveform", { { "sub_waveform", 3.0f } }, [] (auto& b) { return b.sub.shape; }, 3 },
        { "sub octave", { { "sub_octave", -2.0f } }, [] (auto& b) { return b.sub.octave; }, -2 },
        { "mixer levels are the VCO levels", { { "osc2_level", 0.6f } }, [] (auto& b) { return b.mixer.vco2Level; }, 0.6f },
        { "noise model metallic", { { "noise_model", 7.0f } }, [] (auto& b) { return b.noise.type; }, 6 },
        { "noise model beyond the choices", { { "noise_model", 8.0f } }, [] (auto& b) { return b.noise.type; }, 6 },
        { "noise model legacy defers to noise type", { { "noise_model", 0.0f }, { "noise_type", 2.0f } },
          [] (auto& b) { return b.noise.type; }, 2 },
        { "legacy noise type beyond its choices", { { "noise_type", 5.0f } }, [] (auto& b) { return b.noise.type; }, 2 },
        { "noise model wins over noise type", { { "noise_model", 2.0f }, { "noise_type", 2.0f } },
          [] (auto& b) { return b.noise.type; }, 1 },
        { "legacy filter type HP", { { "filter_model", 0.0f }, { "filter_type", 2.0f } },
          [] (auto& b) { return b.filter1.type; }, 2 },
        { "filter model LP 18", { { "filter_model", 2.0f } }, [] (auto& b) { return b.filter1.type; }, 5 },
        { "filter model beyond the choices", { { "filter_model", 12.0f } }, [] (auto& b) { return b.filter1.type; }, 8 },
        { "filter analog", { { "filter_analog", 1.0f } }, [] (auto& b) { return b.filter1.analog; }, 1 },
        { "filter input off", { { "filter_input_noise", 0.0f } }, [] (auto& b) { return b.filter1Input.noise; }, 0 },
        { "filter 2 LP 12", { { "filter2_type", 1.0f } }, [] (auto& b) { return b.filter2.type; }, 0 },
        { "filter 2 on", { { "filter2_type", 1.0f } }, [] (auto& b) { return b.filterSection.filter2Enabled; }, 1 },
        { "filter 2 off keeps its defaults", { { "filter2_type", 0.0f }, { "filter2_cutoff", 500.0f } },
          [] (auto& b) { return b.filter2.cutoffHz; }, 20000 },
        { "filter 2 off keeps its inputs", { { "filter2_type", 0.0f }, { "filter2_input_sub", 0.0f } },
          [] (auto& b) { return b.filter2Input.sub; }, 1 },
        { "filter 2 cutoff when on", { { "filter2_type", 9.0f }, { "filter2_cutoff", 500.0f } },
          [] (auto& b) { return b.filter2.cutoffHz; }, 500 },
        { "filter 2 input when on", { { "filter2_type", 3.0f }, { "filter2_input_vco2", 0.0f } },
          [] (auto& b) { return b.filter2Input.vco2; }, 0 },
        { "parallel filter 2 takes filter 1's output",
          { { "filter2_type", 3.0f }, { "filter_routing", 1.0f }, { "filter_output", 0.4f } },
          [] (auto& b) { return b.filter2.output; }, 0.4f },
        { "serial filter 2 output is unity", { { "filter2_type", 3.0f }, { "filter_output", 0.4f } },
          [] (auto& b) { return b.filter2.output; }, 1 },
        { "parallel routing", { { "filter_routing", 1.0f } }, [] (auto& b) { return b.filterSection.serial; }, 0 },
        { "filter 2 mix", { { "filter2_mix", 0.3f } }, [] (auto& b) { return b.filterSection.filter2Mix; }, 0.3f },
        { "envelope sustain", { { "env3_sustain", 0.4f } }, [] (auto& b) { return b.envelopes[2].sustain; }, 0.4f },
        { "envelope curve", { { "env4_release_curve", -0.5f } }, [] (auto& b) { return b.envelopes[3].releaseCurve; }, -0.5f },
        { "LFO rate", { { "lfo2_rate", 5.5f } }, [] (auto& b) { return b.lfos[1].rate; }, 5.5f },
        { "LFO sync", { { "lfo2_sync", 1.0f } }, [] (auto& b) { return b.lfos[1].sync; }, 1 },
        { "LFO sync rate", { { "lfo2_sync", 1.0f }, { "lfo2_sync_rate", 7.0f } }, [] (auto& b) { return b.lfos[1].syncRate; }, 7 },
        { "LFO sync rate beyond the choices", { { "lfo1_sync_rate", 20.0f } }, [] (auto& b) { return b.lfos[0].syncRate; }, 13 },
        { "LFO waveform 6.4", { { "lfo1_waveform", 6.4f } }, [] (auto& b) { return b.lfos[0].waveform; }, 6 },
        { "LFO waveform 6.6", { { "lfo1_waveform", 6.6f } }, [] (auto& b) { return b.lfos[0].waveform; }, 0 },
        { "LFO waveform -0.6", { { "lfo1_waveform", -0.6f } }, [] (auto& b) { return b.lfos[0].waveform; }, 0 },
        { "LFO waveform 0.5", { { "lfo1_waveform", 0.5f } }, [] (auto& b) { return b.lfos[0].waveform; }, 1 },
        { "LFO mode 0.4", { { "lfo3_mode", 0.4f } }, [] (auto& b) { return b.lfos[2].mode; }, 0 },
        { "LFO mode 0.5", { { "lfo3_mode", 0.5f } }, [] (auto& b) { return b.lfos[2].mode; }, 1 },
        { "LFO retrigger off", { { "lfo4_retrigger", 0.0f } }, [] (auto& b) { return b.lfos[3].retrigger; }, 0 },
        { "LFO one-shot", { { "lfo4_one_shot", 0.5f } }, [] (auto& b) { return b.lfos[3].oneShot; }, 1 },
        { "LFO lr phase", { { "lfo3_lr_phase", 180.0f } }, [] (auto& b) { return b.lfos[2].lrPhase; }, 180 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        set (c.settings);
        const auto block = readBlock();
        // The tolerance absorbs float rounding but is far below 1, so integer fields and switches
        // still have to match exactly.
        EXPECT_NEAR (c.field (block), c.expected, 1.0e-6);
        // Without this a row would leak into the next ones. The filter_routing value of the
        // parallel filter 2 row, for example, would make the serial row after it read an output of
        // 0.4 instead of 1.
        restoreDefaults (c.settings);
    }

    // Shows that the rows left nothing behind: after the last one the whole block must be back at
    // its defaults.
    expectBlocksEqual (readBlock(), blockOfDefaultParameters());
}

// Sets knob positions instead of raw values, so that the parameter's curve and the reader are
// checked together.
TEST_F (SynthControlBlockReaderTest, CutoffAndEnvelopeTimesFollowTheKnobCurves)
{
    namespace cutoff = marlume::parameters::filterCutoffMapping;

    // Each knot pairs a position with a frequency. Putting the knob on a knot must give its
    // frequency to within 0.1 percent, which is 1 Hz at 1000 Hz.
    for (int knot = 0; knot < cutoff::numKnots; ++knot)
    {
        setPosition ("filter_cutoff", cutoff::positions[(std::size_t) knot]);
        const auto block = readBlock();
        EXPECT_NEAR (block.filter1.cutoffHz, cutoff::frequenciesHz[(std::size_t) knot],
                     cutoff::frequenciesHz[(std::size_t) knot] * 1.0e-3f) << "knot " << knot;
    }

    struct TimeCase
    {
        const char* id;
        float position;
        float seconds;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        float (*field) (const SynthControlBlock&);
    };

    // About 0.19 of the knob's travel. Attack reads 0.0065 s at this position and release 0.01 s,
    // so the two times need different curves.
    constexpr float firstKnot = 11.0f / 58.0f;
    // The attack rows show how far the curve is from a straight line: the middle of the knob gives
    // 0.48 s, where a linear one would give 10 s of the full 20 s.
    const TimeCase times[] = {
        { "env1_attack", 0.0f, 0.0f, [] (const SynthControlBlock& b) { return b.envelopes[0].attack; } },
        { "env1_attack", firstKnot, 0.0065f, [] (const SynthControlBlock& b) { return b.envelopes[0].attack; } },
        { "env1_attack", 0.5f, 0.48f, [] (const SynthControlBlock& b) { return b.envelopes[0].attack; } },
        { "env1_attack", 1.0f, 20.0f, [] (const SynthControlBlock& b) { return b.envelopes[0].attack; } },
        { "env2_hold", 0.5f, 0.25f, [] (const SynthControlBlock& b) { return b.envelopes[1].hold; } },
        { "env3_decay", 0.5f, 1.0f, [] (const SynthControlBlock& b) { return b.envelopes[2].decay; } },
        { "env4_release", firstKnot, 0.01f, [] (const SynthControlBlock& b) { return b.envelopes[3].release; } },
        { "env4_release", 1.0f, 35.0f, [] (const SynthControlBlock& b) { return b.envelopes[3].release; } },
    };

    for (const auto& t : times)
    {
        setPosition (t.id, t.position);
        // The small constant keeps a tolerance for the row that expects 0 s, where the relative
        // part vanishes. At 20 s the relative part dominates and allows about 0.02 s.
        EXPECT_NEAR (t.field (readBlock()), t.seconds, t.seconds * 1.0e-3f + 1.0e-5f) << t.id << " at " << t.position;
    }
}

// Sets entries of the target array by hand: index 3 offsets the glide time, 98 the unison voices
// of VCO 1 and 99 those of VCO 2.
TEST_F (SynthControlBlockReaderTest, GlideAndUnisonVoicesTakeTheirScopeZeroOffsets)
{
    // Glide is modulated in fractions of its knob's travel; 250 ms sits at the middle.
    const auto* glide = state().getParameter ("glide_time");
    // The base value stays the same for all the glide rows, so only the offset changes the result.
    set ({ { "glide_time", 250.0f } });

    struct GlideCase { float offset; float expected; };
    // The offset is added to the knob position, not to the milliseconds: 0.5 plus 0.25 gives
    // position 0.75, which the parameter's range turns back into a time. An offset of 5 or -5 is
    // held at the end of the travel, giving 2000 or 0 ms. A non-finite offset counts as none, so
    // the base of 250 ms remains.
    const GlideCase glideCases[] = {
        { 0.0f, 250.0f },
        { 0.25f, glide->convertFrom0to1 (0.75f) },
        { -0.25f, glide->convertFrom0to1 (0.25f) },
        { 5.0f, 2000.0f },
        { -5.0f, 0.0f },
        { nan, 250.0f },
        { inf, 250.0f },
    };

    for (const auto& c : glideCases)
    {
        (*targets)[3] = c.offset;
        // The expected times come from the same range object that a host would use, so 0.01 ms is
        // enough for the rounding on the way there and back.
        EXPECT_NEAR (readBlock().glideTimeMs, c.expected, 0.01f) << "offset " << c.offset;
    }
    (*targets)[3] = 0.0f;

    // Unison voice counts add whole voices; the modulated count rounds halves to even.
    struct UnisonCase { float base; float offset; int expected; };
    // Sums of 2.5 and 3.5 give 2 and 4, while 2.49 gives 2 and 2.51 gives 3. The result is held
    // between 1 and 8, so 1 - 3 ends at 1 and 7 + 2 at 8. A non-finite offset leaves the base
    // alone. A base of 2.5 without an offset gives 3, because a stored value rounds its halves
    // away from zero.
    const UnisonCase unisonCases[] = {
        { 2.0f, 1.5f, 4 }, { 2.0f, 0.5f, 2 }, { 3.0f, 0.5f, 4 }, { 2.0f, 0.49f, 2 }, { 2.0f, 0.51f, 3 },
        { 1.0f, -3.0f, 1 }, { 7.0f, 2.0f, 8 }, { 4.0f, nan, 4 }, { 4.0f, -inf, 4 }, { 2.5f, 0.0f, 3 },
    };

    for (const auto& c : unisonCases)
    {
        // Both VCOs get the same base and the offset is then moved from one target to the other.
        // If the two target indices were swapped, the VCO without an offset would show the
        // modulated count.
        set ({ { "osc1_unison_voices", c.base }, { "osc2_unison_voices", c.base } });
        (*targets)[98] = c.offset;
        (*targets)[99] = 0.0f;
        auto block = readBlock();
        EXPECT_EQ (block.vco1.unisonVoices, c.expected) << c.base << " + " << c.offset;
        // Without an offset the count is just the stored value after the reader's own rounding, so
        // that function supplies the expectation.
        EXPECT_EQ (block.vco2.unisonVoices, ParameterReader::nearest (c.base)) << "VCO 2 takes only target 99";

        (*targets)[98] = 0.0f;
        (*targets)[99] = c.offset;
        block = readBlock();
        EXPECT_EQ (block.vco2.unisonVoices, c.expected) << c.base << " + " << c.offset;
    }
}

// Two rules are checked. A non-finite value is replaced by a fallback that belongs to the id, and
// a finite value outside the range is held at the nearer limit.
TEST_F (SynthControlBlockReaderTest, NonFiniteAndOutOfRangeValuesAreReplacedOrHeld)
{
    struct Case
    {
        const char* id;
        float value;
        // std::function takes the generic lambdas of the table and converts integers and switches
        // to double.
        std::function<double (const SynthControlBlock&)> field;
        double expected;
    };

    // The replacement is the reader's fallback and not the parameter's default: an infinite
    // osc2_drift gives 0.02 where the default is 0, and env2_decay gives 0.25 s where the default
    // is 0.8 s. Limits hold and do not wrap, so an LFO phase of 720 becomes 360 instead of 0, a
    // polyphony of 100 becomes 32 and a cutoff of -5 becomes 8 Hz.
    const Case cases[] = {
        { "polyphony", nan, [] (auto& b) { return b.voiceCount; }, 16 },
        { "polyphony", 100.0f, [] (auto& b) { return b.voiceCount; }, 32 },
        { "voice_mode", nan, [] (auto& b) { return b.voiceMode; }, 0 },
        { "mpe_enabled", inf, [] (auto& b) { return b.mpeEnabled; }, 0 },
        { "pitch_bend_range", -inf, [] (auto& b) { return b.pitchBendUpSemitones; }, 2 },
        { "xy_pad_x", 2.0f, [] (auto& b) { return b.xyPad[0]; }, 1 },
        { "macro2", nan, [] (auto& b) { return b.macros[1]; }, 0 },
        { "master_coarse", 1000.0f, [] (auto& b) { return b.vco1.coarseSemitones; }, 48 },
        { "osc1_wave_position", nan, [] (auto& b) { return b.vco1.wavePosition; }, 0.5909f },
        { "osc2_drift", inf, [] (auto& b) { return b.vco2.drift; }, 0.02f },
        { "osc1_unison_voices", nan, [] (auto& b) { return b.vco1.unisonVoices; }, 1 },
        { "osc2_unison_voices", 40.0f, [] (auto& b) { return b.vco2.unisonVoices; }, 8 },
        { "osc2_wavetable", -3.0f, [] (auto& b) { return b.vco2.wavetableIndex; }, 0 },
        { "glide_time", nan, [] (auto& b) { return b.glideTimeMs; }, 0 },
        { "glide_time", 1.0e9f, [] (auto& b) { return b.glideTimeMs; }, 2000 },
        { "noise_tone", 0.0f, [] (auto& b) { return b.noise.toneHz; }, 20 },
        { "noise_model", nan, [] (auto& b) { return b.noise.type; }, 0 },
        { "filter_cutoff", inf, [] (auto& b) { return b.filter1.cutoffHz; }, 20000 },
        { "filter_cutoff", 1.0e9f, [] (auto& b) { return b.filter1.cutoffHz; }, 20000 },
        { "filter_cutoff", -5.0f, [] (auto& b) { return b.filter1.cutoffHz; }, 8 },
        { "filter_model", nan, [] (auto& b) { return b.filter1.type; }, 1 },
        { "filter_output", nan, [] (auto& b) { return b.filter1.output; }, 0.85f },
        { "filter2_type", nan, [] (auto& b) { return b.filterSection.filter2Enabled; }, 0 },
        { "sub_enabled", nan, [] (auto& b) { return b.sub.enabled; }, 0 },
        { "env1_attack", nan, [] (auto& b) { return b.envelopes[0].attack; }, 0.0005f },
        { "env2_decay", -inf, [] (auto& b) { return b.envelopes[1].decay; }, 0.25f },
        { "env1_release", 100.0f, [] (auto& b) { return b.envelopes[0].release; }, 35 },
        { "env3_sustain", -1.0f, [] (auto& b) { return b.envelopes[2].sustain; }, 0 },
        { "lfo1_rate", 50.0f, [] (auto& b) { return b.lfos[0].rate; }, 20 },
        { "lfo1_rate", nan, [] (auto& b) { return b.lfos[0].rate; }, 1 },
        { "lfo2_waveform", nan, [] (auto& b) { return b.lfos[1].waveform; }, 0 },
        { "lfo2_mode", inf, [] (auto& b) { return b.lfos[1].mode; }, 0 },
        { "lfo3_retrigger", nan, [] (auto& b) { return b.lfos[2].retrigger; }, 1 },
        { "lfo4_phase", 720.0f, [] (auto& b) { return b.lfos[3].phase; }, 360 },
    };

    for (const auto& c : cases)
    {
        // Only one id is off at a time, so the checked field shows the effect of that value alone.
        set ({ { c.id, c.value } });
        EXPECT_NEAR (c.field (readBlock()), c.expected, 1.0e-6) << c.id << " = " << c.value;
        restoreDefaults ({ { c.id, c.value } });
    }

    // The tempo comes in as an argument, so the table cannot cover it. NaN becomes 120, finite
    // values are held between 1 and 999, and 137.5 passes through without rounding.
    EXPECT_DOUBLE_EQ (readBlock (std::numeric_limits<double>::quiet_NaN()).tempoBpm, 120.0);
    EXPECT_DOUBLE_EQ (readBlock (5000.0).tempoBpm, 999.0);
    EXPECT_DOUBLE_EQ (readBlock (0.0).tempoBpm, 1.0);
    EXPECT_DOUBLE_EQ (readBlock (137.5).tempoBpm, 137.5);
}

TEST_F (SynthControlBlockReaderTest, EnvelopeAndLfoReadersKeepCustomShapesAndUseTheirDefaults)
{
    // The address serves only as a recognisable value that is not null. The object behind it is
    // the test fixture and no shape table, so nothing may read through this pointer.
    const marlume::modulation::CustomLfoTable* shape = reinterpret_cast<const marlume::modulation::CustomLfoTable*> (this);

    SynthControlBlock block;
    // The shape and its generation do not come from parameters, so they have to be in the block
    // before the reader runs. A reader that replaced the whole LFO record would wipe them.
    block.lfos[1].customShape = shape;
    block.lfos[1].customShapeGeneration = 42;

    ParameterReader reader (state(), *cache);
    marlume::dsp::readEnvelopeAndLfoParameters (reader, block);
    EXPECT_EQ (block.lfos[1].customShape, shape);
    EXPECT_EQ (block.lfos[1].customShapeGeneration, 42u);
    // An LFO that was given no shape must not pick up its neighbour's.
    EXPECT_EQ (block.lfos[0].customShape, nullptr);

    // The primitive reader takes any ids; a missing one reads as the given default.
    static const char missing[] = "no_such_parameter";
    // Every field has its own value, so a default that ends up in the wrong field is noticed.
    marlume::modulation::EnvelopeParameters defaults { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, -0.9f, 0.05f };
    const auto& ids = marlume::dsp::envelopeParameterIds[1];
    // Only attack and decay get real ids, those of envelope 2. They must give the parameter values
    // 0.0005 and 0.8 instead of the 0.1 and 0.3 in the defaults, while the other fields come from
    // the defaults.
    const auto envelope = marlume::dsp::getEnvelopeParameters (reader, ids.attack, missing, ids.decay, missing, missing,
                                                               missing, missing, missing, missing, missing, defaults);
    EXPECT_FLOAT_EQ (envelope.attack, 0.0005f);
    EXPECT_FLOAT_EQ (envelope.decay, 0.8f);
    EXPECT_FLOAT_EQ (envelope.hold, 0.2f);
    EXPECT_FLOAT_EQ (envelope.sustain, 0.4f);
    EXPECT_FLOAT_EQ (envelope.decayCurve, -0.9f);
    EXPECT_FLOAT_EQ (envelope.releaseCurve, 0.05f);

    marlume::modulation::LfoParameters lfoDefaults;
    // These values differ from what an unset LFO reads, so a field that comes back unchanged can
    // only have come from here.
    lfoDefaults.sync = true;
    lfoDefaults.syncRate = 9;
    lfoDefaults.waveform = 3;
    lfoDefaults.mode = 1;
    lfoDefaults.retrigger = true;
    lfoDefaults.smooth = 0.5f;
    // With all ids missing, the sync switch, sync rate, retrigger and smoothing come from the
    // given defaults. Waveform and mode do not: they read as 0 in spite of the 3 and 1 set above.
    const auto lfo = marlume::dsp::getLfoParameters (reader, missing, missing, missing, missing, missing, missing, missing,
                                                     missing, missing, missing, missing, missing, missing, lfoDefaults);
    EXPECT_TRUE (lfo.sync);
    EXPECT_EQ (lfo.syncRate, 9);
    EXPECT_EQ (lfo.waveform, 0) << "a missing waveform reads as Sine";
    EXPECT_EQ (lfo.mode, 0) << "a missing mode reads as Mono";
    EXPECT_TRUE (lfo.retrigger);
    EXPECT_FLOAT_EQ (lfo.smooth, 0.5f);
}

TEST_F (SynthControlBlockReaderTest, WarmCacheReadsAFullBlockWithoutAllocatingOrLocking)
{
    (*targets)[3] = 0.1f;
    (*targets)[98] = 1.5f;
    set ({ { "filter2_type", 4.0f } });   // filter 2 on: its ids are read too
    // Fills the cache before counting starts, so whatever the first lookups allocate or lock is
    // not counted. The glide and unison offsets are already set, so the counted reads take the
    // same paths as this one.
    readBlock();
    // Fetched up front so that the loop can change the value without looking up the id again.
    auto* unisonVoices = state().getRawParameterValue ("osc1_unison_voices");

    // Counting runs from here on. The helper set must not be used below, since its list of
    // settings is a vector and would allocate.
    marlume::test::ScopedAllocationCounter allocations;
    marlume::test::ScopedLockCounter locks;
    int voices = 0;

    for (int block = 0; block < 200; ++block)
    {
        // The stored count runs through 1, 2, 3 and 4 while the tempo rises by 1 per block, so the
        // reads are not all of the same values.
        unisonVoices->store (static_cast<float> (1 + block % 4));
        voices += readBlock (100.0 + block).vco1.unisonVoices;
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
    // A voice count is at least 1, so the sum has to be positive if the loop really read its
    // blocks.
    EXPECT_GT (voices, 0);
}

// Uses a plain TEST because the fixture brings the product's parameters, and here none of the
// synth's ids may exist.
TEST (SynthControlBlockReaderFallbacks, MissingParametersReadAsTheirFallbacks)
{
    // A parameter state that has none of the synth's parameters.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // The layout has a single parameter that no reader asks for, so every lookup of a synth id
    // comes back empty.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "unrelated", 1 }, "Unrelated",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
    marlume::test::ParameterHost host (std::move (layout));
    auto cache = std::make_unique<ParameterReader::Cache>();
    // The registry stays empty, which is enough here because all the targets are 0 and no offset
    // has to be converted.
    auto knobRanges = std::make_unique<marlume::modulation::KnobRangeRegistry>();
    auto targets = std::make_unique<marlume::modulation::TargetValueArray>();
    targets->fill (0.0f);

    SynthControlBlock block;
    block.filter2.cutoffHz = 1234.0f; // a reused record: filter 2 off restores its defaults
    ParameterReader reader (host.state, *cache);
    // Runs the same readers as the fixture's readBlock, but on a block that already holds a value
    // from before.
    marlume::dsp::readSynthControlBlockFirstPart (reader, 90.0, block);
    marlume::dsp::readSynthControlBlockSecondPart (reader, *targets, *knobRanges, block);
    marlume::dsp::readEnvelopeAndLfoParameters (reader, block);

    // The expectation is the record's own initial state, so the readers' fallbacks and the initial
    // values in SynthControlBlock are tied together: changing one without the other fails here.
    // Only the tempo, which is passed in, and filter 1's resonance need adjusting.
    SynthControlBlock expected;
    expected.tempoBpm = 90.0;
    expected.filter1.resonance = 0.0f; // filter 1's fallback; 0.1 is only filter 2's resting value
    expectBlocksEqual (block, expected);

    // The fallbacks themselves, spelled out where they differ from a parameter default.
    EXPECT_EQ (block.voiceCount, 16);
    // The parameter default is on, so a missing MPE parameter reads differently from an untouched
    // one.
    EXPECT_FALSE (block.mpeEnabled);
    EXPECT_TRUE (block.vco1.randomPhase);
    EXPECT_FLOAT_EQ (block.vco1.drift, 0.02f);
    EXPECT_EQ (block.vco2.wavetableIndex, 1);
    EXPECT_EQ (block.filter1.type, 1);
    EXPECT_FLOAT_EQ (block.filter2.cutoffHz, 20000.0f);
    EXPECT_FLOAT_EQ (block.filter2.resonance, 0.1f);
    // With its parameter present, the velocity amount defaults to 0; the fallback is 0.5.
    EXPECT_FLOAT_EQ (block.envelopes[0].velocity, 0.5f);
    EXPECT_FLOAT_EQ (block.envelopes[0].release, 0.001f);
    EXPECT_FLOAT_EQ (block.envelopes[3].decay, 0.25f);
    // The retrigger fallback depends on the LFO: off for the first, on for the third, in line with
    // the parameter defaults.
    EXPECT_FALSE (block.lfos[0].retrigger);
    EXPECT_TRUE (block.lfos[2].retrigger);
    EXPECT_EQ (block.lfos[3].syncRate, 4);
}
} // namespace
