/*
 * Builds the single-cycle waveforms of five discrete banks as spectra. Small helpers describe a
 * cycle by harmonic amplitudes, by straight segments between vertices or by a function of time,
 * with t running from 0 to 1 over one cycle. The bank functions combine and soften these shapes,
 * and design picks a bank by its id. Position in the returned vector identifies a waveform, so
 * reordering a list changes which sound an index selects.
 */
#include "tools/wavetable-generator/DiscreteWaveformDesigns.h"

#include <cmath>
#include <stdexcept>

namespace marlume::tools::wavetables
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

using Waves = std::vector<Spectrum>;

Spectrum sine()
{
    // The lambda is called on the spot to fill the amplitude array inside the argument; index 1 is
    // the fundamental.
    return spectrumOf ([]
                       { auto a = silence(); a[1] = 1.0; return a; }(),
                       sinePhases());
}

Spectrum partials (std::initializer_list<std::pair<int, double>> list, const Phases& phases)
{
    // Harmonics not listed stay silent, and a harmonic listed twice keeps its last amplitude. The
    // indices are not checked against the array's size.
    auto a = silence();

    for (const auto& [k, amplitude] : list)
        a[(std::size_t) k] = amplitude;

    return spectrumOf (a, phases);
}

// Takes the spectrum by value because roundEdges works in place; the caller's waveform, such as
// the ramp reused in poly3340, stays as it was.
Spectrum rounded (Spectrum s, double cutoffHarmonic)
{
    roundEdges (s, cutoffHarmonic);
    return s;
}

Spectrum sum (const Spectrum& a, double ga, const Spectrum& b, double gb)
{
    Spectrum out{};
    add (out, a, ga);
    add (out, b, gb);
    return out;
}

Spectrum pulse (double width)
{
    // Two vertices at the same time make a vertical edge. The falling edge sits at width, and the
    // rising one comes from the wrap from -1 back to 1 between cycles.
    return piecewiseLinear ({ { 0, 1 }, { width, 1 }, { width, -1 }, { 1, -1 } });
}

Spectrum triangleWave()
{
    return piecewiseLinear ({ { 0, 0 }, { 0.25, 1 }, { 0.75, -1 }, { 1, 0 } });
}

Spectrum risingRamp()
{
    // The reset needs no vertices of its own: the jump from 1 to -1 happens where one cycle meets
    // the next.
    return piecewiseLinear ({ { 0, -1 }, { 1, 1 } });
}

/** Equal-width steps holding the given values, as a sample-and-hold makes. */
Spectrum steps (const std::vector<double>& values)
{
    // Each value gives two vertices, and neighbours share a time, which makes the jump. With four
    // values the width is 0.25, so the second is held from 0.25 to 0.5.
    std::vector<Vertex> vertices;
    const double width = 1.0 / (double) values.size();

    for (std::size_t i = 0; i < values.size(); ++i)
    {
        vertices.push_back ({ i * width, values[i] });
        vertices.push_back ({ (i + 1) * width, values[i] });
    }

    return piecewiseLinear (vertices);
}

/** A rising ramp restarted by a master cycle: hard sync at the given ratio. */
Spectrum syncedRamp (double ratio)
{
    std::vector<Vertex> vertices;
    const double period = 1.0 / ratio;

    // At ratio 2.5 the period is 0.4, so ramps start at 0, 0.4 and 0.8, and the last is cut off at
    // 1 having climbed only to 0. The tolerance stops rounding in the running sum from adding a
    // sliver of a ramp just before 1.
    for (double start = 0.0; start < 1.0 - 1e-12; start += period)
    {
        const double end = std::min (1.0, start + period);
        vertices.push_back ({ start, -1.0 });
        vertices.push_back ({ end, -1.0 + 2.0 * (end - start) / period });
    }

    return piecewiseLinear (vertices);
}

/** A square restarted by a master cycle. */
Spectrum syncedSquare (double ratio)
{
    std::vector<Vertex> vertices;
    // Half a slave period: at ratio 2.5 it is 0.2, giving five segments that begin and end high,
    // so there is no edge at the wrap.
    const double half = 0.5 / ratio;
    double t = 0.0;
    double level = 1.0;

    while (t < 1.0 - 1e-12)
    {
        // The slave starts high at every master cycle's start only once here:
        // the master cycle is the whole frame.
        const double end = std::min (1.0, t + half);
        vertices.push_back ({ t, level });
        vertices.push_back ({ end, level });
        level = -level;
        t = end;
    }

    return piecewiseLinear (vertices);
}

