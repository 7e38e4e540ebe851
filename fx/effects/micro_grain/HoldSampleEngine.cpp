/*
 * Freezes stretches of input history into two banks, so that one can stay held while the other is
 * filled. A request picks the source and locks the inactive bank, repeated processing calls copy
 * it in portions, and completion makes that bank active and publishes its index. Restoring saved
 * audio takes a bank through the same locks and ends in the same published state. Snapshots copy
 * the published bank under a read lock. Each bank lock is 0 when free, -1 while written and
 * otherwise the number of readers, and both lock attempts give up instead of waiting.
 */
#include "fx/effects/micro_grain/HoldSampleEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace marlume::fx
{
namespace
{
// A NaN or infinite rate falls to the minimum, since std::clamp would pass a NaN through into
// every length derived from it.
double clampRate (double rate) noexcept
{
    if (!std::isfinite (rate))
        return HoldSampleEngine::minimumSampleRate;
    return std::clamp (rate, HoldSampleEngine::minimumSampleRate, HoldSampleEngine::maximumSampleRate);
}

/** llround, 0 below 1, at most the uint32 range. */
std::uint64_t durationFrames (double seconds, double rate) noexcept
{
    const auto frames = std::llround (seconds * rate);
    if (frames < 1)
        return 0;
    return std::min<std::uint64_t> (static_cast<std::uint64_t> (frames), std::numeric_limits<std::uint32_t>::max());
}

float finiteOrZero (float v) noexcept
{
    return std::isfinite (v) ? v : 0.0f;
}
} // namespace

// Both channels of both banks must have exactly the capacity, because later code indexes them up
// to that limit without checking. adoptStagedBank swaps vectors in, so it insists on the same
// size.
bool HoldSampleEngine::isPrepared() const noexcept
{
    if (capacity == 0)
        return false;

    for (const auto& b : banks)
        if (b.left.size() != capacity || b.right.size() != capacity)
            return false;

    return true;
}

// Takes 8% of the length, held between 2 ms and 25 ms, with both limits cut to a quarter of the
// length so that two fades cover at most half of it. At 48000 Hz, 4800 frames give 384, 96000
// frames give the upper limit of 1200, and 100 frames give 25, because the lower limit of 96 is
// cut to the quarter.
std::uint32_t HoldSampleEngine::edgeFadeFramesFor (std::uint64_t n, double rate) noexcept
{
    if (n < 4)
        return 0;

    const auto quarter = static_cast<long long> (n / 4);
    const auto v = std::llround (0.08 * static_cast<double> (n));
    const auto lo = std::min (std::llround (0.002 * rate), quarter);
    const auto hi = std::min (std::llround (0.025 * rate), quarter);
    const auto fade = v < lo ? lo : std::min (v, hi);
    return static_cast<std::uint32_t> (std::clamp<long long> (fade, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Feeds the bit patterns in, left before right and lowest byte first, so the result does not
// depend on the machine's byte order. Equal values with different bits, such as 0 and -0, hash
// differently. Capture, restore and verification must all use this order or their hashes stop
// matching.
std::uint64_t HoldSampleEngine::hashFrame (std::uint64_t hash, float left, float right) noexcept
{
    for (const auto value : {left, right})
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof (bits));
        for (int byte = 0; byte < 4; ++byte)
        {
            hash ^= (bits >> (8 * byte)) & 0xFFu;
            hash *= contentHashPrime;
        }
    }
    return hash;
}

// Succeeds only from 0, so one reader is enough to refuse it. A caller that already owns the bank
// is refused too, which is why capture and restore test for ownership first.
bool HoldSampleEngine::tryLockForWriting (std::size_t bank) noexcept
{
    auto expected = 0;
    return bankLocks[bank].compare_exchange_strong (expected, -1, std::memory_order_acquire, std::memory_order_relaxed);
}

bool HoldSampleEngine::tryLockForReading (std::size_t bank) const noexcept
{
    auto& lock = bankLocks[bank];
    auto readers = lock.load (std::memory_order_relaxed);
    // A failed exchange reloads the count, so the loop repeats after a spurious failure or when
    // another reader got in first, and ends once a writer's -1 shows up.
    while (readers >= 0)
        if (lock.compare_exchange_weak (readers, readers + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    return false;
}

// Allocates both banks and forces their locks open, so no other thread may be using the engine
// meanwhile. At 48000 Hz the minimum capture is 4800 frames and the default fallback 24000.
void HoldSampleEngine::prepare (double rate)
{
    sampleRate = clampRate (rate);
    capacity = std::min<std::uint64_t> (static_cast<std::uint64_t> (std::ceil (4.0 * sampleRate)), maximumCapacityFrames);
    for (auto& b : banks)
    {
        b.left.assign (static_cast<std::size_t> (capacity), 0.0f);
        b.right.assign (static_cast<std::size_t> (capacity), 0.0f);
    }
    minCaptureFrames = durationFrames (0.1, sampleRate);
    fallbackFrames = durationFrames (0.5, sampleRate);

    for (auto& lock : bankLocks)
        lock.store (0, std::memory_order_relaxed);
    // Cleared before reset, because cancelCapture would otherwise unlock a bank on behalf of a
    // capture whose lock has just been wiped.
    capturing = false;
    captureBank = -1;
    reset();
}

// The capturing flag stands for ownership of the write lock, so the lock is given back only while
// it is set. The engine state is left alone, and each caller sets it to suit what is still held.
void HoldSampleEngine::cancelCapture() noexcept
{
    if (capturing && captureBank >= 0 && captureBank < 2)
        unlockWriting (static_cast<std::size_t> (captureBank));

    capturing = false;
    captureBank = -1;
    captureSourceKind = 3;
    captureStart = captureLength = captureSliceId = captureSeed = framesCopied = 0;
    captureHash = contentHashStart;
    captureEnergy = 0.0;
    capturePeak = 0.0f;
}

void HoldSampleEngine::emptyEverything() noexcept
{
    // Unpublish before anything else: a reader that locks a bank from now on
    // finds it no longer published and copies nothing.
    publishedBank.store (-1, std::memory_order_release);
    // Must precede the loop: it frees the lock of a running capture, without which that bank could
    // not be locked and cleared below.
    cancelCapture();

    for (std::size_t b = 0; b < banks.size(); ++b)
    {
        // A bank that a reader is copying is skipped and keeps its fields. It is neither active
        // nor published by then, and the next capture or restore into it clears them.
        if (tryLockForWriting (b))
        {
            banks[b].clearFields();
            unlockWriting (b);
        }
    }

    activeBank = -1;
    state = State::empty;
}

void HoldSampleEngine::reset() noexcept
{
    emptyEverything();
    captureCounter = 0;
    failedCaptures = 0;
}

void HoldSampleEngine::release() noexcept
{
    const bool holding = activeBank >= 0 && activeBank < 2;

    if (state == State::empty || (!holding && !capturing))
        return;

    // The held bank stays active and published: voices still playing it
    // finish, and a save keeps it for the next time hold is switched on.
    cancelCapture();
    state = holding ? State::releasing : State::empty;
}

// Slices are tried in the order given and the first that fits wins, then the newest
// preferredFrames of the window, then the fallback length. Every choice must reach the minimum
// capture length, fit a bank and lie wholly in readable history.
HoldSourceSelection HoldSampleEngine::selectSourceFrom (const HoldSliceCandidate* slices, std::size_t count,
                                                        const HistoryAvailabilityWindow& window, const HoldCaptureRequest& request) const noexcept
{
    const bool usable = window.capacityFrames > 0 && window.channelCount > 0;

    if (usable && slices != nullptr)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto& slice = slices[i];
            if (!slice.valid)
                continue;

            auto start = slice.startFrame;
            auto length = slice.endFrame > slice.startFrame ? slice.endFrame - slice.startFrame : 0;
            // A slice that is too long keeps its end: with a capacity of 192000, frames 0 to
            // 200000 become a start of 8000 and a length of 192000.
            if (length > capacity)
            {
                start += length - capacity;
                length = capacity;
            }

            // The test of start against endFrame comes before the subtraction, which is unsigned
            // and would wrap to a huge number for a start beyond the end.
            if (length == 0 || length < minCaptureFrames || start < window.oldestFrame || start > window.endFrame || length > window.endFrame - start)
                continue;

            return {start, length, 0, slice.id, true};
        }
    }

    const auto fits = [&] (std::uint64_t frames)
    {
        // Here too, frames is compared with endFrame before being subtracted. With readable frames
        // 4000 to 100000, a length of 96000 just fits and 96001 does not.
        return usable && frames > 0 && frames >= minCaptureFrames && frames <= capacity && frames <= window.endFrame && window.endFrame - frames >= window.oldestFrame;
    };

    if (fits (request.preferredFrames))
        return {window.endFrame - request.preferredFrames, request.preferredFrames, 1, 0, true};

    // A request of 0 means the half-second default worked out in prepare.
    const auto fallback = request.fallbackFrames != 0 ? request.fallbackFrames : fallbackFrames;
    if (fits (fallback))
        return {window.endFrame - fallback, fallback, 2, 0, true};

    return {};
}

// Only sets the capture up; processCapture does the copying. The source is chosen before any lock
// is taken, so a refused request leaves a running capture and the held bank as they were. An
// unprepared engine or an empty window is refused without counting as a failed capture.
bool HoldSampleEngine::requestCaptureFrom (const HoldSliceCandidate* slices, std::size_t count,
                                           const HistoryAvailabilityWindow& window, HoldCaptureRequest request) noexcept
{
    if (!isPrepared() || window.capacityFrames == 0 || window.channelCount <= 0)
        return false;

    const auto selection = selectSourceFrom (slices, count, window, request);
    if (!selection.valid)
    {
        ++failedCaptures;
        return false;
    }

    // A capture already running into the bank that is not active is
    // replaced; its lock is ours and stays taken.
    const auto target = static_cast<std::size_t> (activeBank == 0 ? 1 : 0);
    const bool ownsTarget = capturing && captureBank == static_cast<std::int64_t> (target);
    if (!ownsTarget && !tryLockForWriting (target))
    {
        ++failedCaptures;
        return false;
    }

    framesCopied = 0;
    captureEnergy = 0.0;
    capturePeak = 0.0f;
    capturing = true;
    captureBank = static_cast<std::int64_t> (target);
    captureSourceKind = selection.sourceKind;
    captureStart = selection.start;
    captureLength = selection.length;
    captureSliceId = selection.sliceId;
    captureSeed = request.seed;
    captureHash = contentHashStart;
    // Drops the ready flag before any sample is overwritten, so a half-filled bank cannot pass as
    // a complete one. The active bank stays published throughout.
    banks[target].clearFields();
    state = State::capturing;
    return true;
}

// Copies at most maxFrames per call and returns true only on the call that finishes. With 4800
// frames and a limit of 512, nine calls copy 4608 and the tenth copies the last 192. False
// therefore means idle, unfinished or failed.
bool HoldSampleEngine::processCapture (const MicroGrainHistoryReader& reader, std::uint64_t maxFrames) noexcept
{
    if (maxFrames == 0 || !capturing || captureBank < 0 || captureBank > 1)
        return false;

    auto& bank = banks[static_cast<std::size_t> (captureBank)];
    const auto n = std::min (maxFrames, captureLength - framesCopied);
    for (std::uint64_t k = 0; k < n; ++k)
    {
        const auto i = framesCopied + k;
        float l = 0.0f, r = 0.0f;
        if (!reader.readFrame (captureStart + i, l, r))
        {
            // The source has left the history: give up, keep what is held.
            cancelCapture();
            ++failedCaptures;
            state = activeBank >= 0 && banks[static_cast<std::size_t> (activeBank)].ready ? State::holding : State::empty;
            return false;
        }

        // Replaced before storing, so that peak, energy and hash describe what the bank holds and
        // one bad sample cannot spoil the running sums.
        l = finiteOrZero (l);
        r = finiteOrZero (r);
        bank.left[static_cast<std::size_t> (i)] = l;
        bank.right[static_cast<std::size_t> (i)] = r;
        capturePeak = std::max ({capturePeak, std::abs (l), std::abs (r)});
        captureEnergy += (static_cast<double> (l) * l + static_cast<double> (r) * r) * 0.5;
        captureHash = hashFrame (captureHash, l, r);
    }

    framesCopied += n;
    if (framesCopied < captureLength)
        return false;

    completeCapture();
    return true;
}

// Fills in the bank's description while the write lock is still held, then unlocks and publishes.
// The index goes out last, so a reader that sees it finds finished fields and a free lock. The
// former active bank becomes the target of the next capture.
void HoldSampleEngine::completeCapture() noexcept
{
    const auto target = static_cast<std::size_t> (captureBank);
    auto& bank = banks[target];
    bank.sourceKind = captureSourceKind;
    bank.startFrame = captureStart;
    bank.endFrame = captureStart + captureLength;
    bank.sliceId = captureSliceId;
    bank.seed = captureSeed;
    bank.contentHash = captureHash;
    bank.captureSerial = ++captureCounter;
    bank.frameCount = static_cast<std::uint32_t> (captureLength);
    bank.edgeFadeFrames = edgeFadeFramesFor (captureLength, sampleRate);
    bank.peak = capturePeak;
    // Energy is the mean of the two squared channels, so a constant 1.0 in both gives an rms of 1,
    // and in one channel only about 0.707.
    bank.rms = static_cast<float> (std::sqrt (captureEnergy / static_cast<double> (std::max<std::uint64_t> (captureLength, 1))));
    bank.ready = true;

    activeBank = static_cast<std::int64_t> (target);
    cancelCapture(); // releases the write lock, capture fields idle
    state = State::holding;
    publishedBank.store (activeBank, std::memory_order_release);
}

// Touches only the bank it is given and takes no lock, so a bank in the engine must be locked by
// the caller beforehand. The vectors must already have room, as nothing is allocated.
bool HoldSampleEngine::resampleSnapshotInto (const HoldAudioSnapshot& snapshot, double rate, std::uint64_t capacityFrames, HoldBank& bank) noexcept
{
    bank.clearFields();
    if (!snapshot.isValid() || snapshot.sampleRate < minimumSampleRate || snapshot.sampleRate > maximumSampleRate || capacityFrames == 0 || bank.left.size() < capacityFrames || bank.right.size() < capacityFrames)
        return false;

    // Keeps the duration across rates: 44100 frames saved at 44100 Hz become 48000 at 48000 Hz.
    const auto m = std::llround (static_cast<double> (snapshot.frameCount) * rate / snapshot.sampleRate);
    const auto count = m < 1 ? std::uint64_t{1} : std::min (static_cast<std::uint64_t> (m), capacityFrames);
    const auto lastSource = static_cast<std::uint64_t> (snapshot.frameCount - 1);

    auto hash = contentHashStart;
    double energy = 0.0;
    float peak = 0.0f;
    for (std::uint64_t i = 0; i < count; ++i)
    {
        // Maps the first output frame to the first source frame and the last to the last. Three
        // source frames spread over five outputs are read at 0, 0.5, 1, 1.5 and 2. A single output
        // frame is handled apart to avoid dividing by zero.
        const double v = count == 1 ? 0.0 : static_cast<double> (i) * static_cast<double> (lastSource) / static_cast<double> (count - 1);
        const auto j = std::min (static_cast<std::uint64_t> (std::floor (v)), lastSource);
        const auto k = std::min (j + 1, lastSource);
        const auto t = v - static_cast<double> (j);
        // In double: a difference of two large floats cannot overflow, and a
        // same-rate restore (t = 0) gives back every sample bit for bit.
        const auto lerp = [t] (float a, float b)
        { return finiteOrZero (static_cast<float> (a + (static_cast<double> (b) - a) * t)); };
        const auto l = lerp (snapshot.left[j], snapshot.left[k]);
        const auto r = lerp (snapshot.right[j], snapshot.right[k]);
        bank.left[i] = l;
        bank.right[i] = r;
        hash = hashFrame (hash, l, r);
        peak = std::max ({peak, std::abs (l), std::abs (r)});
        energy += (static_cast<double> (l) * l + static_cast<double> (r) * r) * 0.5;
    }

    bank.sourceKind = snapshot.sourceKind < 4 ? snapshot.sourceKind : std::uint8_t{3};
    bank.sliceId = snapshot.sliceId;
    bank.seed = snapshot.seed;
    bank.captureSerial = snapshot.captureSerial;
    // Frame numbers from the saved session mean nothing in the present history, so the region
    // restarts at 0, and its length still equals frameCount as later checks demand.
    bank.startFrame = 0;
    bank.endFrame = count;
    bank.frameCount = static_cast<std::uint32_t> (count);
    bank.edgeFadeFrames = edgeFadeFramesFor (count, rate);
    bank.peak = peak;
    bank.rms = static_cast<float> (std::sqrt (energy / static_cast<double> (count)));
    bank.contentHash = hash;
    bank.ready = true;
    return true;
}

// On success the returned bank is empty and still write-locked, and holdRestoredBank must follow
// to unlock it. On -1 both banks were busy and nothing has changed.
std::int64_t HoldSampleEngine::takeBankForRestore() noexcept
{
    // The bank that is not active, or the other one while a reader copies it;
    // a running capture already holds the bank that is not active.
    auto target = static_cast<std::size_t> (activeBank == 0 ? 1 : 0);
    const bool ownsTarget = capturing && captureBank == static_cast<std::int64_t> (target);
    if (!ownsTarget && !tryLockForWriting (target))
    {
        target = 1 - target;
        if (!tryLockForWriting (target))
            return -1;
    }

    // Empty as prepare does, keeping the write lock on the target.
    publishedBank.store (-1, std::memory_order_release);
    if (ownsTarget)
        capturing = false; // the lock stays ours; cancelCapture must not release it
    cancelCapture();
    const auto other = 1 - target;
    if (tryLockForWriting (other))
    {
        banks[other].clearFields();
        unlockWriting (other);
    }
    activeBank = -1;
    state = State::empty;
    banks[target].clearFields();
    return static_cast<std::int64_t> (target);
}

void HoldSampleEngine::holdRestoredBank (std::size_t target) noexcept
{
    // Numbering carries on from the restored capture: after serial 7, the next capture gets 8.
    captureCounter = banks[target].captureSerial;
    activeBank = static_cast<std::int64_t> (target);
    state = State::holding;
    unlockWriting (target);
    publishedBank.store (activeBank, std::memory_order_release);
}

bool HoldSampleEngine::restoreSnapshot (const HoldAudioSnapshot& snapshot) noexcept
{
    // Checked before a bank is taken, because taking one discards the current hold. The same
    // conditions are tested in resampleSnapshotInto, which therefore has no reason left to refuse.
    if (!isPrepared() || !snapshot.isValid() || snapshot.sampleRate < minimumSampleRate || snapshot.sampleRate > maximumSampleRate)
        return false;

    const auto target = takeBankForRestore();
    if (target < 0)
        return false;

    const auto index = static_cast<std::size_t> (target);
    resampleSnapshotInto (snapshot, sampleRate, capacity, banks[index]);
    holdRestoredBank (index);
    return verifyBankIntegrity (index);
}

// Takes over a bank prepared elsewhere by swapping its vectors, so no samples are copied and
// nothing is allocated. When it returns false, the staged bank is unchanged and can be offered
// again.
bool HoldSampleEngine::adoptStagedBank (HoldBank& staged) noexcept
{
    if (!isPrepared() || !staged.ready || staged.frameCount == 0 || staged.frameCount > capacity || staged.endFrame - staged.startFrame != staged.frameCount || staged.left.size() != capacity || staged.right.size() != capacity)
        return false;

    const auto target = takeBankForRestore();
    if (target < 0)
        return false;

    // The staged samples become the bank's; the bank's old storage, of the
    // same size, goes back to the stage for the next restore.
    auto& bank = banks[static_cast<std::size_t> (target)];
    bank.left.swap (staged.left);
    bank.right.swap (staged.right);
    bank.sourceKind = staged.sourceKind;
    bank.startFrame = staged.startFrame;
    bank.endFrame = staged.endFrame;
    bank.sliceId = staged.sliceId;
    bank.seed = staged.seed;
    bank.contentHash = staged.contentHash;
    bank.captureSerial = staged.captureSerial;
    bank.frameCount = staged.frameCount;
    bank.edgeFadeFrames = staged.edgeFadeFrames;
    bank.peak = staged.peak;
    bank.rms = staged.rms;
    bank.ready = true;
    staged.clearFields();

    holdRestoredBank (static_cast<std::size_t> (target));
    return true;
}

// Allocates for the copied samples. Only a refused lock leads to another attempt, four at most,
// and after a failure the snapshot is left in its default state.
bool HoldSampleEngine::createSnapshot (HoldAudioSnapshot& snapshot) const
{
    snapshot = HoldAudioSnapshot{};

    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const auto bank = publishedBank.load (std::memory_order_acquire);
        if (bank != 0 && bank != 1)
            return false;

        if (!tryLockForReading (static_cast<std::size_t> (bank)))
            continue; // being written; look again at what is published

        const auto& b = banks[static_cast<std::size_t> (bank)];
        // The index is read again under the lock, since the bank may have been withdrawn or
        // refilled between the first read and the lock. From here on the reader count keeps
        // writers out until the copy is done.
        if (publishedBank.load (std::memory_order_acquire) == bank && b.ready && b.frameCount > 0 && b.frameCount <= capacity)
        {
            snapshot.sampleRate = sampleRate;
            snapshot.sourceKind = b.sourceKind;
            snapshot.startFrame = b.startFrame;
            snapshot.endFrame = b.endFrame;
            snapshot.sliceId = b.sliceId;
            snapshot.seed = b.seed;
            snapshot.contentHash = b.contentHash;
            snapshot.captureSerial = b.captureSerial;
            snapshot.frameCount = b.frameCount;
            snapshot.edgeFadeFrames = b.edgeFadeFrames;
            snapshot.peak = b.peak;
            snapshot.rms = b.rms;
            snapshot.ready = b.ready;
            snapshot.left.assign (b.left.begin(), b.left.begin() + b.frameCount);
            snapshot.right.assign (b.right.begin(), b.right.begin() + b.frameCount);
        }
        unlockReading (static_cast<std::size_t> (bank));

        if (snapshot.isValid())
            return true;

        snapshot = HoldAudioSnapshot{};
        return false;
    }

    return false;
}

// Recomputes the hash over the stored frames and compares it with the recorded one, at the cost of
// a full pass. It takes no lock, so nothing may write to the bank meanwhile.
bool HoldSampleEngine::verifyBankIntegrity (std::uint64_t bankIndex) const noexcept
{
    if (bankIndex >= 2 || !isPrepared())
        return false;

    const auto& b = banks[static_cast<std::size_t> (bankIndex)];
    if (!b.ready || b.frameCount == 0 || b.frameCount > capacity || b.endFrame < b.startFrame || b.endFrame - b.startFrame != b.frameCount)
        return false;

    auto hash = contentHashStart;
    for (std::uint32_t i = 0; i < b.frameCount; ++i)
    {
        const auto l = b.left[i];
        const auto r = b.right[i];
        if (!std::isfinite (l) || !std::isfinite (r))
            return false;
        hash = hashFrame (hash, l, r);
    }
    return hash == b.contentHash;
}
} // namespace marlume::fx
