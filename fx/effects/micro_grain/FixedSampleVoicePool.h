#pragma once

#include "fx/effects/micro_grain/GlitchBlockVoice.h"
#include "fx/effects/micro_grain/GrainVoice.h"
#include "fx/effects/micro_grain/MicroLoopVoice.h"
#include "fx/effects/micro_grain/MultiTapVoice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>
#include <type_traits>

namespace marlume::fx
{
/**
    The fixed voice pool of one micro-grain family: Capacity voices owned by
    value, a preferred slot per event, a five-rule steal whose victim fades
    out (equal power) while the new voice fades in, and an ordered list of
    the sounding slots. Plain voices are prepared one by one and finished in
    batches; slots with a fade take the single-voice path. The list changes
    only after the walk of a sample. `renderStretch` renders the same samples
    a slot at a time over a stretch in which nothing starts, where a voice
    passes its wait in one step and a voice in a plain state skips the
    checks that state makes needless.

    Audio thread, except `prepare`; lock- and allocation-free.
*/
template <typename Voice, std::size_t Capacity, MicroGrainFamily Family>
class FixedSampleVoicePool
{
    static_assert (Capacity > 0 && Capacity <= 255 && (Capacity & (Capacity - 1)) == 0);

public:
    using Frame = std::array<float, 2>;
    static constexpr std::size_t capacity = Capacity;
    static constexpr std::size_t batchWidth = std::is_same_v<Voice, GrainVoice> ? 64 : 4;
    static constexpr std::uint8_t notListed = 255;

    struct Slot
    {
        Voice voice;
        Voice tailVoice;
        Frame heldFrame{};
        Frame lastOutput{};
        std::uint32_t tailFadeSamples = 0;
        std::uint32_t tailFadeIndex = 0;
        std::uint32_t heldFadeSamples = 0;
        std::uint32_t heldFadeIndex = 0;

        bool hasFade() const noexcept { return tailFadeSamples != 0 || heldFadeSamples != 0; }
        bool isFree() const noexcept { return !voice.sounds() && !hasFade(); }

        bool steal (const MicroGrainScheduledEvent& event, SampleVoiceSourceKind kind, std::uint32_t fadeSamples) noexcept
        {
            if (hasFade())
            {
                heldFrame = lastOutput;
                idle (tailVoice);
                idle (voice);
                if (!startVoice (voice, event, kind))
                    return false;
                heldFadeSamples = fadeSamples;
                heldFadeIndex = 0;
                tailFadeSamples = tailFadeIndex = 0;
                return true;
            }

            tailVoice = voice;
            idle (voice);
            if (!startVoice (voice, event, kind))
            {
                voice = tailVoice;
                idle (tailVoice);
                return false;
            }
            tailFadeSamples = fadeSamples;
            tailFadeIndex = 0;
            heldFadeSamples = heldFadeIndex = 0;
            return true;
        }

        Frame render (SampleVoiceReadBatchContext& context) noexcept
        {
            const auto p = renderSingle (voice, context);
            Frame out = p;
            if (tailFadeSamples != 0)
            {
                const auto t = renderSingle (tailVoice, context);
                out = mix (p, t, fadeAngle (tailFadeIndex, tailFadeSamples));
                if (++tailFadeIndex >= tailFadeSamples)
                {
                    idle (tailVoice);
                    tailFadeSamples = tailFadeIndex = 0;
                }
            }
            else if (heldFadeSamples != 0)
            {
                out = mix (p, heldFrame, fadeAngle (heldFadeIndex, heldFadeSamples));
                if (++heldFadeIndex >= heldFadeSamples)
                {
                    heldFadeSamples = heldFadeIndex = 0;
                    heldFrame = {};
                }
            }
            lastOutput = out;
            return out;
        }

    private:
        static double fadeAngle (std::uint32_t index, std::uint32_t n) noexcept
        {
            if (n == 1)
                return std::numbers::pi / 2.0;
            return (std::numbers::pi / 2.0) * std::min (static_cast<double> (index) / static_cast<double> (n - 1), 1.0);
        }

