/*
 * Manages the single buffer behind both delay lines, which have to be detached from it whenever it
 * is freed.
 */
#include "fx/effects/stereo_delay/StereoDelayLinePair.h"

#include "fx/effects/stereo_delay/StereoDelayConfig.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
void StereoDelayLinePair::prepare (double rate)
{
    sampleRate = StereoDelayConfig::clampSampleRate (rate);
    capacity = (std::uint64_t)std::ceil (StereoDelayConfig::maximumDelaySeconds * sampleRate) + 8;
    buffer.assign ((size_t)(2 * capacity), 0.0f);

    const auto maximum = std::max (FractionalDelayLine::minimumSafeDelaySamples,
                                   std::min (StereoDelayConfig::maximumDelaySeconds * sampleRate, (double)capacity - 3.0));
    // Starting delays of 250 ms and 375 ms; clampDelay needs the maximum that attach has just set.
    const double initial[2]{0.25 * sampleRate, 0.375 * sampleRate};
    for (size_t c = 0; c < 2; ++c)
    {
        auto& l = lines[c];
        l.attach (buffer.data() + c * capacity, capacity, maximum);
        l.delaySamples = l.clampDelay (initial[c]);
        l.clear();
    }
    silentWrites = zeroWrites = capacity;
    holdsOnlyZeros = true;
    ready = true;
}

void StereoDelayLinePair::clear() noexcept
{
    for (auto& l : lines)
        l.clear();
    // zeroWrites and holdsOnlyZeros stay as they are, because the old samples are still stored;
    // claiming zeros here would let writeSilence skip its fill over them.
    silentWrites = capacity;
}

void StereoDelayLinePair::release()
{
    for (auto& l : lines)
        l.attach (nullptr, 0, 0.0);
    std::vector<float>().swap (buffer);
    capacity = 0;
    ready = false;
}
} // namespace marlume::fx
