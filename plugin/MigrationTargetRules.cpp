#include "plugin/MigrationTargetRules.h"

namespace marlume::product
{
namespace
{
    constexpr bool within (int value, int first, int last) noexcept
    {
        return value >= first && value <= last;
    }

    struct FoldedTarget
    {
        int id;
        int slotOffset; // 8 for a target of slots 9 to 16, else 0
    };

    constexpr FoldedTarget fold (int targetId) noexcept
    {
        if (within (targetId, 918, 1045))
            return { targetId - 810, 8 };

        if (within (targetId, 1046, 1709))
            return { targetId - 807, 8 };

        if (within (targetId, 1710, 1717))
            return { targetId - 806, 8 };

        return { targetId, 0 };
    }

    // Slot 1 to 8 layout: shimmer 108-163, algorithmic reverb 164-235, stereo
    // delay 239-318, shimmer shift 319-326, distortion 327-398, character
    // 399-406, micro-grain 407-494, multimode filter 495-534, ping-pong
    // 535-606, OTT 607-798, BBD chorus 799-814, rotary 815-838, cassette
    // 839-902, filter vowel 904-911.
    constexpr bool isFoldedFxSlotTarget (int id) noexcept
    {
        return within (id, 108, 235) || within (id, 239, 902) || within (id, 904, 911);
    }

    constexpr int slotInFoldedLayout (int t) noexcept
    {
        if (within (t, 904, 911)) return t - 903;
        if (within (t, 535, 606)) return (t - 535) / 9 + 1;
        if (within (t, 607, 798)) return (t - 607) / 24 + 1;
        if (within (t, 799, 814)) return (t - 799) / 2 + 1;
        if (within (t, 815, 838)) return (t - 815) / 3 + 1;
        if (within (t, 839, 902)) return (t - 839) / 8 + 1;
        if (within (t, 495, 534)) return (t - 495) / 5 + 1;
        if (within (t, 407, 494)) return (t - 407) / 11 + 1;
        if (within (t, 399, 406)) return t - 398;
        if (within (t, 327, 398)) return (t - 327) / 9 + 1;
        if (within (t, 239, 318)) return (t - 239) / 10 + 1;
        if (within (t, 319, 326)) return t - 318;
        if (within (t, 164, 235)) return (t - 164) / 9 + 1;
        return (t - 108) / 7 + 1;
    }
} // namespace

bool MigrationTargetRules::isUserAssignableTarget (int targetId) noexcept
{
    return targetId != 0;
}

bool MigrationTargetRules::isFxSlotTarget (int targetId) noexcept
{
    return isFoldedFxSlotTarget (fold (targetId).id);
}

bool MigrationTargetRules::isMultimodeFilterSlotTarget (int targetId) noexcept
{
    const auto id = fold (targetId).id;
    return within (id, 495, 534) || within (id, 904, 911);
}

int MigrationTargetRules::getFxSlotIdForTarget (int targetId) noexcept
{
    const auto folded = fold (targetId);

    if (! isFoldedFxSlotTarget (folded.id))
        return 0;

    return slotInFoldedLayout (folded.id) + folded.slotOffset;
}
} // namespace marlume::product
