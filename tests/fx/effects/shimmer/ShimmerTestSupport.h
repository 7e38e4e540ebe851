#pragma once

#include <cmath>
#include <vector>

namespace marlume::test
{
/** A second-order Butterworth high- or low-pass (cookbook), double precision. */
struct TestBiquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;

    static TestBiquad make (double hz, double rate, bool highPass)
    {
        const auto w = 2.0 * 3.141592653589793 * hz / rate;
        const auto c = std::cos (w), alpha = std::sin (w) / std::sqrt (2.0), a0 = 1.0 + alpha;
        const auto edge = highPass ? (1.0 + c) * 0.5 : (1.0 - c) * 0.5;
        return {edge / a0, (highPass ? -2.0 : 2.0) * edge / a0, edge / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
    }

    double process (double x)
    {
        const auto y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

/** The decay time (s for 60 dB) of a tail in the 500-1,000 Hz band, from a line
    fitted to its energy in 20 ms windows between 5 and 25 dB below the start. */
inline double bandDecaySeconds (const std::vector<float>& tail, double rate)
{
    auto h1 = TestBiquad::make (500.0, rate, true), h2 = h1, l1 = TestBiquad::make (1000.0, rate, false), l2 = l1;
    const auto window = (int)(0.02 * rate);
    std::vector<double> db;
    double sum = 0.0;
    for (size_t i = 0; i < tail.size(); ++i)
    {
        const auto y = l2.process (l1.process (h2.process (h1.process (tail[i]))));
        sum += y * y;
        if ((int)(i + 1) % window == 0)
        {
            db.push_back (10.0 * std::log10 (sum / window + 1.0e-30));
            sum = 0.0;
        }
    }
    // Start after the first 100 ms (the build-up), at the peak after that.
    size_t first = 5;
    for (size_t i = first; i < db.size() && i < 20; ++i)
        if (db[i] > db[first])
            first = i;
    const auto top = db[first];
    double n = 0, st = 0, sd = 0, stt = 0, std_ = 0;
    for (size_t i = first; i < db.size(); ++i)
    {
        if (db[i] > top - 5.0)
            continue;
        if (db[i] < top - 25.0)
            break;
        const auto t = (double)i * window / rate;
        ++n;
        st += t;
        sd += db[i];
        stt += t * t;
        std_ += t * db[i];
    }
    const auto slope = (n * std_ - st * sd) / (n * stt - st * st);
    return -60.0 / slope;
}

/** An RMS frequency estimate (Hz) of x[from, to): rate / 2 pi x sqrt (E[dx^2] / E[x^2]). */
inline double rmsFrequency (const std::vector<float>& x, size_t from, size_t to, double rate)
{
    double e = 0.0, d = 0.0;
    for (size_t i = from + 1; i < to; ++i)
    {
        e += (double)x[i] * x[i];
        const auto dx = (double)x[i] - x[i - 1];
        d += dx * dx;
    }
    return rate / (2.0 * 3.141592653589793) * std::sqrt (d / std::max (e, 1.0e-30));
}
} // namespace marlume::test
