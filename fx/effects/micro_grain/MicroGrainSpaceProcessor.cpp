/*
 * Runs one four-line feedback delay network ("tank") per mode and mixes the chosen one with the
 * dry signal. For each sample a tank reads its lines, mixes the outputs through a Hadamard matrix,
 * damps and softly limits the result, adds the sent input and writes it back. Tanks with no send
 * keep running until their energy has decayed, then take in zeros so that their ring positions
 * stay in step. A mode change crossfades two tanks. After prepare, each block goes through
 * beginBlock, then processSample or processBlock, then finishBlock; the sample and block paths
 * share the same states and keep the same order of arithmetic.
 */
#include "fx/effects/micro_grain/MicroGrainSpaceProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <juce_core/juce_core.h>

#if defined(__SSE2__) || defined(_M_X64)
#include <immintrin.h>
#define MARLUME_SPACE_HAS_SSE2 1
#endif

namespace marlume::fx
{
// The rows are filled by position, so their order must follow Profile's declaration. The longest
// delay, 223.7 ms, has to stay below the 240 ms of ring that Tank::prepare allots to each line,
// and the shortest, 17.3 ms, limits how many samples can be read before the first write.
const std::array<MicroGrainSpaceProcessor::Profile, MicroGrainSpaceProcessor::numModes> MicroGrainSpaceProcessor::profiles{{
    {"Bright Room", {17.3f, 24.7f, 36.1f, 49.9f}, 0.54f, 0.14f, 0.22f, 0.12f, 0.64f, 0.45},
    {"Dark Medium", {37.1f, 52.9f, 71.3f, 91.7f}, 0.68f, 0.56f, 0.34f, 0.24f, 0.70f, 1.35},
    {"Large Hall", {67.9f, 89.3f, 119.9f, 151.1f}, 0.79f, 0.34f, 0.58f, 0.36f, 0.76f, 3.8},
    {"Ambient", {101.3f, 137.9f, 179.3f, 223.7f}, 0.855f, 0.46f, 0.66f, 0.48f, 0.80f, 7.5},
}};

namespace
{
// 1 / (2√2). With it the squares of the four lanes in inputLanes sum to (1 + spread²) / 2 times a²
// + b², so only the spread changes the energy sent in.
constexpr float invTwoRootTwo = 0.35355339f;

// Keeps the sign and bends large values: the slope is 1 near 0, 1.0 becomes 1 / 1.08 = 0.926, and
// no finite input gets past 12.5 (1 / 0.08). Quiet tails therefore decay at the profile's own
// rate, while loud feedback is held back.
float softFeedback (float v) noexcept
{
    return v / (1.0f + 0.08f * std::abs (v));
}

/** A settled line read: the four taps' Lagrange sum in double. */
inline float settledRead (const std::array<double, 4>& w, double x0, double x1, double x2, double x3) noexcept
{
    // The products are added from left to right in double and rounded to float once. The vector
    // reads keep this order, which is what makes their lanes match.
    return (float)(w[0] * x0 + w[1] * x1 + w[2] * x2 + w[3] * x3);
}

// Neighbouring samples share three of their four taps, so a stretch of n samples needs n + 3 of
// them: 4 for one sample, 11 for eight.
constexpr std::size_t longestStretchTaps = MicroGrainSpaceProcessor::longestBlock + 3;

/** The Hadamard mix of the four line outputs. */
inline std::array<float, 4> hadamard (const std::array<float, 4>& o) noexcept
{
    // The factor 0.5 makes the matrix orthogonal: {1, 0, 0, 0} becomes four times 0.5, whose
    // squares again sum to 1. The mix thus neither adds nor removes energy, and the decay is left
    // to the damping, the feedback gain and softFeedback.
    return {(o[0] + o[1] + o[2] + o[3]) * 0.5f, (o[0] - o[1] + o[2] - o[3]) * 0.5f,
            (o[0] + o[1] - o[2] - o[3]) * 0.5f, (o[0] - o[1] - o[2] + o[3]) * 0.5f};
}

/** The four line inputs from a sanitised stereo sample and the one before. */
inline std::array<float, 4> inputLanes (const MicroGrainSpaceProcessor::Profile& profile, float left, float right,
                                        const std::array<float, 2>& previous) noexcept
{
    // Moves each channel by the crossfeed share towards the other channel's sample of one frame
    // earlier; previous[0] is left and previous[1] right. At 0 the channels stay apart.
    const auto a = left + profile.crossfeed * (previous[1] - left);
    const auto b = right + profile.crossfeed * (previous[0] - right);
    const auto m0 = (a - b) * invTwoRootTwo;
    const auto m1 = (a + b) * invTwoRootTwo;
    const auto s = profile.spread;
    return {m1 + s * m0, m0 - s * m1, m1 - s * m0, -m0 - s * m1};
}

/** The tank's stereo output from the four line outputs. */
inline MicroGrainStereoFrame tankOutput (const std::array<float, 4>& o) noexcept
{
    return {sanitiseMicroGrainSample (0.46f * (o[0] + o[2] - 0.35f * o[1])), sanitiseMicroGrainSample (0.46f * (o[1] + o[3] - 0.35f * o[2]))};
}

/** What an output adds to the energy follower, and the follower's step. */
inline double energyTerm (MicroGrainStereoFrame out) noexcept
{
    // Half the sum of the squares is the mean over the two channels. Keeping this term apart from
    // the follower's step lets the block path work out many terms ahead and add them in order
    // later.
    return 0.0005 * ((double)out.left * out.left + (double)out.right * out.right) * 0.5;
}

inline double followEnergy (double energy, MicroGrainStereoFrame out) noexcept
{
    // The weights 0.9995 and 0.0005 sum to 1, so the value tends to the output's mean square with
    // a time constant of about 2000 samples. After the output stops, a value of 1 needs about
    // 46,000 samples to fall to the 1e-10 at which a tank counts as silent.
    return 0.9995 * energy + energyTerm (out);
}

#if MARLUME_SPACE_HAS_SSE2
/** settledRead of `count` samples from their row of taps, four samples per
    vector in a processor with AVX, lane for lane the same double sum; the
    samples done come back (a multiple of four, the rest left to the
    caller). */
__attribute__ ((target ("avx"))) std::size_t settledReadsFour (const float* taps, const std::array<double, 4>& w, float* out, std::size_t count) noexcept
{
    const auto w0 = _mm256_set1_pd (w[0]), w1 = _mm256_set1_pd (w[1]), w2 = _mm256_set1_pd (w[2]), w3 = _mm256_set1_pd (w[3]);
    // Widens four neighbouring floats to double. The furthest load starts at j + 3 and ends at j +
    // 6, which is count + 2 at most and so inside a row of count + 3 taps. The lambda carries the
    // target attribute itself because it is a function of its own.
    const auto load = [taps] (std::size_t at) __attribute__ ((target ("avx"))) { return _mm256_cvtps_pd (_mm_loadu_ps (taps + at)); };
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4)
    {
        const auto sum = _mm256_add_pd (_mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (w0, load (j)), _mm256_mul_pd (w1, load (j + 1))), _mm256_mul_pd (w2, load (j + 2))),
                                        _mm256_mul_pd (w3, load (j + 3)));
        _mm_storeu_ps (out + j, _mm256_cvtpd_ps (sum));
    }
    return j;
}

/** The general read's Lagrange sum of `count` samples from their row of
    taps and their fractions, four samples per vector in a processor with
    AVX, its operations in its order lane by lane; the samples done come
    back (a multiple of four). */
