/*
 * Builds two orderings of the active voice slots, one by pitch and one by note-on order, and
 * records in each lane copy its position in both. Indexing has to follow sorting, because
 * insertionSort moves whole lanes. The slots themselves are only read, so their own indices stay
 * as they were.
 */
#include "arp/VoiceLaneViews.h"

#include <tuple>

namespace marlume::arp
{
namespace
{
template <typename Before>
void insertionSort (VoiceLaneCollection& view, Before before) noexcept
{
    for (int i = 1; i < view.count; ++i)
    {
        const auto lane = view.lanes[(std::size_t)i];
        auto j = i;

        // A strict ordering stops at equal lanes, which keeps ties in slot order.
        while (j > 0 && before (lane, view.lanes[(std::size_t)j - 1]))
        {
            view.lanes[(std::size_t)j] = view.lanes[(std::size_t)j - 1];
            --j;
        }

        view.lanes[(std::size_t)j] = lane;
    }
}
} // namespace

void rebuildLaneViews (const std::array<VoiceLane, VoiceLaneCollection::capacity>& slots,
                       VoiceLaneCollection& sortedOrder,
                       VoiceLaneCollection& playedOrder) noexcept
{
    sortedOrder.clear();
    playedOrder.clear();

    for (const auto& slot : slots)
    {
        if (slot.active)
        {
            // The slots array is exactly as long as a view's capacity, so add cannot run out of
            // room here.
            sortedOrder.add (slot);
            playedOrder.add (slot);
        }
    }

    insertionSort (sortedOrder, [] (const VoiceLane& a, const VoiceLane& b)
                   { return std::tie (a.note, a.channel, a.playOrder) < std::tie (b.note, b.channel, b.playOrder); });
    insertionSort (playedOrder, [] (const VoiceLane& a, const VoiceLane& b)
                   { return a.playOrder < b.playOrder; });

    crossIndexLaneViews (sortedOrder, playedOrder);
}

void crossIndexLaneViews (VoiceLaneCollection& sortedOrder, VoiceLaneCollection& playedOrder) noexcept
{
    for (int i = 0; i < sortedOrder.count; ++i)
    {
        auto& sorted = sortedOrder.lanes[(std::size_t)i];
        sorted.sortedIndex = i;

        for (int j = 0; j < playedOrder.count; ++j)
        {
            auto& played = playedOrder.lanes[(std::size_t)j];
            // laneKey must be unique within the set, as the search stops at the first match. If 67
            // is played before 60, lane 60 gets sortedIndex 0 and playedIndex 1 in both views.
            if (played.laneKey == sorted.laneKey)
            {
                sorted.playedIndex = j;
                played.sortedIndex = i;
                played.playedIndex = j;
                break;
            }
        }
    }
}
} // namespace marlume::arp
