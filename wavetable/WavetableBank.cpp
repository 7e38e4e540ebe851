/*
 * Loads the built-in wavetables and reads interpolated samples from them. The constructor decodes
 * the continuous tables and then the discrete banks, and two ready flags tell the readers which of
 * the two sets may be used. A read goes in steps: the pitch selects one mip level, or two to
 * blend, as a view; for a continuous table a frame position turns that view into a prepared read;
 * a phase then gives the sample by six-point or linear interpolation. Views hold raw pointers into
 * the bank's sample arrays, so the bank must outlive them.
 */
#include "wavetable/WavetableBank.h"

#include "common/ParallelJobs.h"
#include "resources/ResourceLookups.h"
#include "resources/VirtualFolder.h"
#include "wavetable/MipSelection.h"
#include "wavetable/SixPointCubic.h"
#include "wavetable/WavetableAssetDecoder.h"
#include "wavetable/WavetableLaneReaders.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <emmintrin.h>
#include <new>

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

namespace marlume::wavetable
{
namespace
{
constexpr int lastLevel = numMipLevels - 1;
constexpr int lastFrameIndex = framesPerTable - 1;

/** One report per failed load: the log gets the text with line feeds, the
    diagnostics file the same text with CR LF line ends. */
void reportAssetLoadFailure (const juce::File& directory, const juce::String& reason)
{
    try
    {
        const auto text = "MARLUME wavetable loading failed\nAsset directory: " + directory.getFullPathName() + "\nReason: " + reason + "\n";
        juce::Logger::writeToLog (text);

        const auto file = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("brasswillow/MARLUME/Diagnostics/WavetableLoad.txt");

        // The folder may not exist yet, so it is created first. If that fails the file is left out
        // and the log alone carries the report.
        if (file.getParentDirectory().createDirectory().wasOk())
            file.replaceWithText (text, false, false, "\r\n");
    }
    catch (...)
    {
        // The report is a courtesy; failing to make it changes nothing.
    }
}

// A read position inside one frame: the sample at or before the phase, and how far the phase lies
// towards the next one.
struct SampleIndex
{
    int index;
    float fraction;
};

/** Wrapping phase to sample index and fraction; the phase must be finite. */
SampleIndex wrappedIndex (double phase, int size) noexcept
{
    // Taking the floor away also brings negative phases into range: -0.25 becomes 0.75, which is
    // index 1536 of 2048.
    const double x = (phase - std::floor (phase)) * size;
    // A tiny negative phase can round up to exactly 1 after the floor is taken away, giving x =
    // size. The index is then held at size - 1 and the fraction, measured from the limited index,
    // becomes 1, so the read still lands on the wrapped first sample.
    const int i = std::clamp ((int) x, 0, size - 1);
    return { i, (float) (x - i) };
}

/** Unit phase (0 <= phase < 1) to index and fraction; an index outside the
    frame is limited to it, so a broken promise cannot read out of bounds. */
SampleIndex unitIndex (double phase, int size) noexcept
{
    // Saves the floor that wrappedIndex needs: phase 0.3 in a 64-sample frame gives x = 19.2, so
    // index 19 and fraction 0.2. The fraction is measured from the truncated value, not from the
    // limited one as in wrappedIndex.
    const double x = phase * size;
    const int i = (int) x;
    const int limited = std::clamp (i, 0, size - 1);
    return { limited, (float) (x - i) };
}

/** unitIndex of two phases in [0, 1) at x = phase - floor (phase), where
    floor (phase) is phase x 0 (+0, or -0 for -0): indices and fractions
    into the low halves. SSE2. */
void unitIndexPair (__m128d phase, int size, __m128i& index, __m128& fraction) noexcept
{
    // Subtracting phase x 0 turns -0 into +0 and leaves the other phases in [0, 1) as they are, so
    // the result equals that of the scalar path.
    const __m128d x = _mm_mul_pd (_mm_sub_pd (phase, _mm_mul_pd (phase, _mm_setzero_pd())), _mm_set1_pd ((double) size));
    // The two truncated indices go into the low half of the register, and the conversion back to
    // double below reads them from there.
    const __m128i i = _mm_cvttpd_epi32 (x);
    fraction = _mm_cvtpd_ps (_mm_sub_pd (x, _mm_cvtepi32_pd (i)));

    // Limited to 0 .. size - 1; the fraction keeps the truncation, as unitIndex's does.
    const __m128i last = _mm_set1_epi32 (size - 1);
    // SSE2 has no packed minimum or maximum for signed 32-bit integers, so the limits are applied
    // with masks. With size 64, an index of 64 sets its over mask and is replaced by 63, and an
    // index of -1 sets its below mask and is cleared to 0.
    const __m128i over = _mm_cmpgt_epi32 (i, last);
    const __m128i below = _mm_cmplt_epi32 (i, _mm_setzero_si128());
    index = _mm_andnot_si128 (below, _mm_or_si128 (_mm_andnot_si128 (over, i), _mm_and_si128 (over, last)));
}

/** unitIndex of four phases in [0, 1), as unitIndexPair reads two. */
void unitIndexFour (__m128d low, __m128d high, int size, std::int32_t (&at)[4], float (&fraction)[4]) noexcept
{
    __m128i lowIndex, highIndex;
    __m128 lowFraction, highFraction;
    unitIndexPair (low, size, lowIndex, lowFraction);
    unitIndexPair (high, size, highIndex, highFraction);
    // Joins the low halves of both pairs, so at[0] to at[3] and the fractions follow the order of
    // the four phases.
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (at), _mm_unpacklo_epi64 (lowIndex, highIndex));
    _mm_storeu_ps (fraction, _mm_movelh_ps (lowFraction, highFraction));
}

// Finds a frame from the level's sample 0. A stride of 0 means that the frames are packed without
// guards; with size 64 and stride 69, frame 3 starts 207 floats on. When there are guards, samples
// must already point past the first two, as levelView arranges.
const float* rowStart (const float* samples, int frame, int size, int stride) noexcept
{
    return samples + (std::ptrdiff_t) frame * (stride > 0 ? stride : size);
}

// The single read behind the scalar paths of continuous tables. It checks neither the pointers nor
// the index, so the caller must have tested the level and brought the index into 0 .. size - 1.
[[gnu::always_inline]] inline float readLevelAt (const WavetablePreparedLevelReadView& level, float frameBlend, SampleIndex at,
                   WavetableInterpolation interpolation) noexcept
{
    const int n = level.size;
    const int i = at.index;
    const float u = at.fraction;

    if (interpolation == WavetableInterpolation::hermite)
    {
        // The rows are indexed by sample and take only the fraction. frameBlend is not applied on
        // this path, so the rows have to carry the blend of the two frames already.
        if (level.coefficients != nullptr && *level.coefficients != nullptr)
            return interpolation::evaluate ((*level.coefficients)[i], u);

        // Without a blend the second frame is not read at all. A guarded frame can be read
        // straight through its edges, while an unguarded one needs its size so that the neighbours
        // can be wrapped.
        if (frameBlend <= 0.0f)
            return level.hasWrapGuards ? interpolation::sixPointGuarded (level.frameA + i, u)
                                       : interpolation::readSixPointCubic (level.frameA, n, i, u);

        return level.hasWrapGuards ? interpolation::sixPointGuardedBlended (level.frameA + i, level.frameB + i, frameBlend, u)
                                   : interpolation::readSixPointCubicBlended (level.frameA, level.frameB, n, i, u, frameBlend);
    }

    // The linear read wraps its one neighbour itself and so does not depend on guards: in a
    // 64-sample frame, index 63 is paired with sample 0.
    const int k = WavetableBank::wrapIndex (i + 1, n);
    const float a = level.frameA[i] + (level.frameA[k] - level.frameA[i]) * u;

    if (frameBlend <= 0.0f)
        return a;

    // Both frames are read at the same index and fraction and mixed afterwards, so a frameBlend of
    // 0.25 gives three quarters of frame A and one quarter of frame B.
    const float b = level.frameB[i] + (level.frameB[k] - level.frameB[i]) * u;
    return a + (b - a) * frameBlend;
}

// Both frame pointers are required even when the frame blend is 0. readLevelAt makes no such test,
// so this has to come before it.
bool present (const WavetablePreparedLevelReadView& level) noexcept
{
    return level.frameA != nullptr && level.frameB != nullptr && level.size >= 4;
}

// Tells whether a level can go to the paired reader in getSample. A level with coefficient rows is
// left to readLevelAt, which evaluates those rows instead of the frames.
bool guardedWithoutRows (const WavetablePreparedLevelReadView& level) noexcept
{
    return level.hasWrapGuards && (level.coefficients == nullptr || *level.coefficients == nullptr);
}

// Both frames come from the same level, so one size and one guard flag hold for the pair.
WavetablePreparedLevelReadView prepareLevel (const float* samples, int size, int stride, bool guards, int i, int j) noexcept
{
    WavetablePreparedLevelReadView level;
    level.frameA = rowStart (samples, i, size, stride);
    level.frameB = rowStart (samples, j, size, stride);
    level.size = size;
    level.hasWrapGuards = guards;
    return level;
}

/** Discrete read of one level: cubic with wrapped neighbours, or linear. */
float readDiscreteLevel (const float* samples, int size, double unitPhase, WavetableInterpolation interpolation) noexcept
{
    const auto at = unitIndex (unitPhase, size);

    if (interpolation == WavetableInterpolation::hermite)
        return interpolation::readSixPointCubic (samples, size, at.index, at.fraction);

    return WavetableBank::readLinear (samples, size, at.index, at.fraction);
}

// Fills either the current or the next half of the view and passes the other half through. A
// blended view is therefore built by two calls, the second taking the result of the first.
WavetableMipReadView levelView (const WavetableBank::MipLevel& level, bool next, WavetableMipReadView view) noexcept
{
    // Skips the two guards at the head of the first row, so samples points at sample 0 of frame 0.
    // Adding whole strides then reaches sample 0 of the later frames, each with its guards at -2
    // and -1.
    const float* start = level.samples.data() + (level.hasWrapGuards ? guardSamplesBefore : 0);

    if (next)
    {
        view.nextSamples = start;
        view.nextSize = level.frameSize;
        view.nextHarmonicLimit = level.harmonicLimit;
        view.nextStride = level.frameStride;
        view.nextHasWrapGuards = level.hasWrapGuards;
    }
    else
    {
        view.samples = start;
        view.size = level.frameSize;
        view.harmonicLimit = level.harmonicLimit;
        view.stride = level.frameStride;
        view.hasWrapGuards = level.hasWrapGuards;
    }

    return view;
}
} // namespace

