#pragma once

#include "fx/effects/flexible_distortion/DistortionDiodeLimiterTable.h"
#include "fx/effects/flexible_distortion/DistortionFastMath.h"
#include "fx/effects/flexible_distortion/DistortionTriodeChain.h"
#include "fx/effects/flexible_distortion/DistortionTriodePlateTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

namespace marlume::fx
{
/**
    The analogue behaviour behind the Tube, Diode and Asymmetric modes.

    Tube: one common-cathode triode stage per channel. The grid takes the
    shaped sample times the drive gain plus a bias; the plate voltage is the
    solution on the 100 kΩ load line from a 250 V supply of a Koren-style
    current law (μ 100, exponent 1.4, kG1 1060, kP 600, kVB 300), read from
    DistortionTriodePlateTable (within 2e-4 V of the converged solve); the
    cathode bias follows the plate current through 1500 Ω ∥ 4.7 µF; the
    output is the plate's swing from its rest voltage, scaled by 1/72 V and
    taken through a 9 Hz coupling high-pass.

    Diode and Asymmetric: an RC low-pass (R·C 22 µs, C 10 nF) loaded by two
    anti-parallel diodes (Is 4 nA, 49 mV times the ideality factor), one
    backward-Euler step per sample, the capacitor held within ±3.5 V.
    Asymmetric gives the two diodes different ideality factors, so the
    half-waves clip at different levels. The step's solution is read from
    DistortionDiodeLimiterTable (within 5e-6 V of the exact solve) at the
    rate prepareRestStates was given it for; at any other rate it is solved
    by at most four Newton steps.

    The triode's rest point depends only on the rate; settling it takes
    max (256, 0.05 · rate) steps per channel, too many for the audio thread
    at every mode change. prepareRestStates (message thread)
    settles it for the rates a lane uses, and reset copies the stored result,
    which is bit-identical to settling there; a rate without a stored rest
    point is settled in place.

    All of it is a plain value (the lane copies its core, model included,
    for the transient snapshot). Threads: the owner's; prepareRestStates on
    the message thread, the rest allocation-free on the audio thread.
*/
class DistortionCircuitModel
{
public:
    /** The triode stage's supply, plate load and cathode resistor, and its output scale (1 / 72 V). */
    static constexpr float supplyVolts = 250.0f;
    static constexpr float plateLoadOhms = 100000.0f;
    static constexpr float cathodeOhms = 1500.0f;
    static constexpr float outputScale = 1.0f / 72.0f;

    struct ChannelState
    {
        float diodeVoltage = 0.0f;           ///< capacitor voltage, Diode mode
        float asymmetricDiodeVoltage = 0.0f; ///< capacitor voltage, Asymmetric mode
        float cathodeVoltage = 0.0f;         ///< Vk in volts
        float plateVoltage = 0.0f;           ///< Vp of the previous sample
        float restPlateVoltage = 0.0f;       ///< Vp at rest
        float couplingInput = 0.0f;
        float couplingOutput = 0.0f;
    };

    /** The drive-dependent values the core computes for a mode, drive and bias. */
    struct DriveCache
    {
        float cachedDrive = 0.0f, cachedBias = 0.0f;
        float inputGain = 1.0f;
        std::array<float, 2> diodeFactors{1.0f, 1.0f}; ///< forward, reverse ideality factors
        std::uint8_t cachedMode = 0;
        bool cacheValid = false;
    };

    /** The settled triode of one rate. */
    struct RestPoint
    {
        double sampleRate = 0.0;
        float cathodeVoltage = 0.0f;
        float plateVoltage = 0.0f;
    };

    /** Message thread: settles and stores the rest points of up to two rates
        (clamped as prepare clamps them), and takes the diode limiter's table
        for the first (held by the owner for as long as this model uses it;
        null, or a table of another rate, leaves the limiter to its Newton
        steps). */
    void prepareRestStates (double firstRate, double secondRate, const DistortionDiodeLimiterTable* diodeTableForFirstRate);

    /** Rate (44.1..768 kHz, anything else 44.1 kHz), its coefficients, reset, enabled. */
    void prepare (double sampleRate) noexcept;

    /** Clears both channels and the drive cache, then puts each triode at its rest point. */
    void reset() noexcept;

    /** The Newton solve the plate table stands for, kept as the reference
        the table is checked against: at most four steps from a first guess;
        it stops once a step moves the plate by no more than the tolerance (a
        step of a float's rounding is then not taken), and with a tolerance
        of 0 runs until a step no longer moves it. */
    static float solvePlateVoltage (float gridVoltage, float cathodeVoltage, float initialPlateVoltage, float tolerance = 0.001f) noexcept;

    /** One sample of one channel's triode stage. */
    float processTriode (ChannelState& state, float input, float bias) noexcept
    {
        const auto plate = stepTriode (*plateTable, state, input * drive.inputGain + 0.42f * bias, cathodeCoefficient);
        return coupledOutput (state, plate);
    }

