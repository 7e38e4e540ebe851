/*
 * Reads stereo audio at a moving, possibly fractional position inside a region of stored frames,
 * forwards or backwards. `start` must succeed first: it sets region, direction, rate and position
 * and selects the filter. A single read then takes the exact frame, weighs four neighbours or,
 * with the filter active, draws on a stream fed frame by frame whose latest output stays in a
 * small ring. The run methods do the filtering in batches and fall back to single reads until the
 * stream is in step. Position, `filterFrame` and ring must move together, as the next read relies
 * on all three.
 */
#include "fx/effects/micro_grain/FractionalHistoryReader.h"

#include "common/SampleSanitiser.h"
#include "fx/effects/micro_grain/HoldSampleEngine.h"
#include "fx/effects/micro_grain/StereoHistoryBuffer.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace marlume::fx
{
namespace
{
constexpr auto largestFrame = std::numeric_limits<std::uint64_t>::max();
// 2^64 is exact as a double while the largest 64-bit integer is not, so range checks compare
// against this before a cast, which would be undefined for a value out of range.
constexpr double twoTo64 = 18446744073709551616.0;

// Lets these helpers use AVX whatever the rest of the file is built for. They are forced inline
// into `gatherEightsVex`, which has the same target; it may run only on a CPU with AVX, so
// `gatherSanitised` calls it just when `eightLanes` is set.
#define MARLUME_AVX __attribute__ ((target ("avx"), always_inline)) inline

/** Non-finite lanes as 0 (see sanitisedLanes). */
MARLUME_AVX __m256 sanitisedEightLanes (__m256 v) noexcept
{
    // A NaN or infinity minus itself is NaN, which fails the ordered comparison and gives an
    // all-zero mask. This relies on IEEE arithmetic: a build that assumes finite maths could fold
    // the test away.
    return _mm256_and_ps (v, _mm256_cmp_ps (_mm256_sub_ps (v, v), _mm256_setzero_ps(), _CMP_EQ_OQ));
}

/** The eight samples from `samples[index ± k]` on in the playback
    direction, sanitised; backwards, the eight before reversed (the halves
    swapped, then each reversed). */
MARLUME_AVX __m256 eightSamples (const float* samples, std::size_t index, std::size_t k, bool forward) noexcept
{
    if (forward)
        return sanitisedEightLanes (_mm256_loadu_ps (samples + index + k));
    // With index 20 and k 8 this loads frames 5 to 12, and the shuffles below hand them back as 12
    // down to 5. The load stays inside the array because the caller keeps k + 8 within index + 1.
    const auto v = _mm256_loadu_ps (samples + index - k - 7);
    return sanitisedEightLanes (_mm256_permute_ps (_mm256_permute2f128_ps (v, v, 1), _MM_SHUFFLE (0, 1, 2, 3)));
}
#undef MARLUME_AVX

/** The first frames of a stretch of `gatherSanitised` that does not wrap,
    eight at a time in AVX's lanes: the same values. Returns how many (a
    multiple of eight). */
__attribute__ ((target ("avx"))) std::size_t gatherEightsVex (const float* left, const float* right, std::size_t index, bool forward, std::size_t length,
                                                            float* out) noexcept
{
    std::size_t k = 0;
    // Stops at the last full eight; the caller's four-lane and scalar loops take up the rest from
    // the returned k.
    for (; k + 8 <= length; k += 8)
    {
        const auto l = eightSamples (left, index, k, forward), r = eightSamples (right, index, k, forward);
        // Pairs of frames 0, 1 | 4, 5 and 2, 3 | 6, 7, then the halves in order.
        const auto low = _mm256_unpacklo_ps (l, r), high = _mm256_unpackhi_ps (l, r);
        // The unpacks work within each half of a register, so frames 0 to 3 lie in the two lower
        // halves and 4 to 7 in the upper: 0x20 joins the lower halves, 0x31 the upper.
        _mm256_storeu_ps (out + 2 * k, _mm256_permute2f128_ps (low, high, 0x20));
        _mm256_storeu_ps (out + 2 * k + 8, _mm256_permute2f128_ps (low, high, 0x31));
    }
    return k;
}

/** `frames` history frames from `index` on, ascending (forward) or
    descending, wrapped at the capacity, as interleaved (left, right) pairs
    with non-finite samples as 0; in eight lanes where `eightLanes`. */
void gatherSanitised (const float* left, const float* right, std::size_t capacity, std::size_t index, bool forward, std::size_t frames, float* out,
                      bool eightLanes) noexcept
{
    const auto zero = _mm_setzero_ps();
    const auto sanitised = [zero] (__m128 v) { return _mm_and_ps (v, _mm_cmpeq_ps (_mm_sub_ps (v, v), zero)); }; // x − x is 0 exactly for finite x
    const auto finiteOrZero = [] (float v) { return v - v == 0.0f ? v : 0.0f; };
    // The index must lie below the capacity on entry. With capacity 10, index 8 and five frames
    // forward, the first stretch takes frames 8 and 9, the index returns to 0 and the second takes
    // 0 to 2. Zero frames write nothing.
    for (std::size_t j = 0; j < frames;)
    {
        // One stretch that does not wrap.
        const auto length = std::min (frames - j, forward ? capacity - index : index + 1);
        // After the eights at most seven frames of the stretch remain, so the loop below runs at
        // most once and the scalar loop ends the stretch.
        std::size_t k = eightLanes ? gatherEightsVex (left, right, index, forward, length, out + 2 * j) : 0;
        for (; k + 4 <= length; k += 4)
        {
            __m128 l, r;
            if (forward)
            {
                l = _mm_loadu_ps (left + index + k);
                r = _mm_loadu_ps (right + index + k);
            }
            else
            {
                // Four frames ending at index - k are loaded in ascending order and reversed, so
                // lane 0 holds the one played first.
                l = _mm_shuffle_ps (_mm_loadu_ps (left + index - k - 3), _mm_loadu_ps (left + index - k - 3), _MM_SHUFFLE (0, 1, 2, 3));
                r = _mm_shuffle_ps (_mm_loadu_ps (right + index - k - 3), _mm_loadu_ps (right + index - k - 3), _MM_SHUFFLE (0, 1, 2, 3));
            }
            l = sanitised (l);
            r = sanitised (r);
            _mm_storeu_ps (out + 2 * (j + k), _mm_unpacklo_ps (l, r));
            _mm_storeu_ps (out + 2 * (j + k) + 4, _mm_unpackhi_ps (l, r));
        }
        for (; k < length; ++k)
        {
            const auto at = forward ? index + k : index - k;
            out[2 * (j + k)] = finiteOrZero (left[at]);
            out[2 * (j + k) + 1] = finiteOrZero (right[at]);
        }
        j += length;
        // Backwards, a stretch of index + 1 frames ends at index 0, so `index >= length` fails and
        // the next one begins at the top of the buffer. From index 2, for example, three frames
        // (2, 1, 0) lead on to capacity - 1.
        index = forward ? (index + length == capacity ? 0 : index + length) : (index >= length ? index - length : capacity - 1);
    }
}

/** Non-finite lanes as 0: x − x is 0 exactly for finite x. */
__m128 sanitisedLanes (__m128 v) noexcept
{
    return _mm_and_ps (v, _mm_cmpeq_ps (_mm_sub_ps (v, v), _mm_setzero_ps()));
}

StereoFrame lerp (StereoFrame a, StereoFrame c, float t) noexcept
{
    // Two finite ends can still differ by more than a float holds, so the result is checked as
    // well as the inputs.
    const auto finite = [] (float v) { return dsp::SampleSanitiser::finiteOrZero (v); };
    return {finite (a.left + t * (c.left - a.left)), finite (a.right + t * (c.right - a.right))};
}
} // namespace

// The counterpart of `gatherSanitised` with separate channel outputs: the same split into
// stretches that do not wrap, in lanes of four at most. It works on its arguments alone and moves
// no reader's position.
void FractionalHistoryReader::copyWholeFrames (const float* left, const float* right, std::size_t capacity, std::size_t index, bool forward,
                                               std::size_t frames, float* outLeft, float* outRight) noexcept
{
    const auto finiteOrZero = [] (float v) { return v - v == 0.0f ? v : 0.0f; };
    for (std::size_t j = 0; j < frames;)
    {
        // One stretch that does not wrap.
        const auto length = std::min (frames - j, forward ? capacity - index : index + 1);
        std::size_t k = 0;
        if (forward)
            for (; k + 4 <= length; k += 4)
            {
                _mm_storeu_ps (outLeft + j + k, sanitisedLanes (_mm_loadu_ps (left + index + k)));
                _mm_storeu_ps (outRight + j + k, sanitisedLanes (_mm_loadu_ps (right + index + k)));
            }
        else
            for (; k + 4 <= length; k += 4)
            {
                // The load covers the four frames that end at index - k, lowest first; the
                // shuffles then put them in playback order.
                const auto l = _mm_loadu_ps (left + index - k - 3), r = _mm_loadu_ps (right + index - k - 3);
                _mm_storeu_ps (outLeft + j + k, sanitisedLanes (_mm_shuffle_ps (l, l, _MM_SHUFFLE (0, 1, 2, 3))));
                _mm_storeu_ps (outRight + j + k, sanitisedLanes (_mm_shuffle_ps (r, r, _MM_SHUFFLE (0, 1, 2, 3))));
            }
        for (; k < length; ++k)
        {
            const auto at = forward ? index + k : index - k;
            outLeft[j + k] = finiteOrZero (left[at]);
            outRight[j + k] = finiteOrZero (right[at]);
        }
        j += length;
        index = forward ? (index + length == capacity ? 0 : index + length) : (index >= length ? index - length : capacity - 1);
    }
}

// Reads a chunk of half-frame steps straight from the history, computing the exact and half-way
// values of all covered frames first and then picking from them. It steps by half a frame whatever
// `rate` says and uses no filter, so it is meant for readers at rate 0.5 with the filter inactive.
// On false neither the outputs nor the position have changed, so the caller can read the same
// chunk another way.
bool FractionalHistoryReader::readHalfRateChunkInLanes (const StereoHistoryBuffer& history, float* outLeft, float* outRight, std::size_t count) noexcept
{
    // The count bounds the stack arrays below. Comparing the fraction exactly is sound because 0
    // and 0.5, and sums of half steps, have exact binary forms.
    if (count == 0 || count > halfRateChunkReads || !(position.fraction == 0.0 || position.fraction == 0.5))
        return false;

    // Positions in half frames: u = 2 frame + 2 fraction; a read at an even
    // u takes the exact frame u / 2, at an odd u the half-way value between
    // frames (u - 1) / 2 and (u + 1) / 2.
    const bool forward = direction == PlaybackDirection::Forward;
    const auto f = position.frame;
    const std::uint64_t odd = position.fraction == 0.5 ? 1 : 0;
    // For example, frame 100 with fraction 0.5 and four reads forward gives u = 201 and lastU =
    // 204. The reads are the half-way value after 100, frame 101, the half-way value after 101 and
    // frame 102, so three frames are covered.
    const auto u = 2 * f + odd;
    const auto lastU = forward ? u + (count - 1) : u - (count - 1);
    const auto lastFrame = lastU / 2;
    // No edge gain is applied on this path, so a chunk that may need one is refused.
    if (!readsInsideEdges (lastFrame))
        return false;

    // The frames the chunk covers, lowest first, and their history indices:
    // every tap (one before to two after each) without a wrap. The last
    // group of four may take up to three frames past the chunk's taps,
    // their values unused: inside the channel while below the capacity.
    const auto low = forward ? f : lastFrame, high = forward ? lastFrame : f;
    const auto frames = static_cast<std::size_t> (high - low + 1);
    const auto capacity = static_cast<std::size_t> (history.getCapacityFrames());
    const auto lowIndex = history.indexOf (low);
    // At index 0 the tap before the first frame would lie outside the array. Three frames round up
    // to one group of four, whose furthest load, p + 2, ends at lowIndex + 5; hence lowIndex + 4 +
    // 2 may equal the capacity but not exceed it.
    if (lowIndex == 0 || lowIndex + ((frames + 3) & ~std::size_t { 3 }) + 2 > capacity)
        return false;

    // exact[a], half[a]: frame low + a, and the half-way value after it.
    constexpr std::size_t most = halfRateChunkReads / 2 + 4;
    // A chunk of n reads touches at most n / 2 + 1 frames, and rounding up to a group of four adds
    // at most three, which gives the + 4 in `most`. The alignment is needed by the aligned stores
    // below.
    alignas (16) float exactLeft[most], exactRight[most], halfLeft[most], halfRight[most];
    // The four-point cubic weights at the half-way point, the same as `readAtPositionGeneral` uses
    // for a fraction of 0.5. The products are added from left to right as in the scalar sum there,
    // so the rounding order agrees.
    const auto w0 = _mm_set1_ps (-1.0f / 16.0f), w1 = _mm_set1_ps (9.0f / 16.0f), w2 = _mm_set1_ps (9.0f / 16.0f), w3 = _mm_set1_ps (-1.0f / 16.0f);
    const auto lanes = [&] (const float* x, float* exact, float* half)
    {
        for (std::size_t a = 0; a < frames; a += 4)
        {
            const auto* p = x + lowIndex + a;
            const auto centre = _mm_loadu_ps (p);
            _mm_store_ps (exact + a, sanitisedLanes (centre));
            const auto sum = _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (w0, _mm_loadu_ps (p - 1)), _mm_mul_ps (w1, centre)), _mm_mul_ps (w2, _mm_loadu_ps (p + 1))),
                                         _mm_mul_ps (w3, _mm_loadu_ps (p + 2)));
            // Checked after the sum, so one non-finite tap turns the whole half-way value into 0
            // instead of dropping just that tap.
            _mm_store_ps (half + a, sanitisedLanes (sum));
        }
    };
    lanes (history.getLeft().data(), exactLeft, halfLeft);
    lanes (history.getRight().data(), exactRight, halfRight);

    for (std::size_t k = 0; k < count; ++k)
    {
        const auto at = forward ? u + k : u - k;
        // The halved position is the frame at or just below the read in both directions, so the
        // half-way value after it is the right one backwards too.
        const auto a = static_cast<std::size_t> (at / 2 - low);
        const bool isHalf = (at & 1) != 0;
        outLeft[k] = isHalf ? halfLeft[a] : exactLeft[a];
        outRight[k] = isHalf ? halfRight[a] : exactRight[a];
    }

    // The position is left one half step past the last read. In the example above u + count is
    // 205, which gives frame 102 and fraction 0.5.
    const auto end = forward ? u + count : u - count;
    position.frame = end / 2;
    position.fraction = (end & 1) != 0 ? 0.5 : 0.0;
    history.prefetch (history.indexAhead (history.indexOf (position.frame), prefetchSourceFrames, forward));
    return true;
}

