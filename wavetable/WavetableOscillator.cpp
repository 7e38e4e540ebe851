/*
 * Reads one wavetable voice: it holds a view of the current table, a second view while a table
 * change fades, and a prepared read built from both for one position. Setters and prepare choose
 * the views for the frequency and sample rate; a change that affects what is read drops or adjusts
 * the prepared read, which the next prepare call rebuilds. While no fade runs, repeated calls at
 * an unchanged position earn rows in a shared coefficient cache, which are attached once a level
 * is complete. Table pointers are held but never deleted here, so a table must outlive its use as
 * current or previous table. advanceTransition moves the fade by one step per call.
 */
#include "wavetable/WavetableOscillator.h"

#include "common/Numbers.h"
#include "wavetable/MipSelection.h"
#include "wavetable/UserWavetable.h"
#include "wavetable/WavetableLaneReaders.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace marlume::wavetable
{
namespace
{
// With the low bound above the high one, no frequency passes the band test in setFrequency, so
// this pair means that no band is known.
constexpr double emptyBandLow = 1e308;
constexpr double emptyBandHigh = -1e308;
// Rows credited for each prepare call at a steady position. A 2048-row level therefore attaches on
// the 512th call.
constexpr std::int32_t preblendRowBudget = 4;

// Only the current level is tested; a missing next level doesn't make a view invalid. Fades start
// only between two views that pass this test.
bool viewIsValid (const WavetableMipReadView& view) noexcept
{
    return view.samples != nullptr && view.size >= 4 && view.harmonicLimit > 0;
}

bool levelIsPresent (const WavetablePreparedLevelReadView& level) noexcept
{
    return level.frameA != nullptr && level.frameB != nullptr && level.size >= 4;
}

/** A level the coefficient cache can hold: absent, or guarded and at most 2048 samples. */
bool levelQualifies (const WavetablePreparedLevelReadView& level) noexcept
{
    return !levelIsPresent (level) || (level.size <= WavetableCoefficientCache::maxRows && level.hasWrapGuards);
}

// Compares the sample pointers, not the samples, and the blend weight exactly. refreshViews relies
// on this to keep a prepared read when nothing has changed.
bool sameView (const WavetableMipReadView& a, const WavetableMipReadView& b) noexcept
{
    return a.samples == b.samples && a.size == b.size && a.harmonicLimit == b.harmonicLimit && a.stride == b.stride && a.hasWrapGuards == b.hasWrapGuards && a.nextSamples == b.nextSamples && a.nextSize == b.nextSize && a.nextHarmonicLimit == b.nextHarmonicLimit && a.nextStride == b.nextStride && a.nextHasWrapGuards == b.nextHasWrapGuards && a.levelBlend == b.levelBlend;
}

// The first view is taken by value so that its blend can be overwritten before the comparison.
// Views that are equal in every field also pass.
bool differsInLevelBlendAlone (WavetableMipReadView a, const WavetableMipReadView& b) noexcept
{
    a.levelBlend = b.levelBlend;
    return sameView (a, b);
}

/** Weight of the incoming view: smoothstep (1 - remaining / length), single precision. */
float transitionWeight (std::int32_t remaining, std::int32_t length) noexcept
{
    // With 100 of 400 steps left, c is 0.75 and the weight 0.5625 * 1.5 = 0.84375. The clamp
    // covers a remaining count above the length, which can arise when prepare shortens the length
    // during a fade.
    const float c = std::clamp (1.0f - (float)remaining / (float)std::max (length, 1), 0.0f, 1.0f);
    return c * c * (3.0f - 2.0f * c);
}

double sanitisedRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0 ? rate : 44100.0;
}

WavetableMipReadView userView (const UserWavetable& table, double frequency, double rate, double& bandLow,
                               double& bandHigh) noexcept
{
    return table.getMipReadViewWithBand (frequency, rate, bandLow, bandHigh);
}

/** Coefficient-cache key of a user table's frames: its compile's generation. */
std::uint64_t userKey (const UserWavetable& table) noexcept
{
    return table.generation;
}

// The current view goes straight into out, and the previous view is mixed in only during a fade,
// so a steady read costs one pass. out must have room for N values.
template <int N>
void readLanes (const WavetableOscillator::PreparedRead& read, const double* phases, float* out, bool phasesAreUnit,
                WavetableLaneBackend backend) noexcept
{
    detail::readPreparedViewLanes<N> (read.current, phases, out, phasesAreUnit, backend);

    if (!levelIsPresent (read.previous.level))
        return;

    float previous[N];
    detail::readPreparedViewLanes<N> (read.previous, phases, previous, phasesAreUnit, backend);

    for (int lane = 0; lane < N; ++lane)
        out[lane] = previous[lane] + (out[lane] - previous[lane]) * read.currentWeight;
}
} // namespace

