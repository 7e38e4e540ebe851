/*
 * Wraps sixteen filter configurations, whose own call signatures differ, in one virtual interface,
 * so a test can loop over them without knowing which it holds. makeEveryCore builds the list, and
 * each wrapper owns four copies of its core. The working order is prepare, then update for each
 * channel, then samples. prepare and update reach all four copies, process drives copy 0 alone and
 * processBatchOfCopies drives the four together, so copy 0 carries state from both paths.
 * stateIsSound reads that copy's internals through FilterCoreTestAccess and holds them against
 * fixed limits.
 */
#pragma once

#include "tests/synth/filter/FilterTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace marlume::test::filter
{
/** Every filter core behind one small interface, for the sweeps that treat
    them alike (fuzzing, real-time traps). */
class CoreUnderTest
{
public:
    virtual ~CoreUnderTest() = default;
    virtual void prepare (double sampleRate) = 0;
    // Sets one channel of all four copies alike, so the batch path runs with the same settings as
    // the single path. Values arrive unchecked: the fuzz test passes NaN, infinities and negative
    // numbers.
    virtual void update (int channel, float cutoffHz, float resonance) noexcept = 0;
    virtual float process (int channel, float input) noexcept = 0;
    /** Four copies of this core through its batch kernel (if it has one). */
    virtual void processBatchOfCopies (int channel, const std::array<float, 4>& inputs, std::array<float, 4>& outputs) noexcept = 0;
    /** Every internal state value is finite and within the core's own limits. */
    virtual bool stateIsSound() const = 0;

    std::string name;
    // Largest absolute output a test may accept from process or the batch call. Wrappers that
    // don't set it in their constructor keep 3; the four-pole ladder raises it to 4 and the analog
    // cores to 6.
    float outputBound = 3.0f;
    // Picks the silence rule in the fuzz test: an analog core must settle to a small but non-zero
    // noise level, the others to practically nothing.
    bool analog = false;
};

namespace detail
{
using synth::FilterCoreTestAccess;

// The limit itself passes: with a limit of 4, both 4 and -4 are accepted and 4.1 is not. NaN and
// both infinities fail.
inline bool within (float v, float limit)
{
    return std::isfinite (v) && std::abs (v) <= limit;
}

// Storage shared by the wrappers. The single-sample path and the state checks use copies[0]
// through core(), while copies 1 to 3 only receive audio from the batch call.
template <typename Core>
class CoreBase : public CoreUnderTest
{
public:
    std::array<Core, 4> copies;
    // These point into this very object, so a copied or moved wrapper would still point at the
    // copies of its source. makeEveryCore holds wrappers by unique_ptr, which keeps them in place
    // when the vector grows. The member must stay below copies, because its initialiser indexes
    // that array.
    std::array<Core*, 4> pointers{&copies[0], &copies[1], &copies[2], &copies[3]};
    Core& core() { return copies[0]; }
    const Core& core() const { return copies[0]; }
};

class Ladder final : public CoreBase<synth::FourPoleLadder>
{
public:
    Ladder()
    {
        name = "LP 24";
        outputBound = 4.0f;
    }
    void prepare (double r) override
    {
        // reset takes no rate here, so the rate is kept and handed over with each update. A new
        // rate therefore reaches the coefficients only at the next update.
        rate = r;
        for (auto& c : copies)
            c.reset();
    }
    void update (int ch, float f, float r) noexcept override
    {
        for (auto& c : copies)
            c.update (ch, rate, f, r);
    }
    float process (int ch, float x) noexcept override { return core().processSample (ch, x); }
    void processBatchOfCopies (int ch, const std::array<float, 4>& in, std::array<float, 4>& out) noexcept override
    {
        synth::FourPoleLadder::processNoiseFreeBatch (pointers, in, out, ch);
    }
    bool stateIsSound() const override
    {
        for (const auto& channel : FilterCoreTestAccess::stages (core()))
            for (const auto s : channel)
                if (!within (s, 4.0f))
                    return false;
        // Besides the stages, the last output of both channels is part of the state that carries
        // over between samples, so it has to obey the same limit.
        return within (FilterCoreTestAccess::lastOutput (core(), 0), 4.0f) && within (FilterCoreTestAccess::lastOutput (core(), 1), 4.0f);
    }
    double rate = 44100.0;
};

class Svf final : public CoreBase<synth::StateVariableStage>
{
public:
    explicit Svf (synth::FilterType t, const char* n)
        : type (t)
    {
        name = n;
    }
    void prepare (double r) override
    {
        rate = r;
        for (auto& c : copies)
            c.reset();
    }
    void update (int ch, float f, float r) noexcept override
    {
        // std::clamp returns NaN for NaN, since both of its comparisons are false, so NaN is
        // turned into 0 first. Out-of-range values then land on the ends: -1 becomes 0 and 2
        // becomes 1.
        const auto unit = std::isnan (r) ? 0.0f : std::clamp (r, 0.0f, 1.0f);
        // The fourth argument grows with the square of the resonance: 0 gives about 0.707, 0.5
        // gives about 9.53 and 1 gives 36. The raw resonance follows it unclamped, so the core
        // still meets the bad values itself.
        for (auto& c : copies)
            c.update (ch, rate, f, 0.70710677f + 35.292892f * unit * unit, r);
    }
    // The response type is passed with each sample rather than stored in the core, which lets this
    // one wrapper serve LP 12, HP, BP and notch.
    float process (int ch, float x) noexcept override { return core().processSample (ch, x, type); }
    void processBatchOfCopies (int ch, const std::array<float, 4>& in, std::array<float, 4>& out) noexcept override
    {
        synth::StateVariableStage::processBatch (pointers, in, out, type, ch);
    }
    bool stateIsSound() const override
    {
        // Both integrator states of both channels get a wider limit, 14, than the 3 allowed at the
        // output.
        for (const int ch : {0, 1})
            if (!within (FilterCoreTestAccess::bandState (core(), ch), 14.0f) || !within (FilterCoreTestAccess::lowState (core(), ch), 14.0f))
                return false;
        return true;
    }
    synth::FilterType type;
    double rate = 44100.0;
};

class LowPass18 final : public CoreBase<synth::SynthLowPass18>
{
public:
    LowPass18() { name = "LP 18"; }
    void prepare (double r) override
    {
        for (auto& c : copies)
            c.prepare (r);
    }
    void update (int ch, float f, float r) noexcept override
    {
        for (auto& c : copies)
            c.update (ch, f, r);
    }
    float process (int ch, float x) noexcept override { return core().getLadder().processSample (ch, x); }
    void processBatchOfCopies (int ch, const std::array<float, 4>& in, std::array<float, 4>& out) noexcept override
    {
        // The kernel belongs to the inner ladder and wants ladder pointers, so the shared pointers
        // member, which points at the outer filters, does not fit and the four are gathered on
        // each call.
        synth::VariablePoleTptLadder<3>::processBatch ({&copies[0].getLadder(), &copies[1].getLadder(), &copies[2].getLadder(), &copies[3].getLadder()},
                                                       in, out, ch);
    }
    bool stateIsSound() const override
    {
        // The cast lets a const method call getLadder, and the ladder is only read afterwards.
        // Dropping const is well defined because copies is not itself a const member and the
        // wrappers are created non-const.
        auto& ladder = const_cast<synth::SynthLowPass18&> (core()).getLadder();
        for (const auto& channel : FilterCoreTestAccess::stages (ladder))
            for (const auto s : channel)
                if (!within (s, 4.0f))
                    return false;
        return true;
    }
};

class LowPass36 final : public CoreBase<synth::SynthLowPass36>
{
public:
    LowPass36() { name = "LP 36"; }
    void prepare (double r) override
    {
        for (auto& c : copies)
            c.prepare (r);
    }
    void update (int ch, float f, float r) noexcept override
    {
        for (auto& c : copies)
            c.update (ch, f, r);
    }
    float process (int ch, float x) noexcept override { return core().getLadder().processSample (ch, x); }
    void processBatchOfCopies (int ch, const std::array<float, 4>& in, std::array<float, 4>& out) noexcept override
    {
        // Unlike the LP 18 kernel, this one belongs to the outer filter and takes the shared
        // pointers as they are.
        synth::SynthLowPass36::processBatch (pointers, in, out, ch);
    }
    bool stateIsSound() const override
    {
        auto& ladder = const_cast<synth::SynthLowPass36&> (core()).getLadder();
        for (const auto& channel : FilterCoreTestAccess::stages (ladder))
            for (const auto s : channel)
                if (!within (s, 4.0f))
                    return false;
        return true;
    }
};

template <int N>
class AnalogLadder final : public CoreBase<synth::analog::AnalogLadderCore<N>>
{
public:
    explicit AnalogLadder (const char* n)
    {
        // The base class depends on N, so its members are found only through this->; a bare name
        // would not compile.
        this->name = n;
        this->outputBound = 6.0f;
        this->analog = true;
    }
    void prepare (double r) override
    {
        rate = r;
        for (auto& c : this->copies)
            c.reset (r);
    }
    void update (int ch, float f, float r) noexcept override
    {
        // The rate goes in again with each update although reset has already received it, so both
        // must come from the same prepare call.
        for (auto& c : this->copies)
            c.updateCoefficients (ch, f, r, rate);
    }
    float process (int ch, float x) noexcept override { return this->core().processSample (ch, x); }
    void processBatchOfCopies (int ch, const std::array<float, 4>& in, std::array<float, 4>& out) noexcept override
    {
        // Runs the copies one after another through the single-sample call, so this path gives the
        // analog cores no separate kernel to exercise, only independent states.
        for (std::size_t i = 0; i < 4; ++i)
            out[i] = this->copies[i].processSample (ch, in[i]);
    }
    bool stateIsSound() const override
    {
        // The analog stages are not flushed: they must stay finite on their own.
        for (const auto& channel : FilterCoreTestAccess::stages (this->core()))
            for (const auto s : channel)
                if (!within (s, 100.0f))
                    return false;
        return true;
    }
    double rate = 44100.0;
};

class AnalogSvf final : public CoreBase<synth::analog::AnalogSvfCore>
{
public:
    explicit AnalogSvf (synth::analog::AnalogSvfCore::Output o, const char* n)
        : output (o)
    {
        name = n;
        outputBound = 6.0f;
        analog = true;
    }
    void prepare (double r) override
    {
        // The rate is handed over here once and not stored, as updateCoefficients of this core
        // takes none. Updating before prepare would leave the core without the test's rate.
        for (auto& c : copies)
            c.reset (r);
    }
    void update (int ch, float f, float r) noexcept override
    {
        for (auto& c : copies)
            c.updateCoefficients (ch, f, r);
    }
    float process (int ch, float x) noexcept override { return core().processSample (ch, x, output); }
    void processBatchOfCopies (int ch, const std::array<float, 4>& in, std::array<float, 4>& out) noexcept override
    {
        for (std::size_t i = 0; i < 4; ++i)
            out[i] = copies[i].processSample (ch, in[i], output);
    }
    bool stateIsSound() const override
    {
        for (const int ch : {0, 1})
            if (!within (FilterCoreTestAccess::bandState (core(), ch), 100.0f) || !within (FilterCoreTestAccess::lowState (core(), ch), 100.0f))
                return false;
        return true;
    }
    synth::analog::AnalogSvfCore::Output output;
};

class Comb final : public CoreBase<synth::SynthCombFilter>
{
public:
    Comb() { name = "Comb"; }
    void prepare (double r) override
    {
        for (auto& c : copies)
            c.prepare (r);
    }
    void update (int ch, float f, float r) noexcept override
    {
        for (auto& c : copies)
            c.setChannelParameters (ch, f, r);
    }
    float process (int ch, float x) noexcept override { return core().processSample (ch, x); }
    void processBatchOfCopies (int ch, const std::array<float, 4>& in, std::array<float, 4>& out) noexcept override
    {
        synth::SynthCombFilter::processBatch (pointers, in, out, ch);
    }
    bool stateIsSound() const override
    {
        // Scans the whole delay history rather than the newest samples, so a bad value still
        // waiting to be read out is found as well.
        for (const auto v : FilterCoreTestAccess::history (core()))
            if (!within (v, 4.0f))
                return false;
        return within (FilterCoreTestAccess::dcOutput (core(), 0), 4.0f) && within (FilterCoreTestAccess::dcOutput (core(), 1), 4.0f);
    }
};

class Formant final : public CoreBase<synth::SynthFormantFilter>
{
public:
    Formant() { name = "Formant"; }
    void prepare (double r) override
    {
        for (auto& c : copies)
            c.prepare (r);
    }
    void update (int ch, float f, float r) noexcept override
    {
        // Steps the vowel on each update, whichever channel it is for: 0.37, 0.74 and so on to
        // 3.70, then 4.07, which exceeds 3.9 and sends the next one back to 0. The sweep thus runs
        // slightly past 4. Two channels updated in turn get different vowels, but the four copies
        // always share one.
        vowel = vowel > 3.9f ? 0.0f : vowel + 0.37f;
        for (auto& c : copies)
            c.update (ch, vowel, f, r);
    }
    float process (int ch, float x) noexcept override { return core().processSample (ch, x); }
    void processBatchOfCopies (int ch, const std::array<float, 4>& in, std::array<float, 4>& out) noexcept override
    {
        synth::SynthFormantFilter::processBatch (pointers, in, out, ch);
    }
    bool stateIsSound() const override
    {
        for (const int ch : {0, 1})
            for (const int k : {0, 1, 2})
            {
                const auto e = FilterCoreTestAccess::energy (core(), ch, k);
                // The energy must lie between 0 and 16. Writing the range check as a negated
                // "inside" test makes NaN fail too, because a comparison with NaN is false.
                if (!within (FilterCoreTestAccess::y1 (core(), ch, k), 4.0f) || !within (FilterCoreTestAccess::y2 (core(), ch, k), 4.0f) || !(e >= 0.0f && e <= 16.0f))
                    return false;
            }
        return true;
    }
    float vowel = 0.0f;
};
} // namespace detail

// Returns new, unprepared cores on each call, so tests share no filter state. A core added here is
// picked up by the tests that loop over the list.
inline std::vector<std::unique_ptr<CoreUnderTest>> makeEveryCore()
{
    using synth::FilterType;
    using Output = synth::analog::AnalogSvfCore::Output;
    std::vector<std::unique_ptr<CoreUnderTest>> cores;
    // The elements are pushed one by one because unique_ptr cannot be copied out of an initialiser
    // list.
    cores.push_back (std::make_unique<detail::Ladder>());
    cores.push_back (std::make_unique<detail::Svf> (FilterType::lowPass12, "LP 12"));
    cores.push_back (std::make_unique<detail::Svf> (FilterType::highPass, "HP"));
    cores.push_back (std::make_unique<detail::Svf> (FilterType::bandPass, "BP"));
    cores.push_back (std::make_unique<detail::Svf> (FilterType::notch, "Notch"));
    cores.push_back (std::make_unique<detail::LowPass18>());
    cores.push_back (std::make_unique<detail::LowPass36>());
    cores.push_back (std::make_unique<detail::AnalogLadder<4>> ("Analog LP 24"));
    cores.push_back (std::make_unique<detail::AnalogLadder<3>> ("Analog LP 18"));
    cores.push_back (std::make_unique<detail::AnalogLadder<6>> ("Analog LP 36"));
    cores.push_back (std::make_unique<detail::AnalogSvf> (Output::lowPass, "Analog LP 12"));
    cores.push_back (std::make_unique<detail::AnalogSvf> (Output::highPass, "Analog HP"));
    cores.push_back (std::make_unique<detail::AnalogSvf> (Output::bandPass, "Analog BP"));
    cores.push_back (std::make_unique<detail::AnalogSvf> (Output::notch, "Analog Notch"));
    cores.push_back (std::make_unique<detail::Comb>());
    cores.push_back (std::make_unique<detail::Formant>());
    return cores;
}
} // namespace marlume::test::filter
