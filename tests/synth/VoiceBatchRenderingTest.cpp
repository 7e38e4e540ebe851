// The four-voice filter batch and the voices' deferred loops against the
// general path: every scenario renders the same notes in fresh engines with
// the voices' random generators on the same seeds, once per switch setting,
// and the outputs must agree sample for sample.

#include "synth/MarlumeSynthesiser.h"
#include "synth/VoiceSimdBatchBuilder.h"
#include "synth/VoiceStateSoA.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LockCounter.h"
#include "tests/synth/EngineTestRig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>

namespace
{
using namespace marlume;
using namespace marlume::test::engine;
using synth::MarlumeSynthEngine;
using synth::SynthControlBlock;
using Stats = synth::VoiceSimdBatchRuntimeStats;

// Tests fill this by position: {false, true, true} turns the batch off, keeps staticPitch and
// filterOnlyApply on, and leaves the rest at the defaults below. The fifth value is blockPlan and
// the sixth stereoRuns, so a member added in the middle shifts those lists. A new member also
// needs a setter call in makeEngine and a place in pooledEngine's key, or two settings would
// render on the same engine.
struct Switches
{
    // With this off the other switches still apply, so a reference render can match its partner in
    // every setting but this one.
    bool batch = true;
    bool staticPitch = true; // also gates the static deferred loop
    bool filterOnlyApply = true;
    bool stereoBatch = true;
    bool blockPlan = true; // the voices' per-call plan (envelopes, mixer, input gains, silent VCOs)
    bool stereoRuns = true; // whole-block stereo filter runs
    // renderOn acts on this one, just before it calls the engine; makeEngine does not pass it on.
    // It is still part of the pool key, so the poisoned renders keep an engine of their own and
    // follow the same history as the setting they are compared with.
    bool poisonScratch = false; // NaN bit patterns into the batch scratch before every host block
    bool eightLanes = true; // two LP 24 groups' mono runs in one AVX register (where there is AVX)
    bool compactStages = true; // pitch-only, filter-only and single-route evaluation of the routes
    bool fusedStereo = true; // centre and stereo filter sides in one pass over the routes
    bool singleCutoffLoop = true; // the deferred loop of a voice whose only route moves the cutoff
};

// Rows are filled by position up to the change function. In "true, true, 4096, 256, 512, 2, 1000,
// function" the values are expectBatched, expectStaticLoop, numSamples, hostBlock, maximumBlock,
// channels, changeAt and change. A member inserted in between would silently shift numbers into
// the wrong place, since most of them are ints; rows that need the later members set them by name.
struct BatchScenario
{
    const char* name;
    // Works on a default SynthControlBlock, once per render and before the first block. It may be
    // empty: renderOn then keeps the defaults, as the reset test does.
    std::function<void (SynthControlBlock&)> setup;
    std::vector<modulation::Assignment> routes{};
    Events events{};
    // Where a test reads this flag it compares it for equality with "the batch counter rose", so
    // false is as strict as true: a row marked false fails when its voices start to batch. Several
    // tests do not read it, and there the value just holds the place for the ones behind it.
    bool expectBatched = true;
    // Compared for equality like expectBatched. It also picks the rows of the static loop test,
    // which asks for at least one batched sub-block from each of them, so a row with true here
    // needs expectBatched true as well.
    bool expectStaticLoop = false;
    // Need not be a multiple of hostBlock; the last block is then shorter. 4096 samples in blocks
    // of 509 make eight whole blocks, 4072 samples, and one of 24.
    int numSamples = 3072;
    int hostBlock = 256;
    // The size the engine is prepared for, independent of hostBlock. A row may render larger
    // blocks than this on purpose, such as 256 on an engine prepared for 64; rows with blocks of
    // 4096 raise it too, because the default of 512 would put them in that same case.
    int maximumBlock = 512;
    int channels = 2;
    /** A control-block change at a sample (applied at the start of the host block holding it). */
    int changeAt = -1;
    // Runs once, since changeAt lies in a single host block, and edits the control block that all
    // later blocks reuse, so the change stays. With changeAt 1000 and blocks of 256 it takes
    // effect at sample 768, the start of the block 768 to 1023.
    std::function<void (SynthControlBlock&)> change{};
    /** Routes that replace the scenario's from the host block holding this sample on. */
    int routesChangeAt = -1;
    // Replaces the whole route list rather than adding to it, so routes that should go on must be
    // listed again here.
    std::vector<modulation::Assignment> changedRoutes{};
};

// The output of one render and how far each counter moved during it. The counts are differences,
// so they can be compared with 0 even though pooled engines have rendered other scenarios before.
struct Rendered
{
    juce::AudioBuffer<float> out;
    std::uint64_t batchedSubBlocks = 0;
    std::uint64_t staticLoopSamples = 0;
    std::uint64_t filterRunSamples = 0;
    std::uint64_t aheadSamples = 0;
    std::uint64_t heldSamples = 0;
    // Counted apart from heldSamples. A test that wants to know whether the held loop ran at all
    // has to add the two.
    std::uint64_t movingHeldSamples = 0;
    std::uint64_t stereoRunSamples = 0;
    std::uint64_t singleCutoffSamples = 0;
    std::uint64_t heldCompactSamples = 0;
    std::uint64_t singlePitchRouteSamples = 0;
};

// Builds an engine in a known starting state: prepared, switched as asked, and with fixed random
// seeds. Two engines made with the same arguments render the same notes alike, which is what
// allows the tests to compare for exact equality. Tests that need settings outside Switches, or
// counters that start with the engine, call this directly instead of going through the pool.
std::unique_ptr<MarlumeSynthEngine> makeEngine (int maximumBlock, int channels, Switches switches)
{
    auto engine = std::make_unique<MarlumeSynthEngine>();
    // The fixed rate of 48 kHz ties the times in the scenarios to samples: a release of 0.001
    // seconds is 48 samples and a decay of 0.02 seconds is 960, which decides in which host block
    // a voice settles or ends.
    engine->prepare (48000.0, maximumBlock, channels);
    engine->setVoiceSimdBatchEnabledForDebug (switches.batch);
    engine->setStaticPitchFastPathEnabledForDebug (switches.staticPitch);
    engine->setStereoFilterRunsEnabledForDebug (switches.stereoRuns);
    engine->setEightLaneLadderRunsEnabledForDebug (switches.eightLanes);
    engine->setFusedStereoModulationEnabledForDebug (switches.fusedStereo);
    engine->setSingleCutoffDeferredLoopEnabledForDebug (switches.singleCutoffLoop);
    engine->setFilterOnlyDeferredApplyEnabledForDebug (switches.filterOnlyApply);
    engine->setAsymmetricStereoFilterBatchEnabledForDebug (switches.stereoBatch);
    // Two of the switches, compactStages and blockPlan, live in the voices rather than in the
    // engine, so they have to reach each voice of the pool, not just those a scenario will sound.
    for (int i = 0; i < MarlumeSynthEngine::numVoices; ++i)
    {
        auto& voice = engine->getVoice (i);
        voice.setCompactModulationStagesEnabledForDebug (switches.compactStages);
        voice.setWavetableBank (&marlume::test::voice::factoryBank());
        // Voice i gets the same seed in each engine, but no two voices share one. Equal seeds
        // across engines make random phases and noise comparable between renders; different seeds
        // within an engine keep its voices from drawing identical values.
        voice.setRandomSeedForDebug (7919 + i);
        voice.setBlockPreparationEnabledForDebug (switches.blockPlan);
    }
    return engine;
}

/** Engines are costly to prepare: the scenarios share one per setting, reset
    and reseeded between them. Every setting sees the same scenarios in the
    same order, so equal renders start from equal states. */
MarlumeSynthEngine& pooledEngine (int maximumBlock, int channels, Switches switches)
{
    // The key holds the block size, the channel count and all eleven switches. A switch left out
    // of it would let two settings land on one engine, configured for whichever came first, and
    // the comparison between them would then test a setting against itself. The map is static, so
    // the engines are shared between tests too.
    static std::map<std::tuple<int, int, bool, bool, bool, bool, bool, bool, bool, bool, bool, bool, bool>, std::unique_ptr<MarlumeSynthEngine>> pool;
    // For a new key operator[] inserts an empty pointer and returns a reference to it, so the
    // assignment below fills the pool itself.
    auto& engine = pool[{maximumBlock, channels, switches.batch, switches.staticPitch, switches.filterOnlyApply, switches.stereoBatch,
                         switches.blockPlan, switches.stereoRuns, switches.poisonScratch, switches.eightLanes, switches.compactStages,
                         switches.fusedStereo, switches.singleCutoffLoop}];
    if (engine == nullptr)
        engine = makeEngine (maximumBlock, channels, switches);
    else
    {
        // The random generators have moved on during the last render. They go back to the seeds
        // that makeEngine gives, so a reused engine draws the same values as a newly made one; the
        // formula has to stay the same in both places.
        engine->reset();
        for (int i = 0; i < MarlumeSynthEngine::numVoices; ++i)
            engine->getVoice (i).setRandomSeedForDebug (7919 + i);
    }
    return *engine;
}

// Renders one scenario block by block on an engine the caller has already brought to its starting
// state; nothing is reset here. Each block gets the control block, then the routes, then the
// optional poisoning, and is rendered last, so changes take effect at block starts and the poison
// is the last thing written to the scratch before the voices use it.
Rendered renderOn (MarlumeSynthEngine& engine, const BatchScenario& s, Switches switches)
{
    // Rises by two per render and never repeats, so an engine from the pool is not handed
    // different routes under a number it has seen before. The allocation test numbers its
    // snapshots 5 to 7, below this range.
    static std::uint64_t generation = 100;
    // Both snapshots are built ahead of the loop and live until the function returns. The engine
    // is given their addresses, so they must not be rebuilt or moved between blocks.
    auto snapshot = snapshotOf (s.routes, ++generation);
    const auto changedSnapshot = snapshotOf (s.changedRoutes, ++generation);
    SynthControlBlock block;
    if (s.setup)
        s.setup (block);

    // Taken after the pool's reset and before the first block. Subtracting these values at the end
    // keeps work done for earlier scenarios out of this one; a counter read without its starting
    // value could satisfy an expectation such as "the batch ran" when nothing ran here.
    const auto batchedBefore = engine.getSynthesiser().getBatchedSubBlockCountForDebug();
    const auto runBefore = engine.getSynthesiser().getFilterRunSampleCountForDebug();
    const auto stereoRunBefore = engine.getSynthesiser().getStereoFilterRunSampleCountForDebug();
    std::uint64_t staticBefore = 0, aheadBefore = 0, heldBefore = 0, movingBefore = 0, singleCutoffBefore = 0, heldCompactBefore = 0,
                  singlePitchBefore = 0;
    for (int i = 0; i < MarlumeSynthEngine::numVoices; ++i)
    {
        heldCompactBefore += engine.getVoice (i).getHeldCompactSamplesForDebug();
        singlePitchBefore += engine.getVoice (i).getSinglePitchRouteSamplesForDebug();
        singleCutoffBefore += engine.getVoice (i).getSingleCutoffLoopSamplesForDebug();
        staticBefore += engine.getVoice (i).getStaticDeferredLoopSamplesForDebug();
        aheadBefore += engine.getVoice (i).getAheadSamplesForDebug();
        heldBefore += engine.getVoice (i).getHeldStaticSamplesForDebug();
        movingBefore += engine.getVoice (i).getMovingHeldSamplesForDebug();
    }

    Rendered r;
    r.out.setSize (s.channels, s.numSamples);
    r.out.clear();
    // Allocated at the full host block size, so the shorter last block can reuse the memory.
    juce::AudioBuffer<float> chunk (s.channels, s.hostBlock);
    for (int start = 0; start < s.numSamples; start += s.hostBlock)
    {
        const auto n = std::min (s.hostBlock, s.numSamples - start);
        // The test is a half-open range, so a change exactly at a block's start belongs to that
        // block and not to the one before. The default of -1 lies below each start and never
        // matches.
        if (s.change && s.changeAt >= start && s.changeAt < start + n)
            s.change (block);
        engine.applyControlBlock (block);
        // There is no lower bound here, unlike for change: the routes are handed over anew for
        // each block and have to stay replaced. At 8192 with blocks of 4096, the block from 4096
        // ends at 8192 and still has the old routes; the one from 8192 has the new ones.
        const bool changedRoutes = s.routesChangeAt >= 0 && s.routesChangeAt < start + n;
        engine.setModulationAssignments (changedRoutes ? &changedSnapshot : &snapshot);
        if (switches.poisonScratch)
            engine.poisonVoiceFilterBatchScratchForDebug();

        // The last argument avoids a reallocation when the new size fits, and the existing samples
        // are not kept in any useful order. The clear that follows is needed, or the engine would
        // be given a buffer that still holds the previous block's output.
        chunk.setSize (s.channels, n, false, false, true);
        chunk.clear();
        juce::MidiBuffer midi;
        // Event times count from the start of the render and are made relative to the block: a
        // note-off at 1500 in blocks of 256 falls into the block from 1280 at offset 220. The list
        // is searched in full for each block, so its events need not be in time order. Events at
        // or past numSamples are never sent.
        for (const auto& [at, message] : s.events)
            if (at >= start && at < start + n)
                midi.addEvent (message, at - start);
        engine.renderNextBlock (chunk, midi);
        for (int c = 0; c < s.channels; ++c)
            r.out.copyFrom (c, start, chunk, c, 0, n);
    }

    r.batchedSubBlocks = engine.getSynthesiser().getBatchedSubBlockCountForDebug() - batchedBefore;
    r.filterRunSamples = engine.getSynthesiser().getFilterRunSampleCountForDebug() - runBefore;
    r.stereoRunSamples = engine.getSynthesiser().getStereoFilterRunSampleCountForDebug() - stereoRunBefore;
    // Each total sums over the whole voice pool, because which voice plays which note is left to
    // the engine. The sums taken before the render are subtracted after the loop, which gives the
    // same result as a difference per voice.
    for (int i = 0; i < MarlumeSynthEngine::numVoices; ++i)
    {
        r.staticLoopSamples += engine.getVoice (i).getStaticDeferredLoopSamplesForDebug();
        r.singleCutoffSamples += engine.getVoice (i).getSingleCutoffLoopSamplesForDebug();
        r.aheadSamples += engine.getVoice (i).getAheadSamplesForDebug();
        r.heldSamples += engine.getVoice (i).getHeldStaticSamplesForDebug();
        r.movingHeldSamples += engine.getVoice (i).getMovingHeldSamplesForDebug();
        r.heldCompactSamples += engine.getVoice (i).getHeldCompactSamplesForDebug();
        r.singlePitchRouteSamples += engine.getVoice (i).getSinglePitchRouteSamplesForDebug();
    }
    r.heldCompactSamples -= heldCompactBefore;
    r.singlePitchRouteSamples -= singlePitchBefore;
    r.staticLoopSamples -= staticBefore;
    r.aheadSamples -= aheadBefore;
    r.heldSamples -= heldBefore;
    r.movingHeldSamples -= movingBefore;
    r.singleCutoffSamples -= singleCutoffBefore;
    // The pooled engine outlives this render's route snapshots.
    engine.setModulationAssignments (nullptr);
    return r;
}

// Repeating a call with equal switches reuses the same engine, so {true, true, true} and {} share
// one: both spell the defaults.
Rendered render (const BatchScenario& s, Switches switches)
{
    return renderOn (pooledEngine (s.maximumBlock, s.channels, switches), s, switches);
}

/** The first sample (channel, index, values) where two renders differ, or an empty string. */
std::string firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The comparison is written as "not equal to" through ==, so a NaN counts as a difference even
    // against another NaN, while +0 and -0 count as equal. Channels are searched one after the
    // other, so a difference in channel 0 is reported ahead of an earlier one in channel 1. The
    // sizes come from the first buffer, and the second must be at least as large.
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (!(a.getSample (c, i) == b.getSample (c, i)))
            {
                char text[128];
                // Nine significant digits are enough to tell any two different floats apart, so
                // the two values in the message never print alike when the comparison found them
                // unequal by value.
                std::snprintf (text, sizeof text, "channel %d sample %d: %.9g vs %.9g", c, i, (double)a.getSample (c, i), (double)b.getSample (c, i));
                return text;
            }
    return {};
}

