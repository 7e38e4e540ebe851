#pragma once

#include "wavetable/WavetableBank.h"
#include "wavetable/WavetableCoefficientCache.h"
#include "wavetable/WavetableMetadata.h"
#include "wavetable/WavetableReadViews.h"

#include <cmath>
#include <cstdint>

namespace marlume::wavetable
{
class UserWavetable;

/**
    The continuous-wavetable reader of one VCO: it picks the band-limited
    level of a built-in table (or of a compiled user wavetable) for the
    playing frequency, crossfades between tables, and hands out a prepared
    read of the table at the wave position, which the VCO samples at its
    unison lanes' phases. It keeps no phase of its own.

    Band cache. A view stays the right choice while the (clamped) frequency
    lies inside the band the bank reports with it, so a gliding note costs one
    comparison per sample until it leaves the band; during a crossfade and in
    a level blend the band is empty and every change re-selects. In a
    built-in table's level blend a frequency that keeps the level and the
    blend only works out the new weight. A change that moves the level
    blend alone keeps the prepared read's frames and gives it the new
    blend, as a rebuild at the same position would (its rows given back,
    the next call at that position owing none).

    Crossfades. A table change fades the new table in over 15 ms with a
    smoothstep weight, linear in amplitude. A built-in table change asked for
    while a fade runs waits for it to end (the last request wins), so that
    fast table automation never cuts from a half-faded mix to a new table: the
    output always moves between exactly two views with a smooth weight. A
    user-table change restarts the fade from the view that was playing.

    Prepared read and coefficient cache. The prepared read of the last wave
    position is kept; each further call with the same position walks the
    shared coefficient cache's entry for each level by at most 4 rows, and
    once an entry is complete the prepared view points at its rows, so a held
    position reads one stored cubic per lane. The rows are owed until the call
    at which they would complete a level and are then built at once, so a
    position that a modulator moves before that asks the cache for nothing. A
    fresh position, a view change or a crossfade reads the frames directly
    (same values up to rounding).

    Ownership. The bank, the cache and the user tables are not owned: the
    synth engine keeps the bank and the cache, and the DSP engine's hand-over
    keeps the current and previous user table alive until the fade has ended
    and finishUserWavetableTransitions has run (which ends any fade still
    running through resetTransition). Handles on the cache are given back
    whenever the prepared read is dropped; the owner calls
    resetPreparedCubicCacheProgress() before it destroys an oscillator whose
    cache is still alive.

    Threads: the audio thread, except setBank, setCoefficientCache,
    setUserWavetable and prepare, which the engine also calls while it builds
    or prepares its voices with the audio stopped. Nothing here allocates,
    locks or throws.
*/
class WavetableOscillator
{
public:
    /** The read at one wave position: the current view, the view being faded
        out (absent when no fade runs) and the current view's weight. */
    struct PreparedRead
    {
        WavetablePreparedReadView current;
        WavetablePreparedReadView previous;
        float currentWeight = 1.0f;
    };

    WavetableOscillator() noexcept;
    ~WavetableOscillator() = default;

    /** Copying would share cache handles; copy with copyOperationalStateFrom. */
    WavetableOscillator (const WavetableOscillator&) = delete;
    WavetableOscillator& operator= (const WavetableOscillator&) = delete;

    /** Takes over the source's state and coefficient cache; a source that
        referred to a user table is left without one, silent and idle. */
    WavetableOscillator (WavetableOscillator&& other) noexcept;
    WavetableOscillator& operator= (WavetableOscillator&& other) noexcept;

    /** Rate not finite and positive: 44100. Fade length max (1, round (0.015 rate)). */
    void prepare (double newSampleRate) noexcept;
    void setBank (const WavetableBank* newBank) noexcept;
    void setCoefficientCache (WavetableCoefficientCache* newCache) noexcept;

    /** Built-in table, limited to 0 .. 24. While a user table plays only the
        id is kept; while a fade runs the change waits for its end. */
    void setTable (WavetableID id) noexcept;

    /** Fades to a user table, or back to the built-in table when null. */
    void setUserWavetable (const UserWavetable* table) noexcept;

    /** Ends a fade from a user table at once; nothing when none is held. */
    void clearPreviousUserWavetable() noexcept;

    /** Ends any fade at once; a waiting table change takes effect now. */
    void resetTransition() noexcept;