__attribute__ ((target ("avx"))) std::size_t fillingReadsFour (const float* taps, const double* fractions, float* out, std::size_t count) noexcept
{
    const auto one = _mm256_set1_pd (1.0), two = _mm256_set1_pd (2.0), six = _mm256_set1_pd (6.0);
    const auto signBit = _mm256_set1_pd (-0.0);
    const auto load = [taps] (std::size_t at) __attribute__ ((target ("avx"))) { return _mm256_cvtps_pd (_mm_loadu_ps (taps + at)); };
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4)
    {
        const auto f = _mm256_loadu_pd (fractions + j);
        const auto fp1 = _mm256_add_pd (f, one), fm1 = _mm256_sub_pd (f, one), fm2 = _mm256_sub_pd (f, two);
        // The sign bit is flipped to negate the tap, as the scalar formula's leading minus does.
        // The division by six stays a division, since 1/6 has no exact binary value and
        // multiplying by it could change the last bit.
        const auto t0 = _mm256_div_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_xor_pd (load (j), signBit), f), fm1), fm2), six);
        const auto t1 = _mm256_div_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (load (j + 1), fp1), fm1), fm2), two);
        const auto t2 = _mm256_div_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (load (j + 2), fp1), f), fm2), two);
        const auto t3 = _mm256_div_pd (_mm256_mul_pd (_mm256_mul_pd (_mm256_mul_pd (load (j + 3), fp1), f), fm1), six);
        _mm_storeu_ps (out + j, _mm256_cvtpd_ps (_mm256_add_pd (_mm256_sub_pd (_mm256_add_pd (t0, t1), t2), t3)));
    }
    return j;
}
#else
// Zero samples done: the caller's loops then start at j = 0 and do the whole stretch.
std::size_t settledReadsFour (const float*, const std::array<double, 4>&, float*, std::size_t) noexcept { return 0; }
std::size_t fillingReadsFour (const float*, const double*, float*, std::size_t) noexcept { return 0; }
#endif

#if MARLUME_SPACE_HAS_SSE2
/** sanitiseMicroGrainSample lane by lane. */
inline __m128 sanitiseLanes (__m128 x) noexcept
{
    const auto signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7FFFFFFF));
    // The comparison is false for NaN and for both infinities, so the mask turns those lanes into
    // 0; finite lanes pass through and are clamped to the limit on either side.
    const auto finite = _mm_cmplt_ps (_mm_and_ps (x, signMask), _mm_set1_ps (INFINITY));
    return _mm_and_ps (finite, _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-microGrainSampleLimit)), _mm_set1_ps (microGrainSampleLimit)));
}

/** The space's dry and wet mix of two frames (left, right, left, right),
    each frame's amount in its two lanes: mixSample's last step lane by lane. */
inline __m128 mixLanes (__m128 x, __m128 g, __m128 wet, __m128 wetLevel) noexcept
{
    const auto level = _mm_mul_ps (g, wetLevel);
    const auto dryScale = _mm_sub_ps (_mm_set1_ps (1.0f), _mm_mul_ps (_mm_set1_ps (0.1f), g));
    return sanitiseLanes (_mm_add_ps (_mm_mul_ps (x, dryScale), _mm_mul_ps (level, wet)));
}

/** The feedback write step of the four lines, lane by lane the arithmetic
    of processFeedbackScalar, from the inputs already times the send: the
    damping states move (in place) and the samples to write come back,
    sanitised. */
inline __m128 feedbackSentLanes (__m128& state, __m128 feedback, __m128 sent, __m128 follow, __m128 gain) noexcept
{
    const auto signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7FFFFFFF));
    // A one-pole low-pass inside the loop: the state covers `follow` (1 - damping) of its distance
    // to the new feedback. Since it acts on each pass round the lines, high frequencies die away
    // sooner than low ones.
    state = _mm_add_ps (state, _mm_mul_ps (follow, _mm_sub_ps (feedback, state)));
    const auto v = sanitiseLanes (_mm_mul_ps (state, gain));
    // softFeedback in four lanes; masking off the sign bit gives the absolute value.
    const auto shaped = _mm_div_ps (v, _mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (_mm_set1_ps (0.08f), _mm_and_ps (v, signMask))));
    return sanitiseLanes (_mm_add_ps (sent, shaped));
}

// The form for single samples, where one send serves the four lanes. The block path has already
// multiplied its inputs by the send and calls feedbackSentLanes directly.
inline __m128 feedbackLanes (__m128& state, __m128 feedback, __m128 input, __m128 send, __m128 follow, __m128 gain) noexcept
{
    return feedbackSentLanes (state, feedback, _mm_mul_ps (input, send), follow, gain);
}
#endif
} // namespace

// --- Tank -------------------------------------------------------------------------

void MicroGrainSpaceProcessor::Tank::prepare (double rate, const Profile& newProfile)
{
    // Allocates the rings, so it belongs outside the audio callback. A non-finite rate becomes
    // 44,100 Hz and one below 1 becomes 1, which keeps the buffer sizes and delays finite.
    sampleRate = std::isfinite (rate) ? std::max (1.0, rate) : 44100.0;
    profile = newProfile;
    tailSeconds = newProfile.tailSeconds;
    // The AVX reads are compiled for that instruction set whatever the build targets, so they may
    // run only after this check on the actual processor.
    wideReads = juce::SystemStats::hasAVX();
    // The four rings get the same length, whatever their delays: at 44.1 kHz the span is 10,584
    // frames and a buffer holds 10,592. advancePristineBlock relies on this when it lets
    // buffers[0] stand for the others.
    const auto span = std::ceil (0.24 * sampleRate);
    for (size_t k = 0; k < lines.size(); ++k)
    {
        buffers[k].assign ((size_t)span + 8, 0.0f);
        lines[k].attach (buffers[k].data(), buffers[k].size(), span + 4.0);
        delaySamples[k] = lines[k].clampDelay ((double)profile.delayMs[k] * sampleRate * 0.001);

        // The read position (write position - delay) keeps one fraction; the
        // taps around it stay at fixed distances behind the write position.
        const auto whole = std::floor (delaySamples[k]);
        // A delay of 762.93 samples reads 0.07 past the frame 763 behind the write position; the
        // first of the four taps lies one frame earlier, so f = 0.07 and readBack = 764. A whole
        // delay of 800 gives f = 0 and readBack = 801.
        const auto part = delaySamples[k] - whole;
        const auto f = part > 0.0 ? 1.0 - part : 0.0;
        readBack[k] = (std::uint64_t)whole + (part > 0.0 ? 2 : 1);
        // Third-order Lagrange weights for the taps at -1, 0, 1 and 2 around the read position.
        // They sum to 1: f = 0 gives 0, 1, 0, 0 and returns the stored sample itself, f = 0.5
        // gives -0.0625, 0.5625, 0.5625, -0.0625.
        readWeights[k] = {-f * (f - 1.0) * (f - 2.0) / 6.0, (f + 1.0) * (f - 1.0) * (f - 2.0) / 2.0,
                          -(f + 1.0) * f * (f - 2.0) / 2.0, (f + 1.0) * f * (f - 1.0) / 6.0};
    }
    reset();
}

// Forgets the lines' contents, the damping, the input memory and the energy together; any one of
// them left over would leak the old sound into the next start or keep the tank counted as ringing.
void MicroGrainSpaceProcessor::Tank::reset() noexcept
{
    for (auto& line : lines)
        line.clear();
    dampingState = {};
    previousInput = {};
    energy = 0.0;
    zeroFramesWritten = 0; // clear keeps the old samples: reads only ignore them
}