// Starts all its notes at the same sample. chord (5) gives notes 48, 53, 58, 63 and 68 with 70,
// 75, 80, 85 and 90 as the second argument of on, so the voices differ in more than pitch. A
// spacing of 0 repeats one note count times.
Events chord (int count, int firstNote = 48, int spacing = 5, int at = 0, int channel = 1)
{
    Events e;
    for (int k = 0; k < count; ++k)
        e.emplace_back (at, on (firstNote + spacing * k, 70 + 5 * k, channel));
    return e;
}

// Adds a note-off for each event of the list, in the list's order and step samples apart, so
// voices end one by one and at different places in a block. withReleases (chord (8), 1500, 97)
// releases at 1500, 1597 and so on up to 2179. The list should hold just note-ons, because each
// entry gets a release.
Events withReleases (Events e, int firstOff, int step)
{
    // Iterates over a copy because appending to the list can move its storage, which would leave a
    // loop over it with dangling iterators.
    const auto notes = e;
    int at = firstOff;
    for (const auto& [when, message] : notes)
    {
        e.emplace_back (at, off (message.getNoteNumber(), message.getChannel()));
        at += step;
    }
    return e;
}

// Sets the type, cutoff and resonance of filter 1 and touches nothing else. Despite the name it
// takes any filter type, and the table uses it for the comb and the formant too. The default type
// 1 is the LP24 of the name list further down.
void lowpass (SynthControlBlock& b, int type = 1, float cutoff = 1200.0f, float resonance = 0.5f)
{
    b.filter1.type = type;
    b.filter1.cutoffHz = cutoff;
    b.filter1.resonance = resonance;
}

/** Filter 1 a resonant LP24, filter 2 on. */
void filter2On (SynthControlBlock& b, bool serial = true, int type = 2, float cutoff = 1500.0f, float resonance = 0.5f)
{
    // This resets filter 1, so a scenario that wants another type, cutoff or resonance there has
    // to set it after calling filter2On. The comb beside the LP12 does so: it calls filter2On
    // first and then makes filter 1 type 7.
    lowpass (b);
    b.filterSection.filter2Enabled = true;
    b.filterSection.serial = serial;
    b.filter2.type = type;
    b.filter2.cutoffHz = cutoff;
    b.filter2.resonance = resonance;
}

/** Two VCOs at several unison lanes: different left and right filter inputs. */
void stereoSources (SynthControlBlock& b, int lanes = 3)
{
    // The reference wrappers make the loop write to the control block's own VCOs. A braced list of
    // the plain members would hold copies, and the settings would be lost.
    for (synth::VcoParameters& vco : { std::ref (b.vco1), std::ref (b.vco2) })
    {
        vco.unisonVoices = lanes;
        vco.level = 0.8f;
    }
    b.mixer.vco2Level = 0.6f;
}