    /** Not finite or not above 0: 0 Hz. */
    void setFrequency (double hz) noexcept;

    /** Once per output sample. */
    void advanceTransition() noexcept;

    /** A table to read: the bank ready (or a user table) and a valid view.
        Inline: a VCO asks on every sample. */
    bool isReady() const noexcept
    {
        if (userTable == nullptr && (bank == nullptr || !bank->isReady()))
            return false;
        return currentView.samples != nullptr && currentView.size >= 4 && currentView.harmonicLimit > 0;
    }

    /** The prepared read for a wave position 0 .. 1, cached while the
        position holds; valid until the next call that changes the oscillator. */
    const PreparedRead& prepareReadReference (float position) const noexcept
    {
        if (float blend; moveFrameBlend (position, blend))
            return prepared;

        return prepareReadReferenceInFull (position);
    }
    /** When position changes nothing of the prepared read but its frame
        blend (a new position within the same pair of frames, no fade, no
        cache rows), does what prepareReadReference (position) does then,
        sets blend to the new frame blend and returns true; otherwise false,
        and nothing is changed. */
    bool moveFrameBlend (float position, float& blend) const noexcept
    {
        // A position that a modulator moves within the same pair of frames
        // changes only the frame blend: inline, as it comes on every sample.
        if (transitionRemaining <= 0 && preparedValid && position != preparedPosition && std::isfinite (position)
            && levelHandle.index == WavetableCoefficientCache::noSlot && nextLevelHandle.index == WavetableCoefficientCache::noSlot
            && prepared.current.level.frameA != nullptr && prepared.current.level.frameB != nullptr && prepared.current.level.size >= 4
            && prepared.current.level.coefficients == nullptr && prepared.current.nextLevel.coefficients == nullptr)
        {
            if (WavetableBank::frameIndexAt (position, blend) == preparedFrameIndex)
            {
                // What giving back no handles leaves, as the full preparation does.
                levelRowsPrepared = nextLevelRowsPrepared = owedPreblendCalls = 0;
                preblendComplete = false;
                prepared.current.frameBlend = blend;
                preparedPosition = position;
                return true;
            }
        }

        return false;
    }
    /** moveFrameBlend for positions[0], positions[1], ... in turn while it
        succeeds (blends[k]: the blend of positions[k]); returns how many did. */
    int moveFrameBlends (const float* positions, float* blends, int count) const noexcept
    {
        // What each call checks and cannot change but for the position, checked once.
        if (!(transitionRemaining <= 0 && preparedValid && levelHandle.index == WavetableCoefficientCache::noSlot
              && nextLevelHandle.index == WavetableCoefficientCache::noSlot && prepared.current.level.frameA != nullptr
              && prepared.current.level.frameB != nullptr && prepared.current.level.size >= 4
              && prepared.current.level.coefficients == nullptr && prepared.current.nextLevel.coefficients == nullptr))
            return 0;

        int k = 0;
        for (auto last = preparedPosition; k < count; ++k)
        {
            const auto position = positions[k];
            if (!(position != last && std::isfinite (position)) || WavetableBank::frameIndexAt (position, blends[k]) != preparedFrameIndex)
                break;
            last = position;
        }

        if (k > 0)
        {
            levelRowsPrepared = nextLevelRowsPrepared = owedPreblendCalls = 0;
            preblendComplete = false;
            prepared.current.frameBlend = blends[k - 1];
            preparedPosition = positions[k - 1];
        }
        return k;
    }
    PreparedRead prepareRead (float position) const noexcept { return prepareReadReference (position); }
    float read (float position, double phase, WavetableInterpolation interpolation) const noexcept;

    static float readPrepared (const PreparedRead& read, double phase, WavetableInterpolation interpolation) noexcept;
    /** readPrepared (hermite) at each of count phases, into out: the same values. */
    static void readPreparedRunHermite (const PreparedRead& read, const double* phases, float* out, int count,
                                        WavetableLaneBackend backend = WavetableLaneBackend::scalar) noexcept;

    /** phase in [0, 1). */
    static float readPreparedAtUnitPhase (const PreparedRead& read, double phase, WavetableInterpolation interpolation) noexcept;