        static Frame mix (Frame incoming, Frame outgoing, double theta) noexcept
        {
            const auto s = std::sin (theta), c = std::cos (theta);
            Frame out{};
            for (std::size_t ch = 0; ch < 2; ++ch)
            {
                const auto v = static_cast<float> (incoming[ch] * s + outgoing[ch] * c);
                out[ch] = std::isfinite (v) ? v : 0.0f;
            }
            return out;
        }

        static Frame renderSingle (Voice& v, SampleVoiceReadBatchContext& context) noexcept
        {
            const auto prepared = v.prepareCoreRender (context);
            return v.finishCoreRender (prepared, prepared.input()).output;
        }
    };

    FixedSampleVoicePool() noexcept { clearLists(); }

    /** Message thread. */
    void prepare (double sampleRate) noexcept
    {
        defaultStealFadeSamples = static_cast<std::uint32_t> (std::clamp<long long> (std::llround (std::max (std::isfinite (sampleRate) ? sampleRate : 1.0, 1.0) * 0.004), 64, 1024));
        if (!(sampleRate > 0.0) || !std::isfinite (sampleRate))
            sampleRate = 48000.0;
        rate = sampleRate;
        resetSlots (true);
        prepared = true;
    }

    /** Audio thread: every voice silent. Only the voices that have run since
        they were last cleared are cleared again; the others are as a start
        expects them, so a reset costs what is sounding, not the pool's size. */
    void reset() noexcept { resetSlots (false); }

    bool startVoiceFromSource (const MicroGrainScheduledEvent& event, SampleVoiceSourceKind kind, std::uint32_t stealFadeSamples) noexcept
    {
        if (!prepared || event.family != Family || event.sourceStartFrame >= event.sourceEndFrame || event.durationSamples == 0)
            return false;

        const auto free = findInactiveSlot (event.voiceIndexHint);
        if (free < Capacity)
        {
            if (!startVoice (slots[free].voice, event, kind))
                return false;
            lastStartedSlot = free;
            refreshSlotActivity (free);
            return true;
        }

        std::size_t victim = 0;
        for (std::size_t j = 1; j < Capacity; ++j)
            if (stealsBefore (slots[j].voice, slots[victim].voice))
                victim = j;

        const auto fade = std::max<std::uint32_t> (stealFadeSamples != 0 ? stealFadeSamples : defaultStealFadeSamples, 2);
        if (!slots[victim].steal (event, kind, fade))
            return false;
        lastStartedSlot = victim;
        refreshSlotActivity (victim);
        return true;
    }

    std::size_t findInactiveSlot (std::uint8_t hint) const noexcept
    {
        const auto preferred = static_cast<std::size_t> (hint) & (Capacity - 1);
        if (slots[preferred].isFree())
            return preferred;
        for (std::size_t i = 0; i < Capacity; ++i)
            if (slots[i].isFree())
                return i;
        return Capacity;
    }

    void refreshSlotActivity (std::size_t index) noexcept
    {
        auto& s = slots[index];
        const bool primary = s.voice.sounds();
        const bool tail = s.tailVoice.sounds() || s.hasFade();
        if (primaryActive[index] != primary)
        {
            primaryActive[index] = primary;
            activePrimaryCount += primary ? 1 : -1;
        }
        if (tailActive[index] != tail)
        {
            tailActive[index] = tail;
            activeTailCount += tail ? 1 : -1;
        }

        const bool listed = primary || tail;
        const bool wasListed = activeSlotPosition[index] != notListed;
        if (listed && !wasListed)
        {
            std::size_t at = 0;
            while (at < activeSlotCount && activeSlots[at] < index)
                ++at;
            for (auto k = activeSlotCount; k > at; --k)
            {
                activeSlots[k] = activeSlots[k - 1];
                activeSlotPosition[activeSlots[k]] = static_cast<std::uint8_t> (k);
            }
            activeSlots[at] = static_cast<std::uint8_t> (index);
            activeSlotPosition[index] = static_cast<std::uint8_t> (at);
            ++activeSlotCount;
        }
        else if (!listed && wasListed)
        {
            const std::size_t at = activeSlotPosition[index];
            for (auto k = at; k + 1 < activeSlotCount; ++k)
            {
                activeSlots[k] = activeSlots[k + 1];
                activeSlotPosition[activeSlots[k]] = static_cast<std::uint8_t> (k);
            }
            --activeSlotCount;
            activeSlotPosition[index] = notListed;
        }
    }