// --- Loading -------------------------------------------------------------------

WavetableBank::WavetableBank (const resources::VirtualFolder& folder, int decodeWorkers)
{
    try
    {
        assetDirectory = folder.root();
        load (folder, decodeWorkers);
    }
    catch (...)
    {
        // Only resource exhaustion gets here (the lookups themselves never
        // throw); the bank stays as far as it got, with a reason.
        auto& error = ready ? discreteLoadError : loadError;

        // The ready flag shows how far load had come: once it is set, the continuous tables are
        // complete and the failure belongs to the discrete banks. A message that is already there
        // is kept, as it names the cause more closely.
        if (error.isEmpty())
            error = "Not enough memory to load the wavetables";
    }

    // The assets' contents passed through the workers' allocation arenas
    // (about 10 MB each); hand the freed pages back to the system rather
    // than leave them resident in the host for its lifetime.
   #if defined(__GLIBC__)
    malloc_trim (0);
   #endif
}

/*
    Loading in parallel, with the outcome of loading in order.

    Every asset is an independent job (read, decrypt, inflate, decode into
    its own table), so the tables are decoded at once over the machine's
    cores, then the banks. Jobs start in catalogue order; once one fails, the
    jobs after it are not started, and whatever later tables finished
    meanwhile is dropped again. The bank therefore ends exactly as the
    one-by-one load would: the tables before the first failure loaded, the
    failing one as far as it got, none after it, no discrete bank when a
    table failed, and one report with the first failure's reason. The
    workers have ended before the constructor returns.
*/
void WavetableBank::load (const resources::VirtualFolder& folder, int decodeWorkers)
{
    const auto assetFile = [this] (std::string_view assetName)
    { return assetDirectory.getChildFile (juce::String (assetName.data(), assetName.size()) + ".bin"); };

    // Only the first table's file is looked for here. If a later one is missing, its own job fails
    // and is reported under its path.
    if (! folder.isDirectory (assetDirectory) || ! folder.existsAsFile (assetFile (metadata[0].assetName)))
    {
        loadError = "MARLUME wavetable assets were not found";
        reportAssetLoadFailure (assetDirectory, loadError);
        return;
    }

    // Decodes jobs 0 .. count - 1 and answers the first that failed (count
    // when none did); its message is in errors.
    const auto loadAll = [decodeWorkers] (int count, std::vector<juce::String>& errors, auto&& decode)
    {
        // The value count stands for no failure, as it is larger than every job index.
        std::atomic<int> firstFailure { count };
        errors.assign ((std::size_t) count, {});

        ParallelJobs::run (count, [&] (int i)
        {
            // Only jobs after the known failure are skipped. One before it must still run, because
            // it may fail as well and would then be the first failure.
            if (i > firstFailure.load())
                return;

            if (! decode (i, errors[(std::size_t) i]))
            {
                // Lowers firstFailure to the smallest failing index, whatever order the jobs end
                // in. If job 7 fails before job 3, the value goes from count to 7 and then to 3;
                // in the reverse order, job 7 sees 3 and leaves it. A failed exchange reloads
                // seen, so the condition is tested again with the current value.
                for (int seen = firstFailure.load(); i < seen && ! firstFailure.compare_exchange_weak (seen, i);)
                {
                }
            }
        }, decodeWorkers);

        return firstFailure.load();
    };

    std::vector<juce::String> errors;
    // Each job writes only to its own table and its own error slot, so the jobs need no lock
    // between them.
    const int failedTable = loadAll (numBuiltInWavetables, errors, [&] (int i, juce::String& error)
    {
        const auto& row = metadata[(std::size_t) i];
        return loadTable (folder, assetFile (row.assetName), row.id, tables[(std::size_t) row.id], error);
    });

    if (failedTable < numBuiltInWavetables)
    {
        for (int later = failedTable + 1; later < numBuiltInWavetables; ++later)
            tables[(std::size_t) later] = Table {};

        loadError = errors[(std::size_t) failedTable];
        reportAssetLoadFailure (assetDirectory, loadError);
        return;
    }

    // Set before the discrete banks are tried, so the continuous tables stay usable when a bank
    // fails to load.
    ready = true;

    // The error list is filled afresh for the banks, so table messages cannot show up here.
    const int failedBank = loadAll (discreteAsset::numBanks, errors, [&] (int i, juce::String& error)
    {
        const auto& row = discreteAsset::metadata[(std::size_t) i];
        return loadDiscreteTable (folder, assetFile (row.assetName), row.id, discreteTables[(std::size_t) row.id], error);
    });

    if (failedBank < discreteAsset::numBanks)
    {
        for (int later = failedBank + 1; later < discreteAsset::numBanks; ++later)
            discreteTables[(std::size_t) later] = DiscreteTable {};

        discreteLoadError = errors[(std::size_t) failedBank];
        reportAssetLoadFailure (assetDirectory, discreteLoadError);
        return;
    }

    discreteReady = true;
}

