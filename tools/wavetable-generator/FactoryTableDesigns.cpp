/*
 * Turns a table number into 256 harmonic spectra of equal loudness. Designs reach their frames by
 * two routes: eachFrame calls a function of x from 0 to 1, while the others place keyframes on the
 * 0 .. 255 frame axis and interpolate between them. Amplitudes are shaped first and gain their
 * phases in spectrumOf, except where a shape needs its own phases and is built as a spectrum.
 * Irregular values come from generators seeded with constants inside the call, so calls share no
 * changing state. FactoryTableDesigns::design picks the table and levels its frames last, so the
 * gains inside a design only matter relative to each other.
 */
#include "tools/wavetable-generator/FactoryTableDesigns.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace marlume::tools::wavetables
{
namespace
{
constexpr int frameCount = 256;
// Dividing by 255, not 256, makes the last frame land exactly on x = 1, so the end point of a
// design is really reached.
constexpr double lastFrame = frameCount - 1;
constexpr double pi = 3.14159265358979323846;

using Frames = std::vector<Spectrum>;

// Calls design once per frame, in order, with x = i / 255. Whatever must stay the same across
// frames, such as random roughness, has to be computed outside design and captured.
template <typename Design>
Frames eachFrame (Design&& design)
{
    Frames frames;
    frames.reserve (frameCount);

    for (int i = 0; i < frameCount; ++i)
        frames.push_back (design (i / lastFrame));

    return frames;
}

// Keyframe positions are frame numbers, not 0 .. 1. Only the amplitudes move between keys, while
// the one set of phases serves every frame, so harmonics change level without turning. The keys
// should hold magnitudes without signs for this to stay true.
Frames morphMagnitudes (const std::vector<Keyframe<Amplitudes>>& keys, const Phases& phases)
{
    Frames frames;
    frames.reserve (frameCount);

    for (int i = 0; i < frameCount; ++i)
        frames.push_back (spectrumOf (interpolate (keys, (double) i), phases));

    return frames;
}

// Harmonics that are not listed stay at 0, and one listed twice adds up. The harmonic number is
// used as an index without a check, so it must lie below spectrumBins.
Amplitudes partials (std::initializer_list<std::pair<int, double>> list)
{
    auto a = silence();

    for (const auto& [k, amplitude] : list)
        a[(std::size_t) k] += amplitude;

    return a;
}

// Takes its argument by value, so the caller's amplitudes stay as they were while rollOff changes
// the copy.
Amplitudes rolledOff (Amplitudes a, double cutoff, int order)
{
    rollOff (a, cutoff, order);
    return a;
}

Amplitudes sum (const Amplitudes& a, double ga, const Amplitudes& b, double gb)
{
    auto out = silence();
    add (out, a, ga);
    add (out, b, gb);
    return out;
}

/** Harmonic k of a set enters over a window of x, later for higher k, so the
    count of sounding harmonics grows exponentially with x. */
double entry (int k, double x)
{
    if (k <= 1)
        return 1.0;

    // The start follows log k, scaled so that the top harmonic begins at x = 0.84 and is full at x
    // = 0.94. All harmonics are therefore in before the last frame.
    const double start = 0.9 * std::log ((double) k) / std::log ((double) topHarmonic) - 0.06;
    return smooth ((x - start) / 0.1);
}

// A log-frequency bell: 1 at the centre harmonic, falling by half at
// widthOctaves / 2 on either side.
double bell (double k, double centre, double widthOctaves)
{
    const double octaves = std::log2 (k / centre) / (0.5 * widthOctaves);
    // The constant is ln 2, so one half-width away from the centre gives exp (-ln 2) = 0.5, and
    // two give 0.0625.
    return std::exp (-0.6931471805599453 * octaves * octaves);
}

// --- ANALOG -----------------------------------------------------------------

// Sine, triangle, warm square, then the balanced analog saw at frame 151
// (the default position), growing into a bright narrow pulse.
Frames analogBasic1()
{
    // Keys use the magnitudes of the shapes under sine phases for all harmonics, so the triangle
    // key has a triangle's harmonic levels but not its straight-sided outline. pulseMagnitudes
    // drops the signs of the pulse's harmonics, which could otherwise cancel against the saw they
    // are summed with.
    return morphMagnitudes ({ { 0, partials ({ { 1, 1.0 } }) },
                              { 40, rolledOff (triangle(), 60, 1) },
                              { 90, rolledOff (square(), 40, 1) },
                              { 151, rolledOff (sum (saw(), 1.0, partials ({ { 2, 0.08 } }), 1.0), 90, 1) },
                              { 205, rolledOff (sum (saw(), 1.0, pulseMagnitudes (0.3), 0.6), 120, 1) },
                              { 255, rolledOff (sum (saw(), 0.3, pulseMagnitudes (0.15), 1.0), 150, 1) } },
                            sinePhases());
}

// The same journey through a steep, slightly resonant vintage filter.
Frames analogBasic2()
{
    // The last key gets its resonance by hand: harmonic 8 is raised 1.8 times, and the lift
    // shrinks to 1.4 times at 0.3 octaves to either side, near harmonic 9.8.
    auto resonant = rolledOff (saw(), 35, 2);

    for (int k = 1; k < (int) resonant.size(); ++k)
        resonant[(std::size_t) k] *= 1.0 + 0.8 * bell (k, 8.0, 0.6);

    return morphMagnitudes ({ { 0, rolledOff (triangle(), 6, 2) },
                              { 64, rolledOff (square(), 10, 2) },
                              { 128, rolledOff (sum (saw(), 1.0, partials ({ { 2, 0.12 } }), 1.0), 14, 2) },
                              { 192, rolledOff (sum (saw(), 1.0, square(), 0.5), 22, 2) },
                              { 255, resonant } },
                            sinePhases());
}

// A centred pulse narrowing from square to 10 %, over a fixed bright saw.
Frames analogBasic3()
{
    const auto design = [] (double x)
    {
        // The width runs from 0.5 at x = 0 to 0.1 at x = 1. The exponent above 1 makes the
        // narrowing start slowly.
        const double width = 0.5 - 0.4 * std::pow (x, 1.2);
        // centredPulse gives signed amplitudes that belong with cosine phases; together they place
        // the pulse symmetrically around t = 0.
        auto s = spectrumOf (centredPulse (width), cosinePhases());
        add (s, spectrumOf (saw(), sinePhases()), 0.25);
        roundEdges (s, 250);
        return s;
    };

    return eachFrame (design);
}

// A saw under two centred pulses, at the start and the middle of the cycle,
// one narrowing while the other widens.
Frames analogBasic4()
{
    const auto design = [] (double x)
    {
        auto s = spectrumOf (rolledOff (saw(), 120, 1), sinePhases());
        // The first width falls from 0.5 to 0.2 while the second grows from 0.15 to 0.45.
        auto first = centredPulse (0.5 - 0.3 * x);
        auto second = centredPulse (0.15 + 0.3 * x);

        // Moving a wave by half a cycle multiplies harmonic k by (-1)^k, so flipping only the odd
        // harmonics is the whole shift.
        for (int k = 1; k < (int) second.size(); k += 2)
            second[(std::size_t) k] = -second[(std::size_t) k]; // centred on t = 0.5

        add (s, spectrumOf (first, cosinePhases()), 0.7);
        // The negative gain turns the second pulse upside down, so it dips where the first one
        // rises.
        add (s, spectrumOf (second, cosinePhases()), -0.6);
        return s;
    };

    return eachFrame (design);
}

// --- PULSE ------------------------------------------------------------------

Frames wideToThin()
{
    const auto design = [] (double x)
    {
        // The width shrinks by equal ratios per frame: 0.5 at the start, about 0.224 halfway, 0.1
        // at the end. Equal steps in width would crowd the audible change into the thin end.
        auto s = spectrumOf (centredPulse (0.5 * std::pow (0.2, x)), cosinePhases());
        roundEdges (s, 400);
        return s;
    };

    return eachFrame (design);
}

Frames dualPulse()
{
    const auto design = [] (double x)
    {
        // The widths cross over: 0.4 down to 0.1 here, against 0.08 up to 0.35 for the second
        // pulse, which the loop below moves to the middle of the cycle.
        auto s = spectrumOf (centredPulse (0.4 - 0.3 * x), cosinePhases());
        auto second = centredPulse (0.08 + 0.27 * x);

        for (int k = 1; k < (int) second.size(); k += 2)
            second[(std::size_t) k] = -second[(std::size_t) k];

        add (s, spectrumOf (second, cosinePhases()), 0.8);
        roundEdges (s, 300);
        return s;
    };

    return eachFrame (design);
}

// A square with a square an octave up, a quarter of its cycle late, then a
// second octave on top.
Frames offsetSquare()
{
    // Builds a square that repeats factor times per cycle by moving its harmonic m to bin m *
    // factor. The loop bound applies to the moved bin, so nothing is written past the spectrum.
    auto octaveUp = [] (int factor, double offsetCycles)
    {
        Spectrum s{};
        const auto sq = square();

        for (int m = 1; m * factor < wavetable::spectrumBins; m += 2)
        {
            const int k = m * factor;
            // The 0.5 and the -i are the same scale and sine phase that spectrumOf applies; the
            // polar factor delays the wave. The offset counts cycles of the fundamental, so 0.125
            // is a quarter of the octave's half-length cycle, and 0.0625 is a quarter for factor
            // 4.
            s[(std::size_t) k] = 0.5 * sq[(std::size_t) m] * Complex (0.0, -1.0) * std::polar (1.0, -2.0 * pi * k * offsetCycles);
        }

        return s;
    };

    const auto fundamental = spectrumOf (square(), sinePhases());
    const auto octave = octaveUp (2, 0.125);
    const auto twoOctaves = octaveUp (4, 0.0625);

    const auto design = [&] (double x)
    {
        auto s = fundamental;

        // The fundamental's square drops to 0.75 over the same stretch, x = 0.45 to 1, in which
        // the second octave enters. The first octave is already full at x = 0.55, so the two
        // entries overlap a little.
        for (auto& c : s)
            c *= 1.0 - 0.25 * smooth ((x - 0.45) / 0.55);

        add (s, octave, 0.8 * smooth (x / 0.55));
        add (s, twoOctaves, 0.55 * smooth ((x - 0.45) / 0.55));
        roundEdges (s, 200);
        return s;
    };

    return eachFrame (design);
}

Frames hollowWidth()
{
    const auto design = [] (double x)
    {
        auto a = centredPulse (0.5 - 0.38 * x);
        // The notch centre climbs by equal ratios from harmonic 2.5 to 48 while the pulse narrows
        // from 0.5 to 0.12. At the centre 5 % of the level is left.
        notch (a, 2.5 * std::pow (48.0 / 2.5, x), 0.5, 0.95);
        auto s = spectrumOf (a, cosinePhases());
        roundEdges (s, 300);
        return s;
    };

    return eachFrame (design);
}

// --- PARTIALS ---------------------------------------------------------------

Frames oddRise()
{
    const auto sq = square();

    const auto design = [&] (double x)
    {
        auto a = silence();

        // Harmonic 1 is full from the first frame, since entry returns 1 for it, so no frame is
        // silent. Once the others have entered, the amplitudes are those of the square up to
        // topHarmonic.
        for (int k = 1; k <= topHarmonic; k += 2)
            a[(std::size_t) k] = sq[(std::size_t) k] * entry (k, x);

        return spectrumOf (a, sinePhases());
    };

    return eachFrame (design);
}

Frames evenRise()
{
    const auto ramp = saw();

    const auto design = [&] (double x)
    {
        auto a = partials ({ { 1, 1.0 } });

        // Even harmonics are counted 2, 3, 4, ... for entry, so k = 2 and k = 4 enter as numbers 2
        // and 3. Passing k itself would delay them, and passing k / 2 would have harmonic 2
        // sounding from the start.
        for (int k = 2; k <= topHarmonic; k += 2)
            a[(std::size_t) k] = 2.0 * ramp[(std::size_t) k] * entry (k / 2 + 1, x);

        return spectrumOf (a, sinePhases());
    };

    return eachFrame (design);
}

Frames hollowStack()
{
    const auto base = rolledOff (square(), 200, 1);

    const auto design = [&] (double x)
    {
        // Each frame notches a fresh copy of base. Notching base itself would pile up the dips of
        // earlier frames. The centre sweeps from harmonic 3 to 120.
        auto a = base;
        notch (a, 3.0 * std::pow (40.0, x), 0.7, 0.97);
        return spectrumOf (a, sinePhases());
    };

    return eachFrame (design);
}

// Drawbars 8', 4', 2 2/3', 2', 1 3/5', 1 1/3' and 1': harmonics 1, 2, 3, 4,
// 5, 6 and 8; each step below 8 is 3 dB down, 0 is off.
Amplitudes registration (const std::array<int, 7>& drawbars)
{
    static constexpr std::array<int, 7> harmonics{ 1, 2, 3, 4, 5, 6, 8 };
    auto a = silence();

    for (std::size_t i = 0; i < drawbars.size(); ++i)
        if (drawbars[i] > 0)
            a[(std::size_t) harmonics[i]] = std::pow (10.0, -3.0 * (8 - drawbars[i]) / 20.0);

    return a;
}

Frames organStack()
{
    // Neighbouring registrations blend by amplitude, so a drawbar that is 0 in one key and 4 in
    // the next fades in from silence. The seed fixes the phases for all frames and all runs.
    return morphMagnitudes ({ { 0, registration ({ 8, 0, 0, 0, 0, 0, 0 }) },
                              { 36, registration ({ 8, 4, 0, 0, 0, 0, 0 }) },
                              { 73, registration ({ 8, 8, 6, 0, 0, 0, 0 }) },
                              { 109, registration ({ 8, 8, 8, 4, 0, 0, 0 }) },
                              { 146, registration ({ 8, 6, 8, 8, 3, 0, 0 }) },
                              { 182, registration ({ 8, 8, 8, 8, 6, 4, 0 }) },
                              { 219, registration ({ 8, 6, 8, 6, 6, 6, 6 }) },
                              { 255, registration ({ 8, 8, 8, 8, 8, 8, 8 }) } },
                            scatteredPhases (11));
}

// --- VOWEL ------------------------------------------------------------------

// Formants of a male voice; the table's fundamental stands for 110 Hz.
constexpr double voiceFundamental = 110.0;

// Five resonances of the vocal tract, in Hz. Entry i of both arrays describes the same formant,
// and mix pairs formant i of one vowel with formant i of the other, so the order must match
// between vowels.
struct Vowel
{
    std::array<double, 5> frequencies;
    std::array<double, 5> bandwidths;
};

constexpr std::array<double, 5> openBandwidths{ 80, 90, 120, 150, 200 };

constexpr Vowel ah{ { 730, 1090, 2440, 3400, 4200 }, openBandwidths };
constexpr Vowel uh{ { 640, 1190, 2390, 3400, 4200 }, openBandwidths };
constexpr Vowel aw{ { 570, 840, 2410, 3400, 4200 }, openBandwidths };
constexpr Vowel oh{ { 450, 800, 2830, 3400, 4200 }, openBandwidths };
constexpr Vowel ee{ { 270, 2290, 3010, 3500, 4500 }, { 60, 100, 120, 150, 200 } };
constexpr Vowel ih{ { 390, 1990, 2550, 3500, 4500 }, { 60, 100, 120, 150, 200 } };
constexpr Vowel eh{ { 530, 1840, 2480, 3500, 4500 }, openBandwidths };
constexpr Vowel oo{ { 300, 870, 2240, 3400, 4200 }, { 60, 90, 120, 150, 200 } };

Vowel mix (const Vowel& a, const Vowel& b, double t)
{
    Vowel out{};

    // Formants glide in log frequency, as the ear hears their motion.
    for (std::size_t i = 0; i < 5; ++i)
    {
        // The ratio needs frequencies above 0. Halfway from 730 to 530 Hz this gives their
        // geometric mean, about 622 Hz, where a straight blend would give 630. Bandwidths blend in
        // a straight line.
        out.frequencies[i] = a.frequencies[i] * std::pow (b.frequencies[i] / a.frequencies[i], t);
        out.bandwidths[i] = a.bandwidths[i] + (b.bandwidths[i] - a.bandwidths[i]) * t;
    }

    return out;
}

Formants formantsOf (const Vowel& v)
{
    // The two empty lists are the zeros, so formantGain applies resonances only.
    return { { v.frequencies.begin(), v.frequencies.end() }, { v.bandwidths.begin(), v.bandwidths.end() }, {}, {} };
}

// A glottal source falling 6 dB per octave (with lip radiation) through the
// vocal tract's resonances.
Amplitudes voiced (const Formants& tract, double nasalPole, double nasalZero, double nasality)
{
    auto a = silence();
    const Formants pole{ { nasalPole }, { 100.0 }, {}, {} };
    const Formants zero{ {}, {}, { nasalZero }, { 120.0 } };

    for (int k = 1; k <= topHarmonic; ++k)
    {
        const double f = k * voiceFundamental;
        double g = formantGain (tract, f) / k;

        // The test is more than a shortcut. vowelMorph passes 0 for both nasal frequencies, and
        // formantGain would divide by the square of a zero's frequency, so the blend would turn
        // into NaN even at nasality 0.
        if (nasality > 0.0)
            g *= ((1.0 - nasality) + nasality * formantGain (pole, f)) * ((1.0 - nasality) + nasality * formantGain (zero, f));

        a[(std::size_t) k] = g;
    }

    return a;
}

Frames vowelMorph (const std::array<Vowel, 4>& vowels)
{
    std::vector<Keyframe<Vowel>> keys;

    // The four vowels sit at frames 0, 85, 170 and 255. Interpolating the formants instead of the
    // finished spectra makes the peaks slide from one vowel to the next, where a blend of spectra
    // would fade one set of peaks out and another in.
    for (std::size_t i = 0; i < vowels.size(); ++i)
        keys.push_back ({ i * lastFrame / 3.0, vowels[i] });

    Frames frames;

    for (int i = 0; i < frameCount; ++i)
        frames.push_back (spectrumOf (voiced (formantsOf (interpolate (keys, (double) i)), 0, 0, 0), sinePhases()));

    return frames;
}

Frames nasalShift()
{
    const auto design = [] (double x)
    {
        // The vowel stops 60 % of the way from ah to eh, with the first formant near 602 Hz.
        // Nasality is full from x = 0.8, while the nasal pole moves from 250 to 300 Hz and the dip
        // from 600 to 1500 Hz until the end.
        const auto vowel = mix (ah, eh, 0.6 * x);
        const double nasality = smooth (x / 0.8);
        return spectrumOf (voiced (formantsOf (vowel), 250.0 + 50.0 * x, 600.0 + 900.0 * x, nasality),
                           sinePhases());
    };

    return eachFrame (design);
}

// A soft flute-like body under a band of irregular high harmonics that
// swells and rises like breath noise.
Frames breathTone()
{
    Scatter scatter (15);
    auto roughness = silence();

    // Drawn once before the frames are made, giving each harmonic a fixed factor from 0.35 to just
    // under 1. New draws per frame would make neighbouring frames jump.
    for (auto& r : roughness)
        r = 0.35 + 0.65 * scatter.next();

    const auto phases = scatteredPhases (1515);

    const auto design = [&] (double x)
    {
        auto a = partials ({ { 1, 1.0 }, { 2, 0.3 }, { 3, 0.12 } });
        // The band's centre rises from harmonic 20 to 60 and its strength from 0.03 to 0.5. It
        // starts at harmonic 4, leaving the three body partials untouched.
        const double centre = 20.0 * std::pow (3.0, x);
        const double strength = 0.03 + 0.47 * std::pow (x, 1.3);

        for (int k = 4; k <= topHarmonic; ++k)
            a[(std::size_t) k] = strength * roughness[(std::size_t) k] * bell (k, centre, 2.6);

        return spectrumOf (a, phases);
    };

    return eachFrame (design);
}

// --- EDGE -------------------------------------------------------------------

Frames foldSweep()
{
    const auto design = [] (double x)
    {
        // Drive grows from 0.9 to 21.9, slowly at first. The bias starts at 0, where sineFold
        // gives no even harmonics, and rises to 0.4 to bring them in.
        return sineFold (0.9 + 21.0 * std::pow (x, 1.35), 0.4 * smooth (x));
    };

    return eachFrame (design);
}

// Casio-style resonance: a cosine of m cycles under a falling saw window,
// (1 - t) cos (2 pi m t), at integer m only so that every anchor is a true
// single cycle; frames between anchors interpolate their spectra.
Spectrum resonance (int m)
{
    auto window = [] (int alpha) -> Complex
    {
        // Integral over [0, 1) of (1 - t) e^(2 pi i alpha t).
        return alpha == 0 ? Complex (0.5, 0.0) : Complex (0.0, 1.0 / (2.0 * pi * alpha));
    };

    Spectrum s{};

    for (int k = 1; k < wavetable::spectrumBins; ++k)
        s[(std::size_t) k] = 0.5 * (window (m - k) + window (-(m + k)));

    return s;
}

Frames phaseTeeth()
{
    static constexpr std::array<int, 10> anchors{ 1, 2, 3, 4, 5, 6, 8, 10, 12, 16 };
    std::vector<Keyframe<Spectrum>> keys;

    // Ten anchors are spread evenly, 255 / 9 or about 28.3 frames apart, so most of them fall
    // between whole frames. Subtracting 1.0 also turns the division into floating point.
    for (std::size_t i = 0; i < anchors.size(); ++i)
        keys.push_back ({ i * lastFrame / (anchors.size() - 1.0), resonance (anchors[i]) });

    Frames frames;

    for (int i = 0; i < frameCount; ++i)
        frames.push_back (interpolate (keys, (double) i));

    return frames;
}

// Ring products of integer sine pairs over a steady fundamental: sparse,
// bell-like partials that stay harmonic.
Frames glassRing()
{
    // Partials do not glide between keys: those missing from the next key fade out in place while
    // its own fade in. Harmonic 13, for example, sounds only between frames 51 and 153.
    return morphMagnitudes ({ { 0, partials ({ { 1, 1.0 }, { 3, 0.25 }, { 5, 0.15 } }) },
                              { 51, partials ({ { 1, 1.0 }, { 5, 0.35 }, { 7, 0.3 } }) },
                              { 102, partials ({ { 1, 1.0 }, { 4, 0.3 }, { 10, 0.3 }, { 13, 0.15 } }) },
                              { 153, partials ({ { 1, 1.0 }, { 2, 0.2 }, { 9, 0.35 }, { 15, 0.3 }, { 19, 0.15 } }) },
                              { 204, partials ({ { 1, 1.0 }, { 7, 0.3 }, { 17, 0.35 }, { 23, 0.25 }, { 31, 0.15 } }) },
                              { 255, partials ({ { 1, 1.0 }, { 3, 0.15 }, { 11, 0.35 }, { 25, 0.3 }, { 37, 0.25 }, { 49, 0.15 } }) } },
                            sinePhases());
}

// Combs of harmonics 1, 1 + s, 1 + 2s, ... with a slowly falling top; the
// spacing widens and the cut opens across the table.
Frames metalCut()
{
    static constexpr std::array<int, 8> spacings{ 2, 3, 4, 5, 6, 7, 9, 11 };
    std::vector<Keyframe<Amplitudes>> keys;

    for (std::size_t i = 0; i < spacings.size(); ++i)
    {
        auto a = silence();

        // With spacing 2 this fills harmonics 1, 3, 5, ...; with spacing 3 it fills 1, 4, 7, ....
        // Harmonic 1 belongs to every comb, so the fundamental carries through the whole table.
        for (int k = 1; k <= topHarmonic; k += spacings[i])
            a[(std::size_t) k] = std::pow ((double) k, -0.55);

        // The cutoff goes from harmonic 40 at the first comb to 300 at the last, in seven equal
        // steps that match the keys' spacing in frames.
        rollOff (a, 40.0 + 260.0 * i / (spacings.size() - 1.0), 2);
        keys.push_back ({ i * lastFrame / (spacings.size() - 1.0), a });
    }

    return morphMagnitudes (keys, scatteredPhases (19));
}

// --- COMPLEX ----------------------------------------------------------------

// A dark saw body below and a band of harmonics above, with a gap between:
// the body closes while the band climbs. The band's harmonics have scattered
// phases, so it sounds as a body of its own instead of summing into a click.
Frames splitSpectrum()
{
    const auto ramp = saw();
    const auto scattered = scatteredPhases (2020);

    const auto design = [&] (double x)
    {
        auto body = silence();
        auto band = silence();
        // The body's cutoff falls from harmonic 8 to 3 while the band's centre climbs from 24 to
        // 160, so the gap between them widens with x.
        const double bodyCutoff = 8.0 - 5.0 * x;
        const double bandCentre = 24.0 * std::pow (160.0 / 24.0, x);

        for (int k = 1; k <= topHarmonic; ++k)
        {
            // The squared denominator is a steep cut of 24 dB per octave far above the cutoff,
            // which keeps the saw's upper harmonics out of the band's range.
            body[(std::size_t) k] = ramp[(std::size_t) k] / std::pow (1.0 + std::pow (k / bodyCutoff, 2.0), 2.0);
            // The band's peak level falls from 0.06 at x = 0 to about 0.039 at x = 1. A bell of
            // fixed width in octaves covers more harmonics as it climbs, and the square root
            // offsets their growing number.
            band[(std::size_t) k] = 0.1 * (0.6 + 0.4 * x) * bell (k, bandCentre, 1.6) / std::sqrt (bandCentre / 24.0);
        }

        auto s = spectrumOf (body, sinePhases());
        add (s, spectrumOf (band, scattered), 1.0);
        return s;
    };

    return eachFrame (design);
}

Frames airLayer()
{
    Scatter scatter (21);
    auto jitter = silence();

    for (auto& j : jitter)
        j = 0.5 + 0.5 * scatter.next();

    auto phases = scatteredPhases (2121);

    // Gives harmonics 1 to 19 the plain sine phase, so the strong part of the body keeps a
    // saw-like outline; the sheen above stays scattered.
    for (int k = 1; k < 20; ++k)
        phases[(std::size_t) k] = Complex (0.0, -1.0);

    const auto body = rolledOff (saw(), 7, 2);

    const auto design = [&] (double x)
    {
        auto a = body;
        const double sheen = std::pow (x, 1.2);

        // The sheen is added on top of the body. Its window is 0 at harmonic 16, full from about
        // 45 to 450, and 0 again at 600, so neither end has an audible edge. At x = 0 only the
        // body is left.
        for (int k = 16; k <= 600; ++k)
        {
            const double band = smooth (std::log2 (k / 16.0) / 1.5) * smooth ((600.0 - k) / 150.0);
            a[(std::size_t) k] += sheen * 0.05 * std::pow (k / 24.0, -0.3) * jitter[(std::size_t) k] * band;
        }

        return spectrumOf (a, phases);
    };

    return eachFrame (design);
}

Frames noiseHarmonics()
{
    std::vector<Keyframe<Amplitudes>> keys;
    Scatter scatter (22);

    // One generator runs on through all four keys, so each key has its own noise. The order of the
    // draws decides the output: adding a draw or changing the loops changes the table's bytes. The
    // slope flattens from k^-1.4 to k^-0.5, brightening the sound.
    for (int i = 0; i < 4; ++i)
    {
        const double tilt = 1.4 - 0.3 * i;
        auto a = silence();

        for (int k = 1; k <= topHarmonic; ++k)
        {
            // next can return 0 but not 1. The subtraction turns that around, so the logarithm is
            // never taken of 0.
            const double u = 1.0 - scatter.next(); // (0, 1]
            // The square root of -2 ln u gives Rayleigh-distributed levels, the spread that the
            // harmonics of Gaussian noise have.
            a[(std::size_t) k] = std::sqrt (-2.0 * std::log (u)) * std::pow ((double) k, -tilt);
        }

        keys.push_back ({ i * lastFrame / 3.0, a });
    }

    return morphMagnitudes (keys, scatteredPhases (2222));
}

// The factor 2 undoes the 0.5 of spectrumOf, so the result can stand beside other amplitudes.
// Phases are dropped, and bin 0 stays 0.
Amplitudes magnitudesOf (const Spectrum& s)
{
    auto a = silence();

    for (std::size_t k = 1; k < s.size(); ++k)
        a[k] = 2.0 * std::abs (s[k]);

    return a;
}

Frames crossMorph()
{
    auto comb = saw();

    // Ripples the saw with a period of five harmonics. Multiples of 5 keep their full level,
    // neighbours such as harmonic 4 or 6 keep about 0.67, and harmonic 7 or 8 about 0.14.
    for (int k = 1; k < (int) comb.size(); ++k)
        comb[(std::size_t) k] *= std::abs (1.0 + 0.9 * std::cos (2.0 * pi * k / 5.0)) / 1.9;

    return morphMagnitudes ({ { 0, partials ({ { 1, 1.0 }, { 2, 0.5 }, { 3, 0.33 }, { 4, 0.2 }, { 5, 0.12 } }) },
                              { 85, rolledOff (pulseMagnitudes (0.3), 150, 1) },
                              { 170, magnitudesOf (sineFold (3.0 * pi, 0.3)) },
                              { 255, rolledOff (comb, 200, 1) } },
                            sinePhases());
}

// --- HARDWARE ---------------------------------------------------------------

Frames discreteSix()
{
    // The six shapes are met exactly at every 51st frame and blend in between. The key at 204
    // lacks every fourth harmonic, as a 25 % pulse does.
    return morphMagnitudes ({ { 0, partials ({ { 1, 1.0 }, { 2, 0.03 }, { 3, 0.016 } }) },
                              { 51, rolledOff (triangle(), 80, 1) },
                              { 102, rolledOff (saw(), 120, 1) },
                              { 153, rolledOff (square(), 120, 1) },
                              { 204, rolledOff (pulseMagnitudes (0.25), 130, 1) },
                              { 255, rolledOff (pulseMagnitudes (0.1), 150, 1) } },
                            sinePhases());
}
} // namespace

// The case numbers are the table's place in the catalogue: FactoryAssets passes the asset index
// straight in. Reordering the cases would put sounds under other tables' names.
std::vector<Spectrum> FactoryTableDesigns::design (int tableId)
{
    Frames frames;

    switch (tableId)
    {
        case 0:
            frames = analogBasic1();
            break;
        case 1:
            frames = analogBasic2();
            break;
        case 2:
            frames = analogBasic3();
            break;
        case 3:
            frames = analogBasic4();
            break;
        case 4:
            frames = wideToThin();
            break;
        case 5:
            frames = dualPulse();
            break;
        case 6:
            frames = offsetSquare();
            break;
        case 7:
            frames = hollowWidth();
            break;
        case 8:
            frames = oddRise();
            break;
        case 9:
            frames = evenRise();
            break;
        case 10:
            frames = hollowStack();
            break;
        case 11:
            frames = organStack();
            break;
        case 12:
            frames = vowelMorph ({ ah, uh, aw, oh });
            break;
        case 13:
            frames = vowelMorph ({ ee, ih, eh, oo });
            break;
        case 14:
            frames = nasalShift();
            break;
        case 15:
            frames = breathTone();
            break;
        case 16:
            frames = foldSweep();
            break;
        case 17:
            frames = phaseTeeth();
            break;
        case 18:
            frames = glassRing();
            break;
        case 19:
            frames = metalCut();
            break;
        case 20:
            frames = splitSpectrum();
            break;
        case 21:
            frames = airLayer();
            break;
        case 22:
            frames = noiseHarmonics();
            break;
        case 23:
            frames = crossMorph();
            break;
        case 24:
            frames = discreteSix();
            break;
        default:
            throw std::invalid_argument ("no such wavetable");
    }

    // Runs on the finished frames, since shapes, folds and noise come out at very different
    // levels. Each frame gets one gain of its own, which leaves the balance and phases of its
    // harmonics alone.
    for (auto& frame : frames)
        normaliseLoudness (frame);

    return frames;
}
} // namespace marlume::tools::wavetables