// NaN equals nothing, not even itself, so no position can match before a read has been prepared.
WavetableOscillator::WavetableOscillator() noexcept
    : preparedPosition (std::numeric_limits<float>::quiet_NaN())
{
}

WavetableOscillator::WavetableOscillator (WavetableOscillator&& other) noexcept
    : preparedPosition (std::numeric_limits<float>::quiet_NaN())
{
    // The source must give back its cache entries while it still has its cache pointer. The
    // prepared read and its handles aren't moved; the new object builds its own on first use.
    other.invalidatePreparedReadCache();
    takeOperationalState (other);
    coefficientCache = other.coefficientCache;
    other.coefficientCache = nullptr;

    // A source that used user tables lets go of them, so that only the destination refers to them
    // afterwards. A source with built-in tables alone keeps its bank and views.
    if (other.userTable != nullptr || other.previousUserTable != nullptr)
        other.leaveWithoutUserTables();
}

WavetableOscillator& WavetableOscillator::operator= (WavetableOscillator&& other) noexcept
{
    if (this == &other)
        return *this;

    // Both sides release their entries before either cache pointer changes; otherwise this
    // object's handles would be given back to the wrong cache or not at all.
    invalidatePreparedReadCache();
    other.invalidatePreparedReadCache();
    takeOperationalState (other);
    coefficientCache = other.coefficientCache;
    other.coefficientCache = nullptr;

    if (other.userTable != nullptr || other.previousUserTable != nullptr)
        other.leaveWithoutUserTables();

    return *this;
}

// The fade lasts 15 ms, which is 720 steps at 48 kHz, and never less than one step. A rate that
// isn't finite and positive becomes 44100. The views are then chosen again, because the choice of
// level depends on the rate.
void WavetableOscillator::prepare (double newSampleRate) noexcept
{
    sampleRate = sanitisedRate (newSampleRate);
    // rate * 15 / 1000 is exact for whole-number rates, so 44.1 kHz's 661.5 rounds to 662.
    transitionLength = std::max (1, common::roundHalfToEvenToInt (sampleRate * 15.0 / 1000.0));
    refreshViews();
}

void WavetableOscillator::setBank (const WavetableBank* newBank) noexcept
{
    bank = newBank;
    // Dropped explicitly, since refreshViews keeps the prepared read when the new views compare
    // equal. A change of bank doesn't start a fade of its own.
    invalidatePreparedReadCache();
    refreshViews();
}

void WavetableOscillator::setCoefficientCache (WavetableCoefficientCache* newCache) noexcept
{
    if (newCache == coefficientCache)
        return;

    // Must come before the assignment: the handles belong to the old cache and are released
    // through the current pointer.
    invalidatePreparedReadCache();
    coefficientCache = newCache;
}

void WavetableOscillator::setTable (WavetableID id) noexcept
{
    id = std::clamp (id, 0, numBuiltInWavetables - 1);

    // While a user table plays, the built-in choice is inaudible, so it is recorded without a fade
    // and used once the user table is removed.
    if (userTable != nullptr)
    {
        tableId = id;
        requestedTableId = id;
        return;
    }

    // A request made during a fade waits for its end, and only the latest survives. If table 3 is
    // fading in and 5 and then 7 are requested, 7 follows 3 and 5 is never heard.
    requestedTableId = id;
    startRequestedTableIfIdle();
}

void WavetableOscillator::startRequestedTableIfIdle() noexcept
{
    if (userTable != nullptr || transitionRemaining > 0 || requestedTableId == tableId)
        return;

    beginTableTransition (requestedTableId);
}

// Swaps the table and leaves the old view as the fade's source. Called only when no fade is
// running and no user table is set, so currentView is the whole of what was sounding.
void WavetableOscillator::beginTableTransition (WavetableID id) noexcept
{
    previousUserTable = nullptr;
    previousTableId = tableId;
    previousView = currentView;
    tableId = id;
    requestedTableId = id;
    // The band described the old table. It stays empty through the fade, so the next changed
    // frequency refreshes the views in full.
    emptyBand();
    invalidatePreparedReadCache();
    currentView = builtInView (tableId);

    if (viewIsValid (previousView) && viewIsValid (currentView))
    {
        transitionRemaining = transitionLength;
    }
    else
    {
        // Without two readable views there is nothing to fade between, so the new table takes over
        // at once.
        transitionRemaining = 0;
        previousView = {};
    }
}