// `feedback` is the Hadamard mix of outputs read before this call. Each line gets exactly one
// write, which moves the four write positions on together.
void MicroGrainSpaceProcessor::Tank::processFeedbackScalar (const std::array<float, 4>& feedback,
                                                            const std::array<float, 4>& input, float send) noexcept
{
    const auto follow = 1.0f - profile.damping;
    for (size_t k = 0; k < 4; ++k)
    {
        // With a damping of 0.25 and a constant feedback of 1 the state goes from 0 to 0.75, then
        // to 0.9375.
        dampingState[k] += follow * (feedback[k] - dampingState[k]);
        const auto v = sanitiseMicroGrainSample (dampingState[k] * profile.feedback);
        lines[k].write (sanitiseMicroGrainSample (input[k] * send + softFeedback (v)));
    }
    // The sample just written may be other than 0, so the count of consecutive zero frames starts
    // again. Left standing, it could let advancePristineBlock skip clearing a ring that still
    // holds sound.
    zeroFramesWritten = 0;
}

void MicroGrainSpaceProcessor::Tank::processFeedbackSimd (const std::array<float, 4>& feedback,
                                                          const std::array<float, 4>& input, float send) noexcept
{
#if MARLUME_SPACE_HAS_SSE2
    // Loaded unaligned, because a std::array of float promises only the alignment of a float.
    auto state = _mm_loadu_ps (dampingState.data());
    const auto written = feedbackLanes (state, _mm_loadu_ps (feedback.data()), _mm_loadu_ps (input.data()), _mm_set1_ps (send),
                                        _mm_set1_ps (1.0f - profile.damping), _mm_set1_ps (profile.feedback));
    _mm_storeu_ps (dampingState.data(), state);

    alignas (16) float out[4];
    _mm_store_ps (out, written);
    for (size_t k = 0; k < 4; ++k)
        lines[k].write (out[k]);
    zeroFramesWritten = 0;
#else
    processFeedbackScalar (feedback, input, send);
#endif
}

// Must run before the sample's writes, since the delays are counted from the write position as it
// stands now. A line that is not yet full takes the general read, which knows how many samples are
// valid.
std::array<float, 4> MicroGrainSpaceProcessor::Tank::readLines() const noexcept
{
    std::array<float, 4> o{};
    for (size_t k = 0; k < 4; ++k)
    {
        const auto& line = lines[k];
        if (line.isAttached() && line.validCount == line.size)
        {
            // A full line, written only with finite samples: its four taps at
            // their fixed distances, without the general read's position
            // arithmetic and checks (the same sum within double rounding).
            const auto size = line.size;
            // Adding the size first keeps the unsigned subtraction from going below 0. In a ring
            // of 100 with readBack 30, write position 10 gives 80 directly, and 50 gives 120,
            // which the next line brings back to 20.
            auto tap = line.writePosition + size - readBack[k];
            tap = tap >= size ? tap - size : tap;
            double x[4];
            for (auto& v : x)
            {
                v = line.data[tap];
                tap = tap + 1 == size ? 0 : tap + 1;
            }
            o[k] = settledRead (readWeights[k], x[0], x[1], x[2], x[3]);
        }
        else
        {
            o[k] = line.isAttached() ? line.readAttachedSample (delaySamples[k]) : 0.0f;
        }
    }
    return o;
}

// Fills reads[k] for `count` samples of a line that is not full yet. When it returns false only
// the scratch fractions have changed, so the caller can still process the same samples one by one.
bool MicroGrainSpaceProcessor::Tank::readFillingLine (std::size_t k, std::size_t count) noexcept
{
    // readAttachedSample at each sample of the stretch, with the write
    // position and valid count the writes before it leave. Its taps lie
    // before the stretch's first write, so it finds the stored samples of
    // now; a stored sample it counts as valid stays so over the stretch
    // (its age and the valid count grow together): the valid ones, those
    // written since the line was cleared, are the newest of the row.
    const auto& line = lines[k];
    // The positions below are computed as writePosition + j without wrapping, so a stretch whose
    // writes would pass the ring's end is turned down. Ending exactly at the end is fine.
    const auto size = line.size;
    const auto ringSize = static_cast<double> (size);
    const auto delay = delaySamples[k];
    const auto writePosition = line.writePosition;
    if (writePosition + count > size)
        return false;

    // Each sample's position and fraction as the general read finds them;
    // its taps must move on one frame a sample (a position rounding onto a
    // whole frame could break the step: then the caller reads sample by
    // sample).
    if (size > ((std::uint64_t)1 << 30))
        return false;
    const auto positionAt = [writePosition, delay, ringSize] (std::size_t j)
    {
        auto position = static_cast<double> (static_cast<std::int64_t> (writePosition + j)) - delay;
        if (position < 0.0)
            position += ringSize;
        else if (position >= ringSize)
            position -= ringSize;
        return position;
    };
    // A position just below 0 can round to the ring size itself once that size is added, and that
    // is no valid index. Written as a negated range, the test also turns away NaN.
    const auto firstPosition = positionAt (0);
    if (!(firstPosition >= 0.0 && firstPosition < ringSize))
        return false;
    // The position is not negative here, so cutting off the fraction is the same as rounding down.
    const auto firstIndex = static_cast<std::uint64_t> (static_cast<std::int64_t> (firstPosition));
    std::size_t j = 0;
#if MARLUME_SPACE_HAS_SSE2
    {
        // Two samples per vector: positions in double, indices in 32 bits.
        const auto delays = _mm_set1_pd (delay), ring = _mm_set1_pd (ringSize), zero = _mm_setzero_pd();
        // The indices are 32-bit integers here, which the limit of 2^30 frames above makes
        // possible without overflow.
        const auto sizes = _mm_set1_epi32 ((int)size), lastIndex = _mm_set1_epi32 ((int)size - 1), two = _mm_set1_epi32 (2);
        auto frames = _mm_setr_epi32 ((int)writePosition, (int)writePosition + 1, 0, 0);
        auto expected = _mm_setr_epi32 ((int)firstIndex, (int)firstIndex + 1, 0, 0);
        // Subtracts the ring size only in lanes past the last index: the comparison yields all
        // ones there and 0 elsewhere.
        expected = _mm_sub_epi32 (expected, _mm_and_si128 (_mm_cmpgt_epi32 (expected, lastIndex), sizes));
        auto outside = _mm_setzero_pd();
        auto stepped = _mm_set1_epi32 (-1);
        for (; j + 2 <= count; j += 2)
        {
            // Only positions below 0 are brought back into the ring here; whatever still lies
            // outside afterwards is gathered in `outside` and rejects the stretch after the loop.
            auto position = _mm_sub_pd (_mm_cvtepi32_pd (frames), delays);
            position = _mm_add_pd (position, _mm_and_pd (_mm_cmplt_pd (position, zero), ring));
            outside = _mm_or_pd (outside, _mm_or_pd (_mm_cmplt_pd (position, zero), _mm_cmpge_pd (position, ring)));
            const auto index = _mm_cvttpd_epi32 (position);
            stepped = _mm_and_si128 (stepped, _mm_cmpeq_epi32 (index, expected));
            _mm_storeu_pd (fillingFractions.data() + j, _mm_sub_pd (position, _mm_cvtepi32_pd (index)));
            frames = _mm_add_epi32 (frames, two);
            expected = _mm_add_epi32 (expected, two);
            expected = _mm_sub_epi32 (expected, _mm_and_si128 (_mm_cmpgt_epi32 (expected, lastIndex), sizes));
        }
        // The checks are gathered over the loop and tested once. Only the low eight mask bits
        // count, because the two upper integer lanes hold no sample and do not match.
        if (_mm_movemask_pd (outside) != 0 || (_mm_movemask_epi8 (stepped) & 0xFF) != 0xFF)
            return false;
    }
#endif
    // Takes the odd last sample, or the whole stretch without SSE2, with the same conditions as
    // the vector loop.
    for (auto expected = (firstIndex + j) % size; j < count; ++j, expected = expected + 1 == size ? 0 : expected + 1)
    {
        const auto position = positionAt (j);
        if (!(position >= 0.0 && position < ringSize))
            return false;
        const auto index = static_cast<std::uint64_t> (static_cast<std::int64_t> (position));
        if (index != expected)
            return false;
        fillingFractions[j] = position - static_cast<double> (static_cast<std::int64_t> (index));
    }

    // The row of taps from index - 1 of the first sample, and its frames'
    // ages then: rows older than the valid count read 0.
    const auto first = firstIndex == 0 ? size - 1 : firstIndex - 1;
    // How many frames ago the first tap was stored; the newest sample has age 1.
    const auto age = writePosition >= first ? writePosition - first : writePosition + size - first;
    const auto needed = count + 3;
    // The last tap is needed - 1 frames younger than the first, so this leaves it an age of at
    // least 2 and the row ends before the write position. For 4 samples, 7 taps are needed and the
    // first must be at least 8 frames old.
    if (age < needed + 1)
        return false;
    std::array<float, longestStretchTaps> taps;
    // Copies up to the ring's end and then from its start; the second copy has length 0 when the
    // row does not wrap.
    const auto before = std::min<std::uint64_t> (needed, size - first);
    std::memcpy (taps.data(), line.data + first, before * sizeof (float));
    std::memcpy (taps.data() + before, line.data, (needed - before) * sizeof (float));
    // With a first tap 20 frames old and 15 valid samples, the first 5 taps become 0 and the
    // sixth, of age 15, is the oldest one kept. Without this, samples from before the last clear
    // would sound again.
    if (age > line.validCount)
        std::fill_n (taps.data(), std::min<std::uint64_t> (age - line.validCount, needed), 0.0f);

    // The general read's Lagrange sum, its operations in its order. (The
    // lines store only finite samples, so the sum is finite.)
    auto* out = reads[k].data();
    j = wideReads ? fillingReadsFour (taps.data(), fillingFractions.data(), out, count) : 0;
#if MARLUME_SPACE_HAS_SSE2
    const auto one = _mm_set1_pd (1.0), two = _mm_set1_pd (2.0), six = _mm_set1_pd (6.0);
    const auto signBit = _mm_set1_pd (-0.0);
    // Loads exactly two floats through one 8-byte load, so the row is not read past its end.
    const auto load = [&taps] (std::size_t at) { return _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (taps.data() + at)))); };
    for (; j + 2 <= count; j += 2)
    {
        const auto f = _mm_loadu_pd (fillingFractions.data() + j);
        const auto fp1 = _mm_add_pd (f, one), fm1 = _mm_sub_pd (f, one), fm2 = _mm_sub_pd (f, two);
        const auto t0 = _mm_div_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_xor_pd (load (j), signBit), f), fm1), fm2), six);
        const auto t1 = _mm_div_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (load (j + 1), fp1), fm1), fm2), two);
        const auto t2 = _mm_div_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (load (j + 2), fp1), f), fm2), two);
        const auto t3 = _mm_div_pd (_mm_mul_pd (_mm_mul_pd (_mm_mul_pd (load (j + 3), fp1), f), fm1), six);
        const auto y = _mm_add_pd (_mm_sub_pd (_mm_add_pd (t0, t1), t2), t3);
        _mm_store_sd (reinterpret_cast<double*> (out + j), _mm_castps_pd (_mm_cvtpd_ps (y)));
    }