    /** Both channels' triode states in lanes 0 and 1 (for a run of frames
        kept in registers; lanes 2 and 3 unused). */
    struct TriodeLanes
    {
        distortion::Float4 cathode, plate, rest, couplingInput, couplingOutput;
    };

    TriodeLanes loadTriodeLanes() const noexcept
    {
        const auto& l = channels[0];
        const auto& r = channels[1];
        using distortion::Float4;
        TriodeLanes t;
        t.cathode = Float4{l.cathodeVoltage, r.cathodeVoltage, 0.0f, 0.0f};
        t.plate = Float4{l.plateVoltage, r.plateVoltage, 0.0f, 0.0f};
        t.rest = Float4{l.restPlateVoltage, r.restPlateVoltage, 0.0f, 0.0f};
        t.couplingInput = Float4{l.couplingInput, r.couplingInput, 0.0f, 0.0f};
        t.couplingOutput = Float4{l.couplingOutput, r.couplingOutput, 0.0f, 0.0f};
        return t;
    }

    void storeTriodeLanes (const TriodeLanes& t) noexcept
    {
        for (size_t c = 0; c < 2; ++c)
        {
            channels[c].cathodeVoltage = t.cathode[c];
            channels[c].plateVoltage = t.plate[c];
            channels[c].couplingInput = t.couplingInput[c];
            channels[c].couplingOutput = t.couplingOutput[c];
        }
    }

    /** One sample of both channels' triode stages on their lanes: the
        operations of processTriode on each lane, so bit for bit what it gives
        for each channel. */
    __attribute__ ((always_inline)) std::pair<float, float> stepTriodeLanes (TriodeLanes& s, float left, float right, float bias) const noexcept
    {
        const auto cathode = s.cathode;
        return finishTriodeLanes (s, cathode, plateTable->plateVoltagePair (gridToCathodeLanes (left, right, bias, cathode), cathode));
    }

    /** Both channels' triode states as DistortionTriodeChain runs them, its
        constants, and the states back. */
    DistortionTriodeChain::State loadTriodeChain() const noexcept
    {
        const auto& l = channels[0];
        const auto& r = channels[1];
        using distortion::Float4;
        const auto doubled = [] (float left, float right) { return Float4{left, left, right, right}; };
        return {doubled (l.cathodeVoltage, r.cathodeVoltage), doubled (l.plateVoltage, r.plateVoltage), doubled (l.restPlateVoltage, r.restPlateVoltage),
                doubled (l.couplingInput, r.couplingInput), doubled (l.couplingOutput, r.couplingOutput)};
    }

    DistortionTriodeChain::Settings triodeChainSettings() const noexcept { return {plateTable, cathodeCoefficient, couplingPole}; }

    void storeTriodeChain (const DistortionTriodeChain::State& t) noexcept
    {
        for (size_t c = 0; c < 2; ++c)
        {
            channels[c].cathodeVoltage = t.cathode[2 * c];
            channels[c].plateVoltage = t.plate[2 * c];
            channels[c].couplingInput = t.couplingInput[2 * c];
            channels[c].couplingOutput = t.couplingOutput[2 * c];
        }
    }

    /** One sample of both channels' triode stages, bit for bit what
        processTriode gives for each. */
    std::pair<float, float> processTriodePair (float left, float right, float bias) noexcept
    {
        auto lanes = loadTriodeLanes();
        const auto out = stepTriodeLanes (lanes, left, right, bias);
        storeTriodeLanes (lanes);
        return out;
    }

    /** The grid-to-cathode voltage the plate is solved for: within −12..4 V, not finite −1 V. */
    static float gridToCathode (float grid, float cathode) noexcept
    {
        const auto vgk = grid - cathode;
        return std::isfinite (vgk) ? std::clamp (vgk, -12.0f, 4.0f) : -1.0f;
    }

    /** One sample of the diode limiter on the given capacitor voltage. */
    __attribute__ ((always_inline)) float processDiodeLimiter (float& capacitorVoltage, float input, float bias, bool asymmetric) noexcept
    {
        if (diodeTable == nullptr)
            return solveDiodeLimiter (capacitorVoltage, input, bias, asymmetric);

        const auto u = input * drive.inputGain + bias * (asymmetric ? 0.24f : 0.16f);
        const auto s = capacitorVoltage + diodeStep * u;
        auto w = asymmetric ? diodeTable->asymmetricVoltage (s, bias) : diodeTable->symmetricVoltage (s);
        w = w - w == 0.0f ? (w < -3.5f ? -3.5f : (w > 3.5f ? 3.5f : w)) : 0.0f;
        capacitorVoltage = w;
        return w;
    }

    /** processDiodeLimiter by at most four Newton steps from the capacitor
        voltage, whatever the rate: the reference the table is checked against. */
    float solveDiodeLimiter (float& capacitorVoltage, float input, float bias, bool asymmetric) noexcept;