// Null returns to the built-in table. Tables are told apart by pointer alone, so passing the same
// pointer again does nothing, even if its contents have changed. Unlike setTable, this doesn't
// wait for a running fade: that fade's source is dropped and a new fade starts from the current
// view.
void WavetableOscillator::setUserWavetable (const UserWavetable* table) noexcept
{
    if (table == userTable)
        return;

    invalidatePreparedReadCache();
    previousUserTable = userTable;
    previousTableId = tableId;
    previousView = currentView;
    userTable = table;
    tableId = requestedTableId; // a built-in change still waiting becomes the table to come back to
    emptyBand();

    if (table != nullptr)
    {
        // The band is thrown away here. The member band stays empty, as it must while a fade needs
        // both views refreshed.
        double low = emptyBandLow, high = emptyBandHigh;
        currentView = userView (*table, frequency, sampleRate, low, high);
    }
    else
    {
        currentView = builtInView (tableId);
    }

    if (viewIsValid (previousView) && viewIsValid (currentView))
    {
        transitionRemaining = transitionLength;
    }
    else
    {
        transitionRemaining = 0;
        previousView = {};
        // Without a fade the old table is no longer read, so its pointer must not linger.
        previousUserTable = nullptr;
    }
}

// Ends a fade out of a user table at once, so that nothing here refers to the outgoing table any
// longer. The current table jumps to full weight, and a built-in request that was waiting may
// start its own fade. The current user table is left alone.
void WavetableOscillator::clearPreviousUserWavetable() noexcept
{
    if (previousUserTable == nullptr)
        return;

    transitionRemaining = 0;
    previousView = {};
    previousUserTable = nullptr;
    invalidatePreparedReadCache();
    startRequestedTableIfIdle();
}

void WavetableOscillator::resetTransition() noexcept
{
    // Worked out before the fields are cleared. Without a fade the prepared read is still right,
    // and dropping it would lose the cache rows already earned.
    const bool hadTransition = transitionRemaining > 0 || viewIsValid (previousView) || previousUserTable != nullptr;
    transitionRemaining = 0;
    previousView = {};
    previousUserTable = nullptr;

    if (hadTransition)
        invalidatePreparedReadCache();

    // A waiting request is taken over directly, with no fade, so after a reset the requested table
    // is the one that sounds.
    if (userTable == nullptr && requestedTableId != tableId)
    {
        tableId = requestedTableId;
        refreshViews();
    }
}

void WavetableOscillator::setFrequency (double hz) noexcept
{
    // Written as a negation so that NaN fails the test too; NaN, infinite, negative and zero
    // inputs all become 0.
    if (!(std::isfinite (hz) && hz > 0.0))
        hz = 0.0;

    if (hz == frequency)
        return;

    // Stored before the shortcuts below return, so a later refresh works from the true frequency
    // even when the views were kept.
    frequency = hz;

    if (transitionRemaining <= 0 && sampleRate > 0.0)
    {
        // The band is tested with the frequency capped at half the sample rate: at 44.1 kHz, 30000
        // Hz is looked up as 22050. The low bound is excluded and the high one included.
        const double fc = std::min (0.5 * sampleRate, hz);

        if (bandLow < fc && fc <= bandHigh)
            return;

        // Within the level blend the bank selected last, the views stay
        // and only the blend weight moves.
        if (blendingLevel >= 0 && levelBlendMovesEnabled)
        {
            const MipSelection selection (hz, sampleRate);
            if (selection.level == blendingLevel && selection.blends())
            {
                // Counted as a refresh although refreshViews isn't run, so the debug count stays
                // the same whichever path is taken.
                ++viewRefreshCountForDebug;
                const auto blend = selection.blend();
                if (blend != currentView.levelBlend)
                {
                    // moveLevelBlend returns false without changing anything, so a prepared read
                    // that still holds the old weight has to be dropped.
                    if (!moveLevelBlend (blend))
                        invalidatePreparedReadCache();
                    currentView.levelBlend = blend;
                }
                return;
            }
        }
    }

    refreshViews();
}

