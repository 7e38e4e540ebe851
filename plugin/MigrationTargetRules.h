#pragma once

namespace marlume::product
{
/**
    The few facts about modulation targets that the state migration and the
    state metadata need: which target the user may route to, and which
    effect slot (and which kind of slot parameter) a target addresses.

    Targets are numbered as in the modulation matrix's target table (0 to
    1725, the id equal to the table position). Effect-slot targets come in
    two layouts, slots 1 to 8 and slots 9 to 16; a slot 9 to 16 target is
    first folded onto its slot 1 to 8 twin (918-1045 minus 810, 1046-1709
    minus 807, 1710-1717 minus 806) and then tested against the slot 1 to 8
    ranges. They answer from the matrix's own target table.

    Pure; any thread.
*/
struct MigrationTargetRules
{
    /** Every target except 0 (amp level, reserved for the built-in route).
        Range checks are the caller's. */
    static bool isUserAssignableTarget (int targetId) noexcept;

    /** 108-235, 239-902, 904-911 and 918-1717. */
    static bool isFxSlotTarget (int targetId) noexcept;

    /** The multimode filter's targets, its vowel targets included:
        495-534, 904-911, 1302-1341 and 1710-1717. */
    static bool isMultimodeFilterSlotTarget (int targetId) noexcept;

    /** The effect slot 1 to 16 a target belongs to; 0 outside the effect slots. */
    static int getFxSlotIdForTarget (int targetId) noexcept;

    MigrationTargetRules() = delete;
};
} // namespace marlume::product
