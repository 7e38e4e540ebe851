#include "fx/effects/micro_grain/StereoLinkedThreeBandAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

float sanitiseInput (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f;
}

float sanitiseState (float s) noexcept
{
    return (std::isfinite (s) && std::abs (s) >= 1.0e-25f) ? s : 0.0f;
}

float onePoleCoefficient (double cornerHz, double sampleRate) noexcept
{
    const double fc = std::min (cornerHz, 0.45 * sampleRate);
    return static_cast<float> (1.0 - std::exp (-twoPi * fc / sampleRate));
}

float rmsOfPair (float a, float b) noexcept
{
    const float mean = 0.5f * (a * a + b * b);
    return (std::isfinite (mean) && mean > 0.0f) ? std::sqrt (mean) : 0.0f;
}
} // namespace

double clampOnsetAnalysisRate (double sampleRate) noexcept
{
    if (!std::isfinite (sampleRate))
        return 44100.0;
    return std::clamp (sampleRate, 44100.0, 192000.0);
}

namespace activity_detail
{
void StereoLinkedThreeBandAnalyzer::prepare (double rate) noexcept
{
    sampleRate = clampOnsetAnalysisRate (rate);
    lowCoefficient = onePoleCoefficient (180.0, sampleRate);
    splitCoefficient = onePoleCoefficient (2500.0, sampleRate);
    clear();
}

void StereoLinkedThreeBandAnalyzer::clear() noexcept
{
    lowState = {};
    splitState = {};
}

ThreeBandLevels StereoLinkedThreeBandAnalyzer::processStereo (float left, float right) noexcept
{
    const std::array<float, 2> input{sanitiseInput (left), sanitiseInput (right)};
    std::array<float, 2> low{}, mid{}, high{};

    for (std::size_t c = 0; c < 2; ++c)
    {
        const float x = input[c];
        lowState[c] = sanitiseState (lowState[c] + (x - lowState[c]) * lowCoefficient);
        splitState[c] = sanitiseState (splitState[c] + (x - splitState[c]) * splitCoefficient);
        low[c] = lowState[c];
        mid[c] = splitState[c] - lowState[c];
        high[c] = x - splitState[c];
    }

    return {rmsOfPair (low[0], low[1]), rmsOfPair (mid[0], mid[1]), rmsOfPair (high[0], high[1])};
}
} // namespace activity_detail
} // namespace marlume::fx