// Ends in `reset`, so the reader is inactive afterwards and needs a successful `start` before it
// is read.
void FractionalHistoryReader::prepare (double sampleRate) noexcept
{
    filter.prepare (sampleRate);
    reset();
}

// Entries, lookups and the two recent-entry marks go together: a mark or lookup left behind would
// point at an entry that no longer holds its frame.
void FractionalHistoryReader::emptyRing() noexcept
{
    for (auto& e : filteredRing)
        e = RingEntry{};
    ringWriteIndex = 0;
    ringLookup.fill (noEntry);
    lastEntry = noEntry;
    previousEntry = noEntry;
}

void FractionalHistoryReader::reset() noexcept
{
    region = SourceRegion{};
    regionEnd = 0;
    position = FractionalSourcePosition{};
    filterFrame = 0;
    rate = 1.0;
    direction = PlaybackDirection::Forward;
    edgeFrames = defaultEdgeFrames;
    active = false;
    primed = false;
    filteredFrames = 0;
    emptyRing();
    filter.resetToUnity();
}

// Adds a whole-number change to a frame number and leaves the number untouched when the result
// would fall below 0 or pass the largest 64-bit value. Frame 5 with change -5 becomes 0; with
// change -7 the call fails. The change must already be floored, as the casts drop any fraction.
bool FractionalHistoryReader::applyIntegralChange (std::uint64_t& frame, double change) noexcept
{
    if (!std::isfinite (change) || std::abs (change) > twoTo64)
        return false;

    if (change < 0.0)
    {
        const auto magnitude = -change;
        // The test at the top lets a magnitude of exactly 2^64 through, which the cast cannot
        // represent.
        if (magnitude >= twoTo64)
            return false;
        const auto m = static_cast<std::uint64_t> (magnitude);
        if (m > frame)
            return false;
        frame -= m;
        return true;
    }

    if (change >= twoTo64)
        return false;
    const auto m = static_cast<std::uint64_t> (change);
    if (m > largestFrame - frame)
        return false;
    frame += m;
    return true;
}

