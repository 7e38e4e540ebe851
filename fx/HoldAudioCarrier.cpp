#include "fx/HoldAudioCarrier.h"

#include <chrono>
#include <thread>

namespace marlume::fx
{
namespace
{
// The audio thread holds write access only while it applies one request (a
// copy of at most 768,000 frames): a few milliseconds at worst.
constexpr int readAttempts = 200;
constexpr auto retryPause = std::chrono::microseconds (250);
} // namespace

void HoldAudioCarrier::requestHoldRestore (HoldAudioSnapshot audio)
{
    auto request = std::make_unique<Request>();
    request->restores = true;
    request->audio = std::move (audio);

    // Staging and posting happen together for the audio thread: it applies
    // either the previous request with the previous staging, or this one
    // with this staging.
    beginReading();
    stageHoldRestore (request->audio);
    post (std::move (request));
    endReading();
}

void HoldAudioCarrier::requestHoldClear()
{
    post (std::make_unique<Request>());
}

void HoldAudioCarrier::post (std::unique_ptr<Request> request)
{
    lastPosted = request.get();
    requests.post (std::move (request));
}

bool HoldAudioCarrier::tryBeginReading() const noexcept
{
    auto current = access.load (std::memory_order_relaxed);
    while (current >= 0)
        if (access.compare_exchange_weak (current, current + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;

    return false;
}

void HoldAudioCarrier::beginReading() const noexcept
{
    // The audio thread keeps write access for one request at a time, which
    // it applies in bounded time; it never waits for us.
    while (! tryBeginReading())
        std::this_thread::sleep_for (retryPause);
}

bool HoldAudioCarrier::createHoldSnapshot (HoldAudioSnapshot& destination) const
{
    destination = {};

    for (int attempt = 0; attempt < readAttempts; ++attempt)
    {
        if (! tryBeginReading())
        {
            std::this_thread::sleep_for (retryPause);
            continue;
        }

        // With read access held the audio thread cannot take the waiting
        // request, so "waiting" stays true for the whole copy.
        bool copied = false;
        if (requests.hasPending())
        {
            if (lastPosted != nullptr && lastPosted->restores && lastPosted->audio.isValid())
            {
                destination = lastPosted->audio;
                copied = true;
            }
        }
        else
        {
            copied = copyHeldAudio (destination) && destination.isValid();
        }

        endReading();

        if (! copied)
            destination = {};

        return copied;
    }

    return false;
}
} // namespace marlume::fx