#endif
    // The scalar expression sets the order that both vector versions follow, including the
    // divisions.
    for (; j < count; ++j)
    {
        const auto f = fillingFractions[j];
        const double xm1 = taps[j], x0 = taps[j + 1], x1 = taps[j + 2], x2 = taps[j + 3];
        const auto y = -xm1 * f * (f - 1.0) * (f - 2.0) / 6.0 + x0 * (f + 1.0) * (f - 1.0) * (f - 2.0) / 2.0 - x1 * (f + 1.0) * f * (f - 2.0) / 2.0
                       + x2 * (f + 1.0) * f * (f - 1.0) / 6.0;
        out[j] = static_cast<float> (y);
    }
    return true;
}

// Reads a whole stretch of the four lines into `reads` before anything is written. `count` can
// come back smaller, even along with false. It does not become 0, since only lines with at least
// one frame still to fill shorten it.
bool MicroGrainSpaceProcessor::Tank::readSettledStretch (std::size_t& count) noexcept
{
    for (size_t k = 0; k < 4; ++k)
    {
        // Every tap of the stretch lies before its first write, and no write
        // of the stretch comes round to a frame it still reads.
        const auto& line = lines[k];
        // The last of `count` samples reads up to count + 2 - readBack frames from the write
        // position, so count + 4 keeps that tap behind it. With a readBack of 764, the 17.3 ms
        // line at 44.1 kHz, stretches of up to 760 samples pass.
        if (!line.isAttached() || readBack[k] < count + 4 || readBack[k] > line.size)
            return false;
    }

    // A line still filling reads in the general read's arithmetic, up to the
    // sample where it fills (from there on the settled read serves).
    for (const auto& line : lines)
        if (line.validCount != line.size)
            count = std::min<std::size_t> (count, line.size - line.validCount);

    for (size_t k = 0; k < 4; ++k)
    {
        const auto& line = lines[k];
        if (line.validCount != line.size)
        {
            if (!readFillingLine (k, count))
                return false;
            continue;
        }

        const auto size = line.size;
        auto tap = line.writePosition + size - readBack[k];
        tap = tap >= size ? tap - size : tap;

        // The taps of the stretch in a row (the ring unwrapped), then the
        // settled read of each sample.
        // (Read in place where the ring does not wrap under them.)
        std::array<float, longestStretchTaps> row;
        const float* taps = line.data + tap;
        // In a ring of 100 with the first tap at 95, eight samples need 11 taps: 5 come from the
        // end and 6 from the start.
        const auto needed = count + 3;
        if (tap + needed > size)
        {
            const auto first = size - tap;
            std::memcpy (row.data(), line.data + tap, first * sizeof (float));
            std::memcpy (row.data() + first, line.data, (needed - first) * sizeof (float));
            taps = row.data();
        }

        const auto& w = readWeights[k];
        auto* out = reads[k].data();
        // Fours first, then pairs, then a single sample, each loop going on at the j where the one
        // before stopped.
        std::size_t j = wideReads ? settledReadsFour (taps, w, out, count) : 0;
#if MARLUME_SPACE_HAS_SSE2
        // Two samples per vector, lane for lane settledRead's double sum.
        const auto w0 = _mm_set1_pd (w[0]), w1 = _mm_set1_pd (w[1]), w2 = _mm_set1_pd (w[2]), w3 = _mm_set1_pd (w[3]);
        const auto load = [taps] (std::size_t at) { return _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (taps + at)))); };
        for (; j + 2 <= count; j += 2)
        {
            const auto sum = _mm_add_pd (_mm_add_pd (_mm_add_pd (_mm_mul_pd (w0, load (j)), _mm_mul_pd (w1, load (j + 1))), _mm_mul_pd (w2, load (j + 2))),
                                         _mm_mul_pd (w3, load (j + 3)));
            _mm_store_sd (reinterpret_cast<double*> (out + j), _mm_castps_pd (_mm_cvtpd_ps (sum)));
        }
#endif
        for (; j < count; ++j)
            out[j] = settledRead (w, taps[j], taps[j + 1], taps[j + 2], taps[j + 3]);
    }
    return true;
}

// Completes a sample whose lines have been read already. The output comes from the raw line
// outputs, not from their mix, so the input is heard only after travelling through a line.
MicroGrainStereoFrame MicroGrainSpaceProcessor::Tank::finishSample (const std::array<float, 4>& o, MicroGrainStereoFrame x, float send) noexcept
{
    const auto f = hadamard (o);
    const auto left = sanitiseMicroGrainSample (x.left);
    const auto right = sanitiseMicroGrainSample (x.right);
    const auto input = inputLanes (profile, left, right, previousInput);
    // Replaced only after inputLanes has used the old pair for its crossfeed.
    previousInput = {left, right};

    if (useSimd)
        processFeedbackSimd (f, input, send);
    else
        processFeedbackScalar (f, input, send);

    const auto out = tankOutput (o);
    energy = followEnergy (energy, out);
    return out;
}