// Call once per fade step. The last step removes the old view and its table pointer, drops the
// two-view read and starts any waiting built-in table, so fades run one after another without
// overlapping.
void WavetableOscillator::advanceTransition() noexcept
{
    if (transitionRemaining < 1)
        return;

    if (--transitionRemaining > 0)
        return;

    previousView = {};
    previousUserTable = nullptr;
    invalidatePreparedReadCache();
    startRequestedTableIfIdle();
}


WavetableMipReadView WavetableOscillator::builtInView (WavetableID id) const noexcept
{
    return bank != nullptr ? bank->getMipReadView (id, frequency, sampleRate) : WavetableMipReadView{};
}

void WavetableOscillator::emptyBand() noexcept
{
    bandLow = emptyBandLow;
    bandHigh = emptyBandHigh;
    // -1 also turns off the blend shortcut in setFrequency, which needs the level the bank last
    // selected.
    blendingLevel = -1;
}

// Chooses the views again from the frequency, rate and tables, then disturbs the prepared read as
// little as it can: not at all for equal views, only its weight for a moved level blend, and in
// full otherwise.
void WavetableOscillator::refreshViews() noexcept
{
    ++viewRefreshCountForDebug;
    emptyBand();

    if (bank == nullptr && userTable == nullptr && previousUserTable == nullptr)
    {
        invalidatePreparedReadCache();
        currentView = {};
        previousView = {};
        return;
    }

    WavetableMipReadView newCurrent, newPrevious;

    if (transitionRemaining <= 0)
    {
        if (userTable != nullptr)
            newCurrent = userView (*userTable, frequency, sampleRate, bandLow, bandHigh);
        else if (bank != nullptr)
        {
            newCurrent = bank->getMipReadViewWithBand (tableId, frequency, sampleRate, bandLow, bandHigh);
            // Set only for a built-in table that blends into a next level outside a fade. User
            // tables therefore always go through a full refresh once they leave their band.
            if (newCurrent.nextSamples != nullptr)
                blendingLevel = MipSelection (frequency, sampleRate).level;
        }
    }
    else
    {
        // A fade has two views with separate bands, so neither band is kept and each new frequency
        // during the fade refreshes both.
        double low = emptyBandLow, high = emptyBandHigh;
        newCurrent = userTable != nullptr ? userView (*userTable, frequency, sampleRate, low, high) : builtInView (tableId);
        newPrevious = previousUserTable != nullptr ? userView (*previousUserTable, frequency, sampleRate, low, high)
                                                   : builtInView (previousTableId);
    }

    if (sameView (newCurrent, currentView) && sameView (newPrevious, previousView))
        return;

    // Within a level blend a new frequency moves the blend weight alone: the
    // prepared read keeps its frames and takes the new weight.
    if (levelBlendMovesEnabled && transitionRemaining <= 0 && sameView (newPrevious, previousView) && differsInLevelBlendAlone (newCurrent, currentView)
        && moveLevelBlend (newCurrent.levelBlend))
    {
        // moveLevelBlend has already put this weight into the prepared read. The view must follow,
        // or the next rebuild and comparison would use the old one.
        currentView.levelBlend = newCurrent.levelBlend;
        return;
    }

    currentView = newCurrent;
    previousView = newPrevious;
    invalidatePreparedReadCache();
}

// --- Prepared reads -----------------------------------------------------------------

const WavetableOscillator::PreparedRead& WavetableOscillator::prepareReadReferenceInFull (float position) const noexcept
{
    // During a fade the read is rebuilt on each call, even at the same position, because the
    // weight changes with every step.
    const bool fading = transitionRemaining > 0;
    const bool samePosition = preparedValid && position == preparedPosition; // NaN never matches

    if (!fading && samePosition)
    {
        if (!preblendComplete)
            preblendPreparedFrames();

        return prepared;
    }

    if (!samePosition)
    {
        // The cached rows were built for the old frame blend, so they can't serve a new position,
        // even within the same pair of frames.
        releaseHandles();
        preblendComplete = false;

        // A position that moves within the same pair of frames changes only
        // the frame blend: the rest of the read is what prepareRead would
        // build again (no fade, no rows attached, the same views).
        if (!fading && preparedValid && std::isfinite (position) && levelIsPresent (prepared.current.level)
            && prepared.current.level.coefficients == nullptr && prepared.current.nextLevel.coefficients == nullptr)
        {
            float blend;
            if (WavetableBank::frameIndexAt (position, blend) == preparedFrameIndex)
            {
                prepared.current.frameBlend = blend;
                preparedPosition = position;
                return prepared;
            }
        }
    }

    prepared = {};
    prepared.current = WavetableBank::prepareRead (currentView, position);
    float blend;
    // -1 marks a position that isn't finite. It matches no frame pair and makes moveLevelBlend
    // refuse, so such a read is always rebuilt.
    preparedFrameIndex = std::isfinite (position) ? WavetableBank::frameIndexAt (position, blend) : -1;

    if (fading && viewIsValid (previousView))
    {
        prepared.currentWeight = transitionWeight (transitionRemaining, transitionLength);
        prepared.previous = WavetableBank::prepareRead (previousView, position);
    }

    preparedPosition = position;
    preparedValid = true;
    return prepared;
}

