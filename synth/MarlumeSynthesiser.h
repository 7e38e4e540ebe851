#pragma once

#include "common/UnclearedStorage.h"
#include "synth/MarlumeVoice.h"
#include "synth/VoiceSimdBatchBuilder.h"
#include "synth/VoiceSimdBatchRuntimeStats.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace marlume::synth
{
struct GlideContext;
struct VoiceStateSoA;
struct SharedNoteSourceState;

enum class VoiceMode : std::int32_t
{
    Poly = 0,
    Mono = 1,
    Legato = 2
};

/** Which held key sounds in Mono and Legato; any other value behaves as Latest. */
enum class NotePriority : std::int32_t
{
    Latest = 0,
    Lowest = 1,
    Highest = 2
};

/**
    The voice allocator: JUCE's synthesiser with the product's note handling.

    Poly: a note takes a free voice of the pool; once the playable polyphony
    is reached the oldest released voice (else the oldest held one) fades out
    in a few milliseconds, and the spare voices of the pool carry those fades.
    Mono and Legato: up to 128 held keys in arrival order; the note priority
    picks the sounding one, and a change either glides the sounding voice
    (Legato, same channel) or starts a fresh voice while the old one fades.
    Sustain pedal per channel, MPE's channel-1 rules for the pedal and the
    pitch wheel, per-note note sources drawn at each note-on.

    Rendering: with the batch switch on, the sounding voices are found from
    the shared voice state four at a time; when at least four of them may
    leave filter 1 to the synthesiser, they render up to filter 1 into their
    scratch blocks, filter 1 of four voices at a time runs through the voice
    filter's four-lane kernels, and each voice then finishes its block. The
    other sounding voices render whole into their own scratch and are mixed
    in, in pool order, so the sum is the one the voices would have made
    rendering alone. Two neighbouring groups on the LP 24 mono run filter
    side by side, so the ladders' long chains of dependent operations overlap.
    A voice whose noise is silent leaves the noise's catch-up to the
    synthesiser, which moves the noise of all voices on together right after
    they render (each generator's tone filter is one long chain, so several
    run in vector lanes); a voice that ends catches up itself first.

    Threads: audio thread, inside the engine's render or its control-block
    application; every setter takes the synthesiser's lock, as JUCE's own
    render does, so a change from another thread could never land inside a
    block. No other thread calls them while audio runs, so the lock is never
    contended: taking it costs an uncontended mutex and never waits. The
    prepare-only functions (prepareVoiceStealing, which reserves the steal
    list, and prepareVoiceFilterBatchRendering, which sizes the batch
    scratch) run on the message thread with the audio thread stopped and do
    not take it. No allocation after prepare.
*/
class MarlumeSynthesiser final : public juce::Synthesiser
{
public:
    static constexpr int maxHeldNotes = 128;
    static constexpr int maxPolyphony = 32;

    struct HeldNote
    {
        std::int32_t channel = 1;
        std::int32_t note = -1;
        float velocity = 0.0f;
        std::uint32_t order = 0;
        bool keyDown = true;
    };

    MarlumeSynthesiser();
    ~MarlumeSynthesiser() override;

    /** Reserves the steal list for the current pool. Message thread, audio stopped. */
    void prepareVoiceStealing();

    void setVoiceMode (VoiceMode mode) noexcept;
    void setNotePriority (NotePriority priority) noexcept;
    void setConfiguredPolyphony (int polyphony) noexcept;
    void setMpeEnabled (bool enabled) noexcept;
    void setGlideContext (GlideContext* context) noexcept { glideContext = context; }
    void setPerformanceSources (SharedNoteSourceState* state) noexcept { performanceSources = state; }
    bool isSustainPedalActiveForChannel (int channel) const noexcept;

    /** The shared voice state the batch reads the voices' activities from, and the counters it adds to. */
    void setVoiceState (const VoiceStateSoA* state) noexcept { voiceState = state; }
    void setBatchStatistics (VoiceSimdBatchRuntimeStats* statistics) noexcept { batchStatistics = statistics; }

    /** Sizes the batch scratch for blocks of up to maximumBlockSize samples. Message thread, audio stopped.
        The scratch is left uncleared: a block writes every lane, parameter and offset it reads, so
        pages that smaller blocks never reach cost no memory. */
    void prepareVoiceFilterBatchRendering (int maximumBlockSize);
    /** Fills the batch scratch with NaN bit patterns, to show that nothing reads it before writing. */
    void poisonVoiceFilterBatchScratchForDebug() noexcept;

    void setVoiceSimdBatchEnabledForDebug (bool enabled) noexcept;
    bool isVoiceSimdBatchEnabledForDebug() const noexcept { return voiceSimdBatchEnabled; }
    /** Sub-blocks rendered through the four-voice filter batch. Audio thread. */
    std::uint64_t getBatchedSubBlockCountForDebug() const noexcept { return batchedSubBlocks; }
    /** Group samples filtered by the mono batch's block run. */
    std::uint64_t getFilterRunSampleCountForDebug() const noexcept { return filterRunSamples; }
    /** Samples filtered in whole-block stereo runs (filter 1 and filter 2 groups). */
    std::uint64_t getStereoFilterRunSampleCountForDebug() const noexcept { return stereoFilterRunSamples; }
    /** The whole-block stereo runs (on by default); off, those groups go sample by sample. */
    void setStereoFilterRunsEnabledForDebug (bool enabled) noexcept { stereoFilterRuns = enabled; }
    /** Off: groups of four voices with per-sample filter 1 settings go through the sample-by-sample group. */
    void setDynamicGroupRunsEnabledForDebug (bool enabled) noexcept { dynamicGroupRuns = enabled; }
    /** Two LP 24 groups' mono runs in one eight-lane register (on where the
        processor has AVX); off, as two four-lane groups side by side. */
    void setEightLaneLadderRunsEnabledForDebug (bool enabled) noexcept { eightLaneLadderRuns = enabled && juce::SystemStats::hasAVX(); }

    /** Forgets every held key, the mono voice and the pedals; restarts the note sources. */
    void resetNoteState() noexcept;

    VoiceMode getVoiceMode() const noexcept { return voiceMode; }
    NotePriority getNotePriority() const noexcept { return notePriority; }
    int getConfiguredPolyphony() const noexcept { return configuredPolyphony; }
    bool isMpeEnabled() const noexcept { return mpeEnabled; }
    int getHeldNoteCount() const noexcept { return heldNoteCount; }
    const HeldNote& getHeldNote (int index) const noexcept { return heldNotes[(std::size_t) (index & (maxHeldNotes - 1))]; }
    const juce::SynthesiserVoice* getActiveMonoVoice() const noexcept { return activeMonoVoice; }
    int getActiveMonoNote() const noexcept { return activeMonoNote; }
    const juce::CriticalSection& getLock() const noexcept { return lock; }

    //==============================================================================
    void noteOn (int midiChannel, int midiNoteNumber, float velocity) override;
    void noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff) override;
    void allNotesOff (int midiChannel, bool allowTailOff) override;
    void handlePitchWheel (int midiChannel, int wheelValue) override;
    void handleController (int midiChannel, int controllerNumber, int controllerValue) override;
    void handleAftertouch (int midiChannel, int midiNoteNumber, int aftertouchValue) override;

    /** JUCE's choice (the oldest voice, sparing the lowest and highest held
        notes) over the list reserved at prepare: JUCE's own clears and
        regrows its list on the heap at every steal. */
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* sound, int midiChannel, int midiNoteNumber) const override;

