/*
 * A shared atomic counter deals out the job indices: the caller and its helper threads run the
 * same loop, each claiming the next index until count is reached.
 */
#include "common/ParallelJobs.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace marlume
{
int ParallelJobs::threadsFor (int count, int workers) noexcept
{
    // hardware_concurrency may return 0 when the core count is unknown; that counts as one.
    const auto cores = std::max (1, (int) std::thread::hardware_concurrency());
    return std::max (1, std::min (count, workers > 0 ? workers : cores));
}

void ParallelJobs::run (int count, const std::function<void (int job)>& job, int workers)
{
    if (count <= 0)
        return;

    std::atomic<int> next { 0 };
    std::mutex failureLock;
    std::exception_ptr failure;

    const auto work = [&]
    {
        for (int i = next.fetch_add (1); i < count; i = next.fetch_add (1))
        {
            // An exception leaving a helper's thread function would end the process through
            // std::terminate.
            try
            {
                job (i);
            }
            catch (...)
            {
                const std::lock_guard<std::mutex> lock (failureLock);

                if (failure == nullptr)
                    failure = std::current_exception();
            }
        }
    };

    std::vector<std::thread> helpers;

    try
    {
        // The caller is one of the threads: 3 jobs with 8 workers start 2 helpers.
        const int extra = threadsFor (count, workers) - 1;
        helpers.reserve ((std::size_t) extra);

        for (int t = 0; t < extra; ++t)
            helpers.emplace_back (work);
    }
    catch (...)
    {
        // Fewer threads than asked for (system_error, bad_alloc): the ones
        // that started and the caller share the jobs.
    }

    work();

    // Helpers use this frame's locals by reference, so they must end before it does; after the
    // joins, failure needs no lock.
    for (auto& helper : helpers)
        helper.join();

    if (failure != nullptr)
        std::rethrow_exception (failure);
}
} // namespace marlume