// Copies the prepared read first, since the reference points to a member that later calls
// overwrite.
float WavetableOscillator::read (float position, double phase, WavetableInterpolation interpolation) const noexcept
{
    const PreparedRead copy = prepareReadReference (position);
    return readPrepared (copy, phase, interpolation);
}

float WavetableOscillator::readPrepared (const PreparedRead& read, double phase, WavetableInterpolation interpolation) noexcept
{
    const float current = WavetableBank::getSample (read.current, phase, interpolation);

    if (!levelIsPresent (read.previous.level))
        return current;

    const float previous = WavetableBank::getSample (read.previous, phase, interpolation);
    // A previous sample of 0.2 and a current one of 0.6 at weight 0.25 give 0.3.
    return previous + (current - previous) * read.currentWeight;
}

// Writes the current view to out in one go, then mixes in the previous view through a 64-sample
// stack buffer, so a run of any length needs no allocation. A count of 130 is mixed as 64, 64 and
// 2.
void WavetableOscillator::readPreparedRunHermite (const PreparedRead& read, const double* phases, float* out, int count,
                                                  WavetableLaneBackend backend) noexcept
{
    WavetableBank::getHermiteSamples (read.current, phases, out, count, backend);
    if (!levelIsPresent (read.previous.level))
        return;

    constexpr int chunk = 64;
    float previous[chunk];
    for (int start = 0; start < count; start += chunk)
    {
        const int n = std::min (chunk, count - start);
        WavetableBank::getHermiteSamples (read.previous, phases + start, previous, n, backend);
        for (int k = 0; k < n; ++k)
            out[start + k] = previous[k] + (out[start + k] - previous[k]) * read.currentWeight;
    }
}

// Same fade mix as readPrepared, but both views go through the unit-phase reader.
float WavetableOscillator::readPreparedAtUnitPhase (const PreparedRead& read, double phase,
                                                    WavetableInterpolation interpolation) noexcept
{
    const float current = WavetableBank::getSampleAtUnitPhase (read.current, phase, interpolation);

    if (!levelIsPresent (read.previous.level))
        return current;

    const float previous = WavetableBank::getSampleAtUnitPhase (read.previous, phase, interpolation);
    return previous + (current - previous) * read.currentWeight;
}

void WavetableOscillator::readPreparedLanes8Hermite (const PreparedRead& read, const double* phases, float* out,
                                                     bool phasesAreUnit, WavetableLaneBackend backend) noexcept
{
    readLanes<8> (read, phases, out, phasesAreUnit, backend);
}

void WavetableOscillator::readPreparedLanes4Hermite (const PreparedRead& read, const double* phases, float* out,
                                                     bool phasesAreUnit, WavetableLaneBackend backend) noexcept
{
    readLanes<4> (read, phases, out, phasesAreUnit, backend);
}

void WavetableOscillator::readPreparedLanes2Hermite (const PreparedRead& read, const double* phases, float* out,
                                                     bool phasesAreUnit, WavetableLaneBackend backend) noexcept
{
    readLanes<2> (read, phases, out, phasesAreUnit, backend);
}

// The run renderers receive only read.current, so a fade would lose its previous view there. It
// must take another path.
bool WavetableOscillator::canRenderPreparedLanesRun (const PreparedRead& read, WavetableLaneBackend backend) noexcept
{
    return backend == WavetableLaneBackend::avx && !levelIsPresent (read.previous.level);
}

