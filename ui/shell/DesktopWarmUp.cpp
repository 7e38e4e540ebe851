/*
 * Moves one process-wide state from idle through scheduled and running to settled, so that the
 * posted callback and takeOver() cannot both claim the work. Whichever first swaps `scheduled` for
 * its own next state wins.
 */
#include "ui/shell/DesktopWarmUp.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace marlume::ui
{
namespace
{
enum State
{
    idle,
    scheduled,
    running,
    settled
};

std::atomic<int> state { idle };
std::mutex settledMutex;
std::condition_variable settledCondition;

void settle()
{
    {
        // Storing under the mutex keeps a waiter from testing the old state and then sleeping
        // through the notification.
        const std::lock_guard<std::mutex> lock (settledMutex);
        state.store (settled);
    }
    settledCondition.notify_all();
}

bool hasDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}
} // namespace

void DesktopWarmUp::schedule()
{
    if (! hasDisplay())
        return;

    auto expected = (int) idle;
    if (! state.compare_exchange_strong (expected, scheduled))
        return;

    const auto posted = juce::MessageManager::callAsync ([] {
        auto claimed = (int) scheduled;
        if (! state.compare_exchange_strong (claimed, running))
            return; // an editor was built first and made the desktop itself

        juce::ignoreUnused (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay());
        settle();
    });

    if (! posted)
    {
        // No callback will come, so isSettled() must not be left false.
        auto claimed = (int) scheduled;
        state.compare_exchange_strong (claimed, settled);
    }
}

void DesktopWarmUp::takeOver()
{
    auto claimed = (int) scheduled;
    // A failed exchange writes the actual state into `claimed`; only `running` calls for a wait,
    // while idle and settled return at once.
    if (state.compare_exchange_strong (claimed, settled) || claimed != running)
        return;

    std::unique_lock<std::mutex> lock (settledMutex);
    settledCondition.wait (lock, [] { return state.load() == settled; });
}

bool DesktopWarmUp::isSettled() noexcept
{
    const auto now = state.load();
    return now == idle || now == settled;
}
} // namespace marlume::ui
