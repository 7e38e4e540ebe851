#include "fx/effects/flexible_distortion/DistortionCircuitModel.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
namespace
{
constexpr float supplyVolts = 250.0f;
constexpr float plateLoadOhms = 100000.0f;
constexpr float cathodeOhms = 1500.0f;
constexpr double cathodeFarads = 4.7e-6;
constexpr float outputScale = 1.0f / 72.0f;
constexpr float restGuessVolts = 155.0f;

constexpr float diodeRcPerSecond = 45454.55f; // 1 / 2.2e-5 s
constexpr float diodeCapacitance = 1.0e-8f;
constexpr float saturationCurrent = 4.0e-9f;
constexpr float thermalVolts = 0.049f;
constexpr float capacitorLimit = 3.5f;

float softplus (float m) noexcept
{
    return std::log1p (std::exp (-std::abs (m))) + std::max (0.0f, m);
}

float plateToCathode (float plate, float cathode) noexcept
{
    const auto v = plate - cathode;
    return std::isfinite (v) ? std::clamp (v, 0.0f, supplyVolts) : 0.0f;
}
} // namespace

double DistortionCircuitModel::clampRate (double rate) noexcept
{
    return std::isfinite (rate) && rate >= 44100.0 ? std::min (rate, 768000.0) : 44100.0;
}

float DistortionCircuitModel::cathodeCoefficientFor (double rate) noexcept
{
    return (float)(1.0 - std::exp (-1.0 / ((double)cathodeOhms * cathodeFarads * rate)));
}

float DistortionCircuitModel::plateCurrent (float vpk, float vgk) noexcept
{
    if (!(vpk > 0.0f))
        return 0.0f;
    const auto m = std::clamp ((vgk / std::sqrt (vpk * vpk + 300.0f) + 0.01f) * 600.0f, -80.0f, 80.0f);
    const auto e1 = vpk / 600.0f * softplus (m);
    if (!(e1 > 0.0f))
        return 0.0f;
    return std::clamp (2.0f * std::pow (e1, 1.4f) / 1060.0f, 0.0f, 0.02f);
}

float DistortionCircuitModel::solvePlateVoltage (float grid, float cathode, float guess) noexcept
{
    auto vp = std::isfinite (guess) ? guess : restGuessVolts;
    vp = std::clamp (vp, 5.0f, supplyVolts);
    auto vgk = grid - cathode;
    vgk = std::isfinite (vgk) ? std::clamp (vgk, -12.0f, 4.0f) : -1.0f;

    for (int step = 0; step < 4; ++step)
    {
        const auto f = plateCurrent (plateToCathode (vp, cathode), vgk) * plateLoadOhms + vp - supplyVolts;
        const auto up = plateCurrent (plateToCathode (vp + 0.05f, cathode), vgk);
        const auto down = plateCurrent (plateToCathode (vp - 0.05f, cathode), vgk);
        const auto slope = std::max (0.25f, (up - down) * plateLoadOhms / 0.1f + 1.0f);
        const auto next = std::clamp (vp - f / slope, 5.0f, supplyVolts);
        if (next == vp)
            break;
        vp = next;
    }

    return std::isfinite (vp) ? vp : restGuessVolts;
}

float DistortionCircuitModel::cathodeStep (float plate, float grid, float cathode, float coefficient) noexcept
{
    auto target = 0.0f;
    const auto vpk = plateToCathode (plate, cathode);
    if (vpk > 0.0f)
    {
        auto vgk = grid - cathode;
        vgk = std::isfinite (vgk) ? std::clamp (vgk, -12.0f, 4.0f) : -1.0f;
        target = plateCurrent (vpk, vgk) * cathodeOhms;
    }
    return cathode + (std::clamp (target, 0.0f, 8.0f) - cathode) * coefficient;
}

