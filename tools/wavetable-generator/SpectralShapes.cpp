/*
 * Supplies the building blocks for single-cycle waveforms described by their harmonics. Shapes
 * such as saw or centredPulse give real amplitudes per harmonic, filters such as rollOff and notch
 * scale them, and spectrumOf joins them with phases into complex bins. sineFold, piecewiseLinear
 * and smoothCycle produce such bins directly. normaliseLoudness comes last, since any later change
 * would alter the level it sets. Indices are harmonic numbers throughout, and bin 0, the DC, is
 * left empty by all the shapes.
 */
#include "tools/wavetable-generator/SpectralShapes.h"

#include <algorithm>
#include <cmath>

namespace marlume::tools::wavetables
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int bins = wavetable::spectrumBins;

// Loudness is judged as if the frame played at C3.
constexpr double referenceFundamental = 130.81;
} // namespace

Amplitudes silence()
{
    return Amplitudes ((std::size_t) bins, 0.0);
}

Phases sinePhases()
{
    // A bin of -i means sine, as the real part of -i e^(i x) is sin x; a bin of 1 means cosine.
    return Phases ((std::size_t) bins, Complex (0.0, -1.0));
}

Phases cosinePhases()
{
    return Phases ((std::size_t) bins, Complex (1.0, 0.0));
}

Phases scatteredPhases (std::uint64_t seed)
{
    Scatter scatter (seed);
    Phases phases ((std::size_t) bins);

    // Bin 0 takes a draw too although spectrumOf ignores it, so harmonic k uses draw k + 1.
    // Skipping it would shift all phases.
    for (auto& p : phases)
        p = std::polar (1.0, 2.0 * pi * scatter.next());

    return phases;
}

Spectrum spectrumOf (const Amplitudes& amplitudes, const Phases& phases)
{
    Spectrum s{};

    // A real wave of amplitude a splits into a / 2 at k and a / 2 at -k, and only the positive
    // half is stored. Loops start at 1 to keep DC out.
    for (int k = 1; k < bins; ++k)
        s[(std::size_t) k] = 0.5 * amplitudes[(std::size_t) k] * phases[(std::size_t) k];

    return s;
}

Amplitudes saw()
{
    auto a = silence();

    for (int k = 1; k < bins; ++k)
        a[(std::size_t) k] = 2.0 / (pi * k);

    return a;
}

Amplitudes square()
{
    auto a = silence();

    for (int k = 1; k < bins; k += 2)
        a[(std::size_t) k] = 4.0 / (pi * k);

    return a;
}

Amplitudes triangle()
{
    auto a = silence();

    for (int k = 1; k < bins; k += 2)
        a[(std::size_t) k] = 8.0 / (pi * pi * k * k);

    return a;
}

// Harmonics of a pulse between -1 and 1 that is high for width of the cycle. Signs are kept: width
// 0.5 gives 1.27, 0, -0.42 for harmonics 1 to 3, and with cosinePhases the pulse is centred on t =
// 0.
Amplitudes centredPulse (double width)
{
    auto a = silence();

    for (int k = 1; k < bins; ++k)
        a[(std::size_t) k] = 4.0 / (pi * k) * std::sin (pi * k * width);

    return a;
}

Amplitudes pulseMagnitudes (double width)
{
    auto a = centredPulse (width);

    for (auto& v : a)
        v = std::abs (v);

    return a;
}

// The series of sin (drive * sin (x) + bias) in Bessel functions: odd harmonics are sines scaled
// by cos (bias), even ones cosines scaled by sin (bias).
Spectrum sineFold (double drive, double bias)
{
    Spectrum s{};
    // Bessel values collapse quickly once k exceeds drive, so 80 harmonics beyond it are enough; a
    // drive of 21.9 stops at 102.
    const int last = std::min (bins - 1, (int) std::ceil (drive) + 80);

    for (int k = 1; k <= last; ++k)
    {
        const double j = std::cyl_bessel_j ((double) k, drive);

        if (k % 2 == 1)
            s[(std::size_t) k] = Complex (0.0, -std::cos (bias) * j);
        else
            s[(std::size_t) k] = Complex (std::sin (bias) * j, 0.0);
    }

    return s;
}

// Vertices run in order of t within one cycle. The points (0, 1), (0.5, 1), (0.5, -1), (1, -1)
// make a square: each flat half adds -i / pi to bin 1, and the sum matches 4 / pi under sine
// phase.
Spectrum piecewiseLinear (const std::vector<Vertex>& vertices)
{
    Spectrum s{};

    for (std::size_t v = 1; v < vertices.size(); ++v)
    {
        const auto& a = vertices[v - 1];
        const auto& b = vertices[v];

        // Two vertices at the same t form a jump. It has no length to integrate, and its slope
        // would divide by zero; the segments on either side already carry its effect.
        if (b.t <= a.t)
            continue;

        const double slope = (b.value - a.value) / (b.t - a.t);

        // Integral over the segment of x(t) e^(-i w t), w = 2 pi k:
        // [x e^(-i w t) i / w + slope e^(-i w t) / w^2] from a.t to b.t.
        for (int k = 1; k < bins; ++k)
        {
            const double w = 2.0 * pi * k;
            const auto ea = std::polar (1.0, -w * a.t);
            const auto eb = std::polar (1.0, -w * b.t);
            s[(std::size_t) k] += Complex (0.0, 1.0 / w) * (b.value * eb - a.value * ea) + slope / (w * w) * (eb - ea);
        }
    }

    return s;
}