// Opens and decodes one asset inside a worker's job. Running out of memory is turned into an
// ordinary false with a message, so loadAll can rank it by job index like other failures. Other
// exceptions pass through.
bool WavetableBank::loadTable (const resources::VirtualFolder& folder, const juce::File& file, WavetableID id, Table& table,
                               juce::String& error)
{
    try
    {
        // The asset's content lives only while it is decoded.
        const auto stream = folder.open (file);

        if (stream == nullptr)
        {
            error = "Cannot open " + file.getFullPathName();
            return false;
        }

        return WavetableAssetDecoder::decodeTable (*stream, file.getFileName(), id, table, error);
    }
    catch (const std::bad_alloc&)
    {
        error = "Not enough memory to load wavetable asset: " + file.getFileName();
        return false;
    }
}

// Follows loadTable, with the bank decoder and its own message for lack of memory.
bool WavetableBank::loadDiscreteTable (const resources::VirtualFolder& folder, const juce::File& file,
                                       discreteAsset::BankID bankId, DiscreteTable& discreteTable, juce::String& error)
{
    try
    {
        const auto stream = folder.open (file);

        if (stream == nullptr)
        {
            error = "Cannot open " + file.getFullPathName();
            return false;
        }

        return WavetableAssetDecoder::decodeDiscreteTable (*stream, file.getFileName(), bankId, discreteTable, error);
    }
    catch (const std::bad_alloc&)
    {
        error = "Not enough memory to load discrete waveform asset: " + file.getFileName();
        return false;
    }
}