// Sets up a new read from scratch. `reset` comes first and `active` is set last, so a refusal at
// any step leaves the reader inactive even though the region or rate may already be stored. Rates
// from 0.5 to 4 are accepted; the batch buffers further down are sized for that upper limit.
bool FractionalHistoryReader::start (SourceRegion r, PlaybackDirection d, double newRate, std::uint32_t edges, double offset, double limit) noexcept
{
    reset();

    if (r.frameCount == 0 || !std::isfinite (newRate) || newRate < 0.5 || newRate > 4.0 || r.frameCount > largestFrame - r.startFrame) // the exclusive end must be a frame number too
        return false;

    region = r;
    regionEnd = r.startFrame + r.frameCount;
    // Any value other than Reverse counts as Forward, so the later tests need to tell just two
    // cases apart.
    direction = d == PlaybackDirection::Reverse ? PlaybackDirection::Reverse : PlaybackDirection::Forward;
    rate = newRate;
    edgeFrames = edges;

    if (!std::isfinite (offset))
        return false;

    // The offset counts towards higher frame numbers in both directions. For a region of 500
    // frames from 1000, played in reverse with offset -2.25, the start frame is 1499, the floor
    // -3, and the position becomes frame 1496 with fraction 0.75. A positive offset of a frame or
    // more would leave the region in reverse.
    const auto n = std::floor (offset);
    auto frame = direction == PlaybackDirection::Forward ? region.startFrame : regionEnd - 1;
    if (!applyIntegralChange (frame, n))
        return false;

    auto fraction = offset - n;
    // The subtraction can round up to 1: an offset of -1e-20 has floor -1, and -1e-20 + 1 is 1.0
    // as a double. The carry then gives the frame back and leaves fraction 0, so the fraction
    // stays in [0, 1).
    if (!(fraction >= 0.0 && fraction < 1.0))
    {
        const auto carry = std::floor (fraction);
        if (!applyIntegralChange (frame, carry))
            return false;
        fraction -= carry;
        if (!(fraction >= 0.0 && fraction < 1.0))
            return false;
    }

    position = {frame, fraction};
    if (!inRegion (frame))
        return false;

    if (!filter.selectPlaybackRatio (rate, limit))
        return false;

    active = true;
    return true;
}

// Changes the filter's ratio in mid-read without moving the position or the playback rate. A
// refused ratio leaves the running stream as it was.
bool FractionalHistoryReader::setAntiAliasReferenceRatio (double ratio, double limit) noexcept
{
    if (!std::isfinite (ratio) || ratio < 0.5 || ratio > 4.0)
        return false;

    // A ratio that is the same up to rounding keeps the filter's state and ring, which saves
    // priming it again.
    if (std::abs (ratio - filter.getRatio()) <= 1e-9)
        return true;

    if (!filter.selectPlaybackRatio (ratio, limit))
        return false;

    // The ring holds output of the former filter setting, which must not be blended with new
    // output; with `primed` cleared the next filtered read starts the stream afresh.
    primed = false;
    emptyRing();
    return true;
}

// A smooth fade from 0 at the region's first frame to 1 at `edges` frames inside, mirrored towards
// the exclusive end. With a region from 1000 to 1500 and 100 edge frames, frame 1025 gives t =
// 0.25 and gain 0.0625 * 2.5 = 0.15625. Positions outside the region give 0; no edges or an empty
// region give 1.
float FractionalHistoryReader::calculateEdgeGain (FractionalSourcePosition p, SourceRegion r, std::uint32_t edges) noexcept
{
    if (edges == 0 || r.frameCount == 0)
        return 1.0f;

    const auto end = r.startFrame + r.frameCount;
    if (p.frame < r.startFrame || p.frame >= end || !std::isfinite (p.fraction))
        return 0.0f;

    const auto fromStart = p.frame - r.startFrame;
    const auto toEnd = end - p.frame;
    // The end side is strict because the fraction takes up to a frame off that distance: with
    // exactly `edges` frames left, a fraction of 0.5 already lies in the fade.
    if (fromStart >= edges && edges < toEnd)
        return 1.0f;

    const auto e = static_cast<double> (edges);
    const auto shape = [] (double t)
    {
        t = std::clamp (t, 0.0, 1.0);
        return t * t * (3.0 - 2.0 * t);
    };
    const auto a = (static_cast<double> (toEnd) - p.fraction) / e;
    const auto b = (static_cast<double> (fromStart) + p.fraction) / e;
    // The smaller fade wins, so in a region shorter than two edges the rise and fall meet below 1
    // instead of being multiplied together.
    return static_cast<float> (std::min (shape (a), shape (b)));
}