// A whole-number ratio lets the modulator complete full turns within the cycle, so its end meets
// its start without a jump; the callers here pass 1, 2 and 3.
Spectrum fm (double ratio, double index)
{
    return smoothCycle ([=] (double t)
                        { return std::sin (twoPi * t + index * std::sin (twoPi * ratio * t)); });
}

Spectrum vowelA()
{
    // Harmonic k is weighed at 110 * k Hz, so harmonic 7, at 770, is the one nearest the first
    // formant at 730. The division by k below adds a sawtooth's slope.
    const Formants a{ { 730, 1090, 2440, 3400 }, { 80, 90, 120, 150 }, {}, {} };
    auto amplitudes = silence();

    for (int k = 1; k <= topHarmonic; ++k)
        amplitudes[(std::size_t) k] = formantGain (a, 110.0 * k) / k;

    return spectrumOf (amplitudes, sinePhases());
}

// --- Banks -----------------------------------------------------------------

Waves ddsCore()
{
    return { sine(), triangleWave(), risingRamp(), pulse (0.5) };
}

Waves ddsAltA()
{
    std::vector<double> stairs4, stairs8, steppedSine, steppedTriangle;

    // The levels are -0.75, -0.25, 0.25 and 0.75, centred on zero so that the staircase has no
    // offset; the eight-step version follows the same pattern.
    for (int i = 0; i < 4; ++i)
        stairs4.push_back (-0.75 + 0.5 * i);

    for (int i = 0; i < 8; ++i)
        stairs8.push_back (-0.875 + 0.25 * i);

    // Sampling at the middle of each step keeps the positive and negative halves mirror images.
    for (int i = 0; i < 32; ++i)
        steppedSine.push_back (std::sin (twoPi * (i + 0.5) / 32.0));

    for (int i = 0; i < 16; ++i)
    {
        const double t = (i + 0.5) / 16.0;
        // Step 3 lies at t = 0.21875 and step 4 at 0.28125; both give 0.875, so the crest is a
        // flat pair of steps that stays below 1.
        steppedTriangle.push_back (t < 0.25 ? 4 * t : t < 0.75 ? 2 - 4 * t
                                                               : 4 * t - 4);
    }

    auto hollowSquare = pulse (0.5);

    // A square of width 0.5 has only odd harmonics, so clearing 3, 9, 15 and so on removes every
    // multiple of three it contains.
    for (int k = 3; k < wavetable::spectrumBins; k += 6)
        hollowSquare[(std::size_t) k] = {};

    return {
        pulse (0.25),
        pulse (0.125),
        pulse (0.05),
        smoothCycle ([] (double t)
                     { return std::max (0.0, std::sin (twoPi * t)); }),
        smoothCycle ([] (double t)
                     { return std::sin (twoPi * t) * std::abs (std::sin (twoPi * t)); }),
        steps (stairs4),
        steps (stairs8),
        steps (steppedSine),
        steps (steppedTriangle),
        piecewiseLinear ({ { 0, 0 }, { 0.125, 1 }, { 0.375, 1 }, { 0.625, -1 }, { 0.875, -1 }, { 1, 0 } }),
        piecewiseLinear ({ { 0, -1 }, { 0.5, 1 }, { 0.5, 0 }, { 1, 0 } }),
        piecewiseLinear ({ { 0, -1 }, { 0.15, 1 }, { 1, -1 } }),
        piecewiseLinear ({ { 0, -1 }, { 0.5, 1 }, { 0.5, -0.5 }, { 1, 0.5 } }),
        syncedRamp (2.5),
        partials ({ { 1, 1.0 }, { 2, 0.5 } }, sinePhases()),
        hollowSquare,
    };
}

