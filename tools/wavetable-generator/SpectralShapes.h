#pragma once

#include "wavetable/SpectrumRenderer.h"

#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

// Building blocks of the factory wavetable designs. Everything works on
// frame spectra (wavetable/SpectrumRenderer.h): bin k holds half the complex
// amplitude of harmonic k. Shapes with corners or jumps are given by their
// exact Fourier series, never by sampling, so nothing aliases into a design.
namespace marlume::tools::wavetables
{
using wavetable::Spectrum;
using Complex = std::complex<double>;

/** The highest harmonic any level of a table holds. */
inline constexpr int topHarmonic = 921;

/** Real amplitude per harmonic, index k = harmonic (index 0 unused). */
using Amplitudes = std::vector<double>;

/** A unit phasor per harmonic; a table keeps one set for all its frames, so
    that frames interpolated from its keyframes never cancel each other. */
using Phases = std::vector<Complex>;

Amplitudes silence();

/** Sine phase (every harmonic starts at 0 and rises): with the positive
    amplitudes of a saw this renders a saw, with those of a square a square. */
Phases sinePhases();

/** Cosine phase: signed amplitudes of shapes symmetric about t = 0. */
Phases cosinePhases();

/** A fixed pseudo-random phase per harmonic, for textures; the same seed
    always gives the same phases. */
Phases scatteredPhases (std::uint64_t seed);

/** c_k = A_k / 2 * phase_k. */
Spectrum spectrumOf (const Amplitudes& amplitudes, const Phases& phases);

// --- Amplitude series (sine-phase family; a ramp or square of peak 1) -------

Amplitudes saw();
Amplitudes square();
/** Odd harmonics falling as 1 / k^2: a triangle's magnitudes. */
Amplitudes triangle();
/** |amplitudes| of a pulse of duty width (0 .. 1), peak-to-peak 2. */
Amplitudes pulseMagnitudes (double width);

/** Signed amplitudes of a pulse of duty width centred on t = 0 (cosine
    phase), peak-to-peak 2: the width moves without turning any phase. */
Amplitudes centredPulse (double width);

/** sin (drive sin (2 pi t) + bias) without its mean, by its Bessel series:
    odd harmonics in sine phase, even ones in cosine phase. */
Spectrum sineFold (double drive, double bias);

/** One vertex of a periodic piecewise-linear wave over t in [0, 1]. Two
    vertices at the same t make a jump; the wave closes from t = 1 to t = 0. */
struct Vertex
{
    double t;
    double value;
};

/** The exact Fourier series of a piecewise-linear cycle. */
Spectrum piecewiseLinear (const std::vector<Vertex>& vertices);

/** A smooth cycle sampled densely and transformed; only for functions whose
    harmonics fall fast (no jumps, no corners), where sampling is exact. */
Spectrum smoothCycle (const std::function<double (double)>& cycle);

// --- Spectral shaping -----------------------------------------------------

/** Amplitude response of an analog low-pass of the given order (poles at the
    cutoff harmonic), applied as magnitudes. */
void rollOff (Amplitudes& amplitudes, double cutoffHarmonic, int order);

/** The complex response of a one-pole low-pass at the cutoff harmonic: the
    gentle edge rounding of an analog circuit, phase included. */
void roundEdges (Spectrum& spectrum, double cutoffHarmonic);

/** A notch of the given depth (0 .. 1 removed at the centre) and width in
    octaves around a (fractional) harmonic. */
void notch (Amplitudes& amplitudes, double centreHarmonic, double widthOctaves, double depth);

/** A vocal-tract resonance set at a reference fundamental: formant
    frequencies and bandwidths in hertz, with optional anti-formants. */
struct Formants
{
    std::vector<double> frequencies;
    std::vector<double> bandwidths;
    std::vector<double> zeroFrequencies;
    std::vector<double> zeroBandwidths;
};

/** |H (k f0)| of the cascade, 1 at 0 Hz. */
double formantGain (const Formants& formants, double frequency);

Amplitudes mix (const Amplitudes& a, const Amplitudes& b, double t);
Spectrum mix (const Spectrum& a, const Spectrum& b, double t);
void add (Amplitudes& sum, const Amplitudes& term, double gain);
void add (Spectrum& sum, const Spectrum& term, double gain);

/** Smoothstep of t limited to [0, 1]. */
double smooth (double t);

/** A designed keyframe at a frame position (0 .. 255). */
template <typename Value>
struct Keyframe
{
    double frame;
    Value value;
};

/** Linear interpolation between the keyframes around the frame (sorted by
    frame; the ends hold). */
template <typename Value>
Value interpolate (const std::vector<Keyframe<Value>>& keys, double frame)
{
    if (frame <= keys.front().frame)
        return keys.front().value;

    for (std::size_t i = 1; i < keys.size(); ++i)
        if (frame <= keys[i].frame)
            return mix (keys[i - 1].value, keys[i].value,
                        (frame - keys[i - 1].frame) / (keys[i].frame - keys[i - 1].frame));

    return keys.back().value;
}

// --- Loudness -------------------------------------------------------------

/** Power of a frame as heard at the reference fundamental: harmonic power
    weighted by a +4 dB presence shelf (as loudness meters weight it) and
    faded beyond the audible range. */
double loudness (const Spectrum& spectrum);

/** Scales the frame to loudness 1 (a silent frame stays silent). */
void normaliseLoudness (Spectrum& spectrum);

/** A deterministic generator for designs that want irregularity. */
class Scatter
{
public:
    explicit Scatter (std::uint64_t seed)
        : state (seed)
    {
    }

    /** Uniform in [0, 1). */
    double next();

private:
    std::uint64_t state;
};
} // namespace marlume::tools::wavetables