// Fetches one unfiltered frame from the hold bank or the history. The value is not sanitised and
// the frame is not checked against the region; both are left to the callers, as in `feed`.
bool FractionalHistoryReader::readStereoFrameFromSource (View view, std::uint64_t frame, StereoFrame& out) noexcept
{
    const auto& v = view.view();
    out = {};

    if (v.kind == SampleVoiceSourceKind::Hold)
    {
        if (v.hold == nullptr || !v.holdReady || v.holdBank < 0 || v.holdBank >= 2)
            return false;
        return v.hold->readStoredFrame (static_cast<std::uint64_t> (v.holdBank), frame, out.left, out.right);
    }

    const auto* history = v.history;
    if (history == nullptr || !history->isPrepared())
        return false;

    // `indexOf` turns the running frame number into a place in the circular buffer, so the
    // channels are indexed with its result and not with the frame.
    const auto index = history->indexOf (frame);
    out = {history->getLeft()[index], history->getRight()[index]};
    return true;
}

bool FractionalHistoryReader::readFourPointStereoFromSource (View view, const std::array<std::uint64_t, 4>& frames,
                                                             std::array<float, 4>& left, std::array<float, 4>& right) noexcept
{
    const auto& v = view.view();
    if (v.kind == SampleVoiceSourceKind::Hold)
    {
        if (v.hold != nullptr && v.holdReady && v.holdBank >= 0)
            return v.hold->readStoredStereoFramesPrevalidated<4> (static_cast<std::uint64_t> (v.holdBank), frames, left, right);
    }
    else if (v.history != nullptr)
    {
        return v.history->readStereoFramesPrevalidated<4> (frames, left, right);
    }

    // Reached when the source cannot be read; the zeros keep stale taps from being weighted into a
    // result.
    left.fill (0.0f);
    right.fill (0.0f);
    return false;
}

// Remembers the two entries used last, which interpolation between neighbouring frames asks for
// again and again. Using the same entry twice must not push the other one out, hence the
// comparison.
void FractionalHistoryReader::touch (std::uint64_t entry) noexcept
{
    if (entry != lastEntry)
    {
        previousEntry = lastEntry;
        lastEntry = entry;
    }
}

// Writes one filtered frame over the oldest slot in writing order and makes it the most recent
// entry.
void FractionalHistoryReader::store (std::uint64_t frame, StereoFrame value) noexcept
{
    const auto entry = ringWriteIndex;
    auto& e = filteredRing[entry];
    // The old frame's lookup is cleared before the entry is overwritten, while its number is still
    // known. It is cleared only if it still points here, as a later frame with the same remainder
    // may have claimed it.
    if (e.valid && ringLookup[e.frame % lookupSize] == entry)
        ringLookup[e.frame % lookupSize] = noEntry;

    e = {frame, value, true};
    ringLookup[frame % lookupSize] = entry;
    touch (entry);
    ringWriteIndex = (entry + 1) % ringSize;
}

// Leaves the ring as `ringSize` calls of `store` would, without clearing lookups one by one.
// `values` holds interleaved pairs in feeding order; backwards the frame numbers fall, so twelve
// entries from frame 50 hold 50 down to 39.
void FractionalHistoryReader::storeWholeRing (std::uint64_t firstFrame, bool forward, const float* values) noexcept
{
    // The stores overwrite every entry: each old lookup, which points at the
    // entry holding its frame, is cleared, and the new frames (fewer than
    // `lookupSize` in a row, so in distinct lookups) are looked up. The last
    // two entries written end as the last and the one before, and the write
    // index comes round to where it began.
    ringLookup.fill (noEntry);
    auto entry = ringWriteIndex;
    for (std::uint64_t j = 0; j < ringSize; ++j)
    {
        const auto frame = forward ? firstFrame + j : firstFrame - j;
        filteredRing[entry] = {frame, {values[2 * j], values[2 * j + 1]}, true};
        ringLookup[frame % lookupSize] = entry;
        entry = entry + 1 == ringSize ? 0 : entry + 1;
    }
    lastEntry = (ringWriteIndex + ringSize - 1) % ringSize;
    previousEntry = (ringWriteIndex + ringSize - 2) % ringSize;
}

// Looks for a frame's filtered value by its lookup, then in the two recent entries, then by a scan
// of the rest. The slower steps matter when two frames in the ring share a lookup and the later
// one has taken it. A hit also counts as a use, so it changes the recent entries.
bool FractionalHistoryReader::findFilteredFrame (std::uint64_t frame, StereoFrame& out) noexcept
{
    const auto holds = [&] (std::uint64_t entry)
    {
        // The bound is tested first so that a mark for "no entry" is not used as an index into the
        // ring, and the frame is compared because a lookup alone does not prove what the entry
        // holds now.
        return entry < ringSize && filteredRing[entry].valid && filteredRing[entry].frame == frame;
    };

    const auto lookedUp = ringLookup[frame % lookupSize];
    auto found = noEntry;
    if (holds (lookedUp))
        found = lookedUp;
    else if (holds (lastEntry))
        found = lastEntry;
    else if (holds (previousEntry))
        found = previousEntry;
    else
        for (std::uint64_t i = 0; i < ringSize && found == noEntry; ++i)
            if (i != lastEntry && i != previousEntry && holds (i))
                found = i;

    if (found == noEntry)
        return false;

    out = filteredRing[found].value;
    touch (found);
    return true;
}

// Pushes the next frame through the filter and records it in the ring. The region and source are
// checked before the filter runs, so a refused frame leaves filter, ring and `filterFrame` alone.
bool FractionalHistoryReader::feed (View view, std::uint64_t frame) noexcept
{
    if (!inRegion (frame))
        return false;

    StereoFrame raw;
    if (!readStereoFrameFromSource (view, frame, raw))
        return false;

    // Sanitised before filtering, since a non-finite sample could stay in the filter's state and
    // spoil the frames after it.
    store (frame, filter.processStereoFrame (finiteOrZero (raw)));
    filterFrame = frame;
    ++filteredFrames;
    return true;
}

// Tries to have the filtered value of `frame` in the ring, by finding it or by feeding the stream
// up to it. False tells the caller to prime again at the current position; the stream may have
// moved on by then.
bool FractionalHistoryReader::ensureFilteredPosition (View view, std::uint64_t frame) noexcept
{
    // The ring holds only frames the stream has fed since it was primed, none
    // beyond its last: a frame ahead of the stream needs no search.
    const bool forward = direction == PlaybackDirection::Forward;
    if (!(primed && (forward ? frame > filterFrame : frame < filterFrame)))
    {
        StereoFrame found;
        if (findFilteredFrame (frame, found))
            return true;

        if (!primed)
            return false;
        if (frame == filterFrame)
            return true;
    }

    // Going forward from filterFrame 200 to frame 203 this feeds 201, 202 and 203. A frame behind
    // the stream that has left the ring is not met on the way, so the step limit ends the walk and
    // priming takes over.
    for (int step = 0; step < maximumStreamSteps; ++step)
    {
        // The next step would wrap the unsigned frame number here.
        if (direction == PlaybackDirection::Forward ? filterFrame == largestFrame : filterFrame == 0)
            return false;

        const auto next = direction == PlaybackDirection::Forward ? filterFrame + 1 : filterFrame - 1;
        if (!feed (view, next))
            return false;
        if (next == frame)
            return true;
    }
    return false;
}