    Frame renderSample (const SampleVoiceSourceSet& sources) noexcept
    {
        if (activePrimaryCount == 0 && activeTailCount == 0)
            return {0.0f, 0.0f};

        batchContext.beginSample (sources);
        double sumL = 0.0, sumR = 0.0;
        std::size_t marked = 0;
        std::array<std::uint8_t, Capacity> toRefresh{};

        const auto add = [&] (const Frame& f)
        {
            sumL += f[0];
            sumR += f[1];
        };

        std::size_t i = 0;
        while (i < activeSlotCount)
        {
            const auto index = activeSlots[i];
            auto& slot = slots[index];
            if (slot.hasFade())
            {
                add (slot.render (batchContext));
                toRefresh[marked++] = index;
                ++i;
                continue;
            }

            std::size_t run = 0;
            while (i < activeSlotCount && run < batchWidth && !slots[activeSlots[i]].hasFade())
            {
                const auto s = activeSlots[i];
                if (passWaitingSample (slots[s]))
                {
                    ++i;
                    continue;
                }
                runSlots[run] = s;
                runVoices[run] = &slots[s].voice;
                // Constructed in place: the voice writes the frame where the
                // batch reads it, with no copy through a temporary.
                new (&runPrepared[run]) SampleVoicePreparedFrame (slots[s].voice.prepareCoreRender (batchContext));
                ++run;
                ++i;
            }

            if constexpr (std::is_same_v<Voice, GrainVoice>)
            {
                GrainVoice::finishPreparedRenderBatch<batchWidth> (runVoices, runPrepared, runRendered, run, false);
            }
            else
            {
                for (std::size_t k = 0; k < run; ++k)
                    runInputs[k] = runPrepared[k].input();
                Voice::template finishCoreRenderBatch<batchWidth> (runVoices, runPrepared, runInputs, runRendered, run, false);
            }

            for (std::size_t k = 0; k < run; ++k)
            {
                slots[runSlots[k]].lastOutput = runRendered[k].output;
                add (runRendered[k].output);
                if (!runRendered[k].active)
                    toRefresh[marked++] = runSlots[k];
            }
        }

        for (std::size_t k = 0; k < marked; ++k)
            refreshSlotActivity (toRefresh[k]);

        const auto l = static_cast<float> (sumL), r = static_cast<float> (sumR);
        return {std::isfinite (l) ? l : 0.0f, std::isfinite (r) ? r : 0.0f};
    }

    /** Test seam: false renders a micro-loop voice's or a grain's plain
        samples one by one instead of a run at a time (the same values; a
        grain then takes only its sustain in the plain form, its attack and
        release through the full steps). */
    void setPlainRunsForTesting (bool shouldRunPlainRuns) noexcept { plainRuns = shouldRunPlainRuns; }

    /** The most samples one `renderStretch` call renders. */
    static constexpr std::size_t longestStretch = 256;