protected:
    void renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;
    void renderVoices (juce::AudioBuffer<double>& buffer, int startSample, int numSamples) override;

private:
    using DeferredBlock = MarlumeVoice::DeferredFilterRenderBlock;

    VoiceSimdBatch buildBatch() const noexcept;
    void renderBatched (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, const VoiceSimdBatch& batch) noexcept;
    /** The deferred voices' filter 1, then (after all of filter 1) filter 2 of those that have it on. */
    enum class FilterSlot
    {
        first,
        second
    };
    /** One filter slot of the listed voices, four at a time: a whole-block
        run where a group can take one, two neighbouring groups side by side
        where both take the same run on one filter type, sample by sample
        otherwise. */
    void filterDeferredSlot (FilterSlot slot, const std::uint8_t* voices, int count, int numSamples) noexcept;
    void filterGroupSample (const std::uint8_t* group, int size, int sample) noexcept;
    /** filterGroupSample on every sample of a group of four voices with
        per-sample filter 1 settings, all present on every sample: the same
        calls in the same order, the blocks and filters looked up once. False
        (nothing done) for any other group. */
    bool filterDynamicGroupRun (const std::uint8_t* group, int size, int numSamples) noexcept;
    void filter2GroupSample (const std::uint8_t* group, int size, int sample) noexcept;
    /** The silent noise the voices of batch left to the synthesiser, all together. */
    void catchUpSilentNoise (const VoiceSimdBatch& batch) noexcept;
    /** A group's filters and lanes for a block run, and which run it can take. */
    struct GroupRun
    {
        enum Kind
        {
            none,
            mono,
            stereo
        };
        FilterSlot slot = FilterSlot::first;
        VoiceFilter::Group filters{};
        std::array<DeferredBlock*, 4> blocks{};
        std::array<const float*, 4> inputs{};
        std::array<float*, 4> lefts{}, rights{};
    };
    GroupRun::Kind prepareGroupRun (FilterSlot slot, const std::uint8_t* group, int size, int numSamples, GroupRun& run) noexcept;
    /** The block run of count (1 or 2) prepared groups of one kind and
        type; how many of them ran (from the first: 0, 1 or 2). */
    int runGroups (GroupRun* runs, int count, GroupRun::Kind kind, int numSamples) noexcept;
    int stereoGroupRuns (GroupRun* runs, int count, int numSamples) noexcept;
    /** Whether left[k] == right[k] for every k below numSamples. */
    static bool sidesEqual (const float* left, const float* right, int numSamples) noexcept;
    /** After a mono run: the right sides take the left ones. */
    void finishMonoGroupRun (const GroupRun& run, int numSamples) noexcept;
    /** Whether the sample-by-sample group's first sample takes the stereo batch for these filters and sides. */
    static bool startsStereo (const VoiceFilter::Group& filters, const std::array<float*, 4>& lefts, const std::array<float*, 4>& rights) noexcept;
    float* deferredLane (int voice, int lane) noexcept;
    /** Filter 1's output at the block's mix below 1: (1 - m) × input + m × output, as the voice's own path mixes it. */
    static void mixFilter1 (DeferredBlock& block, const float* inputLeft, const float* inputRight) noexcept;

    MarlumeVoice* voiceAt (int index) const noexcept;
    bool isActive (const juce::SynthesiserVoice* voice) const noexcept;
    bool isFading (const juce::SynthesiserVoice* voice) const noexcept;
    juce::SynthesiserSound* soundFor (int channel, int note) const noexcept;

    void startPolyNote (int channel, int note, float velocity) noexcept;
    juce::SynthesiserVoice* findVoiceToFade (juce::SynthesiserSound* sound, int channel, int note) const noexcept;
    void startMonoNote (const HeldNote& entry, bool retrigger) noexcept;
    void retargetAfterChange (float velocity, bool allowTailOff) noexcept;
    void clearActiveMono() noexcept;
    bool isActiveMonoNote (int channel, int note) const noexcept;
    void applySustainPedal (int channel, bool down, bool mpeRules) noexcept;

    void addHeldNote (int channel, int note, float velocity) noexcept;
    void removeHeldNote (int channel, int note) noexcept;
    void markHeldNoteReleased (int channel, int note) noexcept;
    void removeReleasedHeldNotes (int channel) noexcept;
    void removeHeldNotesOfChannel (int channel) noexcept;
    bool isHeld (int channel, int note) const noexcept;
    const HeldNote* selectHeldNote() const noexcept;
    int lastPitchWheel (int channel) const noexcept;

    VoiceMode voiceMode = VoiceMode::Poly;
    NotePriority notePriority = NotePriority::Latest;
    int configuredPolyphony = 8;
    std::array<HeldNote, maxHeldNotes> heldNotes{};
    SharedNoteSourceState* performanceSources = nullptr;
    GlideContext* glideContext = nullptr;
    int heldNoteCount = 0;
    std::uint32_t heldNoteOrderCounter = 0;
    juce::SynthesiserVoice* activeMonoVoice = nullptr;
    int activeMonoChannel = 0;
    int activeMonoNote = -1;
    std::array<bool, 16> sustainPedalDown{};
    bool mpeEnabled = false;
    int globalPitchWheel = 8192;

    mutable std::vector<juce::SynthesiserVoice*> stealCandidates;

    // The batch: scratch for 36 voices of deferredCapacity samples each.
    // Lanes 0-6 carry the block; 7 and 8 keep filter 1's input for its dry/wet mix.
    static constexpr int lanesPerVoice = 9;
    const VoiceStateSoA* voiceState = nullptr;
    VoiceSimdBatchRuntimeStats* batchStatistics = nullptr;
    bool voiceSimdBatchEnabled = true;
    int deferredCapacity = 0;
    common::UnclearedStorage<float> deferredLanes;
    common::UnclearedStorage<FilterParameters> deferredFilterParameters;
    common::UnclearedStorage<FilterStereoModulationOffsets> deferredStereoOffsets;
    std::array<DeferredBlock, 36> deferredBlocks{};
    std::array<std::uint8_t, 36> qualifying{};
    std::array<bool, 36> deferred{};
    int qualifyingCount = 0;
    std::uint64_t batchedSubBlocks = 0;
    std::uint64_t filterRunSamples = 0;
    std::uint64_t stereoFilterRunSamples = 0;
    bool stereoFilterRuns = true;
    bool dynamicGroupRuns = true;
    bool eightLaneLadderRuns = juce::SystemStats::hasAVX();
    // The stereo runs in AVX's encoding of their 128-bit operations (the same bits).
    bool avxFilterRuns = juce::SystemStats::hasAVX();
};
} // namespace marlume::synth
