#pragma once

#include <cmath>
#include <cstdint>

namespace marlume::fx
{
/**
    A circular float delay line with four-point (third-order Lagrange) reads,
    shared by every tuned or modulated delay of the product.

    The line owns no memory: its user allocates storage in its own prepare and
    attaches one or more lines to parts of it, so nothing allocates on the audio
    thread. The fields are public because users write samples inline in their
    inner loops; write(), attach() and clear() are the ways they do it.

    A line that has not yet been written all the way round (validCount < size)
    treats the samples it has not written as silence. A read that meets a
    non-finite stored sample returns 0 and sets nonFiniteSeen, which the user
    may check and clear.

    Threads: one owner thread (the audio thread); attach runs in the owner's
    prepare while it is not processing.
*/
struct FractionalDelayLine
{
    /** With a delay of at least this many samples every interpolation tap lies
        strictly before the write position. */
    static constexpr double minimumSafeDelaySamples = 3.0;

    float* data = nullptr;           // storage owned by the user; null when detached
    std::uint64_t size = 0;          // samples in the ring
    std::uint64_t writePosition = 0; // where the next sample goes, 0 .. size - 1
    std::uint64_t validCount = 0;    // samples written since attach or clear, at most size
    double maximumDelaySamples = 0.0;
    double delaySamples = minimumSafeDelaySamples; // the user's current delay
    mutable bool nonFiniteSeen = false;

    bool isAttached() const noexcept { return data != nullptr && size != 0; }

    /** The signal delaySamples back from the write position (1 is the newest
        sample). Delays below 3 are legal but read taps at or after the write
        position; users clamp with clampDelay first. Any position is brought
        into the ring, a NaN delay reads 0. */
    float readAttachedSample (double delay) const noexcept
    {
        // Defined here: every tuned and modulated delay reads it per sample.
        if (!isAttached())
            return 0.0f;

        const auto ringSize = static_cast<double> (size);
        auto position = static_cast<double> (writePosition) - delay;

        if (position < 0.0)
            position += ringSize;
        else if (position >= ringSize)
            position -= ringSize;

        if (!(position >= 0.0 && position < ringSize))
        {
            // Only reached for delays beyond one ring length, or NaN.
            if (!std::isfinite (position))
                return 0.0f;

            position = std::fmod (position, ringSize);
            if (position < 0.0)
                position += ringSize;
            if (!(position < ringSize))
                position = 0.0;
        }

        auto index = static_cast<std::uint64_t> (position);
        const auto fraction = position - static_cast<double> (index);
        if (index >= size)
            index = 0;

        const std::uint64_t taps[4]{
            index == 0 ? size - 1 : index - 1,
            index,
            index + 1 >= size ? index + 1 - size : index + 1,
            index + 2 >= size ? index + 2 - size : index + 2,
        };

        float x[4];
        const auto full = validCount == size;
        for (int t = 0; t < 4; ++t)
        {
            if (full)
            {
                x[t] = data[taps[t]];
                continue;
            }

            const auto age = writePosition >= taps[t] ? writePosition - taps[t] : writePosition + size - taps[t];
            x[t] = (age >= 1 && age <= validCount) ? data[taps[t]] : 0.0f;
        }

        for (const auto sample : x)
        {
            if (!std::isfinite (sample))
            {
                nonFiniteSeen = true;
                return 0.0f;
            }
        }

        const auto f = fraction;
        const double xm1 = x[0], x0 = x[1], x1 = x[2], x2 = x[3];
        const auto y = -xm1 * f * (f - 1.0) * (f - 2.0) / 6.0 + x0 * (f + 1.0) * (f - 1.0) * (f - 2.0) / 2.0 - x1 * (f + 1.0) * f * (f - 2.0) / 2.0 + x2 * (f + 1.0) * f * (f - 1.0) / 6.0;

        return std::isfinite (y) ? static_cast<float> (y) : 0.0f;
    }

    /** Stores one sample (a non-finite one as 0) and advances; nothing happens
        on a detached line. */
    void write (float sample) noexcept
    {
        if (!isAttached())
            return;

        data[writePosition] = std::isfinite (sample) ? sample : 0.0f;
        if (++writePosition >= size)
            writePosition = 0;
        if (validCount < size)
            ++validCount;
    }

    /** Points the line at storage. The maximum is clamped to 3 .. size - 3 (a
        non-finite maximum becomes size - 3) and the current delay into
        3 .. maximum. Storage of 5 samples or fewer detaches the line. The
        positions restart at 0 with no valid history (the line reads silence),
        so a line re-attached to a shorter ring never writes outside it. */
    void attach (float* storage, std::uint64_t numSamples, double maximumDelay) noexcept;

    /** Forgets the history in constant time: the positions restart at 0 with
        no valid samples, so the line reads silence while the storage keeps
        its old contents unreachable. Safe on the audio thread at any size. */
    void clear() noexcept;

    /** A requested delay as users must pass it: 3 .. maximumDelaySamples, a
        non-finite request giving 3. */
    double clampDelay (double requested) const noexcept;
};
} // namespace marlume::fx