    /**
        What `renderSample` gives for `count` samples in a row (at most
        `longestStretch`) in which nothing starts a voice, rendered a slot at
        a time: each slot runs the per-sample steps of the walk through the
        whole stretch, in the list's order, and each sample's sum adds the
        slots in that order, so every sample is the walk's bit for bit.
        `historyEnds[j]` is the end of the history's readable window at
        sample j. The history may already hold frames written after the
        stretch began, but it must still hold every frame the voices read
        (see `oldestHistoryFrameRead`).
    */
    void renderStretch (const SampleVoiceSourceSet& sources, const std::uint64_t* historyEnds, std::size_t count, Frame* out) noexcept
    {
        count = std::min (count, longestStretch);
        if (activePrimaryCount == 0 && activeTailCount == 0)
        {
            std::fill_n (out, count, Frame{});
            return;
        }

        std::fill_n (stretchLeft.begin(), count, 0.0);
        std::fill_n (stretchRight.begin(), count, 0.0);
        batchContext.beginSample (sources);

        // The slots listed now: within the stretch slots only leave the list.
        const auto listed = activeSlotCount;
        std::array<std::uint8_t, Capacity> order;
        std::copy_n (activeSlots.begin(), listed, order.begin());

        for (std::size_t k = 0; k < listed; ++k)
        {
            if constexpr (std::is_same_v<Voice, MicroLoopVoice>)
            {
                if (plainRuns)
                    if (const auto together = renderRunsTogether (order.data() + k, listed - k, count); together != 0)
                    {
                        k += together - 1;
                        continue;
                    }
            }

            if constexpr (std::is_same_v<Voice, GrainVoice>)
            {
                if (plainRuns && k + 1 < listed && renderGrainPair (order[k], order[k + 1], count))
                {
                    ++k;
                    continue;
                }
            }

            const auto index = order[k];
            auto& slot = slots[index];
            for (std::size_t j = 0; j < count; ++j)
            {
                bool ended = false;
                if (!slot.hasFade())
                {
                    // A voice waiting out its start delay passes the samples it
                    // still waits within the stretch in one step.
                    if (const auto waiting = waitingSamples (slot); waiting != 0)
                    {
                        const auto skipped = std::min<std::size_t> (waiting, count - j);
                        passWaitingSamples (slot, static_cast<std::uint32_t> (skipped));
                        j += skipped - 1;
                        continue;
                    }
                }

                if (const auto plain = plainSamples (slot, count - j); plain != 0)
                {
                    const bool countdownRuns = slot.voice.loopCountdownRuns();
                    if constexpr (std::is_same_v<Voice, MicroLoopVoice> || std::is_same_v<Voice, GrainVoice>)
                    {
                        if (plainRuns)
                        {
                            const auto run = std::min<std::size_t> (plain, Voice::longestPlainRun);
                            slot.lastOutput = slot.voice.renderPlainRun (batchContext, countdownRuns, run, stretchLeft.data() + j, stretchRight.data() + j);
                            j += run - 1;
                            continue;
                        }
                    }
                    for (std::size_t end = j + plain; j < end; ++j)
                    {
                        const auto prepared = slot.voice.preparePlainSample (batchContext, countdownRuns);
                        const auto rendered = slot.voice.finishCoreRender (prepared, prepared.input());
                        slot.lastOutput = rendered.output;
                        stretchLeft[j] += rendered.output[0];
                        stretchRight[j] += rendered.output[1];
                    }
                    --j;
                    continue;
                }

                if constexpr (std::is_same_v<Voice, MicroLoopVoice>)
                {
                    if (const auto fading = plainRuns ? plainCrossfadeSamples (slot, count - j) : 0; fading != 0)
                    {
                        const auto run = std::min<std::size_t> (fading, MicroLoopVoice::longestPlainRun);
                        slot.lastOutput = slot.voice.renderCrossfadeRun (batchContext, run, stretchLeft.data() + j, stretchRight.data() + j);
                        j += run - 1;
                        continue;
                    }
                }

                batchContext.moveHistoryWindow (historyEnds[j]);
                if (slot.hasFade())
                {
                    const auto f = slot.render (batchContext);
                    stretchLeft[j] += f[0];
                    stretchRight[j] += f[1];
                    ended = true; // the walk refreshes a fading slot after each sample
                }
                else
                {
                    const auto prepared = slot.voice.prepareCoreRender (batchContext);
                    const auto rendered = slot.voice.finishCoreRender (prepared, prepared.input());
                    slot.lastOutput = rendered.output;
                    stretchLeft[j] += rendered.output[0];
                    stretchRight[j] += rendered.output[1];
                    ended = !rendered.active;
                }

                if (ended)
                {
                    refreshSlotActivity (index);
                    if (activeSlotPosition[index] == notListed)
                        break;
                }
            }
        }

        for (std::size_t j = 0; j < count; ++j)
        {
            const auto l = static_cast<float> (stretchLeft[j]), r = static_cast<float> (stretchRight[j]);
            out[j] = {std::isfinite (l) ? l : 0.0f, std::isfinite (r) ? r : 0.0f};
        }
    }

