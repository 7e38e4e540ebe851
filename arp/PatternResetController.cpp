/*
 * Turns a block's notes and transport into one reset event or none. The bar check runs first; the
 * MIDI walk then updates the key counts whatever the mode, and a note-on can supply the event only
 * while there is none. The held-key total stays equal to the sum of the per-key counts. The last
 * bar index carries over between blocks, so blocks must be passed in playing order.
 */
#include "arp/PatternResetController.h"

#include "arp/ChannelMessage.h"

#include <algorithm>
#include <cmath>

namespace marlume::arp
{
namespace
{
constexpr double barTolerance = 1.0e-9;

// Bar indices outside this range are not meaningful; the clamp keeps the
// conversion from a huge or non-finite position defined.
constexpr double maximumBarIndex = 1.0e15;

// The tolerance lets a position a rounding error short of a bar line count as the new bar: with
// 4-beat bars, 3.9999999999 gives 1, not 0. Flooring puts positions before zero in negative bars,
// so -0.5 gives -1.
std::int64_t barIndexOf (double position, double barBeats) noexcept
{
    const auto index = std::floor ((position + barTolerance) / barBeats);
    return std::isfinite (index) ? (std::int64_t)std::clamp (index, -maximumBarIndex, maximumBarIndex) : 0;
}
} // namespace

void PatternResetController::reset() noexcept
{
    keyDownCounts.fill (0);
    keysDownCount = 0;
    lastBarIndex = 0;
    sequence = 0;
    barSyncPrimed = false;
}

int PatternResetController::getKeyIndex (int channel, int note) noexcept
{
    // Channel 1 note 60 maps to 60, channel 2 note 60 to 188; clamping keeps stray values inside
    // the table.
    return (std::clamp (channel, 1, 16) - 1) * 128 + std::clamp (note, 0, 127);
}

void PatternResetController::keyDown (int channel, int note) noexcept
{
    auto& count = keyDownCounts[(std::size_t)getKeyIndex (channel, note)];
    // A saturated key leaves the total alone too, otherwise the total would drift from the counts.
    if (count < 255)
    {
        ++count;
        ++keysDownCount;
    }
}

void PatternResetController::keyUp (int channel, int note) noexcept
{
    auto& count = keyDownCounts[(std::size_t)getKeyIndex (channel, note)];
    // A note-off without a counted note-on changes nothing, so it cannot make another held key
    // look released.
    if (count > 0)
    {
        --count;
        keysDownCount = std::max (keysDownCount - 1, 0);
    }
}

void PatternResetController::clearChannel (int channel) noexcept
{
    for (int note = 0; note < 128; ++note)
    {
        auto& count = keyDownCounts[(std::size_t)getKeyIndex (channel, note)];
        // The total must give up this key's count before the count is zeroed.
        keysDownCount = std::max (keysDownCount - count, 0);
        count = 0;
    }
}

// Each call uses up a sequence number, so call it only for an event that will be reported. In a
// 512-sample block offset 600 becomes 511; an empty block gives 0.
PatternResetEvent PatternResetController::makeEvent (PatternResetReason reason, int sampleOffset, const TransportSnapshot& transport) noexcept
{
    PatternResetEvent event;
    event.reason = reason;
    event.sampleOffset = std::clamp (sampleOffset, 0, std::max (transport.numSamples, 1) - 1);
    event.samplePosition = transport.samplePosition + event.sampleOffset;
    event.beatPosition = event.sampleOffset * transport.beatsPerSample + transport.ppqPosition;
    event.sequence = ++sequence;
    event.valid = true;
    return event;
}

PatternResetEvent PatternResetController::process (const juce::MidiBuffer& midi, const TransportSnapshot& transport, PatternResetMode mode) noexcept
{
    auto event = mode == PatternResetMode::barSync ? processBarSync (transport) : PatternResetEvent{};

    for (const auto metadata : midi)
    {
        const auto message = ChannelMessage::read (metadata);

        if (message.kind == ChannelMessage::Kind::noteOn)
        {
            // Read before keyDown, which would already include this key and make the legato test
            // below fail.
            const auto keysHeldBefore = keysDownCount;
            keyDown (message.channel, message.data1);

            // The key is counted by now, so skipping only keeps the earlier event from being
            // replaced.
            if (event.valid)
                continue;

            if (mode == PatternResetMode::resetOnChord)
                event = makeEvent (PatternResetReason::noteOn, message.sampleOffset, transport);
            else if (mode == PatternResetMode::legatoReset && keysHeldBefore == 0)
                event = makeEvent (PatternResetReason::legatoStart, message.sampleOffset, transport);
        }
        else if (message.kind == ChannelMessage::Kind::noteOff)
        {
            keyUp (message.channel, message.data1);
        }
        else if (message.isAllNotesOrSoundOff())
        {
            clearChannel (message.channel);
        }
    }

    return event;
}

PatternResetEvent PatternResetController::processBarSync (const TransportSnapshot& transport) noexcept
{
    // While stopped the stored bar index is kept, so resuming in another bar counts as a crossing.
    if (transport.hasPlayHeadPosition && !transport.isPlaying)
        return {};

    if (transport.loopWrapped)
    {
        // The stored index belongs to the old position; unpriming stops the next block from
        // comparing against it.
        barSyncPrimed = false;
        return makeEvent (PatternResetReason::loopWrap, 0, transport);
    }

    if (transport.positionJumped)
    {
        barSyncPrimed = false;
        return makeEvent (PatternResetReason::positionJump, 0, transport);
    }

    // Bar length in quarter notes: 7/8 gives 3.5. The clamp also rules out division by zero.
    const auto barBeats = 4.0 * std::clamp (transport.timeSignatureNumerator, 1, 64) / std::clamp (transport.timeSignatureDenominator, 1, 64);
    const auto position = transport.ppqPosition;
    const auto barStart = transport.barStartPpq;
    const auto index = barIndexOf (position, barBeats);

    if (barSyncPrimed && index != lastBarIndex)
    {
        // A bar line was crossed between blocks.
        lastBarIndex = index;
        return makeEvent (PatternResetReason::barStart, 0, transport);
    }

    if (!barSyncPrimed)
    {
        // The first block has no earlier bar to compare with, so it reports a start only when it
        // begins on the bar line itself.
        lastBarIndex = index;
        barSyncPrimed = true;

        if (std::abs (position - barStart) <= barTolerance)
            return makeEvent (PatternResetReason::barStart, 0, transport);
    }

    // The next bar line inside this block.
    const auto next = barStart + barBeats;
    const auto bps = transport.beatsPerSample;
    const auto length = transport.numSamples;

    // A line within the tolerance of the block's end is left to the next block, which finds it as
    // a changed index at offset 0.
    if (bps > 0.0 && length > 0 && next > position + barTolerance && next < position + length * bps - barTolerance)
    {
        // Recording the coming bar now keeps the next block from reporting the same line again.
        lastBarIndex = index + 1;
        // From beat 3.9 to a line at 4.0, with 0.001 beats per sample, the offset is 100.
        const auto offset = std::round ((next - position) / bps);
        return makeEvent (PatternResetReason::barStart, (int)std::clamp (offset, 0.0, (double)length), transport);
    }

    return {};
}
} // namespace marlume::arp