MicroGrainStereoFrame MicroGrainSpaceProcessor::Tank::processSample (MicroGrainStereoFrame x, float send) noexcept
{
    return finishSample (readLines(), x, send);
}

// Handles samples as long as there is a send or a tail and returns how many it did. The caller
// enters with one of the two true, so at least one sample is done and its loop moves on.
std::size_t MicroGrainSpaceProcessor::Tank::processWhileRinging (const MicroGrainStereoFrame* x, const float* sends, MicroGrainStereoFrame* outs,
                                                                 std::size_t count, bool& ringing) noexcept
{
    // The scratch rows hold no more than longestBlock samples.
    count = std::min (count, longestBlock);
    if (!useSimd || !readSettledStretch (count)) // a line still filling can shorten the stretch
    {
        std::size_t j = 0;
        for (; j < count && (sends[j] != 0.0f || ringing); ++j)
        {
            outs[j] = processSample (x[j], sends[j]);
            // Judged after the sample, so the one at which the energy drops to the threshold still
            // counts as processed and the next one does not.
            ringing = sends[j] != 0.0f || energy > 1.0e-10;
        }
        return j;
    }
    // Both wrappers hold the same inline body, so a change to the steps is made there once.
    return wideReads ? runReadStretchVex (x, sends, outs, count, ringing) : runReadStretch (x, sends, outs, count, ringing);
}

std::size_t MicroGrainSpaceProcessor::Tank::runReadStretch (const MicroGrainStereoFrame* x, const float* sends, MicroGrainStereoFrame* outs,
                                                            std::size_t count, bool& ringing) noexcept
{
    return runReadStretchInline (x, sends, outs, count, ringing);
}

std::size_t MicroGrainSpaceProcessor::Tank::runReadStretchVex (const MicroGrainStereoFrame* x, const float* sends, MicroGrainStereoFrame* outs,
                                                               std::size_t count, bool& ringing) noexcept
{
    return runReadStretchInline (x, sends, outs, count, ringing);
}