// Restarts the filter from cleared state and runs it over earlier frames in playback order, so
// that it has settled by the current position. The run ends with frames p and p + 1 both in the
// ring, which the interpolation needs. Near the region's start of playback there are fewer frames
// to settle on.
bool FractionalHistoryReader::primeFilterAtCurrentPosition (View view, StereoFrame& out) noexcept
{
    filter.clearState();
    emptyRing();
    primed = false;

    const auto p = position.frame;
    const auto last = regionEnd - 1;
    std::uint64_t first = 0, end = 0;
    if (direction == PlaybackDirection::Forward)
    {
        // The test against `primingFrames` keeps the subtraction from wrapping for small p. The
        // end is one frame past p, for the interpolation, but not past the region.
        first = std::max (region.startFrame, p >= primingFrames ? p - primingFrames : 0);
        end = std::min (p + 1, last);
    }
    else
    {
        // Backwards the run starts above p and falls, so p + 1 has been fed just before p and p
        // can be the end.
        first = std::min (last, p + primingFrames);
        end = p;
    }

    if (!inRegion (first))
        return false;

    auto frame = first;
    if (!feed (view, frame))
        return false;
    // The run is at most `primingFrames` + 1 steps long; the count is a backstop that ends the
    // loop should the end ever be missed.
    for (std::uint64_t n = 0; frame != end; ++n)
    {
        if (n > primingFrames + 8)
            return false;
        if (direction == PlaybackDirection::Forward ? frame == largestFrame : frame == 0)
            return false;
        frame = direction == PlaybackDirection::Forward ? frame + 1 : frame - 1;
        if (!feed (view, frame))
            return false;
    }

    filterFrame = end;
    // Set once all feeds have gone through, so an interrupted run is not taken for a usable
    // stream.
    primed = true;

    StereoFrame a, c;
    if (!findFilteredFrame (p, a) || !findFilteredFrame (std::min (p + 1, last), c))
        return false;

    out = lerp (a, c, static_cast<float> (position.fraction));
    return true;
}

// Gives the filtered value at the current position, interpolating linearly between two filtered
// frames where it is fractional. Either way the stream is first brought up to the frames needed,
// or primed anew when that fails.
bool FractionalHistoryReader::readFilteredFrame (View view, StereoFrame& out) noexcept
{
    const auto f = position.frame;
    const auto t = position.fraction;

    if (t != 0.0)
    {
        // Past the last frame there is no neighbour, so the last frame stands in for it and its
        // value is held.
        const auto g = std::min (f + 1, regionEnd - 1);
        // The order matters: forwards, feeding f makes g the stream's next frame; backwards, g
        // lies behind the stream and is found in the ring once f has been fed.
        if (!(ensureFilteredPosition (view, f) && ensureFilteredPosition (view, g)))
        {
            StereoFrame primedValue;
            if (!primeFilterAtCurrentPosition (view, primedValue))
                return false;
        }

        // Both values are taken from the ring even after priming, whose own result is dropped, so
        // the two ways of getting here share one calculation.
        StereoFrame a, c;
        if (!findFilteredFrame (f, a) || !findFilteredFrame (g, c))
            return false;
        out = lerp (a, c, static_cast<float> (t));
        return true;
    }

    if (!ensureFilteredPosition (view, f))
    {
        StereoFrame primedValue;
        if (!primeFilterAtCurrentPosition (view, primedValue))
            return false;
    }
    if (!findFilteredFrame (f, out))
        return false;
    out = finiteOrZero (out);
    return true;
}

// Reads at the current position by whichever of three ways fits: the filter, four-point
// interpolation or the plain frame, followed by the edge gain. It leaves the position where it is,
// so advancing is up to the caller, and `out` stays untouched on failure.
bool FractionalHistoryReader::readAtPositionGeneral (View view, StereoFrame& out) noexcept
{
    StereoFrame frame;
    bool ok = false;
    if (filter.isActive())
    {
        ok = readFilteredFrame (view, frame);
    }
    else if (position.fraction != 0.0)
    {
        const auto f = position.frame;
        const auto last = regionEnd - 1;
        // Taps beyond the region repeat its outermost frame. For a region from 1000 to 1499,
        // position 1000.25 uses 1000, 1000, 1001, 1002 and position 1498.5 uses 1497, 1498, 1499,
        // 1499.
        const std::array<std::uint64_t, 4> taps{f == region.startFrame ? region.startFrame : f - 1,
                                                f,
                                                std::min (f + 1, last),
                                                f + 1 >= last ? last : f + 2};
        std::array<float, 4> l{}, r{};
        ok = readFourPointStereoFromSource (view, taps, l, r);
        if (ok)
        {
            std::array<float, 4> w{};
            const auto t = static_cast<float> (position.fraction);
            // These are the weights of the cubic through the four taps, at 0 for f and 1 for f +
            // 1. At t = 0.25 they are -0.0546875, 0.8203125, 0.2734375 and -0.0390625, which add
            // up to 1 and so keep a constant signal unchanged. At 0.5 the formula gives exactly
            // the constants.
            if (position.fraction == 0.5)
                w = {-1.0f / 16.0f, 9.0f / 16.0f, 9.0f / 16.0f, -1.0f / 16.0f};
            else
                w = {-t * (t - 1.0f) * (t - 2.0f) / 6.0f,
                     (t + 1.0f) * (t - 1.0f) * (t - 2.0f) / 2.0f,
                     -(t + 1.0f) * t * (t - 2.0f) / 2.0f,
                     (t + 1.0f) * t * (t - 1.0f) / 6.0f};
            frame = finiteOrZero (StereoFrame{w[0] * l[0] + w[1] * l[1] + w[2] * l[2] + w[3] * l[3],
                                              w[0] * r[0] + w[1] * r[1] + w[2] * r[2] + w[3] * r[3]});
        }
    }
    else
    {
        ok = readStereoFrameFromSource (view, position.frame, frame);
        frame = finiteOrZero (frame);
    }

    if (!ok)
        return false;

    // The lines this reader needs next, while the other voices run.
    if (!filter.isActive())
        if (const auto* history = view.view().history; history != nullptr && view.view().kind != SampleVoiceSourceKind::Hold && history->isPrepared())
            history->prefetch (history->indexAhead (history->indexOf (position.frame), prefetchSourceFrames, direction == PlaybackDirection::Forward));

    // Applied after filtering and interpolation, so the ring keeps values without the fade and
    // they can serve again at another position.
    if (edgeFrames != 0)
    {
        const auto gain = finiteOrZero (calculateEdgeGain (position, region, edgeFrames));
        frame = finiteOrZero (StereoFrame{frame.left * gain, frame.right * gain});
    }
    out = frame;
    return true;
}
// Tells how many reads can be batched now, or 0 when a single read is needed. A batch requires the
// stream to stand exactly one step behind the position. After priming at 1000, rate 2 forward, the
// stream is at 1001 and the position moves to 1002: one ahead, so a single read. Then 1004 against
// 1002 is a full step, and batches begin. The cast takes the rate to be a whole number.
std::size_t FractionalHistoryReader::steadyBatchReads (std::size_t remaining) const noexcept
{
    const auto step = static_cast<std::uint64_t> (rate);
    const auto ahead = direction == PlaybackDirection::Forward ? position.frame - filterFrame : filterFrame - position.frame; // wraps (huge) when behind
    return primed && ahead == step ? std::min (remaining, batchReads) : 0;
}