    /** The first history frame a listed voice may still read (its region's
        start); the largest frame when none reads the history. */
    std::uint64_t oldestHistoryFrameRead() const noexcept
    {
        auto oldest = ~std::uint64_t { 0 };
        const auto consider = [&oldest] (const Voice& v)
        {
            if ((v.active || v.readerActive) && v.transform.sourceKind == SampleVoiceSourceKind::History)
                oldest = std::min (oldest, v.transform.region.startFrame);
        };
        for (std::size_t k = 0; k < activeSlotCount; ++k)
        {
            consider (slots[activeSlots[k]].voice);
            consider (slots[activeSlots[k]].tailVoice);
        }
        return oldest;
    }

    /** The grain pool's render path (the same as `renderSample`). */
    Frame renderGranularScalarBatch (const SampleVoiceSourceSet& sources) noexcept { return renderSample (sources); }

    const Slot& getSlot (std::size_t i) const noexcept { return slots[i]; }
    Slot& getSlotForTesting (std::size_t i) noexcept { return slots[i]; }
    std::int64_t getActivePrimaryCount() const noexcept { return activePrimaryCount; }
    std::int64_t getActiveTailCount() const noexcept { return activeTailCount; }
    std::size_t getActiveSlotCount() const noexcept { return activeSlotCount; }
    std::uint8_t getActiveSlot (std::size_t i) const noexcept { return activeSlots[i]; }
    std::size_t getLastStartedSlot() const noexcept { return lastStartedSlot; }
    std::uint32_t getDefaultStealFadeSamples() const noexcept { return defaultStealFadeSamples; }
    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return rate; }

    /** The voice of the most recent start, for the topologies that set its glide or loop fields. */
    Voice* lastStartedVoice() noexcept { return lastStartedSlot < Capacity ? &slots[lastStartedSlot].voice : nullptr; }

    /** Sets a voice's lists after a test has changed it directly. */
    void refreshAllForTesting() noexcept
    {
        for (std::size_t i = 0; i < Capacity; ++i)
            refreshSlotActivity (i);
    }

private:
    static void idle (Voice& v) noexcept
    {
        v.ReactiveSampleVoiceCore::returnToIdle(); // kind fields are set afresh by the next start
    }

    static bool startVoice (Voice& v, const MicroGrainScheduledEvent& event, SampleVoiceSourceKind kind) noexcept { return v.start (event, kind); }

    /** A voice still waiting out its start delay: counts the sample down and
        adds silence, without its prepare and finish steps. Those would give
        the same (an empty input through a stage whose memories a start
        cleared stays 0, and nothing else advances), so a cloud whose grains
        mostly wait costs only what sounds. A gliding micro-loop voice sets
        its rate while it waits and takes the full path. */
    static bool passWaitingSample (Slot& slot) noexcept
    {
        if (waitingSamples (slot) == 0)
            return false;
        passWaitingSamples (slot, 1);
        return true;
    }