// The first call does the whole load and returns only when it is over. C++ makes other threads
// that arrive meanwhile wait for the static to be built, so they do not see a half-loaded bank.
const WavetableBank& WavetableBank::getShared()
{
    static const WavetableBank bank (resources::virtualFolder());
    return bank;
}

juce::File WavetableBank::findAssetDirectory()
{
    return resources::bundleRoot();
}

// An id outside the catalogue is limited to the nearest bank, so -1 answers for bank 0. The loaded
// flag is not consulted.
int WavetableBank::getDiscreteSelectionCount (int bankId) const noexcept
{
    return discreteTables[(std::size_t) std::clamp (bankId, 0, discreteAsset::numBanks - 1)].selectionCount;
}

// Counts the stored floats, guards included, but not spare vector capacity. A loaded continuous
// level of 64 samples adds 256 x 69 = 17,664 floats.
std::uint64_t WavetableBank::getDecodedByteSize() const noexcept
{
    std::uint64_t floats = 0;

    for (const auto& table : tables)
        for (const auto& level : table.levels)
            floats += level.samples.size();

    for (const auto& bank : discreteTables)
    {
        for (const auto& level : bank.levels)
            floats += level.samples.size();

        floats += bank.fundamentalCosine.size() + bank.fundamentalSine.size();
    }

    return floats * sizeof (float);
}

// --- Views ---------------------------------------------------------------------

WavetableMipReadView WavetableBank::getMipReadView (WavetableID id, double frequency, double sampleRate) const noexcept
{
    // An id out of range is limited to the first or last table, so the lookup stays inside the
    // array.
    const auto& table = tables[(std::size_t) std::clamp (id, 0, numBuiltInWavetables - 1)];

    if (! ready || ! table.loaded)
        return {};

    const MipSelection selection (frequency, sampleRate);
    auto view = levelView (table.levels[(std::size_t) selection.level], false, {});

    // The next level is indexed without a check, so blends() has to be false at the last level.
    if (selection.blends())
    {
        view = levelView (table.levels[(std::size_t) selection.level + 1], true, view);
        view.levelBlend = selection.blend();
    }

    return view;
}

// Gives the view together with the frequency band that the selection reports for it. A band is
// given only for a view of a single level, because the weight of a blended view depends on the
// frequency itself.
WavetableMipReadView WavetableBank::getMipReadViewWithBand (WavetableID id, double frequency, double sampleRate,
                                                            double& lowerHz, double& upperHz) const noexcept
{
    // Starts as an empty band, with the lower end above the upper, so no frequency lies inside it.
    // It stays that way when there is no view or when two levels are blended.
    lowerHz = 1e308;
    upperHz = -1e308;
    const auto view = getMipReadView (id, frequency, sampleRate);

    if (view.samples == nullptr || view.nextSamples != nullptr)
        return view;

    const MipSelection selection (frequency, sampleRate);
    lowerHz = selection.bandLow();
    upperHz = selection.bandHigh();
    return view;
}

// Chooses the level and the neighbour it fades into, as for a continuous table. The last level has
// no neighbour, so it fades into a pure sine and then into silence instead.
DiscreteWaveformMipReadView WavetableBank::getDiscreteMipReadView (int bankId, int selection, double frequency,
                                                                   double sampleRate) const noexcept
{
    const auto& bank = discreteTables[(std::size_t) std::clamp (bankId, 0, discreteAsset::numBanks - 1)];

    if (! discreteReady || ! bank.loaded || bank.selectionCount <= 0)
        return {};

    const MipSelection mip (frequency, sampleRate);
    // The selection is limited to the bank's waveforms: with 10 of them, 12 reads waveform 9 and a
    // negative value reads waveform 0.
    const auto s = (std::size_t) (selection < 0 ? 0 : std::min (selection, bank.selectionCount - 1));
    const auto& level = bank.levels[(std::size_t) mip.level];

    DiscreteWaveformMipReadView view;
    view.samples = level.samples.data() + s * (std::size_t) level.frameSize;
    view.size = level.frameSize;
    view.harmonicLimit = level.harmonicLimit;
    // The amplitudes are set at every pitch, but they are heard only when sineMix is above 0.
    view.sineCos = bank.fundamentalCosine[s];
    view.sineSin = bank.fundamentalSine[s];

    // Below the last level, a frequency past startHz fades towards the next one. The same waveform
    // index is used in both levels, though its offset differs with the frame size.
    if (mip.lo <= lastLevel - 1 && mip.f > mip.startHz)
    {
        const auto& next = bank.levels[(std::size_t) mip.level + 1];
        view.nextSamples = next.samples.data() + s * (std::size_t) next.frameSize;
        view.nextSize = next.frameSize;
        view.nextHarmonicLimit = next.harmonicLimit;
        view.levelBlend = mip.blend();
    }

    if (mip.lo > lastLevel - 1)
    {
        // At the last level the same blend weight drives the sine mix, since there is no level
        // after it.
        if (mip.f > mip.startHz)
            view.sineMix = mip.blend();

        const double nyquist = mip.sampleRate / 2.0;

        // Fades the output down between limitHz and half the sample rate. With limitHz at 18,000
        // and a sample rate of 48,000, a frequency of 21,000 gives smoothstep (0.5). The second
        // test keeps the divisor above zero when half the sample rate does not exceed limitHz.
        if (mip.f > mip.limitHz && nyquist > mip.limitHz)
            view.gain = 1.0f - MipSelection::smoothstep ((mip.f - mip.limitHz) / (nyquist - mip.limitHz));
    }

    return view;
}

