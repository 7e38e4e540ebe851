#pragma once

#include "ui/controls/PendingComponent.h"

namespace marlume::arp { class NuvraArpVisualEvents; }

namespace marlume::ui
{
/**
    The generative arpeggiator's particles. While active it is the reader of
    the arpeggiator's visual-event ring: activating makes the ring's epoch
    odd (the audio thread posts), deactivating makes it even (nothing is
    posted); either change clears the particles. The editor activates it only
    while its page is on screen. Message thread.
*/
class NuvraArpParticleField final : public PendingComponent
{
public:
    explicit NuvraArpParticleField (arp::NuvraArpVisualEvents* visualEvents);
    ~NuvraArpParticleField() override;

    void setActive (bool shouldBeActive);
    bool isActive() const noexcept { return active; }

    /** Drains the ring (events of the current epoch only). */
    void refresh (double dt);

    int getParticleCount() const noexcept { return particleCount; }

private:
    arp::NuvraArpVisualEvents* const visualEvents;
    bool active = false;
    int particleCount = 0;
};
} // namespace marlume::ui
