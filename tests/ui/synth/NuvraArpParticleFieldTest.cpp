// The generative arpeggiator's particle view: where notes land on the
// spiral, how long they glow, and which ring events the field uses.

#include "arp/NuvraArpVisualEvents.h"
#include "ui/synth/NuvraArpParticleField.h"

#include <gtest/gtest.h>

#include <cmath>

#include <memory>
#include <set>

namespace
{
using marlume::arp::NuvraArpVisualEvents;
using marlume::ui::NuvraArpParticleField;
using marlume::ui::NuvraArpParticleModel;

// Slots are numbered arm by arm, so the quotient is the arm and the remainder the position; with
// 49 positions to an arm, slot 100 is arm 2, position 2.
int armOf (int slot) { return slot / NuvraArpParticleModel::positionsPerArm; }
int positionOf (int slot) { return slot % NuvraArpParticleModel::positionsPerArm; }

/** A ring with the clock at `seconds`; messages are posted at its start. */
struct Ring
{
    std::unique_ptr<NuvraArpVisualEvents> events = std::make_unique<NuvraArpVisualEvents>();

    // The default 480 samples at 48 kHz make a 10 ms block. Passing 0 with no messages moves the
    // ring's clock without adding a note.
    void post (double seconds, std::initializer_list<marlume::arp::ScheduledMidiMessage> messages, int numSamples = 480)
    {
        auto block = std::make_unique<marlume::arp::ScheduledMidiBlock>();
        for (const auto& m : messages)
            block->add (m);
        marlume::arp::TransportSnapshot transport;
        transport.sampleRate = 48000.0;
        transport.numSamples = numSamples;
        transport.freeRunSeconds = seconds;
        events->publish (*block, transport);
    }

    static marlume::arp::ScheduledMidiMessage on (std::uint64_t id, int note, int velocity = 100)
    {
        marlume::arp::ScheduledMidiMessage m;
        m.noteOn = true;
        m.note = note;
        m.velocity = velocity;
        m.noteId = id;
        return m;
    }
    // The id, not the note number, ties a release to its particle, so an off must repeat the id of
    // its on.
    static marlume::arp::ScheduledMidiMessage off (std::uint64_t id, int note)
    {
        auto m = on (id, note, 0);
        m.noteOn = false;
        return m;
    }
};
} // namespace

TEST (NuvraArpParticleModel, NotesLandByPitchClassOctaveAndRepeats)
{
    NuvraArpParticleModel model;
    const auto low = model.noteOn (1, 0, 100);
    EXPECT_EQ (armOf (low), 0);
    EXPECT_EQ (positionOf (low), 0);

    // Pitch class 127 % 12 = 7 starts at arm 14. The position rises with the octave, which puts
    // this note near the arm's outer end.
    const auto high = model.noteOn (2, 127, 100);
    EXPECT_EQ (armOf (high), 14);
    EXPECT_EQ (positionOf (high), 45);
    // The top note is the likeliest to run off the arm once repeat offsets are added; 48 is the
    // last valid position.
    for (std::uint32_t hits = 1; hits < 40; ++hits)
        EXPECT_LE ((NuvraArpParticleModel::targetOf (127, hits)[1]), 48) << hits;

    // Fourteen hits of one note: two arms, seven offsets, each taken twice.
    std::set<int> arms, positions;
    for (std::uint32_t hits = 0; hits < 14; ++hits)
    {
        // Note 64 has pitch class 4, so even hits go to arm 8 and odd hits to arm 9.
        const auto [arm, position] = NuvraArpParticleModel::targetOf (64, hits);
        EXPECT_EQ (arm, 2 * (64 % 12) + (int) (hits % 2));
        arms.insert (arm);
        positions.insert (position);
    }
    EXPECT_EQ (arms.size(), 2u);
    EXPECT_EQ (positions.size(), 7u);

    // Clamped notes and velocities; a retriggered key replaces its particle.
    const auto clamped = model.noteOn (3, 400, -5); // note 127's second hit: the other arm
    EXPECT_EQ (armOf (clamped), 15);
    EXPECT_EQ (model.getHitCount (127), 2u);
    // Key 3 is alive at this point. Its next note, 12, belongs to arm 0, so the old slot in arm 15
    // can only go dark if the model clears it by key.
    const auto before = model.countAlive();
    model.noteOn (3, 12, 100);
    EXPECT_EQ (model.countAlive(), before);
    EXPECT_FALSE (model.getSlot (clamped).alive);
}

