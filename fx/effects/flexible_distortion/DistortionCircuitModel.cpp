/*
 * Solves the triode's plate voltage and the diode limiter by Newton steps, and finds the state
 * each triode starts from. prepareRestStates stores up to two settled rest points and the diode
 * table's address; prepare then derives the coefficients from the rate, takes the table if its
 * rate agrees, and ends in reset, which copies the matching rest point into both channels.
 * prepareRestStates therefore has to run before prepare for its results to be used there. One
 * template holds the current law for floats and lanes, and the plate solve uses the lanes to get a
 * current and its slope together.
 */
#include "fx/effects/flexible_distortion/DistortionCircuitModel.h"

#include "fx/effects/flexible_distortion/DistortionFastMath.h"
#include "fx/effects/flexible_distortion/DistortionTriodePlateTable.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace marlume::fx
{
namespace
{
constexpr auto supplyVolts = DistortionCircuitModel::supplyVolts;
constexpr auto plateLoadOhms = DistortionCircuitModel::plateLoadOhms;
constexpr auto cathodeOhms = DistortionCircuitModel::cathodeOhms;
constexpr double cathodeFarads = 4.7e-6;
constexpr float restGuessVolts = 155.0f;

constexpr float diodeRcPerSecond = 45454.55f; // 1 / 2.2e-5 s
constexpr float diodeCapacitance = 1.0e-8f;
constexpr float saturationCurrent = 4.0e-9f;
constexpr float thermalVolts = 0.049f;
constexpr float capacitorLimit = 3.5f;

/** The triode's current law on a float or on four lanes at once (same operations, same order). */
template <typename T>
__attribute__ ((always_inline)) inline T currentLaw (T vpk, T vgk) noexcept
{
    using namespace distortion;
    // For 150 V on the plate and -1 V on the grid, both against the cathode, m is about 2.03,
    // softplus 2.15, e1 0.54 and the current 0.79 mA.
    const T m = lanes::clamp ((vgk / lanes::squareRoot (vpk * vpk + 300.0f) + 0.01f) * 600.0f, -80.0f, 80.0f);
    // ln (1 + e^m) written as ln (1 + e^-|m|) + max (m, 0), so that the exponential's argument
    // stays at or below 0 and cannot overflow.
    const T softplus = fastLog1p (fastExpOfNonPositive (-lanes::magnitude (m))) + lanes::maximum (m, lanes::splat<T> (0.0f));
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
    // Share of the gap to its target that the cathode closes in one sample: 1500 Ω times 4.7 µF is
    // 7.05 ms, or 338.4 samples at 48 kHz, which gives about 0.00295.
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

/** The Newton update from a step's currents; true when it stops. With a
    tolerance, a step of a float's rounding (the solve at its root, going
    back and forth by a step) is not taken, and a step within the tolerance
    is the last. */
__attribute__ ((always_inline)) inline bool newtonUpdate (float& vp, distortion::Float4 current, float tolerance) noexcept
{
    // Distance from the load line: the voltage across the plate resistor plus the plate's own,
    // less the supply. It is 0 at the solution and negative when the plate has to rise.
    const auto f = current[0] * plateLoadOhms + vp - supplyVolts;
    // Central difference over the 0.1 V between lanes 1 and 2, plus 1 for the vp term of f. The
    // floor of 0.25 rules out a division by 0 and limits the move to four times f.
    const auto slope = std::max (0.25f, (current[1] - current[2]) * plateLoadOhms / 0.1f + 1.0f);
    const auto next = std::clamp (vp - f / slope, 5.0f, supplyVolts);
    const auto moved = std::abs (next - vp);
    if (tolerance > 0.0f && moved <= vp * 4.0e-7f)
        return true;
    vp = next;
    return moved <= tolerance;
}

float startingPlate (float guess) noexcept
{
    return std::clamp (std::isfinite (guess) ? guess : restGuessVolts, 5.0f, supplyVolts);
}

} // namespace

float DistortionCircuitModel::solvePlateVoltage (float grid, float cathode, float guess, float tolerance) noexcept
{
    auto plate = startingPlate (guess);
    const auto vgk = gridToCathode (grid, cathode);
    const distortion::Float4 lanesVgk{vgk, vgk, vgk, vgk};
    for (int step = 0; step < 4; ++step)
        if (newtonUpdate (plate, stepCurrents (plate, cathode, lanesVgk), tolerance))
            break;
    return std::isfinite (plate) ? plate : restGuessVolts;
}

DistortionCircuitModel::RestPoint DistortionCircuitModel::settle (double rate) noexcept
{
    rate = clampRate (rate);
    const auto& table = DistortionTriodePlateTable::get();
    const auto coefficient = cathodeCoefficientFor (rate);
    // 0.05 s of samples, 2400 at 48 kHz, is about seven of the cathode's time constants.
    const auto solves = std::max (256L, std::lround (0.05 * rate));

    // The same steps a silent input takes, so that the rest point is theirs exactly.
    ChannelState state;
    state.cathodeVoltage = 1.0f;
    for (long i = 0; i < solves; ++i)
        stepTriode (table, state, 0.0f, coefficient);
    // The clamped rate goes into the result because reset compares it with the clamped sampleRate
    // for equality.
    return {rate, state.cathodeVoltage, state.plateVoltage};
}

void DistortionCircuitModel::prepareRestStates (double firstRate, double secondRate, const DistortionDiodeLimiterTable* diodeTableForFirstRate)
{
    preparedDiodeTable = diodeTableForFirstRate;
    restPoints[0] = settle (firstRate);
    restPoints[1] = clampRate (secondRate) == restPoints[0].sampleRate ? restPoints[0] : settle (secondRate);
}

void DistortionCircuitModel::prepare (double rate) noexcept
{
    plateTable = &DistortionTriodePlateTable::get();
    sampleRate = clampRate (rate);
    samplePeriod = 1.0 / sampleRate;
    cathodeCoefficient = cathodeCoefficientFor (sampleRate);
    couplingPole = (float)std::exp (-6.283185307179586 * 9.0 / sampleRate);
    // The table's solutions hold for one sample period, so anything but an exact match falls back
    // to Newton steps.
    diodeTable = preparedDiodeTable != nullptr && preparedDiodeTable->getSampleRate() == sampleRate ? preparedDiodeTable : nullptr;
    diodeStep = (float)samplePeriod * diodeRcPerSecond;
    reset();
    enabled = true;
}

void DistortionCircuitModel::reset() noexcept
{
    channels = {};
    drive.cacheValid = false;

    // An unfilled rest point has rate 0, which no clamped rate equals, so it is passed over and
    // the triode settles here.
    auto rest = restPoints[0].sampleRate == sampleRate   ? restPoints[0]
                : restPoints[1].sampleRate == sampleRate ? restPoints[1]
                                                         : settle (sampleRate);
    for (auto& c : channels)
    {
        c.cathodeVoltage = rest.cathodeVoltage;
        // With the plate at its rest voltage and the coupling states at 0, silence gives no jump
        // at the output.
        c.plateVoltage = c.restPlateVoltage = rest.plateVoltage;
    }
}

float DistortionCircuitModel::solveDiodeLimiter (float& v, float x, float bias, bool asymmetric) noexcept
{
    const auto u = x * drive.inputGain + bias * (asymmetric ? 0.24f : 0.16f);
    const auto period = (float)samplePeriod;
    const auto previous = v;
    auto w = std::isfinite (v) ? std::clamp (v, -capacitorLimit, capacitorLimit) : 0.0f;

    const auto forward = thermalVolts * drive.diodeFactors[0];
    const auto reverse = thermalVolts * drive.diodeFactors[1];

    // Backward-Euler equation for the new capacitor voltage, with its derivative: the change since
    // the last sample, less one period of the resistor's charging minus the diodes' currents over
    // C. It is 0 at the solution. Limiting the exponents to ±40 keeps e^40, about 2.4e17, within a
    // float.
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
        // The solve has come to rest at float precision; further steps would only repeat this one.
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
