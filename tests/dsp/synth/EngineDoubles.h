/*
 * Stands in for the synth, the arpeggiators and the rack, so that an engine can run blocks against
 * scripted answers and have its calls checked afterwards. A test sets the public fields or builds
 * a rack chain, lets the engine run, then reads the log and the kept inputs. The rack double calls
 * the effects in the snapshot it is handed, so effect entries appear in the log after the rack's
 * own entry. Each double only refers to the CallLog, which must therefore outlive it. Some calls,
 * such as the rack's getPublishedSnapshot, leave no entry.
 */
#pragma once

#include "dsp/RackSeam.h"
#include "dsp/synth/ArpeggiatorSeam.h"
#include "dsp/synth/SynthSeam.h"
#include "fx/RackEffectProcessor.h"
#include "tests/support/TestRackEffects.h"

#include <functional>
#include <string>
#include <vector>

// Recording doubles of the DSP engine's three seams. All three write into one
// call log, so a test sees the order of the engine's calls across the parts,
// and each keeps the inputs it was given. A hook runs on every call, so a test
// can act at a chosen point inside a block (publish something, say).
namespace marlume::test
{
struct CallLog
{
    std::vector<std::string> calls;
    std::function<void (const std::string&)> onCall;

    // The call is stored before the hook runs, so a hook that looks at calls finds its own entry
    // last. Many callers are noexcept, so an exception that leaves the hook there ends the
    // program.
    void record (std::string call)
    {
        calls.push_back (call);
        // Calling an empty std::function throws, so a log without a hook depends on this check.
        if (onCall)
            onCall (call);
    }

    // Matches whole names only: "rack.reset" does not count "rack.requestReset".
    int count (const std::string& call) const { return (int) std::count (calls.begin(), calls.end(), call); }

    /** The calls recorded from the given position on. */
    std::vector<std::string> since (std::size_t position) const { return { calls.begin() + (long) position, calls.end() }; }
};

/** A synth that renders a constant level per channel and reports the source
    values and pitch-tracking state a test gives it. */
class RecordingSynth final : public dsp::SynthSeam
{
public:
    explicit RecordingSynth (CallLog& logToUse) : log (logToUse) {}

    void prepare (double, int, int) override { log.record ("synth.prepare"); }

    // Switches to levelAfterReset, so audio rendered after a reset can be told from audio rendered
    // before it. The source values stay as they are.
    void reset() noexcept override
    {
        log.record ("synth.reset");
        level = levelAfterReset;
    }

    void setUserWavetables (const UserWavetablePair& tables) noexcept override
    {
        log.record ("synth.setUserWavetables");
        userWavetables = tables;
    }

    void finishUserWavetableTransitions() noexcept override { log.record ("synth.finishUserWavetableTransitions"); }

    // Appends instead of overwriting, so a test can check how many states arrived and in which
    // order.
    void setExpansionSettings (const modulation::ExpansionControlState& state) noexcept override
    {
        log.record ("synth.setExpansionSettings");
        expansionSettings.push_back (state);
    }

    void setAudioFollowerValue (float value) noexcept override
    {
        log.record ("synth.setAudioFollowerValue");
        followerValues.push_back (value);
    }

    void restartPerformanceNotes() noexcept override { log.record ("synth.restartPerformanceNotes"); }

    // Keeps the pointer and not the contents, so the snapshot must still be alive when a test
    // reads through assignments.
    void setModulationAssignments (const modulation::AssignmentSnapshot* snapshot) noexcept override
    {
        log.record ("synth.setModulationAssignments");
        assignments = snapshot;
    }

    // The caller gets a reference to sources itself, so values seen through it change once
    // renderNextBlock overwrites the array.
    const modulation::SourceValueArray& getModulationSourceValues() const noexcept override
    {
        log.record ("synth.getModulationSourceValues");
        return sources;
    }

    void applyControlBlock (const synth::SynthControlBlock& block) noexcept override
    {
        log.record ("synth.applyControlBlock");
        controlBlocks.push_back (block);
    }

    void setGlobalPitchTrackingRequired (bool required) noexcept override
    {
        log.record ("synth.setGlobalPitchTrackingRequired");
        pitchTrackingRequired = required;
    }

    fx::GlobalPitchTrackingState getGlobalPitchTrackingState() const noexcept override
    {
        log.record ("synth.getGlobalPitchTrackingState");
        return pitchTracking;
    }

