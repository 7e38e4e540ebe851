#pragma once

#include "MicroGrainTestSources.h"

#include "fx/effects/micro_grain/HoldSampleEngine.h"
#include "fx/effects/micro_grain/MicroGrainHistoryReader.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace marlume::test
{
struct HoldSnapshotStressResult
{
    int wholeCopies = 0;
    int tornCopies = 0; ///< copies whose samples do not hash to the hash they carry
    int completedCaptures = 0;
};

/**
    A message thread copies the published hold bank as fast as it can while
    this thread, as the audio thread, runs captures block by block and
    releases, restores and resets the engine in turn, until the given number
    of captures has completed and the copier has made at least one whole
    copy (a capture is refused while the copy holds the bank, and a loaded
    machine may schedule the copier late, so it can take many rounds; they
    are bounded by a minute).
    Built without JUCE so that ThreadSanitizer can run it on its own.
*/
inline HoldSnapshotStressResult runHoldSnapshotStress (int captures)
{
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::minutes (1);
    struct Slice
    {
        bool valid = false;
        std::uint64_t startFrame = 0, endFrame = 0, id = 0;
    };
    struct Slices
    {
        std::array<Slice, 16> slices{};
        std::uint64_t count = 0;
    };

    const auto input = [] (std::uint64_t frame)
    { return 0.4f * std::sin (0.003f * static_cast<float> (frame % 50000)); };

    fx::StereoHistoryBuffer history;
    fx::HoldSampleEngine hold;
    history.prepare (48000.0);
    hold.prepare (48000.0);
    writeHistory (history, 200000, input);
    const auto restoreAudio = makeSnapshot (48000.0, 20000, sine (330.0, 48000.0));

    std::atomic<bool> running{true};
    std::atomic<int> whole{0}, torn{0};
    std::thread messageThread ([&]
                               {
        fx::HoldAudioSnapshot s;
        while (running.load())
        {
            if (! hold.createSnapshot (s))
                continue;
            auto h = fx::HoldSampleEngine::contentHashStart;
            for (std::uint32_t i = 0; i < s.frameCount; ++i)
                h = fx::HoldSampleEngine::hashFrame (h, s.left[i], s.right[i]);
            (h == s.contentHash ? whole : torn)++;
        } });

    HoldSnapshotStressResult result;
    const fx::MicroGrainHistoryReader reader (history);
    for (int round = 0; (result.completedCaptures < captures || whole.load() == 0) && std::chrono::steady_clock::now() < giveUpAt; ++round)
    {
        Slices slices;
        slices.slices[0] = {true, history.getWrittenFrames() - 30000, history.getWrittenFrames() - 6000, static_cast<std::uint64_t> (round + 1)};
        slices.count = 1;
        fx::HoldCaptureRequest request{48000, 0, 1};
        if (result.completedCaptures < captures && hold.requestCapture (slices, history.getWindow(), request))
        {
            while (hold.isCapturing())
            {
                result.completedCaptures += hold.processCapture (reader, 8192) ? 1 : 0;
                writeHistory (history, 256, input);
            }
        }
        switch (round % 4)
        {
            case 1:
                hold.release();
                break;
            case 2:
                hold.restoreSnapshot (restoreAudio);
                break;
            case 3:
                hold.reset();
                break;
            default:
                break;
        }
        std::this_thread::yield();
    }

    running = false;
    messageThread.join();
    result.wholeCopies = whole.load();
    result.tornCopies = torn.load();
    return result;
}
} // namespace marlume::test