// --- Reads -----------------------------------------------------------------------

WavetablePreparedReadView WavetableBank::prepareRead (const WavetableMipReadView& view, float framePosition) noexcept
{
    if (! std::isfinite (framePosition) || view.samples == nullptr || view.size < 4 || view.harmonicLimit <= 0)
        return {};

    WavetablePreparedReadView prepared;
    const int i = frameIndexAt (framePosition, prepared.frameBlend);
    // The partner frame is the next one, except at the end: frame 10 pairs with 11, while frame
    // 255 pairs with itself because there is no frame 256.
    const int j = std::min (i, lastFrameIndex - 1) + 1;

    prepared.levelBlend = view.levelBlend;
    prepared.level = prepareLevel (view.samples, view.size, view.stride, view.hasWrapGuards, i, j);

    // The next level uses the same two frames, so the frame blend holds for both levels. If it is
    // not usable, nextLevel stays empty and only the first level is read.
    if (view.nextSamples != nullptr && view.nextSize >= 4 && view.nextHarmonicLimit > 0)
        prepared.nextLevel = prepareLevel (view.nextSamples, view.nextSize, view.nextStride, view.nextHasWrapGuards, i, j);

    return prepared;
}

float WavetableBank::getSample (const WavetableMipReadView& view, float framePosition, double phase,
                                WavetableInterpolation interpolation) noexcept
{
    if (! std::isfinite (framePosition) || ! std::isfinite (phase))
        return 0.0f;

    return getSample (prepareRead (view, framePosition), phase, interpolation);
}

// Reads up to two frames in up to two levels. The frames are mixed inside each level first, and
// the two level values are mixed last.
float WavetableBank::getSample (const WavetablePreparedReadView& view, double phase, WavetableInterpolation interpolation) noexcept
{
    if (! std::isfinite (phase) || ! present (view.level))
        return 0.0f;

    const bool blendsLevels = present (view.nextLevel) && view.levelBlend > 0.0f;

    // The paired reader takes both levels in guarded form without coefficient rows. If either
    // differs, the levels are read one after the other below.
    if (blendsLevels && interpolation == WavetableInterpolation::hermite && guardedWithoutRows (view.level)
        && guardedWithoutRows (view.nextLevel))
    {
        // Both levels' points side by side in one vector: the same reads.
        const auto at = wrappedIndex (phase, view.level.size);
        // The levels may differ in size, so the phase is turned into an index for each: 0.3 is
        // sample 614 of 2048 but sample 307 of 1024.
        const auto nextAt = wrappedIndex (phase, view.nextLevel.size);
        float reads[2];
        detail::readGuardedLevelPairSse (view.level, at.index, at.fraction, view.nextLevel, nextAt.index, nextAt.fraction,
                                         view.frameBlend, reads);
        return reads[0] + (reads[1] - reads[0]) * std::min (view.levelBlend, 1.0f);
    }

    const float a = readLevelAt (view.level, view.frameBlend, wrappedIndex (phase, view.level.size), interpolation);

    if (blendsLevels)
    {
        const float b = readLevelAt (view.nextLevel, view.frameBlend, wrappedIndex (phase, view.nextLevel.size), interpolation);
        return a + (b - a) * std::min (view.levelBlend, 1.0f);
    }

    return a;
}

// Gives the same mix as getSample for a block of phases, with the tests that do not depend on the
// phase made once before the loop. A phase that is not finite gives 0 for its own sample only.
void WavetableBank::getSamples (const WavetablePreparedReadView& view, const double* phases, float* out, int count,
                                WavetableInterpolation interpolation) noexcept
{
    // A local copy: the writes to out cannot alias it, so its fields stay in registers.
    const auto v = view;
    if (! present (v.level))
    {
        // The maximum keeps a negative count from making a reversed range.
        std::fill (out, out + std::max (count, 0), 0.0f);
        return;
    }

    const bool blend = present (v.nextLevel) && v.levelBlend > 0.0f;
    const auto weight = std::min (v.levelBlend, 1.0f);
    for (int k = 0; k < count; ++k)
    {
        const auto phase = phases[k];
        if (! std::isfinite (phase))
        {
            out[k] = 0.0f;
            continue;
        }

        const float a = readLevelAt (v.level, v.frameBlend, wrappedIndex (phase, v.level.size), interpolation);
        if (blend)
        {
            const float b = readLevelAt (v.nextLevel, v.frameBlend, wrappedIndex (phase, v.nextLevel.size), interpolation);
            out[k] = a + (b - a) * weight;
        }
        else
            out[k] = a;
    }
}

