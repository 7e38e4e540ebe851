#include "fx/effects/flexible_distortion/DistortionCircuitModel.h"

#include "fx/effects/flexible_distortion/DistortionFastMath.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

float plateToCathode (float plate, float cathode) noexcept
{
    const auto v = plate - cathode;
    return std::isfinite (v) ? std::clamp (v, 0.0f, supplyVolts) : 0.0f;
}

/** The triode's current law on a float or on four lanes at once (same operations, same order). */
template <typename T>
__attribute__ ((always_inline)) inline T currentLaw (T vpk, T vgk) noexcept
{
    using namespace distortion;
    const T m = lanes::clamp ((vgk / lanes::squareRoot (vpk * vpk + 300.0f) + 0.01f) * 600.0f, -80.0f, 80.0f);
    const T softplus = fastLog1p (fastExp (-lanes::magnitude (m))) + lanes::maximum (m, lanes::splat<T> (0.0f));
    const T e1 = vpk / 600.0f * softplus;
    const T current = lanes::clamp (fastPow (e1, 1.4f) * 2.0f / 1060.0f, 0.0f, 0.02f);
    if constexpr (std::is_same_v<T, float>)
        return vpk > 0.0f && e1 > 0.0f ? current : 0.0f;
    else
        return lanes::select ((vpk > 0.0f) & (e1 > 0.0f), current, lanes::splat<T> (0.0f));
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
    return currentLaw (vpk, vgk);
}

distortion::Float4 DistortionCircuitModel::plateCurrentLanes (distortion::Float4 vpk, distortion::Float4 vgk) noexcept
{
    return currentLaw (vpk, vgk);
}

namespace
{
/** One Newton step's three currents (at Vp and 50 mV either side) on lanes 0–2. */
__attribute__ ((always_inline)) inline distortion::Float4 stepCurrents (float vp, float cathode, distortion::Float4 gridToCathode) noexcept
{
    auto vpk = distortion::Float4{vp, vp + 0.05f, vp - 0.05f, vp} - cathode;
    vpk = vpk - vpk == 0.0f ? distortion::lanes::clamp (vpk, 0.0f, supplyVolts) : distortion::Float4{}; // non-finite → 0
    return currentLaw (vpk, gridToCathode);
}

/** A plate solve's result: the plate, and the plate current there when the
    last step gave it (then the cathode needs no evaluation of its own). */
struct PlateSolution
{
    float plate = 0.0f;
    float current = 0.0f;
    bool currentKnown = false;
};

/** The Newton update from a step's currents; true when it stops. A step of
    a float's rounding (the solve at its root, going back and forth by a
    step) is not taken, so that a settled plate stays put, and the current
    evaluated there is the plate's exactly; a step within the tolerance is
    taken, and the current is carried to the new plate along the step's own
    slope (off by the current's curvature over at most 1 mV: below 1e-13 A). */
__attribute__ ((always_inline)) inline bool newtonUpdate (PlateSolution& s, distortion::Float4 current, float tolerance) noexcept
{
    auto& vp = s.plate;
    const auto f = current[0] * plateLoadOhms + vp - supplyVolts;
    const auto slope = std::max (0.25f, (current[1] - current[2]) * plateLoadOhms / 0.1f + 1.0f);
    const auto next = std::clamp (vp - f / slope, 5.0f, supplyVolts);
    const auto moved = std::abs (next - vp);
    if (tolerance > 0.0f && moved <= vp * 4.0e-7f)
    {
        s.current = current[0];
        s.currentKnown = true;
        return true;
    }
    if (moved <= tolerance && tolerance > 0.0f)
    {
        s.current = std::clamp (current[0] + (current[1] - current[2]) / 0.1f * (next - vp), 0.0f, 0.02f);
        s.currentKnown = true;
    }
    vp = next;
    return moved <= tolerance;
}

float startingPlate (float guess) noexcept
{
    return std::clamp (std::isfinite (guess) ? guess : restGuessVolts, 5.0f, supplyVolts);
}

float gridToCathodeOf (float grid, float cathode) noexcept
{
    const auto vgk = grid - cathode;
    return std::isfinite (vgk) ? std::clamp (vgk, -12.0f, 4.0f) : -1.0f;
}
} // namespace