DistortionCircuitModel::RestPoint DistortionCircuitModel::settle (double rate) noexcept
{
    rate = clampRate (rate);
    const auto coefficient = cathodeCoefficientFor (rate);
    const auto solves = std::max (256L, std::lround (0.05 * rate));

    auto cathode = 1.0f;
    auto plate = restGuessVolts;
    for (long i = 0; i < solves; ++i)
    {
        plate = solvePlateVoltage (0.0f, cathode, plate);
        cathode = cathodeStep (plate, 0.0f, cathode, coefficient);
    }
    return {rate, cathode, plate};
}

void DistortionCircuitModel::prepareRestStates (double firstRate, double secondRate) noexcept
{
    restPoints[0] = settle (firstRate);
    restPoints[1] = clampRate (secondRate) == restPoints[0].sampleRate ? restPoints[0] : settle (secondRate);
}

void DistortionCircuitModel::prepare (double rate) noexcept
{
    sampleRate = clampRate (rate);
    samplePeriod = 1.0 / sampleRate;
    cathodeCoefficient = cathodeCoefficientFor (sampleRate);
    couplingPole = (float)std::exp (-6.283185307179586 * 9.0 / sampleRate);
    reset();
    enabled = true;
}

void DistortionCircuitModel::reset() noexcept
{
    channels = {};
    drive.cacheValid = false;

    auto rest = restPoints[0].sampleRate == sampleRate   ? restPoints[0]
                : restPoints[1].sampleRate == sampleRate ? restPoints[1]
                                                         : settle (sampleRate);
    for (auto& c : channels)
    {
        c.cathodeVoltage = rest.cathodeVoltage;
        c.plateVoltage = c.restPlateVoltage = rest.plateVoltage;
    }
}

float DistortionCircuitModel::processTriode (ChannelState& s, float x, float bias) noexcept
{
    const auto grid = x * drive.inputGain + 0.42f * bias;
    const auto plate = solvePlateVoltage (grid, s.cathodeVoltage, s.plateVoltage);
    s.cathodeVoltage = cathodeStep (plate, grid, s.cathodeVoltage, cathodeCoefficient);
    s.plateVoltage = plate;

    const auto y = (s.restPlateVoltage - plate) * outputScale;
    auto out = couplingPole * (s.couplingOutput + y - s.couplingInput);
    if (!std::isfinite (out))
        out = 0.0f;
    s.couplingInput = y;
    s.couplingOutput = out;
    return std::clamp (out, -4.0f, 4.0f);
}

float DistortionCircuitModel::processDiodeLimiter (float& v, float x, float bias, bool asymmetric) noexcept
{
    const auto u = x * drive.inputGain + bias * (asymmetric ? 0.24f : 0.16f);
    const auto period = (float)samplePeriod;
    const auto previous = v;
    auto w = std::isfinite (v) ? std::clamp (v, -capacitorLimit, capacitorLimit) : 0.0f;

    const auto forward = thermalVolts * drive.diodeFactors[0];
    const auto reverse = thermalVolts * drive.diodeFactors[1];

    const auto residual = [&] (float at, float& jacobian)
    {
        const auto eF = std::expm1 (std::clamp (at / forward, -40.0f, 40.0f));
        const auto eR = std::expm1 (std::clamp (-at / reverse, -40.0f, 40.0f));
        jacobian = std::max (1.0e-6f, 1.0f + period * (diodeRcPerSecond + (saturationCurrent * (eF + 1.0f) / forward + saturationCurrent * (eR + 1.0f) / reverse) / diodeCapacitance));
        return (at - previous) - period * ((u - at) * diodeRcPerSecond - (saturationCurrent * eF - saturationCurrent * eR) / diodeCapacitance);
    };

    float jacobian = 1.0f;
    for (int step = 0; step < 4; ++step)
    {
        const auto f = residual (w, jacobian);
        const auto next = std::clamp (w - f / jacobian, -capacitorLimit, capacitorLimit);
        if (next == w)
            break;
        w = next;
    }
    if (!std::isfinite (w))
        w = 0.0f;
    v = w;
    return std::clamp (w, -4.0f, 4.0f);
}
} // namespace marlume::fx