    void renderNextBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept override
    {
        log.record ("synth.renderNextBlock");
        // Holds the latest block's messages only, each as its raw bytes; their sample positions
        // are dropped.
        renderedMidi.clear();
        for (const auto metadata : midi)
            renderedMidi.emplace_back (metadata.data, metadata.data + metadata.numBytes);

        // The level is added to what the buffer already holds, so old samples stay audible in the
        // result. The index is capped at 1, so a third channel takes level[1] like the second.
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.addSample (channel, i, level[(size_t) juce::jmin (channel, 1)]);

        // Changing the values last shows when they were fetched: before the first render a caller
        // sees the initial sources, afterwards sourcesAfterRender.
        sources = sourcesAfterRender;
    }

    void setUiTelemetryEnabled (bool enabled) noexcept override
    {
        log.record ("synth.setUiTelemetryEnabled");
        telemetryEnabled = enabled;
    }

    // What the test gives it.
    std::array<float, 2> level { 0.0f, 0.0f };           // rendered per channel (left, right)
    std::array<float, 2> levelAfterReset { 0.0f, 0.0f }; // level once reset
    modulation::SourceValueArray sources {};             // until the block renders
    modulation::SourceValueArray sourcesAfterRender {};  // from rendering on
    fx::GlobalPitchTrackingState pitchTracking {};

    // What it was given.
    UserWavetablePair userWavetables {};
    std::vector<modulation::ExpansionControlState> expansionSettings;
    std::vector<float> followerValues;
    std::vector<synth::SynthControlBlock> controlBlocks;
    std::vector<std::vector<std::uint8_t>> renderedMidi;
    const modulation::AssignmentSnapshot* assignments = nullptr;
    bool pitchTrackingRequired = false;
    bool telemetryEnabled = false;

private:
    // Being a reference, it can be written to from the const getters as well.
    CallLog& log;
};

/** Arpeggiators that add one note to the block's MIDI, so a test can tell the
    rewritten buffer from the one the engine was given. */
class RecordingArpeggiators final : public dsp::ArpeggiatorSeam
{
public:
    explicit RecordingArpeggiators (CallLog& logToUse) : log (logToUse) {}

    void prepare (double, int) override { log.record ("arps.prepare"); }
    void reset() noexcept override { log.record ("arps.reset"); }
    void serveResetRequest() noexcept override { log.record ("arps.serveResetRequest"); }
    void warmParameterReader (const dsp::ParameterReader&) override { log.record ("arps.warmParameterReader"); }

    // The kept inputs show the last call only. The extra note goes in at sample 0 on channel 1,
    // behind events already at that position, and the events given by the caller stay in the
    // buffer.
    void process (juce::MidiBuffer& midi, const dsp::ParameterReader&, const modulation::TargetValueArray& targetValues,
                  const arp::TransportSnapshot& transport, bool mpeEnabled) noexcept override
    {
        log.record ("arps.process");
        lastTargetValues = targetValues;
        lastTempo = transport.bpm;
        lastMpeEnabled = mpeEnabled;
        midi.addEvent (juce::MidiMessage::noteOn (1, addedNote, (juce::uint8) 100), 0);
    }

    // A test can look for this number in RecordingSynth::renderedMidi, which is only conclusive if
    // its own input does not use note 77.
    static constexpr int addedNote = 77;

    modulation::TargetValueArray lastTargetValues {};
    double lastTempo = 0.0;
    bool lastMpeEnabled = false;

private:
    CallLog& log;
};

/** An effect that adds a constant to the block and can ask for pitch tracking. */
class RecordingEffect final : public PassThroughEffect
{
public:
    RecordingEffect (CallLog& logToUse, bool tracksPitch, float added) : log (logToUse), pitchTracking (tracksPitch), offset (added) {}

    void reset() noexcept override { log.record ("effect.reset"); }

    // Neither this nor setHostContext writes to the log; their order relative to process cannot be
    // read from it.
    void setParameterState (const fx::RackEffectParameterBlock& parameters) noexcept override { lastParameterCount = parameters.count; }
    void setHostContext (const fx::RackHostContext& context) noexcept override { lastContext = context; }

    // Since each effect adds its offset, the output tells which effects ran: offsets of 0.25 and
    // 0.5 turn a silent buffer into 0.75.
    void process (juce::AudioBuffer<float>& buffer) noexcept override
    {
        log.record ("effect.process");
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.addSample (channel, i, offset);
    }

    bool requiresGlobalPitchTracking() const noexcept override
    {
        log.record ("effect.requiresGlobalPitchTracking");
        return pitchTracking;
    }