// Reads whole groups of eight with AVX and leaves the rest to getSamples. A count of 19 gives two
// groups and then 3 single reads; with another backend k stays 0 and getSamples does the whole
// block.
void WavetableBank::getHermiteSamples (const WavetablePreparedReadView& view, const double* phases, float* out, int count,
                                       WavetableLaneBackend backend) noexcept
{
    int k = 0;
    // A level that is not present skips the groups, so getSamples fills the whole block with
    // zeros.
    if (backend == WavetableLaneBackend::avx && present (view.level))
        for (; k + 8 <= count; k += 8)
            detail::readPreparedViewLanes8Avx (view, phases + k, out + k, false);
    getSamples (view, phases + k, out + k, count - k, WavetableInterpolation::hermite);
}

// Leaves out both the finite test and the floor, so the phase must already be in 0 <= phase < 1.
// The caller keeps that promise; the result is otherwise mixed as in getSample.
float WavetableBank::getSampleAtUnitPhase (const WavetablePreparedReadView& view, double phase,
                                           WavetableInterpolation interpolation) noexcept
{
    if (! present (view.level))
        return 0.0f;

    const float a = readLevelAt (view.level, view.frameBlend, unitIndex (phase, view.level.size), interpolation);

    if (present (view.nextLevel) && view.levelBlend > 0.0f)
    {
        const float b = readLevelAt (view.nextLevel, view.frameBlend, unitIndex (phase, view.nextLevel.size), interpolation);
        return a + (b - a) * std::min (view.levelBlend, 1.0f);
    }

    return a;
}

// Reads one level with its frame blend but without a level blend, for a caller that mixes the
// levels itself.
float WavetableBank::readPreparedLevelSample (const WavetablePreparedLevelReadView& level, float frameBlend, double phase,
                                              WavetableInterpolation interpolation) noexcept
{
    if (! present (level) || ! std::isfinite (phase))
        return 0.0f;

    return readLevelAt (level, frameBlend, wrappedIndex (phase, level.size), interpolation);
}

// As readPreparedLevelSample, but for a phase that is already in [0, 1); that range is not tested
// here.
float WavetableBank::readPreparedLevelSampleAtUnitPhase (const WavetablePreparedLevelReadView& level, float frameBlend,
                                                         double phase, WavetableInterpolation interpolation) noexcept
{
    if (! present (level))
        return 0.0f;

    return readLevelAt (level, frameBlend, unitIndex (phase, level.size), interpolation);
}

// Reads a single frame with no blend towards its neighbour. An index out of range is limited, so
// 300 reads frame 255.
float WavetableBank::readFrameSample (const WavetableLevelReadView& level, int frameIndex, double phase,
                                      WavetableInterpolation interpolation) noexcept
{
    if (level.samples == nullptr || level.size <= 3 || level.harmonicLimit <= 0 || ! std::isfinite (phase))
        return 0.0f;

    const float* frame = rowStart (level.samples, std::clamp (frameIndex, 0, lastFrameIndex), level.size, level.stride);
    // readLevelAt works on a pair of frames, so the same frame fills both places and a blend of 0
    // keeps it to the first.
    WavetablePreparedLevelReadView single;
    single.frameA = frame;
    single.frameB = frame;
    single.size = level.size;
    single.hasWrapGuards = level.hasWrapGuards;
    return readLevelAt (single, 0.0f, wrappedIndex (phase, level.size), interpolation);
}

// Reads level 0, the one with the most harmonics, whatever the pitch, so it suits drawing a
// waveform rather than playing it.
float WavetableBank::getDisplaySample (WavetableID id, float framePosition, double phase) const noexcept
{
    const auto& table = tables[(std::size_t) std::clamp (id, 0, numBuiltInWavetables - 1)];

    if (! ready || ! table.loaded)
        return 0.0f;

    return getSample (levelView (table.levels[0], false, {}), framePosition, phase, WavetableInterpolation::hermite);
}

// The steps run in a fixed order: level blend, sine mix, then gain and output scale. The block and
// lane readers for discrete waveforms follow the same order, so a change here has to be made there
// too.
float WavetableBank::getDiscreteSample (const DiscreteWaveformMipReadView& view, double phase,
                                        WavetableInterpolation interpolation) noexcept
{
    if (! std::isfinite (phase) || view.samples == nullptr || view.size < 4 || view.harmonicLimit <= 0)
        return 0.0f;

    // The wrapped phase is worked out once and serves both levels and the sine, which keeps them
    // aligned.
    const double x = phase - std::floor (phase);
    float e = readDiscreteLevel (view.samples, view.size, x, interpolation);

    if (view.nextSamples != nullptr && view.nextSize > 3 && view.nextHarmonicLimit > 0 && view.levelBlend > 0.0f)
    {
        const float o = readDiscreteLevel (view.nextSamples, view.nextSize, x, interpolation);
        e += std::min (view.levelBlend, 1.0f) * (o - e);
    }

    if (view.sineMix > 0.0f)
    {
        const double angle = 2.0 * juce::MathConstants<double>::pi * x;
        // Rebuilds the fundamental from its two stored amplitudes, so it has the phase of the
        // waveform it replaces and the two can be mixed directly.
        const auto sine = (float) (std::cos (angle) * view.sineCos + std::sin (angle) * view.sineSin);
        e += std::min (view.sineMix, 1.0f) * (sine - e);
    }

    return std::clamp (view.gain, 0.0f, 1.0f) * e * discreteOutputScale;
}

