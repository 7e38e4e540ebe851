#pragma once

#include "common/FractionalDelayLine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace marlume::fx
{
/**
    The delay's two lines of up to 8 seconds, back to back in one buffer that
    is allocated and zeroed in prepare. Clearing afterwards only forgets the
    history (the lines read silence until written again), so a reset or the
    delay's recovery from a bad sample costs the same at any rate.

    Threads: prepare on the message thread; the rest on the audio thread.
*/
class StereoDelayLinePair
{
public:
    /** The real rate (clamped by StereoDelayConfig): each line holds
        ceil(8 s × rate) + 8 samples, all zero. */
    void prepare (double sampleRate);

    /** Both lines read silence from here on; write positions and non-finite
        flags restart. Constant time. */
    void clear() noexcept;

    /** One sample per line; a non-finite sample is stored as 0 and flags its line. */
    void writeSample (float left, float right) noexcept
    {
        writeOne (lines[0], left);
        writeOne (lines[1], right);
        countWrites (isPositiveZero (left) && isPositiveZero (right) ? 1 : 0, 1);
    }

    /** n writeSample calls at once, for pairs the caller knows are finite. */
    void writeFiniteBlock (const float* left, const float* right, int n) noexcept
    {
        writeFiniteRun (lines[0], left, n);
        writeFiniteRun (lines[1], right, n);
        // The silent stretch at the end of the block (a sounding block
        // usually ends on a sound, so this rarely looks further).
        auto last = n - 1;
        while (last >= 0 && isPositiveZero (left[last]) && isPositiveZero (right[last]))
            --last;
        countWrites (last < 0 ? n : n - 1 - last, n);
    }

    /** n pairs of +0 written at once: what writeFiniteBlock does with them
        (where the lines hold nothing but +0 already, only the positions move). */
    void writeSilence (int n) noexcept
    {
        if (n < 1)
            return;
        for (auto& line : lines)
        {
            if (!line.isAttached())
                continue;
            for (int i = 0; i < n;)
            {
                const auto count = std::min<std::uint64_t> ((std::uint64_t)(n - i), line.size - line.writePosition);
                if (!holdsOnlyZeros)
                    std::fill_n (line.data + line.writePosition, count, 0.0f);
                i += (int)count;
                line.writePosition += count;
                if (line.writePosition >= line.size)
                    line.writePosition = 0;
            }
            line.validCount = std::min (line.size, line.validCount + (std::uint64_t)n);
        }
        countWrites (n, n);
    }

    /** How many of the newest samples of both lines are +0 (a read that
        reaches back no further reads silence); after a clear, every sample
        the lines read is silence. */
    std::uint64_t getSilentWrites() const noexcept { return silentWrites; }

    void release();

    FractionalDelayLine& line (int channel) noexcept { return lines[(size_t)channel]; }
    const FractionalDelayLine& line (int channel) const noexcept { return lines[(size_t)channel]; }
    bool isReady() const noexcept { return ready; }
    std::uint64_t getCapacity() const noexcept { return capacity; }

private:
    /** n writes of which the last `silent` were +0 pairs. */
    void countWrites (int silent, int n) noexcept
    {
        if (silent == n)
        {
            silentWrites += (std::uint64_t)n;
            zeroWrites += (std::uint64_t)n;
        }
        else
        {
            silentWrites = zeroWrites = (std::uint64_t)silent;
            holdsOnlyZeros = false;
        }
        if (zeroWrites >= capacity)
            holdsOnlyZeros = true;
    }

    static bool isPositiveZero (float x) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        return bits == 0;
    }

    static void writeOne (FractionalDelayLine& line, float sample) noexcept
    {
        if (!std::isfinite (sample))
            line.nonFiniteSeen = true;
        line.write (sample);
    }

    static void writeFiniteRun (FractionalDelayLine& line, const float* samples, int n) noexcept
    {
        if (!line.isAttached() || n < 1)
            return;
        for (int i = 0; i < n;)
        {
            const auto count = std::min<std::uint64_t> ((std::uint64_t)(n - i), line.size - line.writePosition);
            std::copy_n (samples + i, count, line.data + line.writePosition);
            i += (int)count;
            line.writePosition += count;
            if (line.writePosition >= line.size)
                line.writePosition = 0;
        }
        line.validCount = std::min (line.size, line.validCount + (std::uint64_t)n);
    }

    std::vector<float> buffer;
    std::array<FractionalDelayLine, 2> lines{};
    std::uint64_t capacity = 0;
    std::uint64_t silentWrites = 0;
    std::uint64_t zeroWrites = 0; ///< +0 pairs stored in a row (a clear leaves the stores as they are)
    bool holdsOnlyZeros = false;  ///< every stored sample of both lines is +0
    double sampleRate = 44100.0;
    bool ready = false;
};
} // namespace marlume::fx
