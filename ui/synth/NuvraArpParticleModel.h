#pragma once

#include <array>
#include <cstdint>

namespace marlume::ui
{
/**
    The particles of the generative arpeggiator's view: 1,176 fixed slots on
    a tilted spiral of 24 arms by 49 positions (slot = arm * 49 + position),
    and a hit counter per MIDI note.

    A note's pitch class picks a pair of arms and its octave the distance
    from the centre; repeated hits of one note alternate between the pair
    and drift outwards in steps. Held particles glow down towards 0.68; a
    released one stays lit until at least 0.065 s of age, then fades out
    over 0.42 s and frees its slot. Nothing is allocated after construction.
    Message thread.
*/
class NuvraArpParticleModel
{
public:
    static constexpr int numArms = 24;
    static constexpr int positionsPerArm = 49;
    static constexpr int numSlots = numArms * positionsPerArm;
    static constexpr double minimumLitSeconds = 0.065;
    static constexpr double fadeSeconds = 0.42;

    struct Slot
    {
        float x = 0.0f, y = 0.0f; // fixed, fractions of the field's width and height
        float depth = 0.0f;       // fixed, -1..1
        float scale = 1.0f;       // fixed, 1 / (1 - 0.15 depth)
        float size = 0.0f;
        float opacity = 0.0f;
        double age = 0.0;
        double releaseAge = -1.0; // below 0 while held
        std::uint64_t key = 0;
        bool alive = false;
    };

    NuvraArpParticleModel();

    /** Lights a particle for the note (0..127 after clamping; velocity
        clamped to 1..127); a live particle of the same key is replaced.
        Returns its slot. */
    int noteOn (std::uint64_t key, int note, int velocity) noexcept;

    /** Starts the release of every held particle of the key. */
    void noteOff (std::uint64_t key) noexcept;

    /** Ages every live particle by dt seconds (negative counts as 0) and
        frees the faded ones; true when any particle was alive. */
    bool advance (double dt) noexcept;

    /** Frees every slot and zeroes every hit counter. */
    void clear() noexcept;

    const Slot& getSlot (int index) const noexcept { return slots[(std::size_t) index]; }
    std::uint32_t getHitCount (int note) const noexcept { return hits[(std::size_t) (note & 127)]; }
    int countAlive() const noexcept;

    /** Where the note's next hit would aim on its arm, before probing for a
        free slot: {arm, position}. */
    static std::array<int, 2> targetOf (int note, std::uint32_t previousHits) noexcept;

private:
    std::array<Slot, numSlots> slots {};
    std::array<std::uint32_t, 128> hits {};
};
} // namespace marlume::ui