    /** Six-point reads of 8, 4 or 2 lanes, crossfaded like readPrepared. */
    static void readPreparedLanes8Hermite (const PreparedRead& read, const double* phases, float* out, bool phasesAreUnit,
                                           WavetableLaneBackend backend) noexcept;
    static void readPreparedLanes4Hermite (const PreparedRead& read, const double* phases, float* out, bool phasesAreUnit,
                                           WavetableLaneBackend backend) noexcept;
    static void readPreparedLanes2Hermite (const PreparedRead& read, const double* phases, float* out, bool phasesAreUnit,
                                           WavetableLaneBackend backend) noexcept;

    /** samples of a unison run (see WavetableLaneRun) on a read without a
        crossfade, into left and right, phases stepped in place; the same
        values, sums and steps as per-sample eight-lane reads and mixes.
        Needs AVX: false (nothing done) for any other backend or while the
        read crossfades. */
    static bool canRenderPreparedLanesRun (const PreparedRead& read, WavetableLaneBackend backend) noexcept;
    static bool renderPreparedLanesRunHermite (const PreparedRead& read, const WavetableLaneRun& run, double* phases,
                                               float* left, float* right, int samples, WavetableLaneBackend backend) noexcept;

    /** renderPreparedLanesRunHermite with a pitch ramp that moves the phase
        steps after every sample (see WavetableLanePitchRamp); the same
        conditions. */
    static bool renderPreparedLanesRampRunHermite (const PreparedRead& read, const WavetableLaneRun& run,
                                                   WavetableLanePitchRamp& ramp, double* phases, float* left, float* right,
                                                   int samples, WavetableLaneBackend backend) noexcept;

    /** samples of one lane on a read without a crossfade, into out: sample
        k reads at phase (plus phaseOffset) as readPrepared does, then phase
        steps on by increment (less one from 1 on). Needs AVX, like the
        unison run: false (nothing done) otherwise. */
    static bool renderPreparedPhaseRunHermite (const PreparedRead& read, double& phase, double increment, double phaseOffset,
                                               float* out, int samples, WavetableLaneBackend backend) noexcept;

    /** Drops the prepared read and gives its cache handles back. */
    void invalidatePreparedReadCache() const noexcept;

    /** Gives the cache handles back and restarts the preblend, keeping the
        prepared frames (read directly until the rows are attached again). */
    void resetPreparedCubicCacheProgress() const noexcept;

    /** Copies bank, tables, views, rate, frequency, fade and band; keeps this
        oscillator's cache and drops its prepared read. */
    void copyOperationalStateFrom (const WavetableOscillator& other) noexcept;

    /** Every valid level's harmonics stay at or below 45 % of the rate. */
    static bool viewIsAliasingSafe (const WavetableMipReadView& view, double frequency, double sampleRate) noexcept;
    bool isAliasingSafe() const noexcept;

    // --- State the VCO reads -------------------------------------------------
    bool hasUserWavetable() const noexcept { return userTable != nullptr; }
    bool hasPreviousUserWavetable() const noexcept { return previousUserTable != nullptr; }
    bool isTransitionRunning() const noexcept { return transitionRemaining > 0; }
    bool isPreblendComplete() const noexcept { return preblendComplete; }
    /** prepareReadReference (position) would hand back the prepared read as it
        is and change nothing: no fade, the same position, the preblend done. */
    bool hasCompletePreparedRead (float position) const noexcept
    {
        return transitionRemaining <= 0 && preparedValid && position == preparedPosition && preblendComplete;
    }
    /** How many of the next calls of prepareReadReference (position), at
        most calls, would each hand back the prepared read as it is: no
        fade, the same position, and the preblend complete or owed on
        without attaching rows (0: the next call changes or completes the
        read, or builds its rows). */
    int countUnchangedPreparedReads (float position, int calls) const noexcept;
    /** Makes those calls, countUnchangedPreparedReads (position, calls) of
        them (the owed ones count towards the preblend, as they would one by
        one), and returns how many. */
    int takeUnchangedPreparedReads (float position, int calls) const noexcept;
    /** Makes count calls that countUnchangedPreparedReads has just counted
        (count at most what it returned, nothing changed since): what
        takeUnchangedPreparedReads does, without counting them again. */
    void takeCountedPreparedReads (int count) const noexcept;
    /** The read those calls hand back: valid while countUnchangedPreparedReads is above 0. */
    const PreparedRead& getUnchangedPreparedRead() const noexcept { return prepared; }