// The table is built once, on the first call, and keeps its order. The order matters: a pooled
// engine meets the scenarios in sequence, and settings compared with each other have to meet them
// alike. A new row is taken up by each test that loops over this table, so its flags must suit all
// of them.
const std::vector<BatchScenario>& scenarios()
{
    static const std::vector<BatchScenario> table = []
    {
        // Row names count envelopes, LFOs and VCOs from one, while the arrays start at zero:
        // "envelope 2" is b.envelopes[1], and LFO 1 is b.lfos[0]. The names of the rows also say
        // which road the voices are expected to take; the two flags behind the events are what the
        // tests check.
        std::vector<BatchScenario> t{
            {"eight LP24 voices, mono input, resonance 0.5", [] (SynthControlBlock& b)
             { lowpass (b); b.vco1.drift = 0.0f; b.vco1.randomPhase = false; },
             {},
             chord (8),
             true,
             true},
            {"five qualifying voices: one group of four and one alone", [] (SynthControlBlock& b)
             { lowpass (b, 1, 900.0f, 0.3f); stereoSources (b); },
             {},
             chord (5),
             true,
             true},
            {"three sounding voices: no batch", [] (SynthControlBlock& b)
             { lowpass (b); },
             {},
             chord (3),
             false},
            {"both VCOs at eight unison lanes", [] (SynthControlBlock& b)
             { lowpass (b, 1, 2500.0f, 0.5f); stereoSources (b, 8); },
             {},
             chord (16, 36, 3),
             true,
             true},
            {"envelope 2 to the cutoff: filter-only, per-sample parameters", [] (SynthControlBlock& b)
             { lowpass (b, 1, 400.0f, 0.4f); stereoSources (b); b.envelopes[1].decay = 0.05f; b.envelopes[1].sustain = 0.3f; },
             {route (1, 23, 0.5f)},
             chord (6),
             true},
            {"envelope 2 to the drive: filter-only", [] (SynthControlBlock& b)
             { lowpass (b, 1, 1500.0f, 0.2f); stereoSources (b); },
             {route (1, 25, 0.6f)},
             chord (6),
             true},
            {"envelope to cutoff and resonance of a state-variable filter", [] (SynthControlBlock& b)
             { lowpass (b, 0, 700.0f, 0.3f); stereoSources (b); },
             {route (1, 23, 0.4f), route (1, 24, 0.3f)},
             chord (7),
             true},
            {"per-voice LFO with stereo spread on the cutoff", [] (SynthControlBlock& b)
             { lowpass (b, 1, 900.0f, 0.4f); stereoSources (b);
               b.lfos[0].mode = 1; b.lfos[0].rate = 3.0f; b.lfos[0].lrPhase = 90.0f; },
             {route (4, 23, 0.3f, 1)},
             chord (8),
             true},
            {"macro to the cutoff: modulated but not per sample, no deferral", [] (SynthControlBlock& b)
             { lowpass (b); b.macros[0] = 0.4f; },
             {route (8, 23, 0.3f)},
             chord (8),
             false},
            {"LFO to wave position and envelope to drive: neither mode may defer", [] (SynthControlBlock& b)
             { lowpass (b, 1, 1500.0f, 0.4f); stereoSources (b); b.lfos[0].mode = 1; b.lfos[0].rate = 4.0f; },
             {route (4, 11, 0.5f, 1), route (1, 25, 0.7f)},
             chord (6),
             false},
            {"LFO to VCO 1 fine alone: the pitch routes' road", [] (SynthControlBlock& b)
             { lowpass (b, 1, 1800.0f, 0.3f); stereoSources (b, 5); b.lfos[0].mode = 1; b.lfos[0].rate = 4.8f; },
             {route (4, 6, 0.06f, 1)},
             chord (6),
             true},
            {"envelope 2 to master fine and LFO to VCO 2 coarse in semitones", [] (SynthControlBlock& b)
             { lowpass (b, 1, 1800.0f, 0.3f); stereoSources (b, 2); b.envelopes[1].decay = 0.03f; b.lfos[1].mode = 1; b.lfos[1].rate = 7.0f; },
             {route (1, 2, 0.3f), [] { auto r = route (5, 9, 12.0f, 1); r.expression.semitoneStep = true; return r; }()},
             chord (6),
             true},
            {"LFO to VCO 1 wave position alone: one route besides the amplifier's", [] (SynthControlBlock& b)
             { lowpass (b, 1, 2500.0f, 0.3f); stereoSources (b, 3); b.lfos[1].mode = 1; b.lfos[1].rate = 0.23f; },
             {route (5, 11, 0.15f, 1)},
             chord (6),
             true},
            {"LFO to noise pan and envelope 2 to the sub level: the noise and sub application", [] (SynthControlBlock& b)
             { lowpass (b, 1, 3000.0f, 0.2f); b.noise.type = 1; b.noise.level = 0.3f; b.sub.enabled = true; b.sub.level = 0.5f;
               b.envelopes[1].decay = 0.04f; b.lfos[2].mode = 1; b.lfos[2].rate = 0.6f; },
             {route (6, 22, 0.6f, 1), route (1, 238, -0.4f)},
             chord (5),
             true},
            {"the noise and sub routes with filter 2 on in parallel, filter 1 at mix 0.55", [] (SynthControlBlock& b)
             { filter2On (b, false, 2, 3800.0f, 0.1f); b.filterSection.filter1Mix = 0.55f; b.noise.type = 2; b.noise.level = 0.2f;
               b.lfos[0].mode = 1; b.lfos[0].rate = 3.0f; },
             {route (4, 21, 0.3f, 1)},
             chord (5),
             true},
            {"a Comb at mix 0.55 beside an LP12 in parallel at mix 0.9, LFO to VCO 1 fine", [] (SynthControlBlock& b)
             { filter2On (b, false, 0, 3800.0f, 0.1f); b.filter1.type = 7; b.filter1.cutoffHz = 880.0f; b.filter1.resonance = 0.45f;
               b.filter1.keyTracking = 1.0f; b.filterSection.filter1Mix = 0.55f; b.filterSection.filter2Mix = 0.9f; stereoSources (b, 5);
               b.noise.type = 3; b.noise.level = 0.06f; b.lfos[0].mode = 1; b.lfos[0].rate = 4.8f; },
             {route (4, 6, 0.06f, 1)},
             chord (6),
             true},
            {"filter 1 at mix 0 with an envelope on its cutoff and a stereo pair of voices short of a group", [] (SynthControlBlock& b)
             { lowpass (b, 1, 700.0f, 0.5f); stereoSources (b); b.filterSection.filter1Mix = 0.0f; },
             {route (1, 23, 0.5f)},
             chord (5),
             true},
            {"macro 1 to master fine and a settled envelope 2 to VCO 1 fine: the pitch values held for the call", [] (SynthControlBlock& b)
             { lowpass (b, 1, 1800.0f, 0.3f); stereoSources (b); b.macros[0] = 0.7f; b.envelopes[1].decay = 0.01f; b.envelopes[1].sustain = 0.4f; },
             {route (8, 2, 0.3f, 1), route (1, 6, 0.2f)},
             chord (6),
             true},
            {"envelope 2 still decaying to master fine: the pitch values per sample", [] (SynthControlBlock& b)
             { lowpass (b, 1, 1800.0f, 0.3f); stereoSources (b); b.envelopes[1].decay = 0.5f; b.envelopes[1].sustain = 0.2f; },
             {route (1, 2, 0.5f, 1)},
             chord (6),
             true},
            {"a settled envelope 2 to VCO 1 wave position alone: one route held for the call", [] (SynthControlBlock& b)
             { lowpass (b, 1, 2500.0f, 0.3f); stereoSources (b, 3); b.envelopes[1].decay = 0.02f; b.envelopes[1].sustain = 0.6f; },
             {route (1, 11, 0.4f)},
             chord (5),
             true},
            {"macros to cutoff and resonance: the filter values held for the call", [] (SynthControlBlock& b)
             { lowpass (b, 1, 900.0f, 0.3f); stereoSources (b); b.macros[0] = 0.6f; b.macros[1] = 0.3f; },
             {route (8, 23, 0.3f), route (9, 24, 0.2f)},
             chord (6),
             false},
            {"a NaN macro on VCO 1 pan alone", [] (SynthControlBlock& b)
             { lowpass (b, 1, 2500.0f, 0.3f); stereoSources (b, 3); b.macros[2] = std::numeric_limits<float>::quiet_NaN(); },
             {route (10, 105, 0.6f, 1)},
             chord (5),
             true},
            {"LFO to the vowel and envelope to the resonance of a Formant filter", [] (SynthControlBlock& b)
             { lowpass (b, 8, 2200.0f, 0.35f); b.filter1.vowel = 1.2f; stereoSources (b, 4); b.lfos[0].mode = 1; b.lfos[0].rate = 0.11f; },
             {route (4, 903, 0.3f, 1), route (1, 24, 0.2f)},
             chord (6),
             true},
            {"cutoff at the clamp ends under a full-depth LFO", [] (SynthControlBlock& b)
             { lowpass (b, 1, 20000.0f, 0.2f); stereoSources (b); b.lfos[0].mode = 1; b.lfos[0].rate = 9.0f; },
             {route (4, 23, 1.0f, 1), route (1, 23, -1.0f)},
             chord (6),
             true},
            {"envelope to filter output alone: per-sample parameters", [] (SynthControlBlock& b)
             { lowpass (b, 1, 1500.0f, 0.4f); stereoSources (b); },
             {route (1, 27, -0.4f)},
             chord (6),
             true},
            // Filter 2 runs in its own batch after filter 1's, per voice where it does not qualify.
            {"filter 2 in series", [] (SynthControlBlock& b)
             { filter2On (b); },
             {},
             chord (8),
             true,
             true},
            {"filter 2 in parallel at mix 0.6", [] (SynthControlBlock& b)
             { filter2On (b, false, 3, 800.0f); b.filterSection.filter2Mix = 0.6f; },
             {},
             chord (8),
             true,
             true},
            {"filter 2 in series at mix 0.3, both VCOs at eight unison lanes", [] (SynthControlBlock& b)
             { filter2On (b, true, 1, 1200.0f); stereoSources (b, 8); b.filterSection.filter2Mix = 0.3f; },
             {},
             chord (16, 36, 3),
             true,
             true},
            {"filter 2 as an LP24 in parallel with stereo sources", [] (SynthControlBlock& b)
             { filter2On (b, false, 1, 600.0f, 0.4f); stereoSources (b); },
             {},
             chord (7),
             true,
             true},
            {"filter 2 at resonance 0.95: beyond the batch limit, per voice", [] (SynthControlBlock& b)
             { filter2On (b, true, 1, 600.0f, 0.95f); stereoSources (b); },
             {},
             chord (8),
             true,
             true},
            {"filter 2's cutoffs at the clamp ends", [] (SynthControlBlock& b)
             { filter2On (b, true, 2, 1.0f, 1.0f); stereoSources (b); b.filter1.cutoffHz = 30000.0f; },
             {},
             chord (5),
             true,
             true},
            {"filter 2 under an envelope on filter 1: per-sample filter 1, static filter 2", [] (SynthControlBlock& b)
             { filter2On (b, false, 0, 2000.0f); stereoSources (b); },
             {route (1, 23, 0.5f)},
             chord (6),
             true},
            {"a route to filter 2's cutoff: no deferral", [] (SynthControlBlock& b)
             { filter2On (b, true, 0, 2000.0f); stereoSources (b); },
             {route (1, 912, 0.4f)},
             chord (8),
             false},
            {"filter 2's cutoff change ramps", [] (SynthControlBlock& b)
             { filter2On (b); stereoSources (b); },
             {},
             chord (8),
             true,
             true,
             4096,
             256,
             512,
             2,
             1000,
             [] (SynthControlBlock& b)
             { b.filter2.cutoffHz = 5000.0f; b.filter2.resonance = 0.2f; }},
            {"filter 2's type change crossfades", [] (SynthControlBlock& b)
             { filter2On (b); stereoSources (b); },
             {},
             chord (8),
             true,
             true,
             6144,
             256,
             512,
             2,
             1000,
             [] (SynthControlBlock& b)
             { b.filter2.type = 6; }},
            {"filter 2 switched on mid-render, its inputs ramping in", [] (SynthControlBlock& b)
             { lowpass (b); stereoSources (b); b.filter2.type = 4; b.filter2.cutoffHz = 900.0f; b.filter2Input.vco2 = false; },
             {},
             chord (8),
             true,
             true,
             4096,
             256,
             512,
             2,
             1000,
             [] (SynthControlBlock& b)
             { b.filterSection.filter2Enabled = true; b.filter2Input.vco2 = true; b.filter1Input.vco2 = false; }},
            {"filter 1 at mix 0.5: its output mixed with its input in the batch", [] (SynthControlBlock& b)
             { lowpass (b); b.filterSection.filter1Mix = 0.5f; },
             {},
             chord (8),
             true,
             true},
            {"filter 1's mix moved mid-render, filter 2 in series", [] (SynthControlBlock& b)
             { filter2On (b, true, 0, 2500.0f, 0.3f); stereoSources (b); },
             {},
             chord (8),
             true,
             true,
             4096,
             256,
             512,
             2,
             1000,
             [] (SynthControlBlock& b)
             { b.filterSection.filter1Mix = 0.3f; }},
            {"analog LP24: the batch leaves the clean kernels", [] (SynthControlBlock& b)
             { lowpass (b, 1, 1800.0f, 0.6f); b.filter1.analog = true; stereoSources (b); },
             {},
             chord (6),
             true,
             true},
            {"Comb at resonance 0.95 with stereo spread: above the stereo batch's limit", [] (SynthControlBlock& b)
             { lowpass (b, 7, 600.0f, 0.95f); stereoSources (b); },
             {},
             chord (6),
             true,
             true},
            {"LP24 at resonance 0.95: the ladder beyond its batch limit", [] (SynthControlBlock& b)
             { lowpass (b, 1, 600.0f, 0.95f); },
             {},
             chord (6),
             true,
             true},
            {"voices entering mid-block", [] (SynthControlBlock& b)
             { lowpass (b); stereoSources (b); },
             {},
             []
             { Events e; for (int k = 0; k < 9; ++k) e.emplace_back (37 + 211 * k, on (50 + 3 * k)); return e; }(),
             true,
             true},
            {"voices ending mid-block after a short release", [] (SynthControlBlock& b)
             { lowpass (b); stereoSources (b); b.envelopes[0].release = 0.001f; },
             {},
             withReleases (chord (8), 1500, 97),
             true,
             true},
            {"envelope-modulated voices ending mid-block", [] (SynthControlBlock& b)
             { lowpass (b, 1, 500.0f, 0.3f); b.envelopes[0].release = 0.002f; },
             {route (1, 23, 0.5f)},
             withReleases (chord (8), 2000, 61),
             true},
            []
            {
                // This row and the following ones of its kind are built in a function called on
                // the spot. That lets them set single members by name and keep the defaults of the
                // others, where a positional list would have to spell out each value up to the one
                // it needs.
                BatchScenario t{"envelope 2 to the cutoff in blocks of one sample", [] (SynthControlBlock& b)
                                { lowpass (b, 1, 500.0f, 0.4f); stereoSources (b); b.envelopes[1].decay = 0.02f; },
                                {route (1, 23, 0.5f)}, chord (5), true};
                // With blocks of one sample this means 700 engine calls for each render, and the
                // table is rendered in many settings, so the length has a direct cost.
                t.numSamples = 700;
                t.hostBlock = 1;
                return t;
            }(),
            []
            {
                BatchScenario t{"a Formant at mix 0.7 with an LFO to VCO 1 wave position in blocks of 4096", [] (SynthControlBlock& b)
                                { lowpass (b, 8, 1500.0f, 0.3f); b.filter1.vowel = 2.0f; stereoSources (b); b.filterSection.filter1Mix = 0.7f;
                                  b.lfos[1].mode = 1; b.lfos[1].rate = 3.0f; },
                                {route (5, 11, 0.4f, 1)}, chord (6), true};
                t.numSamples = 12288;
                t.hostBlock = 4096;
                // Has to follow the host block. Left at 512, the engine would be prepared for less
                // than it is given, and the row would exercise the oversized-block case instead of
                // long runs.
                t.maximumBlock = 4096;
                return t;
            }(),
            []
            {
                BatchScenario t{"LFO to the cutoff and VCO 1 fine in blocks of 4096", [] (SynthControlBlock& b)
                                { lowpass (b, 1, 900.0f, 0.3f); stereoSources (b); b.lfos[0].mode = 1; b.lfos[0].rate = 2.0f; },
                                {route (4, 23, 0.4f, 1)}, chord (6), true};
                t.numSamples = 12288;
                t.hostBlock = 4096;
                t.maximumBlock = 4096;
                // The cutoff route is listed again because this list replaces the first one. The
                // first two blocks of 4096 run with the cutoff route alone; the third, from sample
                // 8192, has the VCO 1 fine route beside it, so the voices change roads while their
                // notes are held.
                t.changedRoutes = {route (4, 23, 0.4f, 1), route (4, 6, 0.2f, 1)};
                t.routesChangeAt = 8192;
                return t;
            }(),
            []
            {
                BatchScenario t{"a Comb at mix 0.4 and an LFO to VCO 2 wave position in blocks of one sample", [] (SynthControlBlock& b)
                                { lowpass (b, 7, 700.0f, 0.4f); stereoSources (b); b.filterSection.filter1Mix = 0.4f;
                                  b.lfos[1].mode = 1; b.lfos[1].rate = 20.0f; },
                                {route (5, 12, 0.5f, 1)}, chord (5), true};
                t.numSamples = 700;
                t.hostBlock = 1;
                return t;
            }(),
            []
            {
                BatchScenario t{"an LFO route to the cutoff switched on mid-run", [] (SynthControlBlock& b)
                                { lowpass (b, 1, 900.0f, 0.3f); stereoSources (b); b.lfos[0].mode = 1; b.lfos[0].rate = 5.0f; },
                                {}, chord (6), true, true};
                t.changedRoutes = {route (4, 23, 0.4f, 1)};
                // Falls into the block from 768 to 1023, so the first three blocks of 256 have no
                // routes and the rest have one. That is why the row expects the static loop as
                // well: those first blocks take it.
                t.routesChangeAt = 1000;
                return t;
            }(),
            {"LFO to the cutoff with voices stolen mid-run", [] (SynthControlBlock& b)
             { lowpass (b, 1, 700.0f, 0.4f); stereoSources (b); b.voiceCount = 5; b.lfos[1].mode = 1; b.lfos[1].rate = 6.0f; },
             {route (5, 23, 0.35f, 1)},
             []
             { Events e = chord (5); for (int k = 0; k < 6; ++k) e.emplace_back (650 + 310 * k, on (72 + k)); return e; }(),
             true},
            {"steals at polyphony 4", [] (SynthControlBlock& b)
             { lowpass (b); stereoSources (b); b.voiceCount = 4; },
             {},
             []
             { Events e = chord (4); for (int k = 0; k < 6; ++k) e.emplace_back (700 + 300 * k, on (70 + k)); return e; }(),
             true,
             true},
            {"a cutoff change ramps, then the voices qualify again", [] (SynthControlBlock& b)
             { lowpass (b); stereoSources (b); },
             {},
             chord (8),
             true,
             true,
             4096,
             256,
             512,
             2,
             1000,
             [] (SynthControlBlock& b)
             { b.filter1.cutoffHz = 4000.0f; }},
            {"a filter type change crossfades, then the voices qualify again", [] (SynthControlBlock& b)
             { lowpass (b); stereoSources (b); },
             {},
             chord (8),
             true,
             true,
             6144,
             256,
             512,
             2,
             1000,
             [] (SynthControlBlock& b)
             { b.filter1.type = 5; }},
            {"glide: gliding voices render alone", [] (SynthControlBlock& b)
             { lowpass (b); b.glideTimeMs = 60.0f; },
             {},
             []
             { Events e = chord (4); for (int k = 0; k < 4; ++k) e.emplace_back (1500, on (70 + 2 * k)); return e; }(),
             true,
             true,
             4608},
            {"host blocks beyond the prepared maximum: later slices render alone", [] (SynthControlBlock& b)
             { lowpass (b); stereoSources (b); },
             {},
             chord (8),
             true,
             true,
             3072,
             256,
             64},
            {"a one-channel output", [] (SynthControlBlock& b)
             { lowpass (b); stereoSources (b); b.filterSection.filter1Mix = 1.0f; },
             {route (1, 23, 0.3f)},
             chord (6, 50),
             true,
             false,
             3072,
             256,
             512,
             1},
            {"a four-channel output", [] (SynthControlBlock& b)
             { lowpass (b); stereoSources (b); },
             {},
             []
             { Events e = chord (6, 50); e.emplace_back (500, on (90)); return e; }(),
             true,
             true,
             3072,
             256,
             512,
             4},
        };

        // Every filter type with settled, static settings.
        for (int type = 0; type < 9; ++type)
        {
            // Indexed by the filter type number, so the order is fixed and the loop's limit of 9
            // has to match the number of names.
            static const char* names[] = {"LP12", "LP24", "HP", "BP", "Notch", "LP18", "LP36", "Comb", "Formant"};
            // The type is captured by value, since the setup function is stored in the table and
            // called long after the loop variable is gone.
            BatchScenario s{names[type], [type] (SynthControlBlock& b)
                            { lowpass (b, type, 900.0f, 0.45f); b.filter1.vowel = 1.5f; stereoSources (b, 2); },
                            {},
                            chord (8, 45, 4),
                            true,
                            true,
                            3072};
            t.push_back (s);
        }
        return t;
    }();
    return table;
}

