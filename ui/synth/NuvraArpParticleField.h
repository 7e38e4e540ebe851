#pragma once

#include "ui/synth/NuvraArpParticleModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace marlume::arp { class NuvraArpVisualEvents; }

namespace marlume::ui
{
/**
    The generative arpeggiator's particle view: every note the engine plays
    lights a glowing particle of the NuvraArpParticleModel; held notes glow,
    released ones fade.

    While active it is the one reader of the arpeggiator's visual-event ring:
    activating makes the ring's epoch odd (the audio thread posts),
    deactivating or destroying the field makes it even (nothing is posted);
    either change empties the field and the ring, so each shown period
    starts clean and events of an earlier one are told apart by their epoch.
    The editor keeps it active exactly while the arpeggiator page shows the
    generative engine with nothing over it.

    Per frame (refresh): the particles age; then, unless the ring reports lost
    events (which empties the view rather than show a partial picture), the
    pending events of the current epoch are applied: a clear empties the
    field, a note-off releases its particles, and a note-on lights one unless
    it is 0.5 s or more older than the newest event the ring has seen. At most
    16,384 events are taken per frame.

    Sprites are drawn once per process, when a particle is first painted (5
    colours by 4 sharpness levels, 96 px; an editor that never shows the
    field never makes them), and the background once per size, at twice the
    resolution. A
    particle is drawn from a copy of its sprite resampled once to its whole
    size in device pixels and placed on the pixel grid: a plain blend, where
    stretching the 96 px sprite for every particle of every frame cost the
    software renderer a transformed fill each time. The copies are made on
    first use (at most 20 per pixel size) and kept. Message
    thread; the ring is the only thing crossing from the audio thread.
*/
class NuvraArpParticleField final : public juce::Component
{
public:
    static constexpr double staleSeconds = 0.5;
    static constexpr int maximumEventsPerFrame = 16384;

    explicit NuvraArpParticleField (arp::NuvraArpVisualEvents* visualEvents);
    ~NuvraArpParticleField() override;

    /** The live switch (see the class comment); a change empties the field. */
    void setActive (bool shouldBeActive);
    bool isActive() const noexcept { return active; }

    /** One frame of dt seconds; nothing while inactive. */
    void refresh (double dt);

    void paint (juce::Graphics& g) override;
    void resized() override;

    const NuvraArpParticleModel& getModel() const noexcept { return model; }

private:
    static juce::Image makeSprite (juce::Colour colour, int sharpness);
    /** The 20 sprites, shared by every field of the process; message thread. */
    static const std::array<juce::Image, 20>& sprites();
    const juce::Image& spriteOfSize (int sprite, int pixels);

    static constexpr int largestCachedSize = 256;

    arp::NuvraArpVisualEvents* const visualEvents;
    NuvraArpParticleModel model;
    juce::Image background;
    std::array<std::vector<juce::Image>, 20> sizedSprites; // index: side in device pixels
    std::array<juce::Point<float>, NuvraArpParticleModel::numSlots> jitter {};
    std::uint64_t lastDroppedCount = 0;
    bool active = false;
};
} // namespace marlume::ui
