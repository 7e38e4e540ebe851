/*
 * Narrows the input lanes to those that drive the pattern and republishes them in both input
 * orders. Candidates are filtered for duplicates in source order, sorted by the chosen priority
 * and cut to the lane limit. The ranking yields only a list of laneKeys, and both views are then
 * filtered by that list, so the ranking itself does not show in the output. Nothing but the two
 * views survives an update, and each update rebuilds them from scratch.
 */
#include "arp/InputLaneSelector.h"

#include "arp/VoiceLaneViews.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace marlume::arp
{
namespace
{
namespace priority
{
constexpr std::uint8_t random = 0;
constexpr std::uint8_t lowestFirst = 1;
constexpr std::uint8_t highestFirst = 2;
constexpr std::uint8_t outerVoices = 3;
constexpr std::uint8_t playedOrder = 4;
constexpr std::uint8_t velocity = 5;
} // namespace priority

// A candidate lane and its hash, sorted in place.
struct Candidate
{
    VoiceLane lane;
    // Computed once when the candidate is collected, so the sort does not rehash at each
    // comparison.
    std::uint64_t hash = 0;
};

using CandidateList = std::array<Candidate, VoiceLaneCollection::capacity>;

// Sorts the half-open range from begin to end and leaves the rest of the list alone, which the
// outer-voices case relies on. A range of fewer than two entries is left as it is.
template <typename Before>
void insertionSort (CandidateList& list, int begin, int end, Before before) noexcept
{
    for (int i = begin + 1; i < end; ++i)
    {
        const auto item = list[(std::size_t)i];
        auto j = i;

        while (j > begin && before (item, list[(std::size_t)j - 1]))
        {
            list[(std::size_t)j] = list[(std::size_t)j - 1];
            --j;
        }

        list[(std::size_t)j] = item;
    }
}

// A hash collision falls back to playOrder, so the order does not depend on where the candidates
// started.
bool byHash (const Candidate& a, const Candidate& b) noexcept
{
    return std::tie (a.hash, a.lane.playOrder) < std::tie (b.hash, b.lane.playOrder);
}

bool byPitch (const Candidate& a, const Candidate& b) noexcept
{
    return std::tie (a.lane.note, a.lane.channel, a.lane.playOrder) < std::tie (b.lane.note, b.lane.channel, b.lane.playOrder);
}

bool byPlayOrder (const Candidate& a, const Candidate& b) noexcept
{
    return a.lane.playOrder < b.lane.playOrder;
}

// Loudest first; of two equally loud lanes the one played earlier wins.
bool byVelocity (const Candidate& a, const Candidate& b) noexcept
{
    if (a.lane.velocity != b.lane.velocity)
        return a.lane.velocity > b.lane.velocity;
    return a.lane.playOrder < b.lane.playOrder;
}

// Looks only at lanes already taken, so source order decides which duplicate survives. With
// handling 2, notes 60 and 72 both leave remainder 0 and count as one; with handling 1 they are
// distinct. Other values keep every lane.
bool isDuplicate (const VoiceLane& lane, const CandidateList& taken, int takenCount, std::uint8_t duplicateHandling) noexcept
{
    for (int i = 0; i < takenCount; ++i)
    {
        const auto other = taken[(std::size_t)i].lane.note;
        if (duplicateHandling == 1 && other == lane.note)
            return true;
        if (duplicateHandling == 2 && other % 12 == lane.note % 12)
            return true;
    }

    return false;
}

// The lanes of one view whose key is among the chosen, in the view's order.
void publish (const VoiceLaneCollection& in, const std::array<std::uint64_t, VoiceLaneCollection::capacity>& chosen,
              int chosenCount, VoiceLaneCollection& out) noexcept
{
    for (const auto& lane : in)
        if (std::find (chosen.begin(), chosen.begin() + chosenCount, lane.laneKey) != chosen.begin() + chosenCount)
            out.add (lane);
}
} // namespace

void InputLaneSelector::reset() noexcept
{
    sortedOrder.clear();
    playedOrder.clear();
}

std::uint64_t InputLaneSelector::hashLane (const VoiceLane& lane, std::uint32_t seed) noexcept
{
    // Sign-extends the field and adds one, so a field of zero still contributes its multiplier to
    // the hash.
    const auto widened = [] (std::int32_t field)
    { return (std::uint64_t) (std::int64_t)field + 1u; };

    // playedIndex is part of the hash, so the input views must already be cross-indexed when
    // update is called.
    auto h = (widened (lane.velocity) * 0xD6E8FEB86659FD93ull) ^ (widened (lane.note) * 0x9E3779B97F4A7C15ull) ^ (widened (lane.playedIndex) * 0x94D049BB133111EBull) ^ (widened (lane.channel) * 0xBF58476D1CE4E5B9ull) ^ (std::uint64_t)seed;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

void InputLaneSelector::update (const VoiceLaneCollection& sortedIn,
                                const VoiceLaneCollection& playedIn,
                                const InputLaneSelectionSettings& settings,
                                std::uint32_t seed) noexcept
{
    sortedOrder.clear();
    playedOrder.clear();

    // Only the lower bound is enforced here; the upper one comes with take, after the candidates
    // are counted.
    const auto limit = std::max (settings.maxLanes, 1);
    const auto& source = settings.voicingMode ? playedIn : sortedIn;

    // Candidates in source order; the first of several equal notes wins.
    CandidateList candidates{};
    auto count = 0;
    for (const auto& lane : source)
    {
        if (count >= VoiceLaneCollection::capacity)
            break;
        if (isDuplicate (lane, candidates, count, settings.duplicateHandling))
            continue;
        candidates[(std::size_t)count++] = {lane, hashLane (lane, seed)};
    }

    // Both views are already empty at this point. The outer-voices branch chooses rank 0
    // unconditionally and needs at least one candidate.
    if (count == 0)
        return;

    switch (settings.lanePriority)
    {
        case priority::random:
            insertionSort (candidates, 0, count, byHash);
            break;
        case priority::playedOrder:
            insertionSort (candidates, 0, count, byPlayOrder);
            break;
        case priority::velocity:
            insertionSort (candidates, 0, count, byVelocity);
            break;
        // Unknown priority values land here too and then take the final branch below, so they act
        // as lowest first.
        default:
            insertionSort (candidates, 0, count, byPitch);
            break; // lowest, highest, outer
    }

    // Lies between 1 and 16, so choose cannot write past the end of chosen.
    const auto take = std::min ({limit, count, VoiceLaneCollection::capacity});
    std::array<std::uint64_t, VoiceLaneCollection::capacity> chosen{};
    auto chosenCount = 0;
    const auto choose = [&] (int rank)
    { chosen[(std::size_t)chosenCount++] = candidates[(std::size_t)rank].lane.laneKey; };

    if (settings.lanePriority == priority::highestFirst)
    {
        // Reads the ascending pitch order from its end. Of equal notes, the higher channel and
        // then the later playOrder comes first.
        for (int i = 0; i < take; ++i)
            choose (count - 1 - i);
    }
    else if (settings.lanePriority == priority::outerVoices)
    {
        // With notes 48, 52, 55, 60 and 64 and a limit of 3, this takes 48, then 64, then
        // whichever of 52, 55 and 60 has the smallest hash.
        choose (0);

        if (take >= 2)
            choose (count - 1);

        if (take >= 3)
        {
            // The inner voices, in the seeded order.
            insertionSort (candidates, 1, count - 1, byHash);
            for (int i = 0; i < take - 2; ++i)
                choose (1 + i);
        }
    }
    else
    {
        for (int i = 0; i < take; ++i)
            choose (i);
    }

    publish (sortedIn, chosen, chosenCount, sortedOrder);
    publish (playedIn, chosen, chosenCount, playedOrder);
    // The published copies still carry their positions in the full input, so they are indexed
    // again once both views are complete.
    crossIndexLaneViews (sortedOrder, playedOrder);
}
} // namespace marlume::arp