// Compares the batch with voices rendered alone, for each scenario in four settings: unbatched as
// the reference, batched, batched without the shortcuts, and batched with poisoned scratch.
// Equality is exact, so the batch must do the same float operations in the same order as a single
// voice. The counter checks belong to it: without them a batch that never ran would pass.
TEST (VoiceBatchRendering, BatchedRenderingEqualsTheGeneralPathSampleForSample)
{
    for (const auto& s : scenarios())
    {
        SCOPED_TRACE (s.name);
        const auto reference = render (s, {false, true, true});
        const auto batched = render (s, {true, true, true});
        // The first four values switch off both the filter-only application and the stereo batch;
        // the rest are set by name below. This render shows that each result comes from the
        // general code too, and is not shaped by a shortcut that the batched and unbatched renders
        // have in common.
        Switches plain{true, true, false, false}; // no filter-only apply, no stereo batch, ladders four lanes at a time
        plain.eightLanes = false;
        plain.compactStages = false; // every route through the whole voice plan, sides in a second pass
        plain.fusedStereo = false;
        plain.singleCutoffLoop = false;
        const auto withoutShortcuts = render (s, plain);
        Switches poisoned;
        poisoned.poisonScratch = true; // the scratch is never cleared: a block reads only what it wrote
        const auto fromPoisonedScratch = render (s, poisoned);

        // Two silent renders would compare equal, so the reference must reach 0.01 in at least one
        // channel before the comparisons mean anything.
        float peak = 0.0f;
        for (int c = 0; c < reference.out.getNumChannels(); ++c)
            peak = std::max (peak, reference.out.getMagnitude (c, 0, reference.out.getNumSamples()));
        EXPECT_GT (peak, 0.01f) << "the scenario must sound";

        EXPECT_EQ (reference.batchedSubBlocks, 0u);
        // Checks both directions. A row with expectBatched false, such as the one with three
        // voices, fails if a batch was formed after all.
        EXPECT_EQ (batched.batchedSubBlocks > 0, s.expectBatched);
        EXPECT_EQ (batched.staticLoopSamples > 0, s.expectStaticLoop);
        EXPECT_EQ (firstDifference (reference.out, batched.out), "");
        EXPECT_EQ (firstDifference (reference.out, withoutShortcuts.out), "");
        // The poison must not influence which voices are grouped. If a block then reads a slot it
        // has not written, the NaN reaches the output, and firstDifference reports it because a
        // NaN never compares equal.
        EXPECT_EQ (fromPoisonedScratch.batchedSubBlocks, batched.batchedSubBlocks);
        EXPECT_EQ (firstDifference (reference.out, fromPoisonedScratch.out), "");
    }
}

TEST (VoiceBatchRendering, TheStaticDeferredLoopEqualsTheGeneralLoop)
{
    // The static pitch switch also gates the static deferred loop: with it
    // off the batch still runs, the voices fill their blocks in the general loop.
    for (const auto& s : scenarios())
    {
        if (!s.expectStaticLoop)
            continue;
        SCOPED_TRACE (s.name);
        // Static pitch is off on both sides, so the two renders differ in the batch switch alone.
        const auto reference = render (s, {false, false, true});
        const auto withoutLoop = render (s, {true, false, true});
        EXPECT_EQ (withoutLoop.staticLoopSamples, 0u);
        // Makes sure that the batch took part; otherwise the comparison would just set the general
        // loop against itself.
        EXPECT_GT (withoutLoop.batchedSubBlocks, 0u);
        EXPECT_EQ (firstDifference (reference.out, withoutLoop.out), "");
    }
}

TEST (VoiceBatchRendering, TheSingleCutoffLoopAndTheCompactRoadsEqualTheGeneralLoop)
{
    // Each switch alone turns its road off; the voices then fill the same
    // blocks in the general loop through the whole voice plan.
    std::uint64_t singleCutoffSamples = 0, heldCompactSamples = 0, singlePitchRouteSamples = 0;
    for (const auto& s : scenarios())
    {
        SCOPED_TRACE (s.name);
        // Unlike in the tests above, the baseline here has everything switched on, batch included.
        // Each further render takes one shortcut away, so a difference points directly at the road
        // that was removed.
        const auto shortcuts = render (s, {});
        Switches noLoop;
        noLoop.singleCutoffLoop = false;
        const auto withoutLoop = render (s, noLoop);
        Switches noCompact;
        noCompact.compactStages = false;
        const auto withoutCompact = render (s, noCompact);
        Switches twoPasses;
        twoPasses.fusedStereo = false;
        const auto unfused = render (s, twoPasses);

        EXPECT_EQ (withoutLoop.singleCutoffSamples, 0u);
        EXPECT_EQ (withoutCompact.heldCompactSamples, 0u);
        EXPECT_EQ (withoutCompact.singlePitchRouteSamples, 0u);
        // Summed over the table because not every scenario has routes that fit these roads. The
        // checks after the loop need one scenario for each road; if changes to the table took the
        // last one away, the comparisons would still pass but would no longer cover that road.
        singleCutoffSamples += shortcuts.singleCutoffSamples;
        heldCompactSamples += shortcuts.heldCompactSamples;
        singlePitchRouteSamples += shortcuts.singlePitchRouteSamples;
        EXPECT_EQ (firstDifference (withoutLoop.out, shortcuts.out), "");
        EXPECT_EQ (firstDifference (withoutCompact.out, shortcuts.out), "");
        EXPECT_EQ (firstDifference (unfused.out, shortcuts.out), "");
    }
    EXPECT_GT (singleCutoffSamples, 0u) << "some scenario takes the single-cutoff loop";
    EXPECT_GT (heldCompactSamples, 0u) << "some scenario holds its compact road's values for a call";
    EXPECT_GT (singlePitchRouteSamples, 0u) << "some scenario's pitch road evaluates its one pitch route alone";
}