void FractionalHistoryReader::gatherBatch (const StereoHistoryBuffer& history, std::size_t index, std::size_t reads, float* raw) const noexcept
{
    // Each read from here feeds the stream `step` frames and takes the last.
    const auto step = static_cast<std::size_t> (rate);
    const auto capacity = static_cast<std::size_t> (history.getCapacityFrames());
    // `index` belongs to the frame the next read takes, the last of its step, so the gathering
    // starts step - 1 frames earlier in playback order. At rate 4 forward from index 100, frames
    // 97 to 100 serve the first read and 101 to 104 the second.
    moveIndex (index, step - 1, capacity, false);
    gatherSanitised (history.getLeft().data(), history.getRight().data(), capacity, index, direction == PlaybackDirection::Forward, reads * step, raw,
                     filter.usesEightLanes());
}

// Books a filtered batch as if its frames had been fed one by one: ring and stream position first,
// then outputs, reading position and history index. The next batch depends on all of these being
// in step.
void FractionalHistoryReader::finishBatch (const StereoHistoryBuffer& history, std::size_t& index, std::size_t reads, const float* filtered, float* outLeft,
                                           float* outRight) noexcept
{
    const bool forward = direction == PlaybackDirection::Forward;
    const auto step = static_cast<std::size_t> (rate);
    const auto frames = reads * step;

    // The ring keeps the last twelve frames fed, in feeding order.
    const auto first = forward ? filterFrame + 1 : filterFrame - 1;
    const auto kept = std::min<std::size_t> (frames, ringSize);
    // Frames that would be overwritten within this batch are skipped, but the write index moves as
    // though they had been stored. With 32 frames and twelve entries it advances by 20 and the
    // last twelve are written from there.
    ringWriteIndex = (ringWriteIndex + (frames - kept)) % ringSize;
    if (kept == ringSize)
        storeWholeRing (forward ? first + (frames - kept) : first - (frames - kept), forward, filtered + 2 * (frames - kept));
    else
        for (auto j = frames - kept; j < frames; ++j)
            store (forward ? first + j : first - j, {filtered[2 * j], filtered[2 * j + 1]});
    filterFrame = forward ? first + (frames - 1) : first - (frames - 1);
    filteredFrames += frames;

    const auto capacity = static_cast<std::size_t> (history.getCapacityFrames());
    // Tested at the batch's last read, the one furthest along in playback direction.
    if (reads != 0 && readsInsideEdges (forward ? position.frame + (reads - 1) * step : position.frame - (reads - 1) * step))
    {
        // No read takes an edge gain: each read's frame (the last of its
        // step) four reads at a time, and the position moves once.
        std::size_t r = 0;
        // Points at the interleaved pair a read takes, loaded below as 64 bits. At step 4, reads 0
        // to 3 take frames 3, 7, 11 and 15; the shuffles then split the four pairs into lefts and
        // rights.
        const auto pairAt = [filtered, step] (std::size_t read) { return reinterpret_cast<const __m64*> (filtered + 2 * ((read + 1) * step - 1)); };
        for (; r + 4 <= reads; r += 4)
        {
            const auto first = _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), pairAt (r)), pairAt (r + 1));
            const auto second = _mm_loadh_pi (_mm_loadl_pi (_mm_setzero_ps(), pairAt (r + 2)), pairAt (r + 3));
            _mm_storeu_ps (outLeft + r, sanitisedLanes (_mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0))));
            _mm_storeu_ps (outRight + r, sanitisedLanes (_mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1))));
        }
        for (; r < reads; ++r)
        {
            const auto j = (r + 1) * step - 1;
            outLeft[r] = finiteOrZero (filtered[2 * j]);
            outRight[r] = finiteOrZero (filtered[2 * j + 1]);
        }
        position.frame = forward ? position.frame + frames : position.frame - frames;
        moveIndex (index, frames, capacity, true);
        return;
    }
    // An edge gain may apply here and changes with the position, so each read is emitted before
    // its step is taken.
    for (std::size_t r = 0; r < reads; ++r)
    {
        const auto j = (r + 1) * step - 1;
        emitPlainRead (finiteOrZero (StereoFrame{filtered[2 * j], filtered[2 * j + 1]}), outLeft[r], outRight[r]);
        stepAlong (index, step, capacity);
    }
}

// Does a single read of a filtered run, which brings a stream that is not in step back to where
// batches can go on. The view must hold a history, and `index` must match the current frame; it is
// moved on along with the position.
void FractionalHistoryReader::readOneFiltered (View view, std::size_t& index, float& outLeft, float& outRight) noexcept
{
    const auto& history = *view.view().history;
    const auto* left = history.getLeft().data();
    const auto* right = history.getRight().data();
    const auto capacity = static_cast<std::size_t> (history.getCapacityFrames());
    const bool forward = direction == PlaybackDirection::Forward;
    const auto f = position.frame;
    const auto ahead = forward ? f - filterFrame : filterFrame - f; // wraps (huge) when f lies behind the stream

    StereoFrame frame;
    // An `ahead` of 0 means the frame was fed already, for instance by priming, so it is looked up
    // in the ring through `readFilteredFrame`, as is anything too far ahead or behind.
    if (primed && ahead != 0 && ahead <= static_cast<std::uint64_t> (maximumStreamSteps))
    {
        // The stream's next `ahead` frames end at f: what ensureFilteredPosition feeds.
        for (auto back = ahead; back-- > 0;)
        {
            const auto fed = forward ? f - back : f + back;
            auto i = index;
            moveIndex (i, static_cast<std::size_t> (back), capacity, false);
            store (fed, filter.processStereoFrame (finiteOrZero (StereoFrame{left[i], right[i]})));
            filterFrame = fed;
            ++filteredFrames;
        }
        // The loop stored f last, so its value is the most recent entry and needs no search.
        frame = finiteOrZero (filteredRing[lastEntry].value);
    }
    else if (!readFilteredFrame (view, frame))
    {
        frame = {}; // not reached: every frame of a plain run lies inside the region
    }
    emitPlainRead (frame, outLeft, outRight);
    stepAlong (index, static_cast<std::size_t> (rate), capacity);
}