// Expects `reads` filled for `count` samples, count at least 1, and a send or a tail at the first
// one; the final x[j - 1] depends on that. Outputs are computed for the whole stretch even if the
// tail ends sooner, and the caller writes the outputs past the returned count anew.
inline std::size_t MicroGrainSpaceProcessor::Tank::runReadStretchInline (const MicroGrainStereoFrame* x, const float* sends, MicroGrainStereoFrame* outs,
                                                                         std::size_t count, bool& ringing) noexcept
{
#if MARLUME_SPACE_HAS_SSE2
    // finishSample's steps in two passes. First, four samples at a time
    // (lane by lane the arithmetic of hadamard, inputLanes, tankOutput and
    // followEnergy's new term), what does not depend on the tank's memories;
    // then sample by sample the damping states (in a register), the energy
    // and the ringing, the lines' writes gathered and stored line by line.
    const auto profileLanes = [this] (float v) { return _mm_set1_ps (v); };
    const auto half = _mm_set1_ps (0.5f);
    const auto crossfeed = profileLanes (profile.crossfeed);
    const auto spread = profileLanes (profile.spread);
    const auto scale = _mm_set1_ps (invTwoRootTwo);
    const auto signBit = _mm_castsi128_ps (_mm_set1_epi32 ((int)0x80000000u));
    // The input memory runs on in locals, because this pass may go further than the samples that
    // finally count.
    auto previousLeft = previousInput[0], previousRight = previousInput[1];
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4)
    {
        const auto o0 = _mm_loadu_ps (reads[0].data() + j), o1 = _mm_loadu_ps (reads[1].data() + j);
        const auto o2 = _mm_loadu_ps (reads[2].data() + j), o3 = _mm_loadu_ps (reads[3].data() + j);
        // Sums shared by two lanes each; the remaining terms are added in hadamard's order, so the
        // rounding agrees too.
        const auto sum01 = _mm_add_ps (o0, o1), difference01 = _mm_sub_ps (o0, o1);
        auto f0 = _mm_mul_ps (_mm_add_ps (_mm_add_ps (sum01, o2), o3), half);
        auto f1 = _mm_mul_ps (_mm_sub_ps (_mm_add_ps (difference01, o2), o3), half);
        auto f2 = _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (sum01, o2), o3), half);
        auto f3 = _mm_mul_ps (_mm_add_ps (_mm_sub_ps (difference01, o2), o3), half);
        // Turns one register per line into one per sample, which is how the second pass takes
        // them.
        _MM_TRANSPOSE4_PS (f0, f1, f2, f3);
        _mm_storeu_ps (mixes[j].data(), f0);
        _mm_storeu_ps (mixes[j + 1].data(), f1);
        _mm_storeu_ps (mixes[j + 2].data(), f2);
        _mm_storeu_ps (mixes[j + 3].data(), f3);

        const auto first = _mm_loadu_ps (&x[j].left), second = _mm_loadu_ps (&x[j + 2].left);
        // Two loads hold left and right in turn for two frames each; this picks the four left
        // samples and the next line the four right ones. It relies on a frame being two adjacent
        // floats, left first.
        const auto left = sanitiseLanes (_mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)));
        const auto right = sanitiseLanes (_mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)));
        // Shifts the lanes up by one and puts the carried sample first: {v0, v1, v2, v3} becomes
        // {carried, v0, v1, v2}. Each lane then holds the sample before its own, as `previous`
        // does in inputLanes.
        const auto before = [] (__m128 v, float carried)
        { return _mm_move_ss (_mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (v), 4)), _mm_set_ss (carried)); };
        const auto a = _mm_add_ps (left, _mm_mul_ps (crossfeed, _mm_sub_ps (before (right, previousRight), left)));
        const auto b = _mm_add_ps (right, _mm_mul_ps (crossfeed, _mm_sub_ps (before (left, previousLeft), right)));
        // The fourth lane is the newest sample and becomes the one before the next group.
        previousLeft = _mm_cvtss_f32 (_mm_shuffle_ps (left, left, _MM_SHUFFLE (3, 3, 3, 3)));
        previousRight = _mm_cvtss_f32 (_mm_shuffle_ps (right, right, _MM_SHUFFLE (3, 3, 3, 3)));
        const auto m0 = _mm_mul_ps (_mm_sub_ps (a, b), scale);
        const auto m1 = _mm_mul_ps (_mm_add_ps (a, b), scale);
        auto in0 = _mm_add_ps (m1, _mm_mul_ps (spread, m0));
        auto in1 = _mm_sub_ps (m0, _mm_mul_ps (spread, m1));
        auto in2 = _mm_sub_ps (m1, _mm_mul_ps (spread, m0));
        auto in3 = _mm_sub_ps (_mm_xor_ps (m0, signBit), _mm_mul_ps (spread, m1));
        const auto send = _mm_loadu_ps (sends + j);
        in0 = _mm_mul_ps (in0, send);
        in1 = _mm_mul_ps (in1, send);
        in2 = _mm_mul_ps (in2, send);
        in3 = _mm_mul_ps (in3, send);
        _MM_TRANSPOSE4_PS (in0, in1, in2, in3);
        _mm_storeu_ps (sentInputs[j].data(), in0);
        _mm_storeu_ps (sentInputs[j + 1].data(), in1);
        _mm_storeu_ps (sentInputs[j + 2].data(), in2);
        _mm_storeu_ps (sentInputs[j + 3].data(), in3);

        const auto outLeft = sanitiseLanes (_mm_mul_ps (_mm_set1_ps (0.46f), _mm_sub_ps (_mm_add_ps (o0, o2), _mm_mul_ps (_mm_set1_ps (0.35f), o1))));
        const auto outRight = sanitiseLanes (_mm_mul_ps (_mm_set1_ps (0.46f), _mm_sub_ps (_mm_add_ps (o1, o3), _mm_mul_ps (_mm_set1_ps (0.35f), o2))));
        // Interleaves the sides back into frames: the low halves make the first two, the high
        // halves the last two.
        _mm_storeu_ps (&outs[j].left, _mm_unpacklo_ps (outLeft, outRight));
        _mm_storeu_ps (&outs[j + 2].left, _mm_unpackhi_ps (outLeft, outRight));
        const auto term = [] (__m128 l, __m128 r)
        {
            const auto ld = _mm_cvtps_pd (l), rd = _mm_cvtps_pd (r);
            return _mm_mul_pd (_mm_mul_pd (_mm_set1_pd (0.0005), _mm_add_pd (_mm_mul_pd (ld, ld), _mm_mul_pd (rd, rd))), _mm_set1_pd (0.5));
        };
        // Two doubles fit in a register, so the lower and the upper two samples are squared
        // separately.
        _mm_storeu_pd (energyTerms.data() + j, term (outLeft, outRight));
        _mm_storeu_pd (energyTerms.data() + j + 2, term (_mm_movehl_ps (outLeft, outLeft), _mm_movehl_ps (outRight, outRight)));
    }
    // The one to three samples left over, through the scalar helpers and with the input memory
    // carried on from the vector loop.
    for (; j < count; ++j)
    {
        const std::array<float, 4> o{reads[0][j], reads[1][j], reads[2][j], reads[3][j]};
        mixes[j] = hadamard (o);
        const auto left = sanitiseMicroGrainSample (x[j].left);
        const auto right = sanitiseMicroGrainSample (x[j].right);
        sentInputs[j] = inputLanes (profile, left, right, {previousLeft, previousRight});
        for (auto& input : sentInputs[j])
            input *= sends[j];
        previousLeft = left;
        previousRight = right;
        outs[j] = tankOutput (o);
        energyTerms[j] = energyTerm (outs[j]);
    }

    // Each damping state depends on the sample before, so this pass works across the four lines
    // instead of along time.
    auto state = _mm_loadu_ps (dampingState.data());
    const auto follow = _mm_set1_ps (1.0f - profile.damping);
    const auto gain = _mm_set1_ps (profile.feedback);
    // A stretch sent to all through rings all through: no test per sample.
    auto zeroSend = false;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4)
        zeroSend = zeroSend || _mm_movemask_ps (_mm_cmpeq_ps (_mm_loadu_ps (sends + i), _mm_setzero_ps())) != 0;
    for (; i < count; ++i)
        zeroSend = zeroSend || sends[i] == 0.0f;
    j = 0;
    // With a send at each sample `ringing` would be set true each time, so the early exit cannot
    // happen and the energy can stay in a local until the end.
    if (!zeroSend)
    {
        auto followed = energy;
        for (; j < count; ++j)
        {
            _mm_storeu_ps (writes[j].data(), feedbackSentLanes (state, _mm_loadu_ps (mixes[j].data()), _mm_loadu_ps (sentInputs[j].data()), follow, gain));
            followed = 0.9995 * followed + energyTerms[j];
        }
        energy = followed;
        ringing = true;
    }
    // Skipped after the loop above, as j has reached count. Otherwise it stops at the first sample
    // with neither send nor tail, and the writes gathered so far are the ones stored.
    for (; j < count && (sends[j] != 0.0f || ringing); ++j)
    {
        const auto written = feedbackSentLanes (state, _mm_loadu_ps (mixes[j].data()), _mm_loadu_ps (sentInputs[j].data()), follow, gain);
        _mm_storeu_ps (writes[j].data(), written);
        energy = 0.9995 * energy + energyTerms[j];
        ringing = sends[j] != 0.0f || energy > 1.0e-10;
    }
    _mm_storeu_ps (dampingState.data(), state);
    // Taken from the last sample really processed. previousLeft and previousRight belong to the
    // end of the stretch, which lies later if the tail ran out early.
    previousInput = {sanitiseMicroGrainSample (x[j - 1].left), sanitiseMicroGrainSample (x[j - 1].right)};

    // The samples are finite: write's stores, in bulk (a line still filling
    // counts them as valid). Four frames at a time while they lie before
    // every ring's end: transposed, each line's four samples in one store.
    std::uint64_t room = lines[0].size - lines[0].writePosition;
    for (const auto& line : lines)
        room = std::min (room, line.size - line.writePosition);
    float* const to[4]{lines[0].data + lines[0].writePosition, lines[1].data + lines[1].writePosition,
                       lines[2].data + lines[2].writePosition, lines[3].data + lines[3].writePosition};
    // With 6 frames of room and 10 to store, one group of four goes in here; the other six are
    // stored one by one below, where the position can wrap.
    std::size_t vectorFrames = 0;
    for (; vectorFrames + 4 <= j && vectorFrames + 4 <= room; vectorFrames += 4)
    {
        auto w0 = _mm_loadu_ps (writes[vectorFrames].data()), w1 = _mm_loadu_ps (writes[vectorFrames + 1].data());
        auto w2 = _mm_loadu_ps (writes[vectorFrames + 2].data()), w3 = _mm_loadu_ps (writes[vectorFrames + 3].data());
        _MM_TRANSPOSE4_PS (w0, w1, w2, w3);
        _mm_storeu_ps (to[0] + vectorFrames, w0);
        _mm_storeu_ps (to[1] + vectorFrames, w1);
        _mm_storeu_ps (to[2] + vectorFrames, w2);
        _mm_storeu_ps (to[3] + vectorFrames, w3);
    }
    for (size_t k = 0; k < 4; ++k)
    {
        auto& line = lines[k];
        auto position = line.writePosition + vectorFrames;
        // The group stores may have ended exactly at the ring's end, which is position 0 again.
        position = position == line.size ? 0 : position;
        for (std::size_t i = vectorFrames; i < j; ++i)
        {
            line.data[position] = writes[i][k];
            position = position + 1 == line.size ? 0 : position + 1;
        }
        line.writePosition = position;
        // Each write makes one more sample valid until the ring is full. readLines and
        // readSettledStretch choose between their two reads by this count.
        line.validCount = std::min<std::uint64_t> (line.validCount + j, line.size);
    }
    zeroFramesWritten = 0;
    return j;
#else
    return 0;
#endif
}

// One silent step of an idle tank. The zeros keep the ring moving in time, and the stored input
// lets the crossfeed of the next sent sample see its true predecessor. Damping and energy stay as
// they are.
void MicroGrainSpaceProcessor::Tank::advancePristine (MicroGrainStereoFrame x) noexcept
{
    previousInput = {sanitiseMicroGrainSample (x.left), sanitiseMicroGrainSample (x.right)};
    for (auto& line : lines)
        line.write (0.0f);
    ++zeroFramesWritten;
}