    /** The diode table the limiter reads at the prepared rate, or null (Newton steps). */
    const DistortionDiodeLimiterTable* getDiodeTable() const noexcept { return diodeTable; }

    /** The sample period over the limiter's R·C, by which the input moves the capacitor's step. */
    float getDiodeStep() const noexcept { return diodeStep; }

    /** The settled triode of a rate, computed here (max (256, 0.05 · rate) steps). */
    static RestPoint settle (double sampleRate) noexcept;

    /** Plate current in amperes for plate-cathode and grid-cathode voltages. */
    static float plateCurrent (float plateToCathode, float gridToCathode) noexcept;

    /** plateCurrent on four lanes at once, each lane bit-identical to the scalar call. */
    static distortion::Float4 plateCurrentLanes (distortion::Float4 plateToCathode, distortion::Float4 gridToCathode) noexcept;

    static double clampRate (double sampleRate) noexcept;

    std::array<ChannelState, 2> channels{};
    DriveCache drive;
    bool enabled = false;

    double getSampleRate() const noexcept { return sampleRate; }

private:
    static float cathodeCoefficientFor (double rate) noexcept;

    /** gridToCathode on lanes 0 and 1 for the two channels' inputs. */
    __attribute__ ((always_inline)) distortion::Float4 gridToCathodeLanes (float left, float right, float bias, distortion::Float4 cathode) const noexcept
    {
        using namespace distortion;
        const auto vgk = Float4{left, right, 0.0f, 0.0f} * drive.inputGain + 0.42f * bias - cathode;
        return lanes::select (vgk - vgk == 0.0f, lanes::clamp (vgk, -12.0f, 4.0f), lanes::splat<Float4> (-1.0f));
    }

    /** The rest of a triode step on lanes after the plate read: the cathode's move and the coupled output. */
    __attribute__ ((always_inline)) std::pair<float, float> finishTriodeLanes (TriodeLanes& s, distortion::Float4 cathode, distortion::Float4 platePoint) const noexcept
    {
        using namespace distortion;
        const auto plate = lanes::clamp (platePoint, 5.0f, supplyVolts);
        constexpr auto cathodePerPlateVolt = cathodeOhms / plateLoadOhms;
        const auto target = lanes::select (plate - cathode > 0.0f, lanes::clamp ((supplyVolts - plate) * cathodePerPlateVolt, 0.0f, 8.0f), lanes::splat<Float4> (0.0f));
        s.cathode = cathode + (target - cathode) * cathodeCoefficient;
        s.plate = plate;

        const auto y = (s.rest - plate) * outputScale;
        const auto out = lanes::finiteOrZero (couplingPole * (s.couplingOutput + y - s.couplingInput));
        s.couplingInput = y;
        s.couplingOutput = out;
        const auto clamped = lanes::clamp (out, -4.0f, 4.0f);
        return {clamped[0], clamped[1]};
    }

    float coupledOutput (ChannelState& s, float plate) const noexcept
    {
        const auto y = (s.restPlateVoltage - plate) * outputScale;
        auto out = couplingPole * (s.couplingOutput + y - s.couplingInput);
        if (!std::isfinite (out))
            out = 0.0f;
        s.couplingInput = y;
        s.couplingOutput = out;
        return std::clamp (out, -4.0f, 4.0f);
    }

    /** One step of a triode: the plate for the grid, the cathode's move; returns the plate. */
    static float stepTriode (const DistortionTriodePlateTable& table, ChannelState& s, float grid, float coefficient) noexcept
    {
        // The plate from the table; the plate current from the load line (the
        // table's plate is on it), which the cathode follows through its RC.
        const auto cathode = s.cathodeVoltage;
        const auto plate = std::clamp (table.plateVoltage (gridToCathode (grid, cathode), cathode), 5.0f, supplyVolts);
        // The cathode's target is the plate current (from the load line) times its resistor.
        constexpr auto cathodePerPlateVolt = cathodeOhms / plateLoadOhms;
        const auto target = plate - cathode > 0.0f ? std::clamp ((supplyVolts - plate) * cathodePerPlateVolt, 0.0f, 8.0f) : 0.0f;
        s.cathodeVoltage = cathode + (target - cathode) * coefficient;
        s.plateVoltage = plate;
        return plate;
    }

    double sampleRate = 44100.0;
    double samplePeriod = 1.0 / 44100.0;
    float cathodeCoefficient = 0.0f;
    float couplingPole = 1.0f;
    const DistortionTriodePlateTable* plateTable = &DistortionTriodePlateTable::get();
    std::array<RestPoint, 2> restPoints{};
    /** The owner's table for the first rest point's rate, and the one in use (null at any other rate). */
    const DistortionDiodeLimiterTable* preparedDiodeTable = nullptr;
    const DistortionDiodeLimiterTable* diodeTable = nullptr;
    float diodeStep = 1.0f; ///< the period over R·C
};
} // namespace marlume::fx