TEST (NuvraArpParticleModel, AFullArmReusesTheComputedSlot)
{
    NuvraArpParticleModel model;
    // Note 60 alternates arms 0 and 1; 98 hits fill both.
    for (std::uint64_t key = 1; key <= 98; ++key)
        model.noteOn (key, 60, 100);
    EXPECT_EQ (model.countAlive(), 98);

    // Read the count before noteOn raises it, because targetOf takes the number of earlier hits.
    // Here that is 98, which is even, so the new note goes to arm 0 and displaces the particle
    // there.
    const auto hits = model.getHitCount (60);
    const auto [arm, position] = NuvraArpParticleModel::targetOf (60, hits);
    const auto slot = model.noteOn (1000, 60, 100);
    EXPECT_EQ (slot, arm * NuvraArpParticleModel::positionsPerArm + position);
    EXPECT_EQ (model.getSlot (slot).key, 1000u);
    EXPECT_EQ (model.countAlive(), 98);
}

TEST (NuvraArpParticleModel, AReleaseStaysLitThenFades)
{
    NuvraArpParticleModel model;
    const auto slot = model.noteOn (7, 60, 127);
    // An immediate off does not start the fade at once: the release is held back to age 0.065, so
    // even the shortest note is seen.
    model.noteOff (7); // at age 0
    const auto& s = model.getSlot (slot);
    EXPECT_DOUBLE_EQ (s.releaseAge, 0.065);

    model.advance (0.06);
    EXPECT_FLOAT_EQ (s.opacity, 1.0f) << "fully lit until 0.065 s";
    // The age is now 0.275 s, which is 0.21 s into the 0.42 s fade. Half the fade remains, and its
    // square gives 0.25.
    model.advance (0.005 + 0.21); // half the fade
    EXPECT_NEAR (s.opacity, 0.25f, 1.0e-4f);
    // The two steps bracket the end of the fade: 0.4199 s is still alive, 0.4201 s is gone.
    model.advance (0.2099);
    EXPECT_TRUE (s.alive);
    model.advance (0.0002);
    EXPECT_FALSE (s.alive) << "gone 0.42 s after the release starts";

    // Held: glows down towards 0.68.
    const auto held = model.noteOn (8, 61, 64);
    // With no release the glow decays by exp (-7 t) towards its floor, so after one second it is
    // about 0.6803 and the particle stays alive.
    model.advance (1.0);
    EXPECT_NEAR (model.getSlot (held).opacity, 0.68f + 0.32f * std::exp (-7.0f), 1.0e-5f);
    // A time step that is not a number must not spoil the ages or kill a held particle.
    model.advance (std::nan (""));
    EXPECT_TRUE (model.getSlot (held).alive);
}

TEST (NuvraArpParticleField, EpochParityFollowsLiveIdleAndDestruction)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // The ring is declared before the field because the field keeps a plain pointer to it and
    // still uses it while being destroyed.
    Ring ring;
    {
        NuvraArpParticleField field (ring.events.get());
        EXPECT_EQ (ring.events->getEpoch() % 2, 0u);
        field.setActive (true);
        EXPECT_EQ (ring.events->getEpoch() % 2, 1u);
        field.setActive (false);
        EXPECT_EQ (ring.events->getEpoch() % 2, 0u);
        field.setActive (true);
        // Each switch adds one: on gives 1, off 2, on again 3. Odd therefore means that somebody
        // is reading.
        EXPECT_EQ (ring.events->getEpoch(), 3u);
    }
    EXPECT_EQ (ring.events->getEpoch() % 2, 0u) << "destruction stops the publishing";

    // A field without a ring must still accept activation and refreshes.
    NuvraArpParticleField orphan (nullptr);
    orphan.setActive (true);
    orphan.refresh (0.04);
    EXPECT_TRUE (orphan.isActive());
}

