#pragma once

#include <functional>

namespace marlume
{
/**
    Runs jobs 0 .. count - 1 spread over the machine's cores and returns once
    every one has ended: a pool of at most `workers` threads (0: one per
    core), the calling thread among them, that exists only for this call.

    Jobs are handed out in ascending order, so a job starts only after every
    lower one has started, and a job that sees a reason to stop (a failure
    of a lower one, say) can skip its work cheaply. When a thread cannot be
    started the threads that did (the caller at least) take its share, so
    the jobs always run. An exception a job lets escape is kept; the first
    one is thrown again from run() after all threads have ended, so nothing
    is left running behind it.

    Load-time work only (bank decoding and the like): never on the audio thread.
*/
class ParallelJobs
{
public:
    /** The number of threads run() uses for `count` jobs: min(count, workers
        or the machine's core count), at least 1. */
    static int threadsFor (int count, int workers = 0) noexcept;

    static void run (int count, const std::function<void (int job)>& job, int workers = 0);
};
} // namespace marlume
