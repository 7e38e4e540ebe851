#pragma once

#include "common/LinearRamp.h"
#include "fx/FxChainSnapshot.h"
#include "fx/RackBlockContext.h"
#include "fx/RackEffectParameterBlock.h"
#include "fx/RackHostContext.h"
#include "fx/RackLatencyContract.h"
#include "fx/RackProcessSpec.h"
#include "fx/RackProcessorCreationContext.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace marlume::fx
{
/**
    The base of every effect that sits in a rack slot. The rack engine talks
    to effects only through this interface.

    Calling order on one processor:
    1. Message thread: constructed by its descriptor's factory with a creation
       context; prepare with the engine's process spec; the engine then resets the
       output-gain ramp (resetRackOutputGain).
    2. Audio thread, every block while it is in the active chain, in chain
       order: setParameterState with its slot's block, setRackOutputGain with
       the block's gain; later setBlockContext, then process (or
       processBypassed while the effect or the whole rack is bypassed), then
       applyRackOutputGain on the same buffer. The engine passes the block and
       the process call through setRackParameterState and processInRack,
       which may skip an idle effect (below); a settled bypass gets neither
       the block nor the gain (below).
    3. Audio thread, after removal, while it rings out: setBlockContext with a
       tail context, processTail on a silent buffer, applyRackOutputGain;
       isTailActive says when to stop.
    4. Message thread: prepare again whenever the process spec changed; destruction
       once the audio thread has released it.

    Slot output gain. The base applies the slot's output gain (±24 dB) after
    the effect, ramped linearly over 20 ms with the same-target rule of
    LinearRamp. It stays at unity for the OTT (bank kind 8, which has its own
    output stage), for bypassed entries and for a fully faded rack bypass
    (the engine passes forceUnity). The first gain after a prepare or reset
    applies without a ramp.

    Idle effects. An effect that holds nothing it could still sound, fed a
    silent block, would give a silent block: the rack then skips it. The rule
    (processInRack): the effect names a hold time (getIdleHoldSeconds, 0 =
    never idle); once it has been given exactly silent input blocks with no
    MIDI event and the same parameter block for that long, its output never
    above idleOutputFloor (-120 dBFS) and, for an effect with a tail, its tail
    ended (isTailActive false), it is idle: every further silent block with
    the same parameters and no event passes untouched (all zeros) without a
    process call. Any sound, event or parameter change, a bypass, a prepare
    or a reset ends it. Whatever sits in the effect below the floor stays
    where it was, and free-running phases (LFOs, rotors) resume where they
    stopped.

    Settled bypass. A bypassed effect whose bypass has settled (isBypassSettled:
    its fade has ended and it passes its input untouched, whatever blocks it is
    handed, and keeps nothing of them that a later block would see) needs no
    parameters: while its chain entry stays bypassed, the engine neither reads
    its slot's parameters nor hands it the block or the output gain. The entry
    un-bypassed, or a prepare or reset, ends it; the next block then carries
    the parameters as they stand, so a value changed meanwhile is in effect
    from the first block that sounds.

    Threads: prepare, construction and destruction on the message thread
    while no chain the audio thread can reach holds the processor; everything
    else on the audio thread, where nothing may allocate, lock or throw.
*/
class RackEffectProcessor
{
public:
    explicit RackEffectProcessor (const RackProcessorCreationContext& context);
    virtual ~RackEffectProcessor();

    RackEffectProcessor (const RackEffectProcessor&) = delete;
    RackEffectProcessor& operator= (const RackEffectProcessor&) = delete;

    /** Message thread: allocate and size for the process spec. */
    virtual void prepare (const RackProcessSpec& spec) = 0;

    /** Audio thread (or the message thread with audio stopped): clear all signal state. */
    virtual void reset() noexcept = 0;

    /** Two channels in place. */
    virtual void process (juce::AudioBuffer<float>& buffer) noexcept = 0;

    /** Instead of process while the effect or the whole rack is bypassed; the
        effect keeps its own bypass behaviour. */
    virtual void processBypassed (juce::AudioBuffer<float>& buffer) noexcept = 0;

    /** The ring-out after removal, rendered into a buffer that holds silence.
        By default the effect's bypassed path. */
    virtual void processTail (juce::AudioBuffer<float>& buffer) noexcept { processBypassed (buffer); }

    /** This block's parameters; called before processing. */
    virtual void setParameterState (const RackEffectParameterBlock& parameters) noexcept = 0;

    virtual void setHostContext (const RackHostContext&) noexcept {}

    /** Right before every process call; by default passes the host context on. */
    virtual void setBlockContext (const RackBlockContext& context) noexcept { setHostContext (context.host); }

    /** The slot identity from the creation context. */
    virtual const FxSlotIdentity& getIdentity() const noexcept { return creationContext.identity; }

    /** The slot index from the creation context. */
    virtual int getParameterBankIndex() const noexcept { return creationContext.slotIndex; }

    /** The RackParameterBankKind of the class. */
    virtual int getParameterBankKind() const noexcept = 0;

    /** The effect can ring out after removal. */
    virtual bool hasTail() const noexcept = 0;

    /** It is ringing out now. */
    virtual bool isTailActive() const noexcept = 0;

    virtual double getEstimatedTailSeconds() const noexcept = 0;
    virtual int getLatencySamples() const noexcept = 0;

    /** Whether the effect follows the synth's held-note pitch. */
    virtual bool requiresGlobalPitchTracking() const noexcept { return false; }

    /** Read on the message thread when a chain is validated and by the audio
        thread for every block. By default getLatencySamples with every promise kept. */
    virtual RackLatencyContract getLatencyContract() const noexcept { return { getLatencySamples(), true, true, true }; }

    /** Seconds: see "Idle effects" in the class comment. Longer than
        anything the effect can hold without sounding it (its longest delay
        line, its own tail hold). 0, the default, for effects that make sound
        of their own on silence (noise, held audio, MIDI or clock triggers). */
    virtual double getIdleHoldSeconds() const noexcept { return 0.0; }

    /** Right after a processBypassed: see "Settled bypass" in the class
        comment. False, the default, keeps the effect's blocks coming. */
    virtual bool isBypassSettled() const noexcept { return false; }

    //==============================================================================
    /** Audio thread. setParameterState, and the idle watch sees the block. */
    void setRackParameterState (const RackEffectParameterBlock& parameters) noexcept;

    /** Audio thread. process, unless the effect is idle and the block silent
        (see the class comment); `hasEvents` says the block context carries
        MIDI events. */
    void processInRack (juce::AudioBuffer<float>& buffer, bool hasEvents) noexcept;

    /** Audio thread. processBypassed, and the idle watch starts again. */
    void processBypassedInRack (juce::AudioBuffer<float>& buffer) noexcept;

    /** The last block was bypassed and left the effect settled, its slot
        output gain at unity: see "Settled bypass" in the class comment. */
    bool isBypassSettledInRack() const noexcept { return bypassSettled; }

    /** The rack skipped the last silent block (for tests and benchmarks). */
    bool isIdleInRack() const noexcept { return idleWatch.idle; }

    static constexpr float idleOutputFloor = 1.0e-6f;

    //==============================================================================
    /** Audio thread. Sets the slot output gain (see the class comment). */
    void setRackOutputGain (float gainDb, bool forceUnity) noexcept;

    /** Audio thread. Applies the gain (or its running ramp) to every channel. */
    void applyRackOutputGain (juce::AudioBuffer<float>& buffer) noexcept;

    /** The engine, after every prepare and when it serves a reset: a 20 ms
        ramp at this rate, unity gain, not initialised; the idle watch starts
        again. */
    void resetRackOutputGain (double sampleRate) noexcept;

    static constexpr float maximumOutputGainDb = 24.0f;
    static constexpr double outputGainRampSeconds = 0.02;

protected:
    const RackProcessorCreationContext& getCreationContext() const noexcept { return creationContext; }

private:
    struct IdleWatch
    {
        RackEffectParameterBlock parameters;
        std::int64_t silentSamples = 0;
        double sampleRate = 44100.0;
        bool parametersKnown = false;
        bool idle = false;
    };

    void forgetIdle() noexcept
    {
        idleWatch.silentSamples = 0;
        idleWatch.idle = false;
    }

    IdleWatch idleWatch;
    dsp::LinearRamp outputGain;
    float lastOutputGainDb = 0.0f;
    bool outputGainInitialised = false;
    bool bypassSettled = false;
    RackProcessorCreationContext creationContext;
};

/** The entry is bypassed and its effect's bypass has settled: the rack reads
    no parameters for it and hands it none. */
inline bool holdsSettledBypass (const FxChainEntry& entry) noexcept
{
    return entry.bypassed && entry.processor != nullptr && entry.processor->isBypassSettledInRack();
}
} // namespace marlume::fx