// Fills a run for one reader, in batches wherever the stream is in step and read by read where it
// is not. Both ways leave position, ring and index ready for the other, so they can alternate
// freely.
void FractionalHistoryReader::readFilteredRun (View view, std::size_t index, float* outLeft, float* outRight, std::size_t count) noexcept
{
    const auto& history = *view.view().history;
    history.prefetch (history.indexAhead (index, prefetchSourceFrames, direction == PlaybackDirection::Forward));

    // Two channels times four frames per read, the highest rate, times the largest batch.
    alignas (16) float raw[2 * 4 * batchReads], filtered[2 * 4 * batchReads];
    for (std::size_t k = 0; k < count;)
    {
        if (const auto reads = steadyBatchReads (count - k); reads != 0)
        {
            // The frames of all these reads through the filter at once.
            gatherBatch (history, index, reads, raw);
            filter.processStereoRun (raw, filtered, reads * static_cast<std::size_t> (rate));
            finishBatch (history, index, reads, filtered, outLeft + k, outRight + k);
            k += reads;
        }
        else
        {
            readOneFiltered (view, index, outLeft[k], outRight[k]);
            ++k;
        }
    }
}

// Runs two readers over the same history with their filters in one pass. Both must be different
// readers, as each carries its own stream. Their outputs equal in meaning two separate runs, which
// is also the fallback when they cannot share a step.
void FractionalHistoryReader::readPlainRunPair (View view, FractionalHistoryReader& a, float* aLeft, float* aRight, FractionalHistoryReader& b, float* bLeft,
                                                float* bRight, std::size_t count) noexcept
{
    // Rate 0.5 is kept out because the cast to whole frames would make its step 0.
    if (!(a.filter.isActive() && b.filter.isActive() && a.rate == b.rate && a.rate != 0.5))
    {
        a.readPlainRun (view, aLeft, aRight, count);
        b.readPlainRun (view, bLeft, bRight, count);
        return;
    }

    // Both filter their streams at the same step: their batches run through
    // one four-lane pass of both filters.
    const auto& history = *view.view().history;
    auto ia = history.indexOf (a.position.frame), ib = history.indexOf (b.position.frame);
    alignas (16) float rawA[2 * 4 * batchReads], rawB[2 * 4 * batchReads], filteredA[2 * 4 * batchReads], filteredB[2 * 4 * batchReads];
    for (std::size_t k = 0; k < count;)
    {
        // The smaller batch counts for both. If one reader is out of step both do a single read,
        // which lets the late one catch up while they stay at the same k.
        const auto reads = std::min (a.steadyBatchReads (count - k), b.steadyBatchReads (count - k));
        if (reads != 0)
        {
            a.gatherBatch (history, ia, reads, rawA);
            b.gatherBatch (history, ib, reads, rawB);
            PlaybackRateAntiAliasFilter::processStereoRunPair (a.filter, rawA, filteredA, b.filter, rawB, filteredB, reads * static_cast<std::size_t> (a.rate));
            a.finishBatch (history, ia, reads, filteredA, aLeft + k, aRight + k);
            b.finishBatch (history, ib, reads, filteredB, bLeft + k, bRight + k);
            k += reads;
        }
        else
        {
            a.readOneFiltered (view, ia, aLeft[k], aRight[k]);
            b.readOneFiltered (view, ib, bLeft[k], bRight[k]);
            ++k;
        }
    }
}

// The same scheme for four readers, or three when the last pointer is null; the first three must
// be present. Readers that do not all filter at one rate are run one after another.
void FractionalHistoryReader::readPlainRunQuad (View view, const std::array<FractionalHistoryReader*, 4>& readers, const std::array<float*, 4>& lefts,
                                                const std::array<float*, 4>& rights, std::size_t count) noexcept
{
    const std::size_t used = readers[3] == nullptr ? 3 : 4;
    const auto rate = readers[0]->rate;
    const bool together
        = rate != 0.5 && std::all_of (readers.begin(), readers.begin() + static_cast<std::ptrdiff_t> (used), [rate] (const auto* r) { return r->filter.isActive() && r->rate == rate; });
    if (!together)
    {
        for (std::size_t i = 0; i < used; ++i)
            readers[i]->readPlainRun (view, lefts[i], rights[i], count);
        return;
    }

    // All of them filter their streams at the same step: their batches run
    // through one pass of the four filters. Three readers fill the fourth
    // lanes with a copy of the third's filter on the third's frames, whose
    // output goes nowhere.
    const auto& history = *view.view().history;
    std::array<std::size_t, 4> indices{};
    std::array<PlaybackRateAntiAliasFilter*, 4> filters;
    PlaybackRateAntiAliasFilter spare;
    for (std::size_t i = 0; i < used; ++i)
    {
        indices[i] = history.indexOf (readers[i]->position.frame);
        filters[i] = &readers[i]->filter;
    }
    if (used == 3)
        filters[3] = &spare;
    alignas (16) float raw[4][2 * 4 * batchReads], filtered[4][2 * 4 * batchReads];
    // With three readers the fourth input repeats the third's frames, so `raw[3]`, which is not
    // filled then, is not read.
    const std::array<const float*, 4> inputs{raw[0], raw[1], raw[2], used == 3 ? raw[2] : raw[3]};
    for (std::size_t k = 0; k < count;)
    {
        auto reads = count - k;
        for (std::size_t i = 0; i < used; ++i)
            reads = std::min (reads, readers[i]->steadyBatchReads (count - k));
        if (reads != 0)
        {
            for (std::size_t i = 0; i < used; ++i)
                readers[i]->gatherBatch (history, indices[i], reads, raw[i]);
            // Copied before each batch, since single reads in between move the third filter on;
            // working on a copy keeps the third reader's own state out of the spare lanes.
            if (used == 3)
                spare = readers[2]->filter;
            PlaybackRateAntiAliasFilter::processStereoRunQuad (filters, inputs, {filtered[0], filtered[1], filtered[2], filtered[3]},
                                                               reads * static_cast<std::size_t> (rate));
            for (std::size_t i = 0; i < used; ++i)
                readers[i]->finishBatch (history, indices[i], reads, filtered[i], lefts[i] + k, rights[i] + k);
            k += reads;
        }
        else
        {
            for (std::size_t i = 0; i < used; ++i)
                readers[i]->readOneFiltered (view, indices[i], lefts[i][k], rights[i][k]);
            ++k;
        }
    }
}