// Block form of getDiscreteSample for six-point reads. The conditions on the view are worked out
// once, and the phases are then read in groups of four.
void WavetableBank::getDiscreteHermiteSamples (const DiscreteWaveformMipReadView& view, const double* phases, float* out,
                                               int count) noexcept
{
    if (view.samples == nullptr || view.size < 4 || view.harmonicLimit <= 0)
    {
        std::fill (out, out + std::max (count, 0), 0.0f);
        return;
    }

    // A sine mix costs a cosine and a sine a sample: the single reads do.
    if (view.sineMix > 0.0f)
    {
        for (int k = 0; k < count; ++k)
            out[k] = getDiscreteSample (view, phases[k], WavetableInterpolation::hermite);

        return;
    }

    // Must match the condition in getDiscreteSample. It also decides whether the next level's
    // indices are filled in below, so both uses have to test the same flag.
    const bool readsNext = view.nextSamples != nullptr && view.nextSize > 3 && view.nextHarmonicLimit > 0 && view.levelBlend > 0.0f;
    const float levelWeight = std::min (view.levelBlend, 1.0f);
    const float gain = std::clamp (view.gain, 0.0f, 1.0f);

    // Four samples at a time through the four-lane reader: as a guarded
    // frame where no neighbour wraps, else with the neighbours folded, as
    // readSixPointCubic reads one sample. A short last group repeats its
    // first sample, and a phase that is not finite reads sample 0 and gives 0.
    const auto readFour = [] (const float* samples, int size, const std::int32_t (&at)[4], const float (&fraction)[4], float (&e)[4])
    {
        // A six-point read at i uses samples i - 2 to i + 3, so in a 64-sample frame the indices 2
        // to 60 need no wrapping. One index outside that range sends the whole group through the
        // wrapping read.
        bool interior = true;
        for (const auto i : at)
            interior = interior && i > 1 && i + 3 < size;

        WavetablePreparedLevelReadView level;
        // There is no second frame in a discrete waveform, so one pointer fills both places and
        // the blend passed below is 0.
        level.frameA = level.frameB = samples;
        level.size = size;
        level.hasWrapGuards = interior;
        detail::readPreparedLevelLanes4Sse (level, 0.0f, at, fraction, e);
    };

    for (int start = 0; start < count; start += 4)
    {
        const int n = std::min (4, count - start);
        std::int32_t at[4], nextAt[4];
        float fraction[4], nextFraction[4];
        // Only the path for single phases clears these flags; the fast path has already ruled out
        // phases that are not finite.
        bool finite[4]{ true, true, true, true };

        // Four phases in [0, 1), as a VCO's lane phases are, two lanes to a register.
        const auto inUnit = [] (__m128d p)
        { return _mm_movemask_pd (_mm_and_pd (_mm_cmpge_pd (p, _mm_setzero_pd()), _mm_cmplt_pd (p, _mm_set1_pd (1.0)))) == 3; };
        // A short last group is not loaded, since that would read past the end of phases. The
        // zeros only fill the register, as the branch below tests n == 4 first.
        const __m128d low = n == 4 ? _mm_loadu_pd (phases + start) : _mm_setzero_pd();
        const __m128d high = n == 4 ? _mm_loadu_pd (phases + start + 2) : _mm_setzero_pd();

        if (n == 4 && inUnit (low) && inUnit (high))
        {
            unitIndexFour (low, high, view.size, at, fraction);
            if (readsNext)
                unitIndexFour (low, high, view.nextSize, nextAt, nextFraction);
        }
        else
        {
            for (int k = 0; k < 4; ++k)
            {
                // With two phases left, the lanes read phases 0, 1, 0 and 0 of the group, so the
                // four-lane reader gets valid indices throughout.
                const double phase = phases[start + (k < n ? k : 0)];
                finite[k] = std::isfinite (phase);

                // floor (phase) without the call for a phase in [0, 1), as a
                // VCO's lane phase is: +0, or -0 for -0.
                const double x = finite[k] ? phase - (phase >= 0.0 && phase < 1.0 ? phase * 0.0 : std::floor (phase)) : 0.0;
                const auto a = unitIndex (x, view.size);
                at[k] = a.index;
                fraction[k] = a.fraction;

                if (readsNext)
                {
                    const auto b = unitIndex (x, view.nextSize);
                    nextAt[k] = b.index;
                    nextFraction[k] = b.fraction;
                }
            }
        }

        float e[4];
        readFour (view.samples, view.size, at, fraction, e);

        if (readsNext)
        {
            float o[4];
            readFour (view.nextSamples, view.nextSize, nextAt, nextFraction, o);

            for (int k = 0; k < 4; ++k)
                e[k] += levelWeight * (o[k] - e[k]);
        }

        // Only the n lanes asked for are written, so the repeated lanes of a short group never
        // reach out.
        for (int k = 0; k < n; ++k)
            out[start + k] = finite[k] ? gain * e[k] * discreteOutputScale : 0.0f;
    }
}

// Reads one level as stored, without gain, sine mix or discreteOutputScale, so its values are not
// on the scale of getDiscreteSample.
float WavetableBank::readDiscreteSample (const DiscreteWaveformLevelReadView& level, double phase,
                                         WavetableInterpolation interpolation) noexcept
{
    if (level.samples == nullptr || level.size <= 3 || level.harmonicLimit <= 0 || ! std::isfinite (phase))
        return 0.0f;

    return readDiscreteLevel (level.samples, level.size, phase - std::floor (phase), interpolation);
}