TEST (VoiceBatchRendering, SixSoundingWithFourQualifyingMixTheOthersIn)
{
    // MPE: a per-note wheel ramp keeps the two bent voices out of the batch for 2 ms.
    for (const bool batch : {true, false})
    {
        // A new engine instead of a pooled one, because the checks on renderBuilds read the total
        // since the engine was made, not a difference.
        auto engine = makeEngine (512, 2, {batch, true, true});
        SynthControlBlock block;
        block.mpeEnabled = true;
        lowpass (block);
        stereoSources (block);
        engine->applyControlBlock (block);

        // The first block of 512 samples starts the six notes and lets them run, so that the
        // second block holds nothing new but the bends. That second block is 64 samples, about 1.3
        // ms at 48 kHz, and so lies wholly inside the 2 ms ramp: the bent voices stay out for all
        // of it.
        juce::AudioBuffer<float> warm (2, 512), buffer (2, 64);
        juce::MidiBuffer notes, bends;
        // One note per channel, 2 to 7, so that a pitch wheel message bends a single voice. The
        // wheels on channels 2 and 3 then move notes 50 and 54 and leave the other four alone.
        for (int k = 0; k < 6; ++k)
            notes.addEvent (on (50 + 4 * k, 100, 2 + k), 0);
        warm.clear();
        engine->renderNextBlock (warm, notes);

        bends.addEvent (juce::MidiMessage::pitchWheel (2, 12000), 0);
        bends.addEvent (juce::MidiMessage::pitchWheel (3, 3000), 0);
        const auto& stats = engine->getVoiceSimdBatchRuntimeStats();
        // The values are copied out, because stats is a reference to the engine's running counters
        // and will show the new totals after the next render.
        const auto before = std::array{stats.get (Stats::mixedBlocks), stats.get (Stats::mixedDeferredVoices), stats.get (Stats::mixedFallbackVoices)};
        buffer.clear();
        engine->renderNextBlock (buffer, bends);

        if (batch)
        {
            // Six voices sound and two are bent, so the one block of 64 must be counted once as
            // mixed, with four voices in the batch and two rendered on their own.
            EXPECT_EQ (stats.get (Stats::mixedBlocks) - before[0], 1u);
            EXPECT_EQ (stats.get (Stats::mixedDeferredVoices) - before[1], 4u);
            EXPECT_EQ (stats.get (Stats::mixedFallbackVoices) - before[2], 2u);
            // At least one build for each of the two render calls, the warm-up block and the bent
            // one.
            EXPECT_GE (stats.get (Stats::renderBuilds), 2u);
        }
        else
            EXPECT_EQ (stats.get (Stats::renderBuilds), 0u) << "with the switch off nothing is built";
    }

    // And the mix equals the unbatched one.
    BatchScenario s{"six sounding, four qualifying", [] (SynthControlBlock& b)
                    { b.mpeEnabled = true; lowpass (b); stereoSources (b); },
                    {},
                    []
                    {
                        Events e;
                        for (int k = 0; k < 6; ++k)
                            e.emplace_back (0, on (50 + 4 * k, 100, 2 + k));
                        // Sample 512 is the start of the ninth block of 64, so the bends arrive at
                        // a block boundary, as they do in the first half of the test.
                        e.emplace_back (512, juce::MidiMessage::pitchWheel (2, 12000));
                        e.emplace_back (512, juce::MidiMessage::pitchWheel (3, 3000));
                        return e; }(),
                    true,
                    false,
                    2048,
                    64};
    // The two flags in the scenario are not read here; they stand in the list to reach the length
    // and the block size behind them.
    EXPECT_EQ (firstDifference (render (s, {false, true, true}).out, render (s, {true, true, true}).out), "");
}

// Checks which voices the builder lists, in what order, and how it got there. Voices are tested in
// groups of four, the remainder one at a time, and the result is a list of indices in rising order
// together with one bit per voice in mask words of 32.
TEST (VoiceBatchRendering, TheBuilderFindsSoundingVoicesFourAtATime)
{
    synth::VoiceStateSoA state;
    state.activities[1] = 1.0f;
    state.activities[6] = std::numeric_limits<float>::quiet_NaN(); // a NaN sounds
    state.activities[33] = 1.0f;
    // A negative value counts as sounding too. Together with the NaN above it, this pins the rule
    // to "not equal to zero" and rules out a test for greater than zero.
    state.activities[35] = -0.5f;

    struct Case
    {
        int voices;
        std::vector<int> order;
        // vector counts the groups of four, scalar the single voices left over, words the mask
        // words in use, and emptyWords those of them without a sounding voice.
        std::uint64_t vector, scalar, emptyWords, words;
    };
    // Each row can be worked out from the voice count: 36 voices are 9 groups, no remainder and 2
    // words; 34 are 8 groups and 2 single checks, and voice 35 drops out of the list; 3 voices
    // never fill a group. Voices 33 and 35 sit in the second word, so neither word is empty for 34
    // voices or more.
    const Case cases[] = {
        {36, {1, 6, 33, 35}, 9, 0, 0, 2},
        {34, {1, 6, 33}, 8, 2, 0, 2},
        {5, {1}, 1, 1, 0, 1},
        {3, {1}, 0, 3, 0, 1},
        {0, {}, 0, 0, 0, 0},
        {40, {1, 6, 33, 35}, 9, 0, 0, 2}, // at most the 36 voices of the pool
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.voices);
        const auto b = synth::VoiceSimdBatchBuilder::build (state, c.voices);
        // Stops the test on a wrong count, because the loop below reads that many entries of the
        // list.
        ASSERT_EQ (b.activeCount, c.order.size());
        for (std::size_t k = 0; k < c.order.size(); ++k)
            EXPECT_EQ (b.order[k], c.order[k]);
        EXPECT_EQ (b.vectorChecks, c.vector);
        EXPECT_EQ (b.scalarChecks, c.scalar);
        EXPECT_EQ (b.emptyWords, c.emptyWords);
        EXPECT_EQ (b.wordCount, c.words);
    }

    // A fresh state has no sounding voice, so both words are empty and the mask is 0.
    const auto lowWordOnly = synth::VoiceSimdBatchBuilder::build (synth::VoiceStateSoA{}, 36);
    EXPECT_EQ (lowWordOnly.emptyWords, 2u);
    EXPECT_EQ (lowWordOnly.activeMask[0], 0u);
    const auto b = synth::VoiceSimdBatchBuilder::build (state, 36);
    EXPECT_EQ (b.activeMask[0], (1u << 1) | (1u << 6));
    // Bits restart in each word: voice 33 is bit 1 and voice 35 is bit 3 of the second word, as 33
    // - 32 = 1 and 35 - 32 = 3.
    EXPECT_EQ (b.activeMask[1], (1u << 1) | (1u << 3));
}

// Plays 300 blocks of random length with random notes, filter types and routes, and checks that
// rendering neither touches the heap nor takes a lock other than the allowed one. Whatever
// allocates has to be finished before the counters start: the engine, the route snapshots, the
// audio buffer and the MIDI storage are all made first.
TEST (VoiceBatchRendering, RandomBatchedBlocksAllocateNothingAndLockOnlyTheSynthesiser)
{
    auto engine = makeEngine (512, 2, {true, true, true});
    SynthControlBlock block;
    lowpass (block, 1, 800.0f, 0.4f);
    stereoSources (block, 4);
    block.voiceCount = 12;
    block.envelopes[0].release = 0.01f;
    block.lfos[0].mode = 1;
    block.lfos[0].lrPhase = 60.0f;
    // Three route sets for the three kinds of block: an envelope route, an LFO route, whose sides
    // differ through the lrPhase of 60 set above, and no routes at all. Their addresses are given
    // to the engine, so they live as long as the loop.
    auto envelopeRoutes = snapshotOf ({route (1, 23, 0.4f)}, 5);
    auto lfoRoutes = snapshotOf ({route (4, 23, 0.3f, 1)}, 6);
    const auto empty = snapshotOf ({}, 7);

    // The generator is seeded with a constant, so each run plays the same sequence and a failure
    // can be repeated.
    std::mt19937 random (23);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Reserves room for the events up front, so that adding the five of each block does not have
    // to grow the storage while allocations are counted. Clearing the buffer between blocks keeps
    // that storage.
    midi.ensureSize (4096);

    marlume::test::ScopedAllocationCounter allocations;
    marlume::test::ScopedLockCounter locks;
    // Rendering takes the synthesiser's own lock, which is allowed; it is left out of the count,
    // so the expected number is 0 and not one per block.
    locks.allow (&engine->getSynthesiserLock());

    std::uint64_t batched = 0;
    for (int b = 0; b < 300; ++b)
    {
        // The length is 1 to 512, never above the prepared maximum, and the event times drawn
        // below are 0 to n - 1, inside the block.
        const auto n = 1 + (int)(random() % 512);
        midi.clear();
        for (int e = 0; e < 5; ++e)
        {
            const auto note = 30 + (int)(random() % 60);
            const auto at = (int)(random() % (unsigned)n);
            if (random() % 3 != 0)
                midi.addEvent (on (note, 40 + (int)(random() % 80)), at);
            else
                midi.addEvent (off (note), at);
        }
        // Happens at blocks 0, 40, 80 and so on, eight times in all. In between the filters keep
        // their settings, which leaves time for ramps and crossfades to finish and for voices to
        // qualify for the batch again. The resonance goes up to 0.99, so some stretches lie beyond
        // the batch's limits on purpose.
        if (b % 40 == 0)
        {
            block.filter1.type = (int)(random() % 9);
            block.filter1.resonance = (float)(random() % 100) / 100.0f;
            block.filterSection.filter2Enabled = random() % 2 == 0;
            block.filterSection.serial = random() % 2 == 0;
            block.filter2.type = (int)(random() % 9);
        }
        engine->applyControlBlock (block);
        // The routes change with each block in a cycle of three, so the voices switch between the
        // deferral modes while their notes are held.
        engine->setModulationAssignments (b % 3 == 0 ? &envelopeRoutes : b % 3 == 1 ? &lfoRoutes
                                                                                    : &empty);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n); // refers, allocates nothing
        view.clear();
        engine->renderNextBlock (view, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (std::isfinite (view.getSample (c, i)));
        // The counter is a running total, so the last value read is the one that the final check
        // uses.
        batched = engine->getSynthesiser().getBatchedSubBlockCountForDebug();
    }

    EXPECT_EQ (allocations.getCount(), 0u);
    EXPECT_EQ (locks.getCount(), 0u);
    EXPECT_GT (batched, 0u) << "the batch ran";
}
// Hands a voice a deferred block with no samples in it and endVoice set, the state left when a
// voice ends before it has written anything. Completing it must still free the voice but must not
// touch the output.
TEST (VoiceBatchRendering, CompletionOfAnEmptyBlockAddsNothingAndFreesAnEndedVoice)
{
    EngineRig rig;
    rig.send ({on (60)});
    const auto v = rig.voicePlaying (60);
    ASSERT_GE (v, 0);

    synth::MarlumeVoice::DeferredFilterRenderBlock block;
    block.endVoice = true; // ended on entry: nothing written
    juce::AudioBuffer<float> buffer (1, 64);
    buffer.clear();
    rig.engine.getVoice (v).completeDeferredFilterRender (buffer, 0, block);
    // The buffer's cleared flag is set by clear and dropped as soon as a write pointer is taken or
    // samples are added, so this check is stricter than looking for zeros: it also notices a
    // completion that adds silence.
    EXPECT_TRUE (buffer.hasBeenCleared());
    EXPECT_FALSE (rig.engine.getVoice (v).isVoiceActive());
    // The activity must be exactly 0, since the builder takes any other value for a sounding voice
    // and would go on listing this one.
    EXPECT_EQ (rig.engine.getVoiceState().activities[(std::size_t)v], 0.0f);
}

TEST (VoiceBatchRendering, AResetEngineRendersWhatANewOneRenders)
{
    // Voices that share frames share the coefficient rows: a reset must forget
    // them, or the repeat takes them over sooner than a new engine does.
    for (const int notes : { 1, 2, 4 })
    {
        // The setup is empty, so the default control block is rendered. With a spacing of 0 all
        // notes are note 48 at the same moment, which is what puts the voices on shared frames;
        // 16384 samples give the sharing time to set in.
        BatchScenario s{"reset", {}, {}, chord (notes, 48, 0)};
        s.numSamples = 16384;
        const Switches switches{};
        // The first render must come from an engine that has never played, which a pooled one
        // cannot promise. The same engine is then reset and reseeded in the way the pool does it,
        // so this test also supports the reuse of engines in the others.
        auto engine = makeEngine (s.maximumBlock, s.channels, switches);
        const auto first = renderOn (*engine, s, switches);

        engine->reset();
        for (int i = 0; i < MarlumeSynthEngine::numVoices; ++i)
            engine->getVoice (i).setRandomSeedForDebug (7919 + i);

        EXPECT_EQ (firstDifference (first.out, renderOn (*engine, s, switches).out), "") << notes << " notes";
    }
}

} // namespace

/** Renders where the voices' per-call plan has something to take: silent
    VCOs (also under phase modulation), unread envelopes still moving, sustain
    frames, ramps that start and stop mid-render, host blocks of 1 and 4,096
    samples, and modulation that is not finite. */