    /** When two or more slots listed in a row from `listed` on (of
        `remaining`) each render the whole stretch as one plain run, or one
        plain crossfade run, of the same source (what the walk through them
        would find, as no such run touches another voice or the batch
        context), renders them so, their reads together; returns how many
        (0: none, changing nothing). */
    std::size_t renderRunsTogether (const std::uint8_t* listed, std::size_t remaining, std::size_t count) noexcept
    {
        if (count == 0)
            return 0;
        MicroLoopVoice* voices[MicroLoopVoice::mostRunsTogether];
        bool crossfading[MicroLoopVoice::mostRunsTogether], countdownRuns[MicroLoopVoice::mostRunsTogether];
        std::size_t n = 0;
        for (; n < remaining && n < MicroLoopVoice::mostRunsTogether; ++n)
        {
            auto& slot = slots[listed[n]];
            if (slot.hasFade() || waitingSamples (slot) != 0 || slot.voice.sourceKind != slots[listed[0]].voice.sourceKind)
                break;
            const auto plain = plainSamples (slot, count);
            if (plain == 0 && plainCrossfadeSamples (slot, count) >= count)
                crossfading[n] = true;
            else if (plain >= count)
                crossfading[n] = false;
            else
                break;
            voices[n] = &slot.voice;
            countdownRuns[n] = slot.voice.loopCountdownRuns();
        }
        if (n < 2)
            return 0;

        std::array<Frame, MicroLoopVoice::mostRunsTogether> outputs;
        MicroLoopVoice::renderRunsTogether (batchContext, voices, crossfading, countdownRuns, n, count, stretchLeft.data(), stretchRight.data(),
                                            outputs.data(), runFrames);
        for (std::size_t i = 0; i < n; ++i)
            slots[listed[i]].lastOutput = outputs[i];
        return n;
    }

    /** When two slots listed in a row each render the whole stretch as one
        filtered plain run under a turning window (what the walk through
        them would find: such runs touch no other voice), renders them
        together; false, changing nothing, otherwise. */
    bool renderGrainPair (std::uint8_t first, std::uint8_t second, std::size_t count) noexcept
    {
        auto& a = slots[first];
        auto& b = slots[second];
        const auto wholeRun = [this, count] (const Slot& slot)
        { return !slot.hasFade() && waitingSamples (slot) == 0 && slot.voice.filtersUnderTurningWindow() && plainSamples (slot, count) >= count; };
        if (count == 0 || count > GrainVoice::longestPlainRun || !wholeRun (a) || !wholeRun (b))
            return false;
        const auto outputs = GrainVoice::renderPlainRunPair (batchContext, a.voice, a.voice.loopCountdownRuns(), b.voice, b.voice.loopCountdownRuns(), count,
                                                             stretchLeft.data(), stretchRight.data());
        a.lastOutput = outputs[0];
        b.lastOutput = outputs[1];
        return true;
    }

    /** The samples from here on that a slot's voice renders in its plain
        form (none while the slot fades or a micro-loop voice glides). */
    std::uint32_t plainSamples (const Slot& slot, std::size_t limit) const noexcept
    {
        if (slot.hasFade())
            return 0;
        if constexpr (std::is_same_v<Voice, MicroLoopVoice>)
        {
            // A micro-loop voice's runs step the attack and the release too.
            if (slot.voice.glideEnabled)
                return 0;
            return slot.voice.plainSamples (batchContext, static_cast<std::uint32_t> (limit), true);
        }
        if constexpr (std::is_same_v<Voice, GrainVoice>)
        {
            // So do a grain's runs.
            return slot.voice.plainSamples (batchContext, static_cast<std::uint32_t> (limit), plainRuns);
        }
        return slot.voice.plainSamples (batchContext, static_cast<std::uint32_t> (limit));
    }

    /** The samples from here on that a slot's micro-loop voice renders as
        plain samples of a loop crossfade (none while the slot fades or the
        voice glides). */
    std::uint32_t plainCrossfadeSamples (const Slot& slot, std::size_t limit) const noexcept
    {
        if (slot.hasFade() || slot.voice.glideEnabled)
            return 0;
        return slot.voice.plainCrossfadeSamples (batchContext, static_cast<std::uint32_t> (limit), true);
    }

    /** The samples a voice still waits that `passWaitingSample` passes
        (0 when it sounds, has ended, or glides). */
    static std::uint32_t waitingSamples (const Slot& slot) noexcept
    {
        const auto& v = slot.voice;
        if (!v.active || v.envelopeStage == Voice::idle)
            return 0;
        if constexpr (std::is_same_v<Voice, MicroLoopVoice>)
            if (v.glideEnabled)
                return 0;
        return v.startDelayRemaining;
    }