Spectrum smoothCycle (const std::function<double (double)>& cycle)
{
    // Content of cycle above harmonic 8192 folds back onto lower ones, so shapes with sharp
    // corners belong in piecewiseLinear.
    constexpr int points = 16384;
    std::vector<Complex> samples ((std::size_t) points);

    for (int n = 0; n < points; ++n)
        samples[(std::size_t) n] = cycle ((double) n / points);

    wavetable::SpectrumRenderer::transform (samples.data(), points, false);

    Spectrum s{};

    for (int k = 1; k < bins; ++k)
        s[(std::size_t) k] = samples[(std::size_t) k] / (double) points;

    return s;
}

// Changes level only, not phase. At the cutoff order 1 leaves 0.71 and order 2 leaves 0.5; far
// above it each order adds 6 dB per octave.
void rollOff (Amplitudes& amplitudes, double cutoffHarmonic, int order)
{
    for (int k = 1; k < bins; ++k)
        amplitudes[(std::size_t) k] *= std::pow (1.0 + (k / cutoffHarmonic) * (k / cutoffHarmonic), -0.5 * order);
}

// A one-pole lowpass including its phase lag, 0.71 and 45 degrees at the cutoff, so edges round
// off after the jump as in a circuit.
void roundEdges (Spectrum& spectrum, double cutoffHarmonic)
{
    for (int k = 1; k < bins; ++k)
        spectrum[(std::size_t) k] /= Complex (1.0, k / cutoffHarmonic);
}

void notch (Amplitudes& amplitudes, double centreHarmonic, double widthOctaves, double depth)
{
    const double sigma = 0.5 * widthOctaves;

    for (int k = 1; k < bins; ++k)
    {
        const double octaves = std::log2 (k / centreHarmonic) / sigma;
        amplitudes[(std::size_t) k] *= 1.0 - depth * std::exp (-0.5 * octaves * octaves);
    }
}

double formantGain (const Formants& formants, double frequency)
{
    const double f2 = frequency * frequency;
    double gain = 1.0;

    for (std::size_t i = 0; i < formants.frequencies.size(); ++i)
    {
        const double fc = formants.frequencies[i];
        const double b = formants.bandwidths[i];
        // Each resonance is 1 at 0 Hz and fc / b at its centre: 730 Hz with a bandwidth of 80 Hz
        // gives about 9.1.
        gain *= fc * fc / std::hypot (fc * fc - f2, b * frequency);
    }

    for (std::size_t i = 0; i < formants.zeroFrequencies.size(); ++i)
    {
        const double fz = formants.zeroFrequencies[i];
        const double b = formants.zeroBandwidths[i];
        // The mirror image for dips, b / fz at the centre. A zero frequency must not be 0, as it
        // is divided by.
        gain *= std::hypot (fz * fz - f2, b * frequency) / (fz * fz);
    }

    return gain;
}

Amplitudes mix (const Amplitudes& a, const Amplitudes& b, double t)
{
    Amplitudes out (a.size());

    for (std::size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] + (b[i] - a[i]) * t;

    return out;
}

Spectrum mix (const Spectrum& a, const Spectrum& b, double t)
{
    Spectrum out{};

    for (std::size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] + (b[i] - a[i]) * t;

    return out;
}

void add (Amplitudes& sum, const Amplitudes& term, double gain)
{
    for (std::size_t i = 0; i < sum.size(); ++i)
        sum[i] += gain * term[i];
}

void add (Spectrum& sum, const Spectrum& term, double gain)
{
    for (std::size_t i = 0; i < sum.size(); ++i)
        sum[i] += gain * term[i];
}

double smooth (double t)
{
    // The clamp lets callers pass a bare (x - start) / length and get 0 before the window and 1
    // after it.
    t = std::clamp (t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

double loudness (const Spectrum& spectrum)
{
    double power = 0.0;

    for (int k = 1; k <= topHarmonic; ++k)
    {
        const double f = k * referenceFundamental;
        const double presence = (f / 1500.0) * (f / 1500.0);
        const double shelf = (1.0 + 2.512 * presence) / (1.0 + presence);
        const double audible = 1.0 / (1.0 + std::pow (f / 16000.0, 8.0));
        // Twice the squared bin is the mean power of that harmonic. The shelf weights highs by up
        // to 2.512, and the last factor is down to half at 16 kHz, near harmonic 122.
        power += 2.0 * std::norm (spectrum[(std::size_t) k]) * shelf * audible;
    }

    return power;
}

void normaliseLoudness (Spectrum& spectrum)
{
    const double power = loudness (spectrum);

    // A silent spectrum is left unscaled, as the gain would be infinite. Power grows with the
    // square of the level, hence the square root.
    if (power > 1e-30)
    {
        const double gain = 1.0 / std::sqrt (power);

        for (auto& c : spectrum)
            c *= gain;
    }

    spectrum[0] = {};
}

double Scatter::next()
{
    // splitmix64: a fixed, portable sequence.
    state += 0x9e3779b97f4a7c15ull;
    auto z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // The top 53 bits times 2^-53 give a value from 0 up to but not including 1, exactly
    // representable as a double. The standard library's distributions may differ between
    // implementations, which would change the generated bytes.
    return (double) (z >> 11) * (1.0 / 9007199254740992.0);
}
} // namespace marlume::tools::wavetables
