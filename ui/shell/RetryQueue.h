#pragma once

#include <functional>
#include <vector>

namespace marlume::ui
{
/**
    Edits that may find the processor's state busy (a host save or restore
    holds it). An action returns true once it has done its work; one that
    returns false is kept and tried again, in order, at every retry (the
    editor's frame timer), so the message thread never waits for the host.
    Views change inside the actions, after their edit succeeded. Message
    thread.
*/
class RetryQueue
{
public:
    using Action = std::function<bool()>;

    /** Runs the action now; keeps it when it could not run. Actions queued
        earlier run first, so edits keep their order. */
    void run (Action action)
    {
        if (pending.empty() && action())
            return;
        pending.push_back (std::move (action));
        retry();
    }

    /** Tries the kept actions in order, stopping at the first that is still busy. */
    void retry()
    {
        while (! pending.empty())
        {
            auto action = std::move (pending.front());
            pending.erase (pending.begin());
            if (! action())
            {
                pending.insert (pending.begin(), std::move (action));
                return;
            }
        }
    }

    bool isEmpty() const noexcept { return pending.empty(); }
    size_t size() const noexcept { return pending.size(); }

private:
    std::vector<Action> pending;
};
} // namespace marlume::ui