    /** `samples` (at most `waitingSamples`) calls of `passWaitingSample` in one. */
    static void passWaitingSamples (Slot& slot, std::uint32_t samples) noexcept
    {
        slot.voice.startDelayRemaining -= samples;
        slot.voice.lastInputFrame = {};
        slot.lastOutput = {};
    }

    /** True when `candidate` is the better victim than `best`. */
    static bool stealsBefore (const Voice& candidate, const Voice& best) noexcept
    {
        const bool cr = candidate.envelopeStage == ReactiveSampleVoiceCore::release;
        const bool br = best.envelopeStage == ReactiveSampleVoiceCore::release;
        if (cr != br)
            return cr;
        if (candidate.transform.priority != best.transform.priority)
            return candidate.transform.priority < best.transform.priority;
        if (std::abs (candidate.envelopeValue - best.envelopeValue) > 1e-6f)
            return candidate.envelopeValue < best.envelopeValue;
        return candidate.transform.renderedSamples > best.transform.renderedSamples;
    }

    void clearLists() noexcept
    {
        primaryActive.fill (false);
        tailActive.fill (false);
        activePrimaryCount = activeTailCount = 0;
        activeSlots.fill (0);
        activeSlotCount = 0;
        activeSlotPosition.fill (notListed);
        lastStartedSlot = Capacity;
    }

    static bool hasRun (const Voice& v) noexcept { return v.active || v.readerActive || v.envelopeStage != Voice::idle; }

    void resetSlots (bool everySlot) noexcept
    {
        for (auto& s : slots)
        {
            if (everySlot || hasRun (s.voice) || hasRun (s.tailVoice) || s.hasFade())
            {
                s.voice.prepare (rate);
                s.tailVoice.prepare (rate);
            }
            s.heldFrame = s.lastOutput = {};
            s.tailFadeSamples = s.tailFadeIndex = s.heldFadeSamples = s.heldFadeIndex = 0;
        }
        clearLists();
        batchContext.reset();
    }

    std::array<Slot, Capacity> slots{};
    std::array<bool, Capacity> primaryActive{};
    std::array<bool, Capacity> tailActive{};
    std::int64_t activePrimaryCount = 0;
    std::int64_t activeTailCount = 0;
    std::array<std::uint8_t, Capacity> activeSlots{};
    std::size_t activeSlotCount = 0;
    std::array<std::uint8_t, Capacity> activeSlotPosition{};
    SampleVoiceReadBatchContext batchContext;
    std::size_t lastStartedSlot = Capacity;
    std::uint32_t defaultStealFadeSamples = 192;
    double rate = 48000.0;
    bool prepared = false;
    bool plainRuns = true;
    /** The frames of the micro-loop voices' reads a stretch takes together. */
    std::conditional_t<std::is_same_v<Voice, MicroLoopVoice>, MicroLoopVoice::RunFrames, char> runFrames{};

    std::array<double, longestStretch> stretchLeft{};
    std::array<double, longestStretch> stretchRight{};

    std::array<std::uint8_t, batchWidth> runSlots{};
    std::array<Voice*, batchWidth> runVoices{};
    std::array<SampleVoicePreparedFrame, batchWidth> runPrepared{};
    std::array<std::array<float, 2>, batchWidth> runInputs{};
    std::array<SampleVoiceRenderFrame, batchWidth> runRendered{};
};

using MicroLoopVoicePool = FixedSampleVoicePool<MicroLoopVoice, 16, MicroGrainFamily::microLoop>;
using GrainVoicePool = FixedSampleVoicePool<GrainVoice, 64, MicroGrainFamily::granularCloud>;
using GlitchBlockVoicePool = FixedSampleVoicePool<GlitchBlockVoice, 16, MicroGrainFamily::glitch>;
using MultiTapVoicePool = FixedSampleVoicePool<MultiTapVoice, 16, MicroGrainFamily::multiDelay>;
} // namespace marlume::fx