void FractionalHistoryReader::readPlainRunsTogether (View view, FractionalHistoryReader* const* readers, float* const* lefts, float* const* rights,
                                                     std::size_t n, std::size_t count) noexcept
{
    // Each reader's frames depend on it alone: the filtering ones go in
    // fours (or threes) of one step, the last one or two of each step
    // together in the eight lanes, else a pair, the others one by one.
    constexpr std::size_t most = 32;
    // The index array holds 32 entries, so a call serves at most that many readers. The same
    // number later marks an empty place, which works because valid indices lie below it.
    n = std::min (n, most);
    // Two places per step are enough: after the fours at most three readers remain, and a
    // remainder of three is cut to none or one below.
    std::size_t left[2][2];
    std::size_t leftCount[2]{};
    for (std::size_t s = 0; s < 2; ++s)
    {
        // Rates are compared exactly and only 2 and 4 are grouped. Seven filtering readers at rate
        // 2, for example, go as four and three with eight lanes, or as four, a pair and one left
        // over without.
        const auto step = s == 0 ? 2.0 : 4.0;
        std::size_t chosen[most];
        std::size_t found = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (readers[i]->rate == step && readers[i]->filter.isActive())
                chosen[found++] = i;

        std::size_t at = 0;
        for (; at + 4 <= found; at += 4)
        {
            const auto* c = chosen + at;
            readPlainRunQuad (view, {readers[c[0]], readers[c[1]], readers[c[2]], readers[c[3]]}, {lefts[c[0]], lefts[c[1]], lefts[c[2]], lefts[c[3]]},
                              {rights[c[0]], rights[c[1]], rights[c[2]], rights[c[3]]}, count);
        }
        if (found - at == 3 && readers[chosen[at]]->filter.usesEightLanes())
        {
            // Three in the eight lanes cost what a pair costs in four.
            const auto* c = chosen + at;
            readPlainRunQuad (view, {readers[c[0]], readers[c[1]], readers[c[2]], nullptr}, {lefts[c[0]], lefts[c[1]], lefts[c[2]], nullptr},
                              {rights[c[0]], rights[c[1]], rights[c[2]], nullptr}, count);
            at += 3;
        }
        // Without eight lanes, two of the three go as a pair and the last is kept for the step
        // below.
        if (found - at == 3)
        {
            const auto* c = chosen + at;
            readPlainRunPair (view, *readers[c[0]], lefts[c[0]], rights[c[0]], *readers[c[1]], lefts[c[1]], rights[c[1]], count);
            at += 2;
        }
        for (; at < found; ++at)
            left[s][leftCount[s]++] = chosen[at];
    }

    // Needs a remainder in both steps, because the mixed run fills a missing reader's lanes from
    // its partner of the same step.
    if (leftCount[0] != 0 && leftCount[1] != 0 && readers[left[0][0]]->filter.usesEightLanes())
    {
        // The last of both steps in the eight lanes: the step-4 readers
        // filter twice the frames, their second half in four lanes.
        const auto pick = [&] (std::size_t s, std::size_t k) { return leftCount[s] > k ? left[s][k] : most; };
        const std::size_t picked[4]{pick (0, 0), pick (0, 1), pick (1, 0), pick (1, 1)};
        std::array<FractionalHistoryReader*, 4> group{};
        std::array<float*, 4> groupLefts{}, groupRights{};
        for (std::size_t k = 0; k < 4; ++k)
            if (picked[k] != most)
            {
                group[k] = readers[picked[k]];
                groupLefts[k] = lefts[picked[k]];
                groupRights[k] = rights[picked[k]];
            }
        readPlainRunOfTwoSteps (view, group, groupLefts, groupRights, count);
    }
    else
    {
        // Otherwise what is left of a step runs by itself, as a pair or alone.
        for (std::size_t s = 0; s < 2; ++s)
        {
            const auto* c = left[s];
            if (leftCount[s] == 2)
                readPlainRunPair (view, *readers[c[0]], lefts[c[0]], rights[c[0]], *readers[c[1]], lefts[c[1]], rights[c[1]], count);
            else if (leftCount[s] == 1)
                readers[c[0]]->readPlainRun (view, lefts[c[0]], rights[c[0]], count);
        }
    }

    // The condition is the exact opposite of the one that chose readers above, so each of the n
    // readers is run once: unfiltered ones and filtering ones at other rates end up here.
    for (std::size_t i = 0; i < n; ++i)
        if (!((readers[i]->rate == 2.0 || readers[i]->rate == 4.0) && readers[i]->filter.isActive()))
            readers[i]->readPlainRun (view, lefts[i], rights[i], count);
}

// Runs up to two readers at step 2 beside up to two at step 4. Places 0 and 1 are for step 2, 2
// and 3 for step 4, and at least one of each pair must be present, since an absent reader borrows
// from its partner.
void FractionalHistoryReader::readPlainRunOfTwoSteps (View view, const std::array<FractionalHistoryReader*, 4>& readers, const std::array<float*, 4>& lefts,
                                                      const std::array<float*, 4>& rights, std::size_t count) noexcept
{
    // Lanes of filters 0 and 1: step 2; 2 and 3: step 4. A missing reader's
    // lanes run a spare copy of its partner's filter on its partner's
    // frames, their output unused.
    const auto& history = *view.view().history;
    std::array<std::size_t, 4> indices{};
    std::array<PlaybackRateAntiAliasFilter*, 4> filters;
    PlaybackRateAntiAliasFilter spares[2];
    alignas (16) float raw[4][2 * 4 * batchReads], filtered[4][2 * 4 * batchReads];
    std::array<const float*, 4> inputs;
    for (std::size_t i = 0; i < 4; ++i)
    {
        // Flipping the lowest bit pairs 0 with 1 and 2 with 3, and i / 2 gives each pair its own
        // spare filter.
        const auto partner = i ^ 1;
        const bool present = readers[i] != nullptr;
        if (present)
            indices[i] = history.indexOf (readers[i]->position.frame);
        filters[i] = present ? &readers[i]->filter : &spares[i / 2];
        inputs[i] = present ? raw[i] : raw[partner];
    }

    for (std::size_t k = 0; k < count;)
    {
        // All present readers make the same number of reads, though not of frames: eight reads
        // take 16 frames at step 2 and 32 at step 4.
        auto reads = count - k;
        for (const auto* r : readers)
            if (r != nullptr)
                reads = std::min (reads, r->steadyBatchReads (count - k));
        if (reads != 0)
        {
            for (std::size_t i = 0; i < 4; ++i)
                if (readers[i] != nullptr)
                    readers[i]->gatherBatch (history, indices[i], reads, raw[i]);
                else
                    spares[i / 2] = readers[i ^ 1]->filter;
            // The first 2 · reads frames of all four, then the step-4 pair's rest.
            const auto shorter = 2 * reads;
            PlaybackRateAntiAliasFilter::processStereoRunQuad (filters, inputs, {filtered[0], filtered[1], filtered[2], filtered[3]}, shorter);
            // The offset is in floats, two per frame: with eight reads the first pass covers 16
            // frames and this one goes on at float 32. The filters carry their state over from the
            // first pass, so the order of the two calls must stay.
            PlaybackRateAntiAliasFilter::processStereoRunPair (*filters[2], inputs[2] + 2 * shorter, filtered[2] + 2 * shorter, *filters[3], inputs[3] + 2 * shorter,
                                                               filtered[3] + 2 * shorter, shorter);
            // Each reader books the batch with its own step, so the step-2 readers use 2 * reads
            // filtered frames and the step-4 readers twice that. Output from spare lanes is left
            // in the scratch buffer.
            for (std::size_t i = 0; i < 4; ++i)
                if (readers[i] != nullptr)
                    readers[i]->finishBatch (history, indices[i], reads, filtered[i], lefts[i] + k, rights[i] + k);
            k += reads;
        }
        else
        {
            for (std::size_t i = 0; i < 4; ++i)
                if (readers[i] != nullptr)
                    readers[i]->readOneFiltered (view, indices[i], lefts[i][k], rights[i][k]);
            ++k;
        }
    }
}
} // namespace marlume::fx