// Draws from level 0 whatever the pitch. No next level is put in the view, but the reading goes
// through getDiscreteSample, so the output scale is applied as in playback.
float WavetableBank::getDiscreteDisplaySample (int bankId, int selection, double phase) const noexcept
{
    const auto& bank = discreteTables[(std::size_t) std::clamp (bankId, 0, discreteAsset::numBanks - 1)];

    if (! discreteReady || ! bank.loaded || bank.selectionCount <= 0)
        return 0.0f;

    const auto s = (std::size_t) std::clamp (selection, 0, bank.selectionCount - 1);
    const auto& level = bank.levels[0];

    DiscreteWaveformMipReadView view;
    view.samples = level.samples.data() + s * (std::size_t) level.frameSize;
    view.size = level.frameSize;
    view.harmonicLimit = level.harmonicLimit;
    view.sineCos = bank.fundamentalCosine[s];
    view.sineSin = bank.fundamentalSine[s];
    return getDiscreteSample (view, phase, WavetableInterpolation::hermite);
}

float WavetableBank::readHermite (const float* samples, int count, int index, float fraction) noexcept
{
    return interpolation::readSixPointCubic (samples, count, index, fraction);
}

// The index is limited to the frame, but the fraction is used as given. With 64 samples, index 63
// and fraction 0.25 give three quarters of sample 63 and one quarter of sample 0.
float WavetableBank::readLinear (const float* samples, int count, int index, float fraction) noexcept
{
    if (samples == nullptr || count <= 0)
        return 0.0f;

    index = std::clamp (index, 0, count - 1);
    return samples[index] + fraction * (samples[wrapIndex (index + 1, count)] - samples[index]);
}

float WavetableBank::getHermiteSampleAtUnitPhase (const WavetablePreparedReadView& view, double phase) noexcept
{
    return getSampleAtUnitPhase (view, phase, WavetableInterpolation::hermite);
}

// Passing true for phasesAreUnit promises phases in [0, 1), as for getSampleAtUnitPhase.
void WavetableBank::getHermiteSampleLanes4 (const WavetablePreparedReadView& view, const double* phases, float* out,
                                            bool phasesAreUnit, WavetableLaneBackend backend) noexcept
{
    detail::readPreparedViewLanes<4> (view, phases, out, phasesAreUnit, backend);
}

void WavetableBank::getHermiteSampleLanes2 (const WavetablePreparedReadView& view, const double* phases, float* out,
                                            bool phasesAreUnit, WavetableLaneBackend backend) noexcept
{
    detail::readPreparedViewLanes<2> (view, phases, out, phasesAreUnit, backend);
}

// Reads N phases of one discrete waveform through the lane readers of the continuous tables, then
// adds the sine mix, gain and scale lane by lane.
template <int N>
void WavetableBank::getDiscreteHermiteSampleLanes (const DiscreteWaveformMipReadView& view, const double* phases, float* out,
                                                   bool phasesAreUnit, WavetableLaneBackend backend) noexcept
{
    if (view.samples == nullptr || view.size < 4 || view.harmonicLimit <= 0)
    {
        for (int lane = 0; lane < N; ++lane)
            out[lane] = 0.0f;

        return;
    }

    WavetablePreparedReadView prepared;
    // The waveform stands in for both frames of a pair, with no guards and no coefficient rows,
    // which makes the lane reader treat it as a frame that wraps.
    prepared.level = { view.samples, view.samples, view.size, false, nullptr };

    if (view.nextSamples != nullptr && view.nextSize >= 4 && view.nextHarmonicLimit >= 1)
        prepared.nextLevel = { view.nextSamples, view.nextSamples, view.nextSize, false, nullptr };

    prepared.levelBlend = view.levelBlend;
    detail::readPreparedViewLanes<N> (prepared, phases, out, phasesAreUnit, backend);

    const float g = std::clamp (view.gain, 0.0f, 1.0f);
    const float m = std::clamp (view.sineMix, 0.0f, 1.0f);

    for (int lane = 0; lane < N; ++lane)
    {
        const double phase = phases[lane];

        // A phase that is not finite must not reach the sine below, so its lane is set to 0 here.
        if (! std::isfinite (phase))
        {
            out[lane] = 0.0f;
        }
        else if (m > 0.0f)
        {
            // With unit phases the floor would be 0, so it is skipped. The angle has to come from
            // the same wrapped phase as the table read, or the sine would not line up with it.
            const double angle = 2.0 * juce::MathConstants<double>::pi * (phasesAreUnit ? phase : phase - std::floor (phase));
            const auto sine = (float) (std::cos (angle) * view.sineCos + std::sin (angle) * view.sineSin);
            out[lane] = g * (out[lane] + m * (sine - out[lane])) * discreteOutputScale;
        }
        else
        {
            out[lane] = out[lane] * discreteOutputScale * g;
        }
    }
}

// The template's body is in a .cpp file, so other sources can link only to the widths listed here.
// A new lane count needs its own line.
template void WavetableBank::getDiscreteHermiteSampleLanes<8> (const DiscreteWaveformMipReadView&, const double*, float*, bool,
                                                               WavetableLaneBackend) noexcept;
template void WavetableBank::getDiscreteHermiteSampleLanes<4> (const DiscreteWaveformMipReadView&, const double*, float*, bool,
                                                               WavetableLaneBackend) noexcept;
template void WavetableBank::getDiscreteHermiteSampleLanes<2> (const DiscreteWaveformMipReadView&, const double*, float*, bool,
                                                               WavetableLaneBackend) noexcept;

// Folds the index by one cycle at most, so it must lie between -count and 2 * count - 1. With 64
// samples, -2 becomes 62 and 66 becomes 2.
int WavetableBank::wrapIndex (int index, int count) noexcept
{
    if (index < 0)
        return index + count;

    if (index >= count)
        return index - count;

    return index;
}
} // namespace marlume::wavetable