Waves ddsAltB()
{
    auto organ = partials ({ { 1, 1.0 }, { 2, 0.7 }, { 3, 0.5 }, { 4, 0.5 }, { 6, 0.35 }, { 8, 0.35 } }, sinePhases());
    auto bell = partials ({ { 1, 1.0 }, { 3, 0.5 }, { 5, 0.33 }, { 7, 0.25 }, { 9, 0.2 } }, sinePhases());

    auto comb = silence();

    // Keeps harmonics 1, 5, 9 up to 197, fifty in all, falling more slowly than a sawtooth's: the
    // fifth has about 0.32 of the fundamental.
    for (int k = 1; k <= 200; k += 4)
        comb[(std::size_t) k] = std::pow ((double) k, -0.7);

    auto parabola = silence();

    // Amplitudes of 1 / k squared trace a parabolic arc only when the harmonics are in cosine
    // phase, hence cosinePhases in the list below.
    for (int k = 1; k <= topHarmonic; ++k)
        parabola[(std::size_t) k] = 1.0 / ((double) k * k);

    auto fin = silence();

    // These are a full-scale sawtooth's amplitudes; rollOff has to reshape them before spectrumOf
    // joins them with phases.
    for (int k = 1; k <= topHarmonic; ++k)
        fin[(std::size_t) k] = 2.0 / (pi * k);

    rollOff (fin, 3.0, 2);

    return {
        syncedRamp (1.5),
        syncedRamp (3.3),
        syncedSquare (2.5),
        smoothCycle ([] (double t)
                     { return t < 0.5 ? std::sin (twoPi * 6.0 * t) * std::sin (twoPi * t) : 0.0; }),
        fm (1.0, 1.5),
        fm (2.0, 2.0),
        fm (3.0, 1.2),
        sineFold (2.0 * pi, 0.0),
        sineFold (4.0 * pi, 0.3),
        organ,
        bell,
        vowelA(),
        spectrumOf (comb, scatteredPhases (4242)),
        piecewiseLinear ({ { 0, 1 }, { 0.1, 1 }, { 0.1, -0.25 }, { 0.3, -0.25 }, { 0.3, 1 }, { 0.4, 1 }, { 0.4, -0.25 }, { 1, -0.25 } }),
        spectrumOf (parabola, cosinePhases()),
        spectrumOf (fin, sinePhases()),
    };
}

// A discrete VCO: a sine shaped from the triangle (a little third and
// second harmonic), a triangle core whose slopes differ slightly, softened
// edges everywhere.
Waves vco921()
{
    // The 0.24 and 0.76 corners make the triangle fall for 0.52 of the cycle and rise for 0.48.
    // That asymmetry, like the 0.48 pulse width, brings in weak even harmonics that the
    // symmetrical shapes lack.
    return {
        partials ({ { 1, 1.0 }, { 2, 0.02 }, { 3, 0.032 }, { 5, 0.005 } }, sinePhases()),
        rounded (piecewiseLinear ({ { 0, 0 }, { 0.24, 1 }, { 0.76, -1 }, { 1, 0 } }), 60),
        rounded (risingRamp(), 150),
        rounded (pulse (0.48), 100),
    };
}

Waves poly3340()
{
    // The core's saw resets in a short, finite discharge.
    const auto ramp = rounded (piecewiseLinear ({ { 0, -1 }, { 0.99, 1 }, { 1, -1 } }), 180);
    const auto tri = rounded (piecewiseLinear ({ { 0, -1 }, { 0.5, 1 }, { 1, -1 } }), 120);

    // The mixes reuse the softened ramp and tri, so their edges match the single waveforms. Their
    // sums may pass 1, but AssetEncoder scales each waveform by its own gain, so only the ratio of
    // the weights, such as 0.7 to 0.5, shapes the encoded sound.
    return {
        ramp,
        tri,
        rounded (pulse (0.5), 150),
        rounded (pulse (0.25), 150),
        rounded (pulse (0.1), 150),
        sum (ramp, 0.6, rounded (pulse (0.5), 150), 0.6),
        sum (tri, 0.7, ramp, 0.5),
    };
}
} // namespace

std::vector<Spectrum> DiscreteWaveformDesigns::design (int bankId)
{
    // The ids are the fixed values 0 to 4; another id throws, so a caller never receives an empty
    // bank.
    switch (bankId)
    {
        case 0:
            return ddsCore();
        case 1:
            return ddsAltA();
        case 2:
            return ddsAltB();
        case 3:
            return vco921();
        case 4:
            return poly3340();
        default:
            throw std::invalid_argument ("no such discrete bank");
    }
}
} // namespace marlume::tools::wavetables