// Stands for `count` calls of advancePristine. Only the last input is needed, as each call
// replaces the one before.
void MicroGrainSpaceProcessor::Tank::advancePristineBlock (MicroGrainStereoFrame x, std::uint64_t count) noexcept
{
    previousInput = {sanitiseMicroGrainSample (x.left), sanitiseMicroGrainSample (x.right)};
    if (count == 0)
        return;

    // Once a whole ring's worth of zeros has gone into every line, the rings
    // hold nothing but zeros: more of them only move the positions on.
    const auto alreadySilent = zeroFramesWritten >= buffers[0].size();
    // The count stops at the ring length. With rings of 10,592 frames and blocks of 512 it gets
    // there in the 21st block, and from the next one on no memory is cleared.
    zeroFramesWritten = std::min<std::uint64_t> (zeroFramesWritten + count, buffers[0].size());
    for (auto& line : lines)
    {
        if (!line.isAttached())
            continue;

        if (count >= line.size)
        {
            if (!alreadySilent)
                std::fill (line.data, line.data + line.size, 0.0f);
        }
        else if (!alreadySilent)
        {
            // Clears up to the ring's end first; what is left of the count, possibly nothing, goes
            // to its start.
            const auto first = std::min (count, line.size - line.writePosition);
            std::fill (line.data + line.writePosition, line.data + line.writePosition + first, 0.0f);
            std::fill (line.data, line.data + (count - first), 0.0f);
        }
        line.writePosition = (line.writePosition + count % line.size) % line.size;
        // Comparing with the free space avoids a sum that could overflow. In a ring of 100 with 90
        // valid, 20 more exceed the 10 free and it counts as full.
        line.validCount = count >= line.size - line.validCount ? line.size : line.validCount + count;
    }
}

// --- Space ------------------------------------------------------------------------

void MicroGrainSpaceProcessor::prepare (double rate)
{
    sampleRate = std::isfinite (rate) ? std::max (1.0, rate) : 44100.0;
    for (size_t k = 0; k < tanks.size(); ++k)
        tanks[k].prepare (sampleRate, profiles[k]);
#if MARLUME_SPACE_HAS_SSE2
    setUseSimd (true);
#endif
    amount.reset (dsp::LinearRamp::stepsFor (sampleRate, 0.16));
    // At least one step, so that the table below has an entry and the division is defined. At 44.1
    // kHz the fade takes 7056 samples.
    modeFadeSteps = (std::int32_t) std::max (1ll, std::llround (0.16 * sampleRate));
    // The crossfade's gains by the steps still to go, computed once here.
    modeFadeGains.resize ((size_t)modeFadeSteps + 1);
    for (std::int32_t steps = 1; steps <= modeFadeSteps; ++steps)
    {
        // The angle goes from 0 when the full number of steps remains up towards π/2. Sine and
        // cosine squared sum to 1, so the power holds: halfway both gains are 0.707. Entry 0 is
        // not used, since no fade is running then.
        const auto theta = (1.0 - (double)steps / (double)modeFadeSteps) * 1.5707963267948966;
        modeFadeGains[(size_t)steps] = {(float)std::sin (theta), (float)std::cos (theta)};
    }
    // Starts dry: without a call of setParameters the amount stays at 0 and nothing is sent to a
    // tank.
    amount.setCurrentAndTargetValue (0.0f);
    currentMode = previousMode = 0;
    prepared = true;
    reset();
}

void MicroGrainSpaceProcessor::setUseSimd (bool shouldUseSimd) noexcept
{
    for (auto& tank : tanks)
        tank.setUseSimd (shouldUseSimd);
}

// Drops the tails and ends a running fade at the mode it was heading for. The amount's ramp and
// the chosen mode are kept.
void MicroGrainSpaceProcessor::reset() noexcept
{
    for (auto& tank : tanks)
        tank.reset();
    ringing = {};
    idleInBulk = {};
    lastIdleInput = {};
    idleSampleCount = 0;
    collectIdle = collectIdleThisBlock = false;
    modeSteps = 0;
    previousMode = currentMode;
}

void MicroGrainSpaceProcessor::setParameters (float newAmount, std::uint8_t mode) noexcept
{
    // A non-finite amount counts as 0, and a mode outside the table falls back to the first.
    amount.setTargetValue (std::isfinite (newAmount) ? std::clamp (newAmount, 0.0f, 1.0f) : 0.0f);

    if (mode >= numModes)
        mode = 0;
    // Repeating the current mode returns here, so calling this for each block does not restart a
    // running fade.
    if (mode == currentMode)
        return;

    const auto steps = modeFadeSteps;
    if (modeSteps >= 1)
    {
        // The mode that dominates now fades out.
        const auto elapsed = steps - modeSteps;
        // If a fade of 7056 samples from A to B turns to C after 2000, A is still the louder one
        // and fades out against C; after 5000 it is B. The third mode gets no more send, but its
        // tank keeps running as long as it rings.
        previousMode = 2 * elapsed < steps ? previousMode : currentMode;
    }
    else
    {
        previousMode = currentMode;
    }
    currentMode = mode;
    modeSteps = steps;
}

// Decides for the whole block which tanks can be left out and caught up in finishBlock. The
// amount's target and the mode should therefore be set before this call and not change until
// finishBlock.
void MicroGrainSpaceProcessor::beginBlock() noexcept
{
    idleSampleCount = 0;
    lastIdleInput = {};
    collectIdle = false;
    collectIdleThisBlock = prepared;
    if (!prepared)
        return;

    // The target counts as well: a ramp that starts at 0 and is about to rise will send within
    // this block.
    const auto silent = amount.getCurrentValue() == 0.0f && amount.getTargetValue() == 0.0f;
    for (int k = 0; k < numModes; ++k)
    {
        const auto inUse = !silent && (k == previousMode || k == currentMode);
        idleInBulk[(size_t)k] = !ringing[(size_t)k] && !inUse;
        collectIdle = collectIdle || idleInBulk[(size_t)k];
    }
}

// Changes no member and takes the countdown and the previous mode as arguments, so processBlock
// can run it ahead on copies.
bool MicroGrainSpaceProcessor::modeGains (std::int32_t steps, std::uint8_t previous, std::array<float, numModes>& gains, float& gIn, float& gOut) const noexcept
{
    gIn = 1.0f;
    gOut = 0.0f;
    gains = {};
    // The two modes can be equal during a countdown, when the choice goes back within the first
    // half of a fade. The current mode then has gain 1 and only the countdown runs on.
    const auto crossfading = steps > 0 && previous != currentMode;
    if (crossfading)
    {
        const auto& pair = modeFadeGains[(size_t)std::min (steps, modeFadeSteps)];
        gIn = pair[0];
        gOut = pair[1];
        gains[previous] = gOut;
    }
    gains[currentMode] = gIn;
    return crossfading;
}

MicroGrainStereoFrame MicroGrainSpaceProcessor::mixSample (MicroGrainStereoFrame x, float g, bool crossfading, float gIn, float gOut,
                                                           MicroGrainStereoFrame previous, MicroGrainStereoFrame current) noexcept
{
    MicroGrainStereoFrame wet = current;
    if (crossfading)
        wet = {gOut * previous.left + gIn * current.left, gOut * previous.right + gIn * current.right};
    // Besides mixing, this moves the fade on, so it must run exactly once per sample. At the last
    // step the previous mode catches up with the current one and its tank gets no more send.
    if (modeSteps > 0 && --modeSteps == 0)
        previousMode = currentMode;

    // The current mode's level applies to both tanks from the first sample of a fade.
    const auto level = g * profiles[currentMode].wetLevel;
    // The dry signal falls only slightly, to 0.9 at full amount.
    const auto dryScale = 1.0f - 0.1f * g;
    return {sanitiseMicroGrainSample (x.left * dryScale + level * wet.left),
            sanitiseMicroGrainSample (x.right * dryScale + level * wet.right)};
}

