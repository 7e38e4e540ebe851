#pragma once

#include "fx/effects/micro_grain/SampleVoiceSources.h"

#include <cstdint>

namespace marlume::fx
{
/** One source as the voices of a pool see it during one output sample: the
    history's readable window, or the hold engine's active bank. Rebuilt by
    `SampleVoiceReadBatchContext::beginSample`. */
struct SampleVoiceSourceView
{
    SampleVoiceSourceKind kind = SampleVoiceSourceKind::History;
    const StereoHistoryBuffer* history = nullptr; ///< history views only
    const HoldSampleEngine* hold = nullptr;       ///< hold views only
    std::uint64_t availableStart = 0;             ///< history: oldest readable frame
    std::uint64_t availableEnd = 0;               ///< history: writtenFrames (exclusive)
    std::uint64_t capacityFrames = 0;             ///< history capacity
    std::int32_t channelCount = 0;                ///< 2 with a history buffer
    std::int64_t holdBank = -1;                   ///< hold: the active bank, -1 none
    std::uint64_t holdFrames = 0;                 ///< hold: the bank's frameCount
    std::uint64_t holdCaptureSerial = 0;
    bool holdReady = false;

    /** A hold view on a ready, non-empty bank, or a history view on a buffer
        with capacity and channels. */
    bool isValid() const noexcept
    {
        if (kind == SampleVoiceSourceKind::Hold)
            return hold != nullptr && holdReady && holdFrames != 0;

        return history != nullptr && capacityFrames != 0 && channelCount > 0;
    }
};
} // namespace marlume::fx