TEST (NuvraArpParticleField, OnlyFreshEventsOfTheCurrentEpochLight)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Ring ring;
    NuvraArpParticleField field (ring.events.get());
    field.setSize (678, 142);

    ring.post (0.0, { Ring::on (1, 60) });
    field.refresh (0.04);
    EXPECT_EQ (field.getModel().countAlive(), 0) << "idle: nothing posted, nothing read";

    field.setActive (true);
    ring.post (10.0, { Ring::on (1, 60), Ring::on (2, 64) });
    // The empty block only moves the clock. At 0.49 s old, the first note is just inside the
    // freshness limit.
    ring.post (10.49, {}, 0); // newest 10.49: both are fresh
    field.refresh (0.04);
    EXPECT_EQ (field.getModel().countAlive(), 2);

    ring.post (11.0, { Ring::on (3, 67) });
    ring.post (11.5, {}, 0); // 0.5 s behind the newest: stale
    // The released note 60 still counts as alive because one 0.04 s refresh does not finish its
    // fade, so the total stays at 2.
    ring.post (11.6, { Ring::off (1, 60) });
    field.refresh (0.04);
    EXPECT_EQ (field.getModel().countAlive(), 2);
    EXPECT_EQ (field.getModel().getHitCount (67), 0u);

    // Events of an earlier shown period are skipped.
    ring.post (12.0, { Ring::on (4, 70) });
    // Off and on again leaves the epoch odd but two higher, so the waiting note 70 carries an
    // outdated number.
    ring.events->setConsumerActive (false);
    ring.events->setConsumerActive (true);
    field.refresh (0.04);
    EXPECT_EQ (field.getModel().getHitCount (70), 0u);

    // A clear empties the field.
    ring.events->postClear();
    field.refresh (0.04);
    EXPECT_EQ (field.getModel().countAlive(), 0);
}

TEST (NuvraArpParticleField, LostEventsEmptyTheViewAndTheBacklog)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Ring ring;
    NuvraArpParticleField field (ring.events.get());
    field.setActive (true);
    ring.post (0.0, { Ring::on (1, 60) });
    field.refresh (0.04);
    ASSERT_EQ (field.getModel().countAlive(), 1);

    // Overfill the ring: 16,384 fit, the rest are dropped.
    std::uint64_t id = 100;
    // Three blocks of 8,000 offer 24,000 notes for 16,384 places. The assertion on the dropped
    // count makes sure that the loss really happened before the field is judged.
    for (int block = 0; block < 3; ++block)
    {
        auto midi = std::make_unique<marlume::arp::ScheduledMidiBlock>();
        for (int i = 0; i < 8000; ++i)
            midi->add (Ring::on (id++, 40 + i % 40));
        marlume::arp::TransportSnapshot transport;
        transport.sampleRate = 48000.0;
        transport.numSamples = 64;
        transport.freeRunSeconds = 1.0;
        ring.events->publish (*midi, transport);
    }
    ASSERT_GT (ring.events->getDroppedCount(), 0u);

    // After a loss the missing events could include releases, and a held particle would then glow
    // without end. One refresh therefore discards the particles, the hit counts and the whole
    // backlog.
    field.refresh (0.04);
    EXPECT_EQ (field.getModel().countAlive(), 0);
    EXPECT_EQ (ring.events->getPendingCount(), 0u);
    EXPECT_EQ (field.getModel().getHitCount (60), 0u);

    ring.post (2.0, { Ring::on (5, 72) });
    field.refresh (0.04);
    EXPECT_EQ (field.getModel().countAlive(), 1) << "reading resumes after the drop";
}
