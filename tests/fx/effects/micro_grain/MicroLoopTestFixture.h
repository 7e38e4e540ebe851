/*
 * Sets up a micro-loop scene in which a test goes from settings to sounding voices in a few calls:
 * set stores the settings in the engine, trigger starts voices from an event, and voiceAt, voices
 * or render show the result. History, slices and engine persist between calls, so voices of an
 * earlier trigger can still sound beside new ones unless the test resets the pool. The pointers
 * from voiceAt and voices lead into that pool, so they also show later changes such as a gliding
 * rate.
 */
#pragma once

#include "SampleVoiceTestFixture.h"

#include "fx/effects/micro_grain/MicroGrainStereoFrame.h"
#include "fx/effects/micro_grain/MicroLoopEngine.h"

#include <memory>
#include <vector>

namespace marlume::test
{
/** Five seconds of a 220 Hz history at 48 kHz cut into 4,800-frame slices
    that end at the newest frame, and a prepared micro-loop engine. */
struct MicroLoopFixture
{
    static constexpr std::uint64_t historyFrames = 240000;
    static constexpr std::uint64_t sliceFrames = 4800;

    VoiceHistory history;
    fx::RecentSliceHistory slices;
    std::unique_ptr<fx::MicroLoopEngine> engine = std::make_unique<fx::MicroLoopEngine>();

    explicit MicroLoopFixture (std::size_t sliceCount = 16, const std::function<float (std::uint64_t)>& signal = sine (220.0, 48000.0))
        : history (historyFrames, signal)
    {
        // Slices go in oldest first and join without gaps: with 16 of them the first covers frames
        // 163,200 to 168,000 and the last 235,200 to 240,000. More than 50 would not fit the
        // history and would wrap the unsigned subtraction.
        for (std::uint64_t i = 0; i < sliceCount; ++i)
            pushSlice (historyFrames - sliceFrames * (sliceCount - i), historyFrames - sliceFrames * (sliceCount - 1 - i));
        engine->prepare (48000.0);
    }

    void pushSlice (std::uint64_t start, std::uint64_t end)
    {
        fx::RecentSlice s;
        s.valid = true;
        s.startFrame = start;
        s.endFrame = end;
        s.onsetFrame = start;
        slices.push (s, history.history.getWindow());
    }

    /** An event on the newest slice. */
    fx::MicroGrainScheduledEvent event (std::uint64_t id = 7) const
    {
        auto e = voiceEvent (fx::MicroGrainFamily::microLoop, historyFrames - sliceFrames, historyFrames, 4800);
        e.eventId = id;
        return e;
    }

    // holdEnabled keeps its default here, so a test of the hold sets it on the returned copy and
    // passes that to setSettings.
    fx::MicroLoopEngineSettings settings (fx::MicroGrainAlgorithm a, fx::MicroGrainVariation v, float activity) const
    {
        fx::MicroLoopEngineSettings s;
        s.algorithm = a;
        s.variation = v;
        s.activity = activity;
        s.seed = 11;
        return s;
    }

    void set (fx::MicroGrainAlgorithm a, fx::MicroGrainVariation v, float activity) { engine->setSettings (settings (a, v, activity)); }

    bool trigger (const fx::MicroGrainScheduledEvent& e, const fx::HoldSampleEngine* hold = nullptr)
    {
        return engine->trigger (e, slices, history.history, hold);
    }

    /** The voice in a slot, or null when it is silent. */
    const fx::MicroLoopVoice* voiceAt (std::size_t slot) const
    {
        // The mask wraps the slot number, so a run of voices counted up from slot 10 continues
        // after slot 15 at slot 0.
        const auto& v = engine->pool.getSlot (slot & 15).voice;
        return v.sounds() ? &v : nullptr;
    }

    /** The sounding voices in slot order. */
    std::vector<const fx::MicroLoopVoice*> voices() const
    {
        std::vector<const fx::MicroLoopVoice*> out;
        for (std::size_t i = 0; i < 16; ++i)
            if (auto* v = voiceAt (i))
                out.push_back (v);
        return out;
    }

    /** n frames of the pool's output. */
    std::vector<fx::MicroGrainStereoFrame> render (std::size_t n, const fx::HoldSampleEngine* hold = nullptr)
    {
        std::vector<fx::MicroGrainStereoFrame> out;
        out.reserve (n);
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto f = engine->pool.renderSample ({&history.history, hold});
            out.push_back ({f[0], f[1]});
        }
        return out;
    }

    static std::vector<float> left (const std::vector<fx::MicroGrainStereoFrame>& frames)
    {
        std::vector<float> out;
        for (const auto& f : frames)
            out.push_back (f.left);
        return out;
    }
};
} // namespace marlume::test
