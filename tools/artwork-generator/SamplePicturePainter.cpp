/*
 * Turns a stereo sample into a square picture with two closed traces wound round one circle.
 * `picture` asks `envelope` for the level band and `waveform` for the line on top of it, and maps
 * both from index to angle. The three functions share no state, and both helpers return exactly as
 * many values as asked for, so `picture` indexes their results without checking. Later shapes
 * cover earlier ones: band, glow, trace, then the orange mark.
 */
#include "tools/artwork-generator/SamplePicturePainter.h"

#include <algorithm>
#include <cmath>

namespace marlume::tools
{
std::vector<float> SamplePicturePainter::envelope (const std::vector<float>& left, const std::vector<float>& right, int points)
{
    // The longer channel sets the length; the shorter one reads as silence past its end.
    const auto length = std::max (left.size(), right.size());
    const auto level = [&] (std::size_t i)
    {
        const auto l = i < left.size() ? std::abs (left[i]) : 0.0f;
        const auto r = i < right.size() ? std::abs (right[i]) : 0.0f;
        // A NaN or infinite sample counts as silence, as it would otherwise spoil the peak that
        // every level is divided by.
        return std::isfinite (l + r) ? std::max (l, r) : 0.0f;
    };

    // The sounding length ends where the level last reaches -60 dB.
    std::size_t end = length;
    // The threshold is absolute, not relative to the peak: a sample that stays below 0.001
    // throughout ends at 0 and gives all zeros.
    while (end > 0 && level (end - 1) < 0.001f)
        --end;

    std::vector<float> result ((std::size_t) std::max (points, 0), 0.0f);

    if (end == 0 || points <= 0)
        return result;

    float peak = 0.0f;
    for (std::size_t i = 0; i < end; ++i)
        peak = std::max (peak, level (i));

    for (int p = 0; p < points; ++p)
    {
        // Multiplying before dividing spreads the remainder over the segments: with `end` 1000 and
        // 180 points the first covers samples 0 to 4, the second 5 to 10. When there are fewer
        // samples than points, `from + 1` still gives each segment one sample, and neighbours may
        // share it.
        const auto from = end * (std::size_t) p / (std::size_t) points;
        const auto to = std::max (from + 1, end * (std::size_t) (p + 1) / (std::size_t) points);
        float segment = 0.0f;
        for (auto i = from; i < to && i < end; ++i)
            segment = std::max (segment, level (i));
        // A segment at a hundredth of the peak still comes out as 0.1.
        result[(std::size_t) p] = peak > 0.0f ? std::sqrt (segment / peak) : 0.0f;
    }

    return result;
}

std::vector<float> SamplePicturePainter::waveform (const std::vector<float>& left, const std::vector<float>& right, double start,
                                                  double length, int points)
{
    // Here the shorter channel sets the limit, unlike in `envelope`; past it the mid signal is 0,
    // so reading `i + 1` at the end is fine.
    const auto size = std::min (left.size(), right.size());
    const auto mid = [&] (std::size_t i) { return i < size ? 0.5f * (left[i] + right[i]) : 0.0f; };

    std::vector<float> result ((std::size_t) std::max (points, 0), 0.0f);
    float peak = 0.0f;

    for (int p = 0; p < points; ++p)
    {
        // Dividing by `points - 1` puts the last value exactly at `start + length`; the lower
        // bound of 1 covers a single point.
        const auto t = start + length * (double) p / (double) std::max (points - 1, 1);
        const auto i = (std::size_t) std::max (0.0, std::floor (t));
        const auto frac = (float) (t - std::floor (t));
        const auto v = mid (i) + frac * (mid (i + 1) - mid (i));
        result[(std::size_t) p] = std::isfinite (v) ? v : 0.0f;
        peak = std::max (peak, std::abs (result[(std::size_t) p]));
    }

    // A silent stretch stays at zero instead of being divided by zero.
    if (peak > 0.0f)
        for (auto& v : result)
            v /= peak;

    return result;
}

juce::Image SamplePicturePainter::picture (const std::vector<float>& left, const std::vector<float>& right, int size,
                                           double sampleRate, double fundamentalHz)
{
    juce::Image image (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
    juce::Graphics g (image);

    const auto s = (float) size;
    const auto c = juce::Point<float> (0.5f * s, 0.5f * s);
    const auto base = 0.31f * s;
    const juce::Colour cream (0xffcacaca), cyan (0xff7adccd), orange (0xffc16f35);
    // Angle 0 points up and grows clockwise, because y runs downwards: a quarter turn gives `c.x +
    // r, c.y`.
    const auto at = [c] (float r, float a) { return juce::Point<float> (c.x + r * std::sin (a), c.y - r * std::cos (a)); };
    const auto angle = [] (int p, int count) { return juce::MathConstants<float>::twoPi * (float) p / (float) count; };

    // The level band: outward from the circle, with the sound's decay.
    constexpr int envelopePoints = 180;
    const auto levels = envelope (left, right, envelopePoints);
    juce::Path band;
    // One step more than there are levels: the modulo brings back level 0 at the full turn, so the
    // band meets its own start.
    for (int p = 0; p <= envelopePoints; ++p)
    {
        const auto point = at (base + 0.15f * s * levels[(std::size_t) (p % envelopePoints)], angle (p, envelopePoints));
        p == 0 ? band.startNewSubPath (point) : band.lineTo (point);
    }
    // Going back along the circle the other way leaves its inside unfilled.
    for (int p = envelopePoints; p >= 0; --p)
        band.lineTo (at (base, angle (p, envelopePoints)));
    band.closeSubPath();

    g.setGradientFill (juce::ColourGradient (cyan.withAlpha (0.5f), c.x, c.y - base - 0.15f * s, cyan.withAlpha (0.12f), c.x,
                                             c.y + base, false));
    g.fillPath (band);

    // The waveform: four cycles of the fundamental from 15 ms in, round the circle.
    constexpr int wavePoints = 360;
    // With 48000 Hz and a 240 Hz fundamental a period is 200 samples, so the trace covers 800
    // samples from sample 720. Whole cycles let a steady tone meet itself where the path closes.
    const auto period = sampleRate / juce::jmax (1.0, fundamentalHz);
    const auto wave = waveform (left, right, 0.015 * sampleRate, 4.0 * period, wavePoints);
    juce::Path trace;
    for (int p = 0; p < wavePoints; ++p)
    {
        const auto point = at (base + 0.085f * s * wave[(std::size_t) p], angle (p, wavePoints));
        p == 0 ? trace.startNewSubPath (point) : trace.lineTo (point);
    }
    trace.closeSubPath();

    const juce::PathStrokeType stroke (juce::jmax (1.0f, 0.014f * s), juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    juce::Path outline;
    stroke.createStrokedPath (outline, trace);
    juce::DropShadow (cyan.withAlpha (0.8f), juce::jmax (1, juce::roundToInt (0.03f * s)), {}).drawForPath (g, outline);
    g.setColour (cream);
    g.fillPath (outline);

    // The start of the sample: a short orange mark at twelve o'clock.
    g.setColour (orange);
    g.fillRoundedRectangle (juce::Rectangle<float> (0.024f * s, 0.075f * s).withCentre (at (base + 0.2f * s, 0.0f)), 0.012f * s);
    return image;
}
} // namespace marlume::tools