// False means that nothing was written and the phases haven't moved, so the caller must render the
// run some other way. With zero or fewer samples an accepted run returns true and does nothing.
bool WavetableOscillator::renderPreparedLanesRunHermite (const PreparedRead& read, const WavetableLaneRun& run, double* phases,
                                                         float* left, float* right, int samples,
                                                         WavetableLaneBackend backend) noexcept
{
    if (!canRenderPreparedLanesRun (read, backend))
        return false;

    if (samples > 0)
        detail::renderPreparedViewLanes8RunAvx (read.current, run, phases, left, right, samples);

    return true;
}

bool WavetableOscillator::renderPreparedLanesRampRunHermite (const PreparedRead& read, const WavetableLaneRun& run,
                                                             WavetableLanePitchRamp& ramp, double* phases, float* left,
                                                             float* right, int samples, WavetableLaneBackend backend) noexcept
{
    if (!canRenderPreparedLanesRun (read, backend))
        return false;

    if (samples > 0)
        detail::renderPreparedViewLanes8RampRunAvx (read.current, run, ramp, phases, left, right, samples);

    return true;
}

bool WavetableOscillator::renderPreparedPhaseRunHermite (const PreparedRead& read, double& phase, double increment,
                                                         double phaseOffset, float* out, int samples,
                                                         WavetableLaneBackend backend) noexcept
{
    if (!canRenderPreparedLanesRun (read, backend))
        return false;

    if (samples > 0)
        detail::renderPreparedViewPhaseRunAvx (read.current, phase, increment, phaseOffset, out, samples);

    return true;
}

// --- Coefficient cache ----------------------------------------------------------------

std::uint64_t WavetableOscillator::cacheKey() const noexcept
{
    // Built-in tables all share key 0. The key goes to the cache along with the level and frame
    // blend.
    return userTable != nullptr ? userKey (*userTable) : 0;
}

// Puts a new level blend into the prepared read without rebuilding it. It returns false, having
// changed nothing, when there is no such read, its position wasn't finite or it is part of a fade;
// the caller must then invalidate.
bool WavetableOscillator::moveLevelBlend (float levelBlend) const noexcept
{
    // The read a rebuild at the prepared position would make: the same
    // frames and frame blend, the new level blend, no rows attached.
    if (!(preparedValid && preparedFrameIndex >= 0 && levelIsPresent (prepared.current.level) && !levelIsPresent (prepared.previous.level)
          && prepared.currentWeight == 1.0f))
        return false;

    // Must come before the marker is set below, because releasing the handles also sets
    // owedPreblendCalls to zero.
    releaseHandles();
    preblendComplete = false;
    prepared.current.level.coefficients = nullptr;
    prepared.current.nextLevel.coefficients = nullptr;
    prepared.current.levelBlend = levelBlend;
    owedPreblendCalls = rebuildCallOwed;
    return true;
}

// Runs on each prepare call at an unchanged position until the preblend is complete. It saves up
// row credit and spends it in one go when a level can be finished.
void WavetableOscillator::preblendPreparedFrames() const noexcept
{
    if (!preparedValid || levelIsPresent (prepared.previous.level))
        return;

    // The call that stands for the rebuild after a level blend moved: a
    // rebuild owes no rows.
    if (owedPreblendCalls == rebuildCallOwed)
    {
        owedPreblendCalls = 0;
        return;
    }

    auto& view = prepared.current;

    if (coefficientCache == nullptr || coefficientCache->getCapacity() == 0 || !levelQualifies (view.level) || !levelQualifies (view.nextLevel))
    {
        // No rows can be attached to this read, so it is marked complete, and later calls return
        // it directly without coming back here.
        preblendComplete = true;
        return;
    }

    // Each call's rows are owed, not built, until they would attach a level:
    // the reads stay direct meanwhile, as they would while the rows were being
    // built, and the owed rows are then built at once, so the rows attach at
    // the same call as they would have four at a time. A position that moves
    // before that (a modulator's steps) asks the cache for nothing.
    ++owedPreblendCalls;

    // For a 2048-row level, call 511 has 2044 rows owed and returns, while call 512 reaches 2048
    // and builds them all. A result of 0 from rowsUntilNextAttach never holds the call back.
    if (!eagerRowsForDebug && owedPreblendCalls * preblendRowBudget < rowsUntilNextAttach (view))
        return;

    std::int32_t budget = preblendRowBudget * owedPreblendCalls;
    owedPreblendCalls = 0;
    const bool levelDone = attachLevel (view.level, view.frameBlend, levelHandle, levelRowsPrepared, budget);
    bool nextDone = true;

    if (levelIsPresent (view.nextLevel) && view.levelBlend > 0.0f)
    {
        // attachLevel lowers the budget by the rows it builds, so the next level gets only what is
        // left over. With nothing left, it counts as done only if its rows were finished earlier.
        if (budget > 0)
            nextDone = attachLevel (view.nextLevel, view.frameBlend, nextLevelHandle, nextLevelRowsPrepared, budget);
        else
            nextDone = nextLevelRowsPrepared >= view.nextLevel.size;
    }

    preblendComplete = levelDone && nextDone;
}

