#include "tools/sample-generator/NuvraArpDesigns.h"

#include "tools/sample-generator/OneShotSynthesiser.h"

#include <cmath>
#include <numbers>

namespace marlume::tools
{
namespace
{
using Synth = OneShotSynthesiser;
constexpr double peakDb = -1.0;
constexpr double silenceSeconds = 0.1; // digital zeros after the fade

/** A plucked string: harmonics shaped by the pluck position, high ones dying
    first (losses rising with the square of frequency), slightly stretched by
    stiffness; the fundamental stays exactly where it is. */
void addString (Synth& synth, int harmonics, double pluckPosition, double rolloff, double fundamentalDecay,
                double highLoss, double stiffness, double width)
{
    const auto first = std::abs (std::sin (std::numbers::pi * pluckPosition));

    for (int n = 1; n <= harmonics; ++n)
    {
        const auto stretch = std::sqrt ((1.0 + stiffness * n * n) / (1.0 + stiffness));
        const auto ratio = n * stretch;
        const auto kHz = ratio * NuvraArpDesigns::middleCHz / 1000.0;
        Synth::Partial p;
        p.ratio = n == 1 ? 1.0 : ratio;
        p.amplitude = std::abs (std::sin (std::numbers::pi * n * pluckPosition)) / first / std::pow (n, rolloff);
        p.decaySeconds = 1.0 / (1.0 / fundamentalDecay + highLoss * kHz * kHz);
        p.pan = n == 1 ? 0.0 : width * (n % 2 == 0 ? 1.0 : -1.0) * (1.0 - 1.0 / n);
        synth.addPartial (p);
    }
}

/** 1: glass pluck. A bright, slightly stiff string plucked near its end,
    with a short pick click; the brightness is gone within a tenth of a second. */
Synth glassPluck()
{
    Synth s (NuvraArpDesigns::sampleRate, NuvraArpDesigns::middleCHz, 1.3, 0x4E560001u);
    addString (s, 48, 0.17, 0.85, 0.42, 3.2, 0.00012, 0.35);
    s.addNoiseBurst ({.amplitude = 0.18, .centreHz = 3600.0, .q = 1.4, .decaySeconds = 0.0018});
    s.finish (0.0012, 0.35, silenceSeconds, peakDb);
    return s;
}

/** 2: wooden mallet. A tuned bar (modes at 1 : 4 : 9.9 : 15.5 of the
    fundamental, the overtones short) with a soft felt thump. */
Synth woodMallet()
{
    Synth s (NuvraArpDesigns::sampleRate, NuvraArpDesigns::middleCHz, 0.9, 0x4E560002u);
    s.addPartial ({.ratio = 1.0, .amplitude = 1.0, .decaySeconds = 0.30});
    s.addPartial ({.ratio = 3.99, .amplitude = 0.30, .decaySeconds = 0.075, .pan = 0.3});
    s.addPartial ({.ratio = 9.86, .amplitude = 0.11, .decaySeconds = 0.025, .pan = -0.35});
    s.addPartial ({.ratio = 15.46, .amplitude = 0.035, .decaySeconds = 0.01, .pan = 0.2});
    s.addNoiseBurst ({.amplitude = 0.35, .centreHz = 520.0, .q = 0.8, .decaySeconds = 0.004});
    s.finish (0.0010, 0.25, silenceSeconds, peakDb);
    return s;
}

/** 3: bell. A small bell struck on its prime: minor-third, fifth and octave
    partials above it, the upper ones split into slowly beating doublets that
    beat differently in each channel. */
Synth bell()
{
    Synth s (NuvraArpDesigns::sampleRate, NuvraArpDesigns::middleCHz, 2.0, 0x4E560003u);
    s.addPartial ({.ratio = 1.0, .amplitude = 1.0, .decaySeconds = 0.42});
    s.addPartial ({.ratio = 1.189, .amplitude = 0.50, .decaySeconds = 0.36, .pan = -0.2, .beatHz = 0.9});
    s.addPartial ({.ratio = 1.498, .amplitude = 0.34, .decaySeconds = 0.30, .pan = 0.25, .beatHz = 1.3});
    s.addPartial ({.ratio = 2.0, .amplitude = 0.70, .decaySeconds = 0.30, .beatHz = 0.6});
    s.addPartial ({.ratio = 2.516, .amplitude = 0.32, .decaySeconds = 0.20, .pan = -0.4, .beatHz = 2.1});
    s.addPartial ({.ratio = 2.669, .amplitude = 0.26, .decaySeconds = 0.18, .pan = 0.4, .beatHz = 1.7});
    s.addPartial ({.ratio = 3.011, .amplitude = 0.24, .decaySeconds = 0.15, .pan = 0.1, .beatHz = 2.6});
    s.addPartial ({.ratio = 4.166, .amplitude = 0.16, .decaySeconds = 0.10, .pan = -0.3, .beatHz = 3.2});
    s.addPartial ({.ratio = 5.433, .amplitude = 0.10, .decaySeconds = 0.06, .pan = 0.35});
    s.addPartial ({.ratio = 6.796, .amplitude = 0.06, .decaySeconds = 0.04, .pan = -0.35});
    s.addNoiseBurst ({.amplitude = 0.08, .centreHz = 6200.0, .q = 2.0, .decaySeconds = 0.0012});
    s.finish (0.0008, 0.5, silenceSeconds, peakDb);
    return s;
}

/** 4: FM tine. A two-operator electric-piano tone whose bright bark falls
    to a round body, with a short inharmonic tine ding on the right and a
    low octave overtone on the left. */
Synth fmTine()
{
    Synth s (NuvraArpDesigns::sampleRate, NuvraArpDesigns::middleCHz, 1.6, 0x4E560004u);
    s.addFmVoice ({.amplitude = 1.0, .decaySeconds = 0.34, .modulatorRatio = 1.0, .indexStart = 2.2, .indexEnd = 0.3, .indexDecaySeconds = 0.09});
    s.addPartial ({.ratio = 2.0, .amplitude = 0.16, .decaySeconds = 0.22, .pan = -0.5});
    s.addPartial ({.ratio = 13.07, .amplitude = 0.07, .decaySeconds = 0.018, .pan = 0.55});
    s.finish (0.0020, 0.45, silenceSeconds, peakDb);
    return s;
}

/** 5: kalimba. A thumb-plucked tine: the strong fundamental, its
    characteristic inharmonic overtone near 6, a weak box octave and a click. */
Synth kalimba()
{
    Synth s (NuvraArpDesigns::sampleRate, NuvraArpDesigns::middleCHz, 1.0, 0x4E560005u);
    s.addPartial ({.ratio = 1.0, .amplitude = 1.0, .decaySeconds = 0.28});
    s.addPartial ({.ratio = 2.0, .amplitude = 0.07, .decaySeconds = 0.18, .pan = -0.3});
    s.addPartial ({.ratio = 5.95, .amplitude = 0.24, .decaySeconds = 0.05, .pan = 0.3});
    s.addPartial ({.ratio = 9.12, .amplitude = 0.05, .decaySeconds = 0.022, .pan = -0.4});
    s.addPartial ({.ratio = 16.4, .amplitude = 0.05, .decaySeconds = 0.010, .pan = 0.45});
    s.addNoiseBurst ({.amplitude = 0.22, .centreHz = 2100.0, .q = 1.1, .decaySeconds = 0.0009});
    s.finish (0.0008, 0.3, silenceSeconds, peakDb);
    return s;
}

/** 6: harp. A soft, mellow finger pluck in the middle of a gut string, long
    and round, with a breath of finger noise. */
Synth harp()
{
    Synth s (NuvraArpDesigns::sampleRate, NuvraArpDesigns::middleCHz, 1.8, 0x4E560006u);
    addString (s, 24, 0.31, 1.5, 0.55, 1.1, 0.00002, 0.2);
    s.addNoiseBurst ({.amplitude = 0.06, .centreHz = 1300.0, .q = 0.9, .decaySeconds = 0.003});
    s.finish (0.0040, 0.55, silenceSeconds, peakDb);
    return s;
}
} // namespace

NuvraArpDesigns::Rendered NuvraArpDesigns::render (int sampleNumber)
{
    const auto make = [] (Synth s)
    { return Rendered{s.left(), s.right()}; };

    switch (sampleNumber)
    {
        case 1:
            return make (glassPluck());
        case 2:
            return make (woodMallet());
        case 3:
            return make (bell());
        case 4:
            return make (fmTine());
        case 5:
            return make (kalimba());
        case 6:
            return make (harp());
        default:
            return {};
    }
}
} // namespace marlume::tools