const std::vector<BatchScenario>& planScenarios()
{
    static const std::vector<BatchScenario> table = []
    {
        const auto nan = std::numeric_limits<float>::quiet_NaN();
        // The common base of the rows: a low-pass and a sounding sub, so that a scenario can
        // silence a VCO and still be heard. Rows that change it capture a copy, because the static
        // table outlives this local function object.
        const auto subOn = [] (SynthControlBlock& b)
        { lowpass (b, 1, 2000.0f, 0.3f); b.sub.enabled = true; b.sub.level = 0.8f; };
        return std::vector<BatchScenario>{
            {"VCO 2 silent, sub on, envelopes sustaining", subOn, {}, chord (8), true, true},
            {"VCO 1 silent under phase modulation", [subOn] (SynthControlBlock& b)
             { subOn (b); b.mixer.vco1Level = 0.0f; b.mixer.vco2Level = 0.7f; b.pmAmount = 0.6f; },
             {},
             chord (6),
             true},
            {"envelope 3 read, 2 and 4 unread and still decaying", [] (SynthControlBlock& b)
             { lowpass (b, 1, 900.0f, 0.3f); for (auto& e : b.envelopes) { e.attack = 0.03f; e.decay = 0.2f; e.sustain = 0.4f; } },
             {route (2, 23, 0.4f)},
             withReleases (chord (6), 2500, 53),
             true},
            {"VCO 2 fading to level 0, then silent", subOn, {}, chord (8), true, true, 4096, 256, 512, 2, 1000,
             [] (SynthControlBlock& b) { b.mixer.vco2Level = 0.0f; }},
            {"VCO 2 brought in from level 0", subOn, {}, chord (8), true, true, 4096, 256, 512, 2, 1000,
             [] (SynthControlBlock& b) { b.mixer.vco2Level = 0.5f; }},
            {"noise brought in after a silent start", subOn, {}, chord (8), true, true, 4096, 256, 512, 2, 1000,
             [] (SynthControlBlock& b) { b.noise.level = 0.4f; b.noise.toneHz = 3000.0f; }},
            {"pink noise brought in after a silent start", [subOn] (SynthControlBlock& b) { subOn (b); b.noise.type = 1; }, {}, chord (8), true,
             true, 4096, 256, 512, 2, 1000, [] (SynthControlBlock& b) { b.noise.level = 0.4f; }},
            {"sub brought in after a silent start", [] (SynthControlBlock& b) { lowpass (b, 1, 2000.0f, 0.3f); }, {}, chord (8), true, true,
             4096, 256, 512, 2, 1000, [] (SynthControlBlock& b) { b.sub.enabled = true; b.sub.level = 0.8f; }},
            {"glide with VCO 2 silent", [subOn] (SynthControlBlock& b) { subOn (b); b.glideTimeMs = 40.0f; },
             {},
             []
             { Events e = chord (4); for (int k = 0; k < 4; ++k) e.emplace_back (1200, on (72 + 2 * k)); return e; }(),
             true,
             true},
            {"host blocks of one sample", subOn, {route (1, 23, 0.3f)}, withReleases (chord (5), 700, 41), true, false, 1536, 1, 512},
            {"host blocks of 4,096 samples", subOn, {}, withReleases (chord (8), 5000, 300), true, true, 12288, 4096, 4096},
            {"a macro that is not a number on the cutoff and the VCO 2 level", [subOn] (SynthControlBlock& b)
             { subOn (b); b.macros[0] = std::numeric_limits<float>::quiet_NaN(); },
             {route (8, 23, 0.5f), route (8, 14, 0.5f)},
             chord (6),
             false},
            {"cutoffs at the clamp ends under an envelope", [nan] (SynthControlBlock& b)
             { lowpass (b, 2, 20.0f, 0.5f); b.filter1.driveDb = nan; },
             {route (1, 23, 1.0f), route (1, 24, 1.0f)},
             chord (6),
             true},
        };
    }();
    return table;
}

// Renders both tables twice for each batch setting, with blockPlan, the fifth value, as the one
// difference. The plan is thus checked inside the batch and in voices rendered alone. The
// expectation flags of the rows are not read here.
TEST (VoiceBatchRendering, ThePerCallPlanEqualsTheSampleBySampleRoad)
{
    // A copy, since the shared table is constant and must not grow: other tests loop over it, and
    // pooled engines depend on its order.
    auto all = scenarios();
    all.insert (all.end(), planScenarios().begin(), planScenarios().end());
    for (const auto& s : all)
    {
        SCOPED_TRACE (s.name);
        for (const bool batch : {true, false})
        {
            const auto planned = render (s, {batch, true, true, true, true});
            const auto stepped = render (s, {batch, true, true, true, false});
            EXPECT_GT (stepped.out.getMagnitude (0, 0, stepped.out.getNumSamples()), 0.001f) << "the scenario must sound";
            EXPECT_EQ (firstDifference (stepped.out, planned.out), "") << (batch ? "batched" : "per voice");
        }
    }
}

// Groups of four mono voices take the mono batch for a whole block at once.
// Against the voices rendered alone: every type with a mono core, host blocks
// of 1 and 4,096 samples, voices ending inside a block (their group falls
// back to sample by sample), and stereo voices (never a run).
TEST (VoiceBatchRendering, TheMonoBatchRunEqualsTheGeneralPath)
{
    // Returns a setup for one filter type. Zero drift and fixed start phases keep the left and
    // right filter inputs equal, which is what makes the voices mono and lets a group take the
    // mono run. The short release makes the voices end inside a block in the row that has
    // note-offs.
    const auto mono = [] (int type, float resonance)
    {
        return [=] (SynthControlBlock& b)
        {
            lowpass (b, type, 800.0f, resonance);
            b.filter1.vowel = 2.2f;
            b.vco1.drift = 0.0f;
            b.vco1.randomPhase = false;
            b.envelopes[0].release = 0.001f;
        };
    };
    std::vector<BatchScenario> table;
    // Eight types with three block sizes give 24 rows. The length follows the prepared maximum: 3
    // * 4096 + 1024 = 13312 samples are three whole blocks of 4096 and a shorter one, while the
    // row with blocks of one sample stays at 1027.
    for (const int type : {0, 1, 2, 3, 4, 5, 6, 8})
        for (const auto& [host, maximum] : {std::pair{1, 1}, std::pair{256, 512}, std::pair{4096, 4096}})
            table.push_back ({"mono voices", mono (type, 0.6f), {}, chord (8, 45, 4), true, true, 3 * maximum + 1024, host, maximum});
    table.push_back ({"mono voices ending inside blocks", mono (1, 0.6f), {}, withReleases (chord (8, 45, 4), 1500, 97), true, true});
    // This must stay the last row, because the loop below expects runs from all rows except the
    // last. Two unison voices give different sides, so the groups still batch but never as a mono
    // run.
    table.push_back ({"stereo voices", [&] (SynthControlBlock& b)
                      { mono (1, 0.6f) (b); b.vco1.unisonVoices = 2; },
                      {},
                      chord (8, 45, 4),
                      true,
                      true});

    for (std::size_t n = 0; n < table.size(); ++n)
    {
        const auto& s = table[n];
        SCOPED_TRACE (testing::Message() << s.name << " (row " << n << ", host block " << s.hostBlock << ")");
        const auto reference = render (s, {false, true, true});
        const auto batched = render (s, {true, true, true});
        EXPECT_GT (reference.out.getMagnitude (0, 0, reference.out.getNumSamples()), 0.01f) << "the scenario must sound";
        EXPECT_EQ (firstDifference (reference.out, batched.out), "");
        EXPECT_EQ (reference.filterRunSamples, 0u);
        // A mono row without run samples would mean that the groups fell back to single samples
        // and that the run itself was not compared.
        if (n + 1 < table.size())
            EXPECT_GT (batched.filterRunSamples, 0u);
        else
            EXPECT_EQ (batched.filterRunSamples, 0u);
    }
}

// Sounding VCOs whose pitch, gain and settings hold still render their
// samples ahead, a chunk at a time, in the general loop (filter 2 on) and in
// the static deferred loop. Against the sample-by-sample road: unison lanes
// and single lanes, start phases, voices ending inside a chunk, host blocks
// of 1 and 4,096, a macro that is not a number on the cutoff. Drift, a
// discrete mix and a routed wave position keep the VCO on its own road.
TEST (VoiceBatchRendering, VcosRenderedAheadEqualTheSampleBySampleRoad)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // Two sounding VCOs that hold still, with the lane count and filter 2 as parameters. Drift has
    // to be 0: a drifting VCO keeps its own road and would make each row that expects samples
    // ahead fail.
    const auto steady = [] (int lanes, bool filter2)
    {
        return [=] (SynthControlBlock& b)
        {
            lowpass (b, 1, 2500.0f, 0.5f);
            for (synth::VcoParameters& vco : { std::ref (b.vco1), std::ref (b.vco2) })
            {
                vco.unisonVoices = lanes;
                vco.drift = 0.0f;
                vco.level = 0.8f;
            }
            b.mixer.vco2Level = 0.7f;
            b.envelopes[0].release = 0.002f;
            // Filter 2 on sends the voices through the general loop, off lets them take the static
            // deferred loop, so the argument chooses which of the two loops has to handle the
            // samples rendered ahead.
            if (filter2)
            {
                b.filterSection.filter2Enabled = true;
                b.filterSection.serial = true;
                b.filter2.type = 5;
                b.filter2.cutoffHz = 1200.0f;
                b.filter2.resonance = 0.5f;
            }
        };
    };
    struct Row
    {
        BatchScenario scenario;
        // Whether samples rendered ahead must show up in the planned render, batched and unbatched
        // alike. The scenario's own expectBatched and expectStaticLoop are not read in this test;
        // they fill their places in the list.
        bool expectAhead;
    };
    const std::vector<Row> table{
        {{"eight lanes, filter 2 in series, voices ending", steady (8, true), {}, withReleases (chord (8, 36, 3), 2000, 37), false}, true},
        {{"eight lanes in the static deferred loop", steady (8, false), {}, withReleases (chord (8, 36, 3), 2000, 37), true, true}, true},
        {{"three lanes from start phases", [=] (SynthControlBlock& b)
          { steady (3, true) (b); b.vco1.phaseDegrees = 90.0f; b.vco2.phaseDegrees = 200.0f; },
          {},
          chord (6),
          false},
         true},
        {{"single lanes, filter 2 on", steady (1, true), {}, withReleases (chord (6), 1500, 41), false}, true},
        {{"host blocks of one sample", steady (4, true), {}, withReleases (chord (5), 700, 41), false, false, 1536, 1, 512}, true},
        {{"host blocks of 4,096 samples", steady (8, true), {}, withReleases (chord (8), 5000, 300), false, false, 12288, 4096, 4096}, true},
        {{"a macro that is not a number on the cutoff", [=] (SynthControlBlock& b)
          { steady (8, true) (b); b.macros[0] = nan; },
          {route (8, 23, 0.5f)},
          chord (6),
          false},
         true},
        {{"drift on", [=] (SynthControlBlock& b)
          { steady (8, true) (b); for (synth::VcoParameters& vco : { std::ref (b.vco1), std::ref (b.vco2) }) vco.drift = 0.3f; },
          {},
          chord (6),
          false},
         false},
        {{"an envelope on the wave position", steady (8, true), {route (1, 11, 0.5f), route (1, 12, 0.5f)}, chord (6), false}, false},
        // Wave positions whose routes read only what holds for a call: VCO 1
        // from a macro that moves between host blocks (its smoother ramps in
        // the call after, then rests), VCO 2 from velocity and the XY pad,
        // then from a sustaining envelope, then from an LFO (never held).
        {{"a macro moved between blocks on a wave position, velocity and the pad on the other", [=] (SynthControlBlock& b)
          { steady (4, true) (b); b.macros[0] = 0.3f; b.xyPad = {0.8f, 0.2f}; },
          {route (8, 11, 0.5f), route (16, 12, 0.4f), route (22, 12, 0.3f, 1), route (8, 23, 0.4f)},
          chord (6),
          false, false, 3072, 256, 512, 2, 1100,
          [] (SynthControlBlock& b) { b.macros[0] = 0.9f; }},
         true},
        {{"a sustaining envelope on both wave positions, single lanes", [=] (SynthControlBlock& b)
          {
              steady (1, true) (b);
              // A decay of 0.005 seconds is 240 samples, so the envelopes come to rest early in
              // the render. The wave positions then hold for whole calls, which the row needs for
              // its samples ahead; envelope 2, the one on the routes, rests at 0.6.
              for (auto& envelope : b.envelopes)
                  envelope.decay = 0.005f;
              b.envelopes[1].sustain = 0.6f;
          },
          {route (1, 11, 0.5f), route (1, 12, -0.4f, 1)},
          chord (6),
          false},
         true},
        {{"an LFO on one wave position, a macro on the other", [=] (SynthControlBlock& b)
          { steady (8, true) (b); b.macros[1] = 0.7f; },
          {route (9, 11, 0.5f), route (4, 12, 0.5f)},
          chord (6),
          false},
         true},
        {{"a macro that is not a number on both wave positions", [=] (SynthControlBlock& b)
          { steady (8, true) (b); b.macros[0] = nan; },
          {route (8, 11, 0.5f), route (8, 12, 0.5f, 1)},
          chord (6),
          false},
         false},
        {{"host blocks of one sample, a macro on the wave position", [=] (SynthControlBlock& b)
          { steady (4, true) (b); b.macros[0] = 0.6f; },
          {route (8, 11, 0.5f)},
          withReleases (chord (5), 700, 41),
          false, false, 1536, 1, 512},
         true},
    };

    for (const auto& [s, expectAhead] : table)
    {
        SCOPED_TRACE (s.name);
        for (const bool batch : {true, false})
        {
            const auto planned = render (s, {batch, true, true, true, true});
            const auto stepped = render (s, {batch, true, true, true, false});
            EXPECT_GT (stepped.out.getMagnitude (0, 0, stepped.out.getNumSamples()), 0.001f) << "the scenario must sound";
            EXPECT_EQ (firstDifference (stepped.out, planned.out), "") << (batch ? "batched" : "per voice");
            // Shows that blockPlan off really disables rendering ahead, so that the comparison
            // above is between two different roads.
            EXPECT_EQ (stepped.aheadSamples, 0u);
            EXPECT_EQ (planned.aheadSamples > 0, expectAhead) << (batch ? "batched" : "per voice");
        }
    }
}