MicroGrainStereoFrame MicroGrainSpaceProcessor::processSample (MicroGrainStereoFrame x) noexcept
{
    if (!prepared)
        return x;

    // Counts the samples the idle tanks miss, and keeps the latest input for their crossfeed
    // memory.
    if (collectIdleThisBlock && collectIdle)
    {
        lastIdleInput = sanitiseMicroGrainFrame (x);
        ++idleSampleCount;
    }

    // Advanced once per sample even when no tank runs, so the ramp keeps its timing.
    const auto g = amount.getNextValue();

    float gIn, gOut;
    std::array<float, numModes> gains;
    const auto crossfading = modeGains (modeSteps, previousMode, gains, gIn, gOut);

    std::array<MicroGrainStereoFrame, numModes> outs{};
    for (size_t k = 0; k < (size_t)numModes; ++k)
    {
        const auto send = gains[k] * g;
        // A tank without a send still runs while its tail lasts. One that is silent but was not
        // marked idle in beginBlock, perhaps because its tail ended within this block, takes a
        // single zero step instead.
        if (send != 0.0f || ringing[k])
        {
            outs[k] = tanks[k].processSample (x, send);
            ringing[k] = send != 0.0f || tanks[k].getEnergy() > 1.0e-10;
        }
        else if (!idleInBulk[k])
        {
            tanks[k].advancePristine (x);
        }
    }

    return mixSample (x, g, crossfading, gIn, gOut, outs[previousMode], outs[currentMode]);
}

void MicroGrainSpaceProcessor::processBlock (MicroGrainStereoFrame* frames, std::size_t count) noexcept
{
    if (!prepared)
        return;

    // Longer blocks are cut to the size of the scratch rows. The states carry over, so the cuts do
    // not show in the result.
    for (; count > longestBlock; frames += longestBlock, count -= longestBlock)
        processBlock (frames, longestBlock);
    if (count == 0)
        return;

    if (collectIdleThisBlock && collectIdle)
    {
        lastIdleInput = sanitiseMicroGrainFrame (frames[count - 1]);
        idleSampleCount += count;
    }

    // Each sample's amount, crossfade and sends, as processSample steps them
    // (the mode countdown moves on in the mix below). Without a crossfade
    // the current mode's gain is 1 and every other's 0 all block.
    const auto settledModes = modeSteps == 0;
    if (settledModes)
    {
        // A resting ramp gives its target at each step, so it need not be stepped.
        if (amount.holdsValue())
            std::fill_n (blockAmounts.begin(), count, amount.getTargetValue());
        else
            for (std::size_t j = 0; j < count; ++j)
                blockAmounts[j] = amount.getNextValue();
        for (size_t k = 0; k < (size_t)numModes; ++k)
        {
            if (idleInBulk[k])
                continue;
            const auto gain = k == currentMode ? 1.0f : 0.0f;
            for (std::size_t j = 0; j < count; ++j)
                blockSends[k][j] = gain * blockAmounts[j];
        }
    }

    // Works on copies, because the mix at the end still needs the countdown and the previous mode
    // as they were at the start of the block.
    auto steps = modeSteps;
    auto previous = previousMode;
    for (std::size_t j = 0; j < count && !settledModes; ++j)
    {
        const auto g = amount.getNextValue();
        blockAmounts[j] = g;
        float gIn, gOut;
        std::array<float, numModes> gains;
        const auto crossfading = modeGains (steps, previous, gains, gIn, gOut);
        blockFading[j] = crossfading ? 1 : 0;
        blockGainsIn[j] = gIn;
        blockGainsOut[j] = gOut;
        blockPreviousModes[j] = previous;
        for (size_t k = 0; k < (size_t)numModes; ++k)
            blockSends[k][j] = gains[k] * g;

        // Mirrors the countdown in mixSample. If the two differed, the sends and the mix would
        // switch modes at different samples.
        if (steps > 0 && --steps == 0)
            previous = currentMode;
    }

    // The tanks one after the other: each depends on its own state alone.
    for (size_t k = 0; k < (size_t)numModes; ++k)
    {
        auto& outs = blockOuts[k];
        if (idleInBulk[k])
        {
            // Neither in use nor ringing: no send all block, nothing rings
            // (silence, where the mix reads it).
            if (!settledModes || k == currentMode)
                std::fill_n (outs.begin(), count, MicroGrainStereoFrame{});
            continue;
        }

        auto& tank = tanks[k];
        const auto& sends = blockSends[k];
        bool ring = ringing[k];
        for (std::size_t j = 0; j < count;)
        {
            if (sends[j] != 0.0f || ring)
            {
                // May stop early, because the stretch was shortened or the tail ended; the loop
                // then looks at the next sample afresh.
                j += tank.processWhileRinging (frames + j, sends.data() + j, outs.data() + j, count - j, ring);
                continue;
            }
            outs[j] = {};
            tank.advancePristine (frames[j]);
            ++j;
        }
        ringing[k] = ring;
    }

    if (settledModes)
    {
        mixSettled (frames, count);
        return;
    }
    std::size_t j = 0;
#if MARLUME_SPACE_HAS_SSE2
    // Two frames per vector while both crossfade from one mode and the
    // countdown stays above 0 (lane for lane mixSample), then frame by frame.
    const auto wetLevel = _mm_set1_ps (profiles[currentMode].wetLevel);
    const auto pairOf = [] (const float* values)
    {
        // Reads two values and doubles them to {v0, v0, v1, v1}, one for each side of the two
        // frames.
        const auto pair = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (values)));
        return _mm_unpacklo_ps (pair, pair);
    };
    // With more than 2 steps left, taking off 2 cannot reach 0. The step that does must go through
    // mixSample, which also updates previousMode: from 6 the vectors stop at 2.
    for (; j + 2 <= count && modeSteps > 2 && blockFading[j] != 0 && blockFading[j + 1] != 0 && blockPreviousModes[j] == blockPreviousModes[j + 1];
         j += 2, modeSteps -= 2)
    {
        const auto previous = _mm_loadu_ps (&blockOuts[blockPreviousModes[j]][j].left);
        const auto current = _mm_loadu_ps (&blockOuts[currentMode][j].left);
        const auto wet = _mm_add_ps (_mm_mul_ps (pairOf (blockGainsOut.data() + j), previous), _mm_mul_ps (pairOf (blockGainsIn.data() + j), current));
        _mm_storeu_ps (&frames[j].left, mixLanes (_mm_loadu_ps (&frames[j].left), pairOf (blockAmounts.data() + j), wet, wetLevel));
    }
#endif
    for (; j < count; ++j)
        frames[j] = mixSample (frames[j], blockAmounts[j], blockFading[j] != 0, blockGainsIn[j], blockGainsOut[j],
                               blockOuts[blockPreviousModes[j]][j], blockOuts[currentMode][j]);
}

// The mix with no fade running. modeSteps is 0, so mixSample leaves the countdown alone here.
void MicroGrainSpaceProcessor::mixSettled (MicroGrainStereoFrame* frames, std::size_t count) noexcept
{
    const auto& wet = blockOuts[currentMode];
    std::size_t j = 0;
#if MARLUME_SPACE_HAS_SSE2
    // Two frames per vector, lane for lane mixSample without a crossfade.
    const auto wetLevel = _mm_set1_ps (profiles[currentMode].wetLevel);
    for (; j + 2 <= count; j += 2)
    {
        const auto pair = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (blockAmounts.data() + j)));
        const auto g = _mm_unpacklo_ps (pair, pair);
        _mm_storeu_ps (&frames[j].left, mixLanes (_mm_loadu_ps (&frames[j].left), g, _mm_loadu_ps (&wet[j].left), wetLevel));
    }
#endif
    for (; j < count; ++j)
        frames[j] = mixSample (frames[j], blockAmounts[j], false, 1.0f, 0.0f, {}, wet[j]);
}

// Gives the idle tanks the zeros they missed, so it must follow the block's last sample; without
// it their rings would fall behind the running ones.
void MicroGrainSpaceProcessor::finishBlock() noexcept
{
    for (size_t k = 0; k < tanks.size(); ++k)
        if (idleInBulk[k])
            tanks[k].advancePristineBlock (lastIdleInput, idleSampleCount);
    // With the marks cleared, a sample processed outside beginBlock and finishBlock advances
    // silent tanks one by one instead of leaving them behind.
    idleInBulk = {};
    idleSampleCount = 0;
    collectIdle = collectIdleThisBlock = false;
}
} // namespace marlume::fx
