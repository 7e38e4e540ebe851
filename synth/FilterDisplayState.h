#pragma once

#include <atomic>
#include <cstdint>

namespace marlume::synth
{
/**
    What the editor's filter display shows of one filter: the live values of
    the display voice, or the parameters when no voice plays. The single
    writer (the display voice, or the engine's idle publication) increments
    sequence to an odd value, stores every field and increments it again;
    the reader retries while it sees an odd or changed sequence.

    Threads: written on the audio thread, read on the message thread.
*/
struct FilterDisplayState
{
    std::atomic<std::int32_t> sequence{0};
    std::atomic<std::int32_t> type{1};
    std::atomic<float> cutoffHz{20000.0f};
    std::atomic<float> cutoffLeftHz{20000.0f};
    std::atomic<float> cutoffRightHz{20000.0f};
    std::atomic<float> resonance{0.1f};
    std::atomic<float> drive{0.0f};
    std::atomic<float> keyTracking{0.0f};
    std::atomic<bool> voiceActive{false};
    std::atomic<std::uint64_t> noteOrder{0};

    /** The editor's copy: the same fields without the sequence. */
    struct Values
    {
        std::int32_t type = 1;
        float cutoffHz = 20000.0f;
        float cutoffLeftHz = 20000.0f;
        float cutoffRightHz = 20000.0f;
        float resonance = 0.1f;
        float drive = 0.0f;
        float keyTracking = 0.0f;
        bool voiceActive = false;
        std::uint64_t noteOrder = 0;
    };

    /** The writer's side. */
    void publish (const Values& v) noexcept
    {
        sequence.fetch_add (1);
        type.exchange (v.type);
        cutoffHz.exchange (v.cutoffHz);
        cutoffLeftHz.exchange (v.cutoffLeftHz);
        cutoffRightHz.exchange (v.cutoffRightHz);
        resonance.exchange (v.resonance);
        drive.exchange (v.drive);
        keyTracking.exchange (v.keyTracking);
        voiceActive.exchange (v.voiceActive);
        noteOrder.exchange (v.noteOrder);
        sequence.fetch_add (1);
    }

    /** The reader's side: false when a writer was inside (try again later). */
    bool tryRead (Values& out) const noexcept
    {
        const auto before = sequence.load();
        if ((before & 1) != 0)
            return false;

        Values v;
        v.type = type.load();
        v.cutoffHz = cutoffHz.load();
        v.cutoffLeftHz = cutoffLeftHz.load();
        v.cutoffRightHz = cutoffRightHz.load();
        v.resonance = resonance.load();
        v.drive = drive.load();
        v.keyTracking = keyTracking.load();
        v.voiceActive = voiceActive.load();
        v.noteOrder = noteOrder.load();

        if (sequence.load() != before)
            return false;

        out = v;
        return true;
    }
};
} // namespace marlume::synth