namespace
{
PlateSolution solvePlate (float grid, float cathode, float guess, float tolerance) noexcept
{
    PlateSolution s{startingPlate (guess)};
    const auto vgk = gridToCathodeOf (grid, cathode);
    const distortion::Float4 lanesVgk{vgk, vgk, vgk, vgk};
    for (int step = 0; step < 4; ++step)
        if (newtonUpdate (s, stepCurrents (s.plate, cathode, lanesVgk), tolerance))
            break;
    if (!std::isfinite (s.plate))
        s = {restGuessVolts};
    return s;
}

std::pair<PlateSolution, PlateSolution> solvePlates (std::pair<float, float> grids, std::pair<float, float> cathodes,
                                                     std::pair<float, float> guesses, float tolerance) noexcept
{
    // Both channels in lockstep, so that their (independent) evaluations
    // overlap; a channel that has stopped waits for the other unchanged.
    PlateSolution left{startingPlate (guesses.first)}, right{startingPlate (guesses.second)};
    const auto vgkLeft = gridToCathodeOf (grids.first, cathodes.first);
    const auto vgkRight = gridToCathodeOf (grids.second, cathodes.second);
    const distortion::Float4 lanesLeft{vgkLeft, vgkLeft, vgkLeft, vgkLeft}, lanesRight{vgkRight, vgkRight, vgkRight, vgkRight};
    bool leftDone = false, rightDone = false;
    for (int step = 0; step < 4 && !(leftDone && rightDone); ++step)
    {
        const auto currentLeft = stepCurrents (left.plate, cathodes.first, lanesLeft);
        const auto currentRight = stepCurrents (right.plate, cathodes.second, lanesRight);
        leftDone = leftDone || newtonUpdate (left, currentLeft, tolerance);
        rightDone = rightDone || newtonUpdate (right, currentRight, tolerance);
    }
    if (!std::isfinite (left.plate))
        left = {restGuessVolts};
    if (!std::isfinite (right.plate))
        right = {restGuessVolts};
    return {left, right};
}
} // namespace

float DistortionCircuitModel::solvePlateVoltage (float grid, float cathode, float guess, float tolerance) noexcept
{
    return solvePlate (grid, cathode, guess, tolerance).plate;
}

std::pair<float, float> DistortionCircuitModel::solvePlateVoltages (std::pair<float, float> grids, std::pair<float, float> cathodes,
                                                                    std::pair<float, float> guesses, float tolerance) noexcept
{
    const auto [left, right] = solvePlates (grids, cathodes, guesses, tolerance);
    return {left.plate, right.plate};
}

float DistortionCircuitModel::cathodeStep (float plate, float grid, float cathode, float coefficient) noexcept
{
    auto target = 0.0f;
    const auto vpk = plateToCathode (plate, cathode);
    if (vpk > 0.0f)
        target = plateCurrent (vpk, gridToCathodeOf (grid, cathode)) * cathodeOhms;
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
        plate = solvePlateVoltage (0.0f, cathode, plate, 0.0f);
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
        c.plateVoltage = c.earlierPlateVoltage = c.restPlateVoltage = rest.plateVoltage;
    }
}

float DistortionCircuitModel::coupledOutput (ChannelState& s, float plate) const noexcept
{
    const auto y = (s.restPlateVoltage - plate) * outputScale;
    auto out = couplingPole * (s.couplingOutput + y - s.couplingInput);
    if (!std::isfinite (out))
        out = 0.0f;
    s.couplingInput = y;
    s.couplingOutput = out;
    return std::clamp (out, -4.0f, 4.0f);
}