    bool isBypassSettled() const noexcept override { return settlesWhenBypassed; }

    // -1 means no parameters have arrived yet, which a block with a count of 0 could not express.
    int lastParameterCount = -1;
    bool settlesWhenBypassed = false;
    fx::RackHostContext lastContext {};

private:
    CallLog& log;
    bool pitchTracking;
    float offset;
};

/** A rack whose chain the test sets; it runs that chain the way the product's
    rack does and keeps what processInternal was given. */
class RecordingRack final : public dsp::RackSeam
{
public:
    explicit RecordingRack (CallLog& logToUse) : log (logToUse) {}

    void setProcessSpec (fx::RackProcessSpec) override { log.record ("rack.setProcessSpec"); }
    void setUiTelemetryEnabled (bool enabled) noexcept override
    {
        log.record ("rack.setUiTelemetryEnabled");
        telemetryEnabled = enabled;
    }
    // The publishing side does nothing: no layout is taken over and no processor is retired, so
    // the chain changes only when a test changes it.
    bool synchronise (const fx::FxRackLayout&, const ProcessorFactory&) override { return false; }
    bool canPublish() const noexcept override { return false; }
    void collectRetiredProcessors() override {}
    void reset() noexcept override { log.record ("rack.reset"); }
    void requestReset() noexcept override { log.record ("rack.requestReset"); }

    // The copied entries hold plain processor pointers, so the copy refers to the same effect
    // objects as chain.
    void copyPublishedSnapshot (ProcessingSnapshot& destination) const noexcept override
    {
        log.record ("rack.copyPublishedSnapshot");
        destination = chain;
    }

    ProcessingSnapshot getPublishedSnapshot() const noexcept override { return chain; }

    // Runs the snapshot passed in, not the member chain, so the engine's own choice of snapshot
    // takes effect. All the pointers are dereferenced directly and must not be null.
    void processInternal (juce::AudioBuffer<float>& buffer, const ParameterBlocks* blocks, const fx::RackHostContext* context,
                          const fx::RackMidiEventBlock* midiEvents, const ProcessingSnapshot* snapshot) noexcept override
    {
        log.record ("rack.processInternal");
        // The address is kept so that a test can check which snapshot object was used; it is valid
        // only while the caller's snapshot lives.
        processedSnapshot = snapshot;
        lastBlocks = *blocks;
        lastContext = *context;
        lastMidiEvents = *midiEvents;

        for (int i = 0; i < snapshot->chain.count; ++i)
        {
            const auto& entry = snapshot->chain.entries[(size_t) i];
            // An entry without a processor leaves the buffer unchanged.
            if (entry.processor != nullptr)
            {
                // Parameters and context go in before process, so the effect runs with this
                // block's state. The block is found by slot index, not by chain position: the
                // first effect in the chain with slot index 3 gets block 3.
                entry.processor->setParameterState ((*blocks)[entry.slotIndex]);
                entry.processor->setHostContext (*context);
                entry.processor->process (buffer);
            }
        }
    }

    int getPublishedLatencySamples() const noexcept override { return 0; }
    const fx::MultimodeFilterTelemetryBank& getFilterTelemetry() const noexcept override { return filterTelemetry; }
    const fx::OttMeterBank& getOttMeters() const noexcept override { return ottMeters; }

    fx::MultimodeFilterTelemetryBank filterTelemetry;
    fx::OttMeterBank ottMeters;

    /** Puts an effect into the chain at the given slot index. */
    fx::FxChainEntry& addEffect (fx::RackEffectProcessor& effect, int slotIndex)
    {
        // Takes the next free entry and raises the count: with a count of 0 the effect lands in
        // entries[0] and the count becomes 1. The caller must keep the count within the array and
        // the effect alive while the chain is in use. The returned entry can be adjusted further.
        auto& entry = chain.chain.entries[chain.chain.count++];
        entry.processor = &effect;
        entry.slotIndex = (std::uint8_t) slotIndex;
        entry.parameterBankKind = (std::uint8_t) effect.getParameterBankKind();
        return entry;
    }

    ProcessingSnapshot chain {};
    const ProcessingSnapshot* processedSnapshot = nullptr;
    ParameterBlocks lastBlocks {};
    fx::RackHostContext lastContext {};
    fx::RackMidiEventBlock lastMidiEvents {};
    bool telemetryEnabled = false;

private:
    CallLog& log;
};
} // namespace marlume::test