// Tells how many of the next prepare calls would return the same read, so a caller can skip them.
// It changes nothing itself.
int WavetableOscillator::countUnchangedPreparedReads (float position, int calls) const noexcept
{
    if (!(transitionRemaining <= 0 && preparedValid && position == preparedPosition) || calls <= 0)
        return 0;
    if (preblendComplete || levelIsPresent (prepared.previous.level))
        return calls;

    // preblendPreparedFrames on each call: a cache that takes no rows
    // completes the preblend at once (left to the call itself); otherwise
    // the call is owed, and the one whose owed rows reach the next attach
    // builds them.
    const auto& view = prepared.current;
    // Here the next call has work of its own to do, so it can't be skipped.
    if (eagerRowsForDebug || coefficientCache == nullptr || coefficientCache->getCapacity() == 0 || !levelQualifies (view.level)
        || !levelQualifies (view.nextLevel))
        return 0;

    const auto until = rowsUntilNextAttach (view);
    int count = 0;
    // Stops just before the call that would attach. With nothing owed and 2048 rows needed the
    // count reaches 511, and the 512th call must really be made.
    while (count < calls && (owedPreblendCalls + count + 1) * preblendRowBudget < until)
        ++count;
    return count;
}

int WavetableOscillator::takeUnchangedPreparedReads (float position, int calls) const noexcept
{
    const auto count = countUnchangedPreparedReads (position, calls);
    takeCountedPreparedReads (count);
    return count;
}

// Books skipped calls as if they had been made, so rows attach at the same call either way. It
// doesn't check the count, which must come from countUnchangedPreparedReads for the same state.
void WavetableOscillator::takeCountedPreparedReads (int count) const noexcept
{
    if (count > 0 && !preblendComplete && !levelIsPresent (prepared.previous.level))
        owedPreblendCalls += count;
}

std::int32_t WavetableOscillator::rowsUntilNextAttach (const WavetablePreparedReadView& view) const noexcept
{
    // The rows the level still needs, else those of the level it blends into.
    if (levelIsPresent (view.level) && levelRowsPrepared < view.level.size)
        return view.level.size - levelRowsPrepared;

    if (levelIsPresent (view.nextLevel) && view.levelBlend > 0.0f && nextLevelRowsPrepared < view.nextLevel.size)
        return view.nextLevel.size - nextLevelRowsPrepared;

    return 0;
}

// True means this level needs no more work, whether or not rows were attached; a level without
// them is read directly. False means rows are still to be built. The budget is shared by reference
// with the next level.
bool WavetableOscillator::attachLevel (WavetablePreparedLevelReadView& level, float blend,
                                       WavetableCoefficientCache::Handle& handle, std::int32_t& rowsPrepared,
                                       std::int32_t& budget) const noexcept
{
    if (!levelIsPresent (level))
        return true;

    const auto key = cacheKey();

    if (!coefficientCache->isValid (handle))
    {
        handle = coefficientCache->acquire (level, blend, key);

        if (!coefficientCache->isValid (handle))
            return true; // every entry is held elsewhere: read directly
    }

    if (rowsPrepared < level.size)
    {
        const std::int32_t end = std::min (rowsPrepared + budget, level.size);

        if (!coefficientCache->prepareThrough (handle, level, blend, end, key))
            return true; // the entry was taken over

        budget -= end - rowsPrepared;
        rowsPrepared = end;

        if (end < level.size)
            return false;
    }

    const auto* slot = coefficientCache->publishedSlot (handle);
    // Keeps the address of the cache's slot rather than the rows themselves, and only if the slot
    // already points to rows.
    level.coefficients = slot != nullptr && *slot != nullptr ? slot : nullptr;
    return true;
}

