#pragma once

#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

#include <cstdint>

namespace marlume::fx
{
/**
    The handle through which the trigger finaliser and the hold capture read
    recorded input: a small value the processor builds once per block around
    its history (the processor names it `MicroGrainRackProcessor::HistoryReader`).
    A default-constructed reader has no buffer and reads nothing.

    Audio thread; lock- and allocation-free.
*/
class MicroGrainHistoryReader
{
public:
    MicroGrainHistoryReader() noexcept = default;
    explicit MicroGrainHistoryReader (const StereoHistoryBuffer& history) noexcept
        : buffer (&history)
    {
    }

    /** The history read, or null. */
    const StereoHistoryBuffer* getBuffer() const noexcept { return buffer; }

    /** A prepared buffer with a non-zero capacity. */
    bool hasBuffer() const noexcept { return buffer != nullptr && buffer->isPrepared(); }

    std::uint64_t getCapacityFrames() const noexcept { return buffer != nullptr ? buffer->getCapacityFrames() : 0; }
    std::uint64_t getWrittenFrames() const noexcept { return buffer != nullptr ? buffer->getWrittenFrames() : 0; }

    HistoryAvailabilityWindow getWindow() const noexcept
    {
        return buffer != nullptr ? buffer->getWindow() : HistoryAvailabilityWindow{};
    }

    /** writtenFrames - capacityFrames (0 before the wrap) <= frame < writtenFrames. */
    bool isReadable (std::uint64_t frame) const noexcept { return hasBuffer() && buffer->isReadable (frame); }

    /** One frame as stored (possibly non-finite); false, with zeros, when it
        is not readable or there is no buffer. */
    bool readFrame (std::uint64_t frame, float& left, float& right) const noexcept
    {
        if (buffer == nullptr)
        {
            left = right = 0.0f;
            return false;
        }
        return buffer->readFrame (frame, left, right);
    }

private:
    const StereoHistoryBuffer* buffer = nullptr;
};
} // namespace marlume::fx