// The static deferred loop with every source but the VCOs held for the call
// (sustaining envelopes, fixed mixer and input gains, silent noise and sub).
// Against the sample-by-sample road: one VCO or both, single or unison lanes,
// voices ending, host blocks of 1 and 4,096 samples; a sounding sub, noise or
// a drifting VCO keep the general static loop.
TEST (VoiceBatchRendering, TheHeldStaticLoopEqualsTheSampleBySampleRoad)
{
    // The steady base of the rows: no drift, fixed phases, a fixed mix, and envelope 1 going
    // through a short attack and decay to a sustain. A vco2Level of 0 leaves VCO 1 alone. The rows
    // then add one thing at a time that either keeps the held loop or sends the voices back to the
    // general static loop.
    const auto held = [] (int lanes, float vco2Level)
    {
        return [=] (SynthControlBlock& b)
        {
            lowpass (b, 1, 1800.0f, 0.4f);
            for (synth::VcoParameters& vco : { std::ref (b.vco1), std::ref (b.vco2) })
            {
                vco.unisonVoices = lanes;
                vco.drift = 0.0f;
                vco.randomPhase = false;
            }
            b.mixer.vco2Level = vco2Level;
            // 960 samples of decay leave room in a render for both counters: movingHeldSamples
            // while the envelope moves and heldSamples once it rests at 0.6. A much longer decay
            // would leave the second at 0 and fail the rows that expect held samples.
            b.envelopes[0].decay = 0.02f;
            b.envelopes[0].sustain = 0.6f;
            b.envelopes[0].release = 0.002f;
        };
    };
    struct Row
    {
        BatchScenario scenario;
        // Applies to the settled and the moving part alike; the loop below compares it with both
        // counters.
        bool expectHeld;
    };
    const std::vector<Row> table{
        {{"VCO 1 alone", held (1, 0.0f), {}, chord (8), true, true}, true},
        // Unequal pan gains: the single lane's sides differ on every sample.
        {{"VCO 1 alone, panned", [=] (SynthControlBlock& b) { held (1, 0.0f) (b); b.vco1.pan = 0.35f; }, {}, chord (8), true, true}, true},
        {{"both VCOs, eight lanes, voices ending", held (8, 0.6f), {}, withReleases (chord (8, 36, 3), 2000, 37), true, true}, true},
        // One-sample calls leave their sample to the general loop (the displays see it).
        {{"host blocks of one sample", held (1, 0.5f), {}, withReleases (chord (5), 700, 41), true, false, 1536, 1, 512}, false},
        {{"host blocks of 4,096 samples", held (1, 0.4f), {}, withReleases (chord (8), 9000, 300), true, true, 12288, 4096, 4096}, true},
        // Blocks of 16: the note-on fade runs on into the held loop's first calls.
        {{"host blocks of 16 samples", held (1, 0.5f), {}, chord (8), true, true, 2048, 16, 512}, true},
        // The drive's fit, its limits at ±5 and its silent buses, a group of samples at a time.
        {{"both VCOs, eight lanes, the drive at 24 dB", [=] (SynthControlBlock& b)
          { held (8, 0.6f) (b); b.mixer.driveDb = 24.0f; for (synth::VcoParameters& vco : { std::ref (b.vco1), std::ref (b.vco2) }) vco.level = 1.0f; },
          {},
          chord (8, 36, 3),
          true,
          true},
         true},
        // Filter 2 off: the held loop runs whole chunks of the VCO samples
        // rendered ahead. Odd host blocks split the chunks unevenly; VCO 2
        // outside filter 1 sounds through the unfiltered bus, VCO 1 outside it
        // leaves filter 1 a silent input.
        {{"VCO 2 outside filter 1, odd host blocks", [=] (SynthControlBlock& b)
          { held (1, 0.7f) (b); b.filter1Input.vco2 = false; b.mixer.driveDb = 12.0f; },
          {},
          withReleases (chord (8), 2500, 97),
          true,
          true,
          4096,
          509,
          512},
         true},
        {{"VCO 1 outside filter 1", [=] (SynthControlBlock& b)
          { held (1, 0.0f) (b); b.filter1Input.vco1 = false; },
          {},
          chord (8, 36, 3),
          true,
          true},
         true},
        {{"filter 2 in series", [=] (SynthControlBlock& b)
          { held (8, 0.6f) (b); b.filterSection.filter2Enabled = true; b.filter2.type = 3; b.filter2.cutoffHz = 700.0f; b.filter2Input.vco1 = false; },
          {},
          chord (8, 36, 3),
          true,
          true},
         true},
        // VCO 2 outside filter 1 reaches filter 2 through the carved share
        // (in series) or its own bus (in parallel), the rest stays dry.
        {{"filter 2 in series, VCO 2 outside filter 1", [=] (SynthControlBlock& b)
          { held (8, 0.6f) (b); b.filterSection.filter2Enabled = true; b.filter2.type = 2; b.filter2.cutoffHz = 500.0f; b.filter1Input.vco2 = false; b.mixer.driveDb = 9.0f; },
          {},
          withReleases (chord (8, 36, 3), 2500, 53),
          true,
          true},
         true},
        {{"filter 2 in parallel, VCO 2 outside filter 1", [=] (SynthControlBlock& b)
          { held (1, 0.5f) (b); b.filterSection.filter2Enabled = true; b.filterSection.serial = false; b.filter2.type = 3; b.filter2.cutoffHz = 900.0f; b.filter1Input.vco2 = false; },
          {},
          chord (8),
          true,
          true,
          3072,
          509,
          512},
         true},
        {{"filter 2 in parallel, its inputs ramping", [=] (SynthControlBlock& b)
          { held (1, 0.5f) (b); b.filterSection.filter2Enabled = true; b.filterSection.serial = false; b.filter2.type = 0; b.filter2.cutoffHz = 3000.0f; },
          {},
          chord (8),
          true,
          true,
          4096,
          256,
          512,
          2,
          1000,
          [] (SynthControlBlock& b)
          { b.filter2Input.vco1 = false; }},
         true},
        // A silent VCO at several lanes is stepped sample by sample.
        {{"VCO 2 silent at three lanes", held (3, 0.0f), {}, chord (8), true, true}, false},
        {{"the sub sounding", [=] (SynthControlBlock& b)
          { held (1, 0.0f) (b); b.sub.enabled = true; b.sub.level = 0.5f; },
          {},
          chord (8),
          true,
          true},
         false},
        // Silent noise moves on for all voices together after they render;
        // raised later, it must sound as if it had run all along. Three
        // voices render one by one, eight in the batch, some ending.
        {{"noise silent, then raised, three voices", [=] (SynthControlBlock& b)
          { held (1, 0.0f) (b); b.noise.level = 0.0f; b.noise.toneHz = 2000.0f; },
          {},
          chord (3),
          false,
          false,
          4096,
          256,
          512,
          2,
          2600,
          [] (SynthControlBlock& b)
          { b.noise.level = 0.4f; }},
         false},
        {{"noise silent, then raised, eight voices", [=] (SynthControlBlock& b)
          { held (1, 0.3f) (b); b.noise.level = 0.0f; },
          {},
          withReleases (chord (8), 3000, 61),
          true,
          true,
          4096,
          256,
          512,
          2,
          2600,
          [] (SynthControlBlock& b)
          { b.noise.level = 0.4f; }},
         true},
        {{"noise sounding", [=] (SynthControlBlock& b)
          { held (1, 0.0f) (b); b.noise.level = 0.3f; },
          {},
          chord (8),
          true,
          true},
         false},
        {{"a drifting VCO", [=] (SynthControlBlock& b)
          { held (1, 0.0f) (b); b.vco1.drift = 0.2f; },
          {},
          chord (8),
          true,
          true},
         false},
    };

    for (const auto& [s, expectHeld] : table)
    {
        SCOPED_TRACE (s.name);
        const auto planned = render (s, {true, true, true, true, true});
        const auto stepped = render (s, {true, true, true, true, false});
        EXPECT_GT (stepped.out.getMagnitude (0, 0, stepped.out.getNumSamples()), 0.001f) << "the scenario must sound";
        EXPECT_EQ (firstDifference (stepped.out, planned.out), "");
        // This test does read expectStaticLoop. The two flags are separate because the held loop
        // is a part of the static one: rows with a sounding sub or a drifting VCO expect the
        // static loop but no held samples.
        EXPECT_EQ (planned.staticLoopSamples > 0, s.expectStaticLoop);
        EXPECT_EQ (stepped.heldSamples + stepped.movingHeldSamples, 0u);
        EXPECT_EQ (planned.heldSamples > 0, expectHeld);
        EXPECT_EQ (planned.movingHeldSamples > 0, expectHeld) << "the attack and decay take the same road";
    }
}

// Filter 2's mix reaches held notes from the next host block: at mix 0 in
// series filter 2 passes its input, so from the change on the render follows
// one that ran at mix 0 throughout (to rounding: the change re-applies the
// filters through the routes), batched or not.
TEST (VoiceBatchRendering, AFilter2MixChangeIsHeardFromTheNextBlock)
{
    const auto setup = [] (float mix)
    {
        return [=] (SynthControlBlock& b)
        {
            filter2On (b, true, 2, 900.0f);
            stereoSources (b);
            b.filterSection.filter2Mix = mix;
        };
    };
    const BatchScenario moved{"mix 1, then 0", setup (1.0f), {}, chord (6), true, true, 3072, 256, 512, 2, 1000,
                              [] (SynthControlBlock& b) { b.filterSection.filter2Mix = 0.0f; }};
    const BatchScenario still{"mix 0 throughout", setup (0.0f), {}, chord (6)};
    // Follows from changeAt 1000 and hostBlock 256 in the scenario above: three whole blocks, 3 *
    // 256, come before the block that holds the change. If either number changes, this one has to
    // change with it.
    const int from = 768; // the host block holding the change
    // Works on a half-open range, so the part before the change and the part from it on share no
    // sample.
    const auto largestDifference = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start, int end)
    {
        float largest = 0.0f;
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = start; i < end; ++i)
                largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
        return largest;
    };
    for (const bool batch : {false, true})
    {
        SCOPED_TRACE (batch ? "batched" : "per voice");
        const auto a = render (moved, {batch, true, true});
        const auto b = render (still, {batch, true, true});
        // A tolerance and not exact equality, because the two renders reach mix 0 by different
        // ways.
        EXPECT_LT (largestDifference (a.out, b.out, from, 3072), 1.0e-5f);
        // Without this the test would also pass if filter 2's mix had no influence on the output
        // at all.
        EXPECT_GT (largestDifference (a.out, b.out, 0, from), 1.0e-3f) << "filter 2 is heard before the change";
    }
}

