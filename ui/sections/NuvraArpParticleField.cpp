/*
 * Turns the ring's queued events into a running particle count, which only a clear event or a
 * change of activity sets back to zero.
 */
#include "ui/sections/NuvraArpParticleField.h"

#include "arp/NuvraArpVisualEvents.h"

namespace marlume::ui
{
NuvraArpParticleField::NuvraArpParticleField (arp::NuvraArpVisualEvents* events)
    : PendingComponent ("NuvraArpParticleField"), visualEvents (events)
{
}

NuvraArpParticleField::~NuvraArpParticleField()
{
    // Returns at once when already inactive; otherwise it turns the consumer off and discards what
    // is queued.
    setActive (false);
}

void NuvraArpParticleField::setActive (bool shouldBeActive)
{
    if (active == shouldBeActive)
        return;
    active = shouldBeActive;
    if (visualEvents != nullptr)
    {
        visualEvents->setConsumerActive (active);
        visualEvents->discardPending();
    }
    particleCount = 0;
    repaint();
}

void NuvraArpParticleField::refresh (double)
{
    if (! active || visualEvents == nullptr)
        return;

    const auto epoch = visualEvents->getEpoch();
    arp::NuvraArpVisualEvents::Event event;
    while (visualEvents->pop (event))
    {
        // The epoch is read once before the loop, so an event stamped with another value is
        // removed from the ring but not counted.
        if (event.epoch != epoch)
            continue;
        if (event.kind == arp::NuvraArpVisualEvents::clearKind)
            particleCount = 0;
        else if (event.kind == arp::NuvraArpVisualEvents::noteOnKind)
            ++particleCount;
    }
}
} // namespace marlume::ui