namespace
{
/** The cathode's step toward its target for the solved plate (vpk its plate-to-cathode voltage). */
float followCathode (float cathode, float vpk, float current, float coefficient) noexcept
{
    const auto target = vpk > 0.0f ? current * cathodeOhms : 0.0f;
    return cathode + (std::clamp (target, 0.0f, 8.0f) - cathode) * coefficient;
}
} // namespace

namespace
{
/** The solve's first guess: the plate carried on along its last step (the
    core runs oversampled, so the plate moves smoothly from frame to frame). */
float predictedPlate (const DistortionCircuitModel::ChannelState& s) noexcept
{
    return s.plateVoltage + (s.plateVoltage - s.earlierPlateVoltage);
}
} // namespace

float DistortionCircuitModel::processTriode (ChannelState& s, float x, float bias) noexcept
{
    const auto grid = x * drive.inputGain + 0.42f * bias;
    const auto solution = solvePlate (grid, s.cathodeVoltage, predictedPlate (s), plateToleranceVolts);
    const auto plate = solution.plate;
    const auto vpk = plateToCathode (plate, s.cathodeVoltage);
    const auto current = solution.currentKnown ? solution.current : plateCurrent (vpk, gridToCathodeOf (grid, s.cathodeVoltage));
    s.cathodeVoltage = followCathode (s.cathodeVoltage, vpk, current, cathodeCoefficient);
    s.earlierPlateVoltage = s.plateVoltage;
    s.plateVoltage = plate;
    return coupledOutput (s, plate);
}

std::pair<float, float> DistortionCircuitModel::processTriodePair (float left, float right, float bias) noexcept
{
    auto& l = channels[0];
    auto& r = channels[1];
    const auto gridLeft = left * drive.inputGain + 0.42f * bias;
    const auto gridRight = right * drive.inputGain + 0.42f * bias;
    const auto [solvedLeft, solvedRight] = solvePlates ({gridLeft, gridRight}, {l.cathodeVoltage, r.cathodeVoltage}, {predictedPlate (l), predictedPlate (r)}, plateToleranceVolts);
    const auto plateLeft = solvedLeft.plate, plateRight = solvedRight.plate;

    // The cathode currents the solves did not give, from one call (lanes 0 and 1).
    const auto vpkLeft = plateToCathode (plateLeft, l.cathodeVoltage), vpkRight = plateToCathode (plateRight, r.cathodeVoltage);
    auto currentLeft = solvedLeft.current, currentRight = solvedRight.current;
    if (!(solvedLeft.currentKnown && solvedRight.currentKnown))
    {
        const auto currents = plateCurrentLanes (distortion::Float4{vpkLeft, vpkRight, 0.0f, 0.0f},
                                                 distortion::Float4{gridToCathodeOf (gridLeft, l.cathodeVoltage), gridToCathodeOf (gridRight, r.cathodeVoltage), 0.0f, 0.0f});
        currentLeft = solvedLeft.currentKnown ? currentLeft : currents[0];
        currentRight = solvedRight.currentKnown ? currentRight : currents[1];
    }
    l.cathodeVoltage = followCathode (l.cathodeVoltage, vpkLeft, currentLeft, cathodeCoefficient);
    r.cathodeVoltage = followCathode (r.cathodeVoltage, vpkRight, currentRight, cathodeCoefficient);
    l.earlierPlateVoltage = l.plateVoltage;
    r.earlierPlateVoltage = r.plateVoltage;
    l.plateVoltage = plateLeft;
    r.plateVoltage = plateRight;
    return {coupledOutput (l, plateLeft), coupledOutput (r, plateRight)};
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
        const auto eF = distortion::fastExpm1 (std::clamp (at / forward, -40.0f, 40.0f));
        const auto eR = distortion::fastExpm1 (std::clamp (-at / reverse, -40.0f, 40.0f));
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
