#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace marlume::fx
{
/** A voice's prepare step for one output sample: the source frame after the
    bit-crush stage, the voice's channel gains and its envelope. */
struct SampleVoicePreparedFrame
{
    std::array<float, 2> frame{};
    std::array<float, 2> channelGains{};
    float envelope = 0.0f;
    bool active = false; ///< still sounding (or waiting its start delay) after this sample
    bool valid = false;  ///< frame, gains and envelope hold this sample's values

    /** frame × channelGains × envelope per channel when valid, else silence;
        a non-finite product is 0. */
    std::array<float, 2> input() const noexcept
    {
        if (!valid)
            return {0.0f, 0.0f};
        std::array<float, 2> x{frame[0] * channelGains[0] * envelope, frame[1] * channelGains[1] * envelope};
        for (auto& v : x)
            if (!std::isfinite (v))
                v = 0.0f;
        return x;
    }
};

/** A voice's finished output for one sample. */
struct SampleVoiceRenderFrame
{
    std::array<float, 2> output{};
    bool active = false;
};

/** One frame read by a voice's reader, or none. */
struct SampleVoiceReadFrame
{
    std::array<float, 2> frame{};
    bool valid = false;
};
} // namespace marlume::fx