// Groups of four stereo voices whose filters hold still run the stereo batch
// over a whole block, filter 1 and filter 2 alike. Against the same groups
// sample by sample: both filter orders, every type with a stereo batch, a
// resonance beyond it, voices ending inside blocks and host blocks of 1 and
// 4,096 samples.
TEST (VoiceBatchRendering, StereoBatchRunsEqualTheSampleBySampleGroups)
{
    struct Row
    {
        BatchScenario scenario;
        // Expected in both directions: the row at resonance 0.95 and the mono row must show no
        // stereo run samples, the others some.
        bool expectRuns;
    };
    std::vector<Row> table{
        {{"filter 1 alone", [] (SynthControlBlock& b) { lowpass (b); stereoSources (b, 8); }, {}, chord (8, 36, 3), true, true}, true},
        {{"filter 2 in series", [] (SynthControlBlock& b) { filter2On (b, true, 5, 1200.0f); stereoSources (b, 8); }, {}, chord (16, 36, 3), true, true}, true},
        {{"filter 2 in parallel at mix 0.4", [] (SynthControlBlock& b)
          { filter2On (b, false, 3, 700.0f); stereoSources (b); b.filterSection.filter2Mix = 0.4f; },
          {},
          withReleases (chord (8), 1500, 97),
          true,
          true},
         true},
        {{"host blocks of one sample", [] (SynthControlBlock& b) { filter2On (b); stereoSources (b); }, {}, chord (8), true, true, 1536, 1, 512}, true},
        {{"host blocks of 4,096 samples", [] (SynthControlBlock& b) { filter2On (b); stereoSources (b); }, {}, withReleases (chord (8), 5000, 300), true, true, 12288, 4096, 4096}, true},
        {{"resonance 0.95: no stereo batch", [] (SynthControlBlock& b) { filter2On (b, true, 1, 600.0f, 0.95f); b.filter1.resonance = 0.95f; stereoSources (b); }, {}, chord (8), true, true}, false},
        {{"mono voices turning stereo: the mono run's state carried over", [] (SynthControlBlock& b)
          { filter2On (b, true, 0, 2000.0f); for (synth::VcoParameters& vco : { std::ref (b.vco1), std::ref (b.vco2) }) { vco.drift = 0.0f; vco.randomPhase = false; } },
          {},
          chord (8),
          true,
          true,
          4096,
          256,
          512,
          2,
          1000,
          [] (SynthControlBlock& b) { b.vco1.unisonVoices = 3; }},
         true},
        {{"mono voices: the mono run", [] (SynthControlBlock& b) { lowpass (b); b.vco1.drift = 0.0f; b.vco1.randomPhase = false; }, {}, chord (8), true, true}, false},
    };
    // Type 1 does not appear because filter2On already makes filter 1 an LP24 in each of these
    // rows. Both filters thus run side by side with different types, and the loop covers the
    // remaining ones as filter 2.
    for (const int type : {0, 2, 3, 4, 5, 6, 7, 8})
        table.push_back ({{"filter 2 of every type", [type] (SynthControlBlock& b)
                           { filter2On (b, true, type, 900.0f, 0.45f); b.filter2.vowel = 2.5f; stereoSources (b, 2); },
                           {},
                           chord (8, 45, 4),
                           true,
                           true},
                          true});

    for (const auto& [s, expectRuns] : table)
    {
        SCOPED_TRACE (testing::Message() << s.name << " (host block " << s.hostBlock << ")");
        // The sixth value is stereoRuns, the only difference between the two renders. Both are
        // batched, so this compares whole-block runs with the same groups stepped sample by
        // sample, not with voices rendered alone.
        const auto runs = render (s, {true, true, true, true, true, true});
        const auto stepped = render (s, {true, true, true, true, true, false});
        EXPECT_GT (stepped.out.getMagnitude (0, 0, stepped.out.getNumSamples()), 0.001f) << "the scenario must sound";
        EXPECT_EQ (firstDifference (stepped.out, runs.out), "");
        EXPECT_EQ (stepped.stereoRunSamples, 0u);
        EXPECT_EQ (runs.stereoRunSamples > 0, expectRuns);
    }
}

// Voices whose routes reach the VCOs as well as filter 1 hand filter 1's
// parameters over in the block, and the batch runs their filters. Each
// render on a fresh engine: the same notes with the batch off, on (with the
// groups' whole-block runs and sample by sample), and on with such voices
// kept out of it.
TEST (VoiceBatchRendering, VoicesWithVcoAndFilterRoutesEqualTheirOwnRenders)
{
    std::vector<BatchScenario> t;
    // A vowel that moves on every sample and routes to the VCOs besides:
    // filter 1 takes its parameters from the block, filter 2 runs after it.
    const auto vocal = [] (SynthControlBlock& b)
    {
        lowpass (b, 8, 2200.0f, 0.35f);
        b.filter1.vowel = 1.2f;
        b.filter1.driveDb = 18.0f;
        b.filterSection.filter2Enabled = true;
        b.filterSection.serial = true;
        b.filter2.type = 5;
        b.filter2.cutoffHz = 5200.0f;
        b.filter2.resonance = 0.1f;
        stereoSources (b, 4);
        b.lfos[0].mode = 1;
        b.lfos[0].rate = 3.0f;
        b.lfos[1].mode = 1;
        b.lfos[1].rate = 5.0f;
    };
    const std::vector<modulation::Assignment> vocalRoutes{route (4, 903, 0.3f, 1), route (5, 11, 0.15f, 1)};
    t.push_back ({"a moving vowel and a wave position route, LP 18 after the formant", vocal, vocalRoutes, chord (6)});
    {
        BatchScenario s{"the moving vowel in blocks of one sample", vocal, vocalRoutes, chord (5)};
        s.numSamples = 600;
        s.hostBlock = 1;
        t.push_back (s);
    }
    {
        BatchScenario s{"the moving vowel in blocks of 4,096", vocal, vocalRoutes, chord (8)};
        s.numSamples = 8192;
        s.hostBlock = 4096;
        s.maximumBlock = 4096;
        t.push_back (s);
    }
    {
        // The 90 degrees between the LFO's sides now also reach the cutoff and the drive, so those
        // differ between left and right. The batch does not take such voices, hence expectBatched
        // false, and the renders must still agree.
        BatchScenario s{"the moving vowel beside stereo sides on the cutoff and the drive: the voices keep their filters", [vocal] (SynthControlBlock& b)
                        { vocal (b); b.lfos[0].lrPhase = 90.0f; },
                        {route (4, 903, 0.3f, 1), route (5, 11, 0.15f, 1), route (4, 23, 0.2f, 1), route (4, 25, 0.3f, 1)},
                        chord (6),
                        false};
        t.push_back (s);
    }
    {
        // Past both ends of the knob's travel, and the knob moved mid-note.
        BatchScenario s{"the vowel swept past both ends of the knob", vocal, {route (4, 903, 0.7f, 1), route (5, 11, 0.15f, 1)}, chord (4)};
        s.changeAt = 1000;
        // Applied from sample 768 on. The route swings around the new knob position of 3.5, where
        // before it swung around 1.2, so one render covers both ends of the range.
        s.change = [] (SynthControlBlock& b) { b.filter1.vowel = 3.5f; };
        t.push_back (s);
    }
    {
        BatchScenario s{"the moving vowel's filter 1 switched to LP 12 mid-run", vocal, vocalRoutes, chord (8)};
        s.numSamples = 6144;
        s.changeAt = 1000;
        // Once filter 1 is no longer a formant, the vowel route has nothing to move there, so the
        // voices must leave the vowel road in the middle of their notes. The longer render gives
        // the type change time to finish.
        s.change = [] (SynthControlBlock& b) { b.filter1.type = 0; };
        t.push_back (s);
    }
    // Five voices are allowed and the chord uses them all, so the six later notes, at 650, 960 and
    // on to 2200, each need a voice that is already sounding.
    t.push_back ({"the moving vowel with voices stolen mid-run", [vocal] (SynthControlBlock& b) { vocal (b); b.voiceCount = 5; },
                  vocalRoutes,
                  []
                  { Events e = chord (5); for (int k = 0; k < 6; ++k) e.emplace_back (650 + 310 * k, on (72 + k)); return e; }()});

    std::uint64_t vowelRunSamples = 0;
    for (const auto& s : t)
    {
        SCOPED_TRACE (s.name);
        // Renders on an engine made for this one call. The three extra settings are not part of
        // the pool key, so on a pooled engine they would carry over into other tests. A new engine
        // also allows the vowel counters to be read without a starting value.
        const auto fresh = [&s, &vowelRunSamples] (Switches switches, bool deferVcoRoutes, bool groupRuns = true, bool vowelRuns = true)
        {
            auto engine = makeEngine (s.maximumBlock, s.channels, switches);
            engine->setDynamicGroupRunsEnabledForDebug (groupRuns);
            for (int i = 0; i < MarlumeSynthEngine::numVoices; ++i)
            {
                engine->getVoice (i).setDeferredOscillatorRoutesEnabledForDebug (deferVcoRoutes);
                engine->getVoice (i).setVowelRunsEnabledForDebug (vowelRuns);
            }
            auto rendered = renderOn (*engine, s, switches);
            // Has to be read before the function returns, because the engine is destroyed with it.
            // The total covers all settings and scenarios and is checked once, after the loop.
            for (int i = 0; i < MarlumeSynthEngine::numVoices; ++i)
                vowelRunSamples += engine->getVoice (i).getVowelRunSamplesForDebug();
            return rendered;
        };
        const auto reference = fresh ({false, true, true}, true);
        const auto batched = fresh ({}, true);
        const auto sampleBySample = fresh ({}, true, false);
        // The batch is on, but voices with VCO routes may not hand over their filter. All voices
        // here have such routes, so nothing is left to batch and the count below must be 0.
        const auto keptOut = fresh ({}, false);
        // Each sample maps its own vowel, not a route run's vowels at once.
        const auto vowelsOneByOne = fresh ({}, true, true, false);
        // A smaller set than in the first test: eightLanes and singleCutoffLoop stay on here.
        Switches plain{true, true, false, false};
        plain.compactStages = false;
        plain.fusedStereo = false;
        const auto withoutShortcuts = fresh (plain, true);

        EXPECT_GT (reference.out.getMagnitude (0, 0, reference.out.getNumSamples()), 0.01f) << "the scenario must sound";
        EXPECT_EQ (batched.batchedSubBlocks > 0, s.expectBatched);
        EXPECT_EQ (keptOut.batchedSubBlocks, 0u);
        EXPECT_EQ (firstDifference (reference.out, batched.out), "");
        EXPECT_EQ (firstDifference (reference.out, sampleBySample.out), "");
        EXPECT_EQ (firstDifference (reference.out, keptOut.out), "");
        EXPECT_EQ (firstDifference (reference.out, withoutShortcuts.out), "");
        // Set against the batched render and not the reference, so that the mapping of the vowels,
        // one by one or a run at once, is the only thing that differs.
        EXPECT_EQ (firstDifference (batched.out, vowelsOneByOne.out), "");
    }
    EXPECT_GT (vowelRunSamples, 0u) << "the moving vowels must take route runs";
}