void WavetableOscillator::releaseHandles() const noexcept
{
    // A handle never handed out refers to no entry: nothing to give back.
    constexpr auto none = WavetableCoefficientCache::invalidHandle().index;
    if (coefficientCache != nullptr && (levelHandle.index != none || nextLevelHandle.index != none))
    {
        coefficientCache->release (levelHandle);
        coefficientCache->release (nextLevelHandle);
    }

    // Row counts and owed calls describe the released entries, so they are reset along with the
    // handles. Kept counts would make a new entry look partly built.
    levelHandle = WavetableCoefficientCache::invalidHandle();
    nextLevelHandle = WavetableCoefficientCache::invalidHandle();
    levelRowsPrepared = 0;
    nextLevelRowsPrepared = 0;
    owedPreblendCalls = 0;
}

// Required whenever the views or tables behind the prepared read change, since the read points
// into their samples. The next prepare call then rebuilds from currentView and previousView.
void WavetableOscillator::invalidatePreparedReadCache() const noexcept
{
    prepared = {};
    preparedPosition = std::numeric_limits<float>::quiet_NaN();
    preparedValid = false;
    preblendComplete = false;
    releaseHandles();
}

void WavetableOscillator::resetPreparedCubicCacheProgress() const noexcept
{
    // releaseHandles clears this marker, so it is saved and put back. Otherwise the next call
    // would earn rows one call too early.
    const auto rebuildOwed = owedPreblendCalls == rebuildCallOwed;
    releaseHandles();
    if (rebuildOwed)
        owedPreblendCalls = rebuildCallOwed;
    preblendComplete = false;
    // Rows of entries no longer held may be reassigned to other frames: read
    // the kept frames directly until the preblend attaches rows again.
    prepared.current.level.coefficients = nullptr;
    prepared.current.nextLevel.coefficients = nullptr;
}

// --- Copy and move ------------------------------------------------------------------

void WavetableOscillator::copyOperationalStateFrom (const WavetableOscillator& other) noexcept
{
    if (this == &other)
        return;

    // This object's own entries go back to its own cache, which it keeps. The source's handles are
    // never copied, so no entry is released twice.
    invalidatePreparedReadCache();
    takeOperationalState (other);
}

// Leaves out the prepared read, the handles and the cache pointer. Callers must invalidate their
// own prepared read first, or it would still point into the old tables. User table pointers are
// shared, not duplicated.
void WavetableOscillator::takeOperationalState (const WavetableOscillator& other) noexcept
{
    bank = other.bank;
    userTable = other.userTable;
    previousUserTable = other.previousUserTable;
    tableId = other.tableId;
    previousTableId = other.previousTableId;
    requestedTableId = other.requestedTableId;
    currentView = other.currentView;
    previousView = other.previousView;
    sampleRate = other.sampleRate;
    frequency = other.frequency;
    transitionRemaining = other.transitionRemaining;
    transitionLength = other.transitionLength;
    bandLow = other.bandLow;
    bandHigh = other.bandHigh;
    blendingLevel = other.blendingLevel;
}

// Clears both views along with the pointers, because the views point into the tables' samples. The
// bank and table numbers stay, and the empty band lets the next changed frequency choose a
// built-in view again.
void WavetableOscillator::leaveWithoutUserTables() noexcept
{
    currentView = {};
    previousView = {};
    userTable = nullptr;
    previousUserTable = nullptr;
    transitionRemaining = 0;
    emptyBand();
}

// --- Aliasing ---------------------------------------------------------------------------

bool WavetableOscillator::viewIsAliasingSafe (const WavetableMipReadView& view, double frequency, double sampleRate) noexcept
{
    // At 44.1 kHz the limit is 19845 Hz: at 110 Hz a view with 180 harmonics reaches 19800 and
    // passes, while 181 reach 19910 and fail. The small addend absorbs rounding at the limit
    // itself.
    const double limit = 0.45 * sampleRate + 1e-6;

    if (viewIsValid (view) && view.harmonicLimit * frequency > limit)
        return false;

    // The next level is checked whatever its blend weight. An absent level or an invalid view has
    // nothing to exceed the limit and passes.
    if (view.nextSamples != nullptr && view.nextSize >= 4 && view.nextHarmonicLimit > 0 && view.nextHarmonicLimit * frequency > limit)
        return false;

    return true;
}

bool WavetableOscillator::isAliasingSafe() const noexcept
{
    // Both views sound during a fade, so both must pass; outside a fade the previous view is
    // empty.
    return viewIsAliasingSafe (currentView, frequency, sampleRate) && viewIsAliasingSafe (previousView, frequency, sampleRate);
}
} // namespace marlume::wavetable