    WavetableID getTableId() const noexcept { return tableId; }
    WavetableID getRequestedTableId() const noexcept { return requestedTableId; }
    std::int32_t getTransitionRemaining() const noexcept { return transitionRemaining; }
    std::int32_t getTransitionLength() const noexcept { return transitionLength; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getFrequency() const noexcept { return frequency; }
    const WavetableMipReadView& getCurrentView() const noexcept { return currentView; }
    const WavetableMipReadView& getPreviousView() const noexcept { return previousView; }
    double getBandLow() const noexcept { return bandLow; }
    double getBandHigh() const noexcept { return bandHigh; }
    WavetableCoefficientCache* getCoefficientCache() const noexcept { return coefficientCache; }

    /** Builds the rows four per call as they come, instead of when they
        would attach: the same reads, at more cost. */
    void setEagerRowsForDebug (bool eager) noexcept { eagerRowsForDebug = eager; }

    /** Off: a frequency that moves the level blend alone drops the prepared
        read, to be prepared again: the same reads, at more cost. */
    void setLevelBlendMovesEnabledForDebug (bool enabled) noexcept { levelBlendMovesEnabled = enabled; }

    /** How often the views were selected again. */
    std::uint64_t getViewRefreshCountForDebug() const noexcept { return viewRefreshCountForDebug; }

private:
    const PreparedRead& prepareReadReferenceInFull (float position) const noexcept;
    void refreshViews() noexcept;
    void beginTableTransition (WavetableID id) noexcept;
    void startRequestedTableIfIdle() noexcept;
    void takeOperationalState (const WavetableOscillator& other) noexcept;
    void leaveWithoutUserTables() noexcept;
    WavetableMipReadView builtInView (WavetableID id) const noexcept;
    void emptyBand() noexcept;

    /** A new level blend of the current view (no fade): when the prepared
        read can take it as a rebuild would make it, takes it and returns
        true; otherwise false, and nothing is changed. */
    bool moveLevelBlend (float levelBlend) const noexcept;
    void preblendPreparedFrames() const noexcept;
    std::int32_t rowsUntilNextAttach (const WavetablePreparedReadView& view) const noexcept;
    bool attachLevel (WavetablePreparedLevelReadView& level, float blend, WavetableCoefficientCache::Handle& handle,
                      std::int32_t& rowsPrepared, std::int32_t& budget) const noexcept;
    void releaseHandles() const noexcept;
    std::uint64_t cacheKey() const noexcept;

    const WavetableBank* bank = nullptr;
    const UserWavetable* userTable = nullptr;
    const UserWavetable* previousUserTable = nullptr;
    WavetableID tableId = 0;
    WavetableID previousTableId = 0;
    WavetableID requestedTableId = 0; // a built-in change waiting for the running fade to end
    WavetableMipReadView currentView;
    WavetableMipReadView previousView;
    double sampleRate = 44100.0;
    double frequency = 0.0;
    std::int32_t transitionRemaining = 0;
    std::int32_t transitionLength = 1;

    // The prepared-read cache: filled by the const reads.
    mutable PreparedRead prepared;
    WavetableCoefficientCache* coefficientCache = nullptr;
    mutable WavetableCoefficientCache::Handle levelHandle;
    mutable WavetableCoefficientCache::Handle nextLevelHandle;
    mutable std::int32_t levelRowsPrepared = 0;
    mutable std::int32_t nextLevelRowsPrepared = 0;
    // The next call at the prepared position stands for the rebuild a new
    // level blend would have made: it owes no rows (moveLevelBlend).
    static constexpr std::int32_t rebuildCallOwed = -1;
    mutable std::int32_t owedPreblendCalls = 0; // calls at the prepared position whose rows are not built yet
    bool eagerRowsForDebug = false;
    bool levelBlendMovesEnabled = true;
    mutable float preparedPosition;
    mutable int preparedFrameIndex = -1; // the lower frame of the prepared read
    mutable bool preparedValid = false;
    mutable bool preblendComplete = false;

    double bandLow = 1e308; // the view holds for bandLow < f <= bandHigh
    double bandHigh = -1e308;
    int blendingLevel = -1; // the level a built-in view blends from (no fade), else -1: the views hold while it still blends

    std::uint64_t viewRefreshCountForDebug = 0;
};
} // namespace marlume::wavetable
