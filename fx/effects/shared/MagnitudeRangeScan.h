#pragma once

namespace marlume::fx
{
/**
    Whether a run of samples needs any cleaning at all: true when every
    sample's magnitude lies within [lowest, highest] (a NaN's does not, an
    infinity's does not when highest is finite). Effects that pass their
    input on while bypassed scan it with this and clean only the runs that
    fail, so clean input passes without a store.

    Threads: any; no state.
*/
struct MagnitudeRangeScan
{
    /** With wide set (chosen where the processor has AVX) eight samples go
        as one vector; the answer is the same. */
    static bool allWithin (const float* x, int n, float lowest, float highest, bool wide) noexcept;

    /** Holds a run of samples within ±limit in place, a non-finite one
        becoming 0: a run that needs nothing (the usual case) is only
        scanned, and only the stretches of 64 samples that hold a sample to
        change are written. */
    static void holdWithin (float* x, int n, float limit, bool wide) noexcept;
};
} // namespace marlume::fx
