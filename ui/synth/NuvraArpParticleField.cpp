/*
 * Keeps a particle model in step with arpeggiator events and paints each living slot as a glowing
 * sprite. Activation switches the event ring's consumer flag and empties both sides. Each refresh
 * then ages the model, checks for lost events, applies the pending ones and asks for a repaint if
 * something changed. Painting only reads the model, picking sprites from a shared set through a
 * per-field cache of resized copies.
 */
#include "ui/synth/NuvraArpParticleField.h"

#include "arp/NuvraArpVisualEvents.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
/** A fixed jitter per slot, -0.5..0.5 on each axis, so the spiral does not
    look drawn with a ruler. */
float slotJitter (std::uint32_t slot, std::uint32_t lane) noexcept
{
    // The hash depends on slot and lane alone, so a slot keeps its offset. Folding the upper 16
    // bits onto the lower gives 0..65535, which the division and subtraction map to -0.5..0.5.
    std::uint32_t q = slot * 0x7feb352du + lane;
    q ^= q >> 15;
    q *= 0x846ca68bu;
    return (float) ((q & 0xffffu) ^ (q >> 16)) / 65535.0f - 0.5f;
}
} // namespace

NuvraArpParticleField::NuvraArpParticleField (arp::NuvraArpVisualEvents* events)
    : juce::Component ("NuvraArpParticleField"), visualEvents (events)
{
    setComponentID ("nuvra_arp_particle_field");
    setInterceptsMouseClicks (false, false);
    setAccessible (false);

    for (std::uint32_t s = 0; s < (std::uint32_t) NuvraArpParticleModel::numSlots; ++s)
        jitter[s] = { slotJitter (s, 2009856705u), slotJitter (s, 1017852601u) };
}

NuvraArpParticleField::~NuvraArpParticleField()
{
    // The destructor still reads through this pointer, so a non-null ring must outlive the field.
    // An even epoch means no consumer is switched on, and the call is skipped.
    if (visualEvents != nullptr && (visualEvents->getEpoch() & 1u) != 0)
        visualEvents->setConsumerActive (false);
}

const std::array<juce::Image, 20>& NuvraArpParticleField::sprites()
{
    static const auto made = [] {
        std::array<juce::Image, 20> images;
        const juce::uint32 colours[] { 0xff91c7c8, 0xffd1b3cb, 0xffe5c6a0, 0xffa0bfdc, 0xffadd0bd };
        for (int c = 0; c < 5; ++c)
            for (int k = 0; k < 4; ++k)
                images[(std::size_t) (c * 4 + k)] = makeSprite (juce::Colour (colours[c]), k);
        return images;
    }();
    return made;
}

juce::Image NuvraArpParticleField::makeSprite (juce::Colour colour, int sharpness)
{
    constexpr int side = 96;
    juce::Image image (juce::Image::ARGB, side, side, true);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    // Higher sharpness narrows the core: level 0 gives 0.013, level 3 gives 0.004.
    const auto coreWidth = 0.004 + 0.003 * (3 - sharpness);
    const juce::Colour white (0xfffffdf5);
    for (int row = 0; row < side; ++row)
    {
        for (int col = 0; col < side; ++col)
        {
            const auto u = (col + 0.5 - 48.0) / 48.0;
            const auto v = (row + 0.5 - 48.0) / 48.0;
            const auto r2 = u * u + v * v;
            const auto core = std::exp (-r2 / coreWidth);
            // The three weights add up to 1.26 at the centre, hence the cap at 1 before alpha is
            // formed.
            const auto intensity = 0.94 * core + 0.25 * std::exp (-r2 / 0.07) + 0.07 * std::exp (-r2 / 0.23);
            // Full strength up to r2 = 0.8, then a linear fall to zero at r2 = 1, so the corners
            // are transparent and no square outline shows.
            const auto edge = juce::jlimit (0.0, 1.0, (1.0 - r2) * 5.0);
            const auto alpha = (float) (juce::jmin (intensity, 1.0) * edge);
            const auto tint = colour.interpolatedWith (white, (float) (0.3 + 0.7 * core));
            pixels.setPixelColour (col, row, tint.withAlpha (alpha));
        }
    }
    return image;
}

void NuvraArpParticleField::setActive (bool shouldBeActive)
{
    if (active == shouldBeActive)
        return;
    active = shouldBeActive;
    if (visualEvents != nullptr)
    {
        // The order matters: switch first, then empty the ring, then take the drop count as the
        // baseline. Otherwise refresh would see earlier losses as new ones and clear the field
        // again.
        visualEvents->setConsumerActive (active);
        visualEvents->discardPending();
        lastDroppedCount = visualEvents->getDroppedCount();
    }
    model.clear();
    repaint();
}

void NuvraArpParticleField::refresh (double dt)
{
    if (! active)
        return;

    // Ageing comes before the events, so a particle lit in this frame is not aged by time that
    // passed before it existed.
    auto changed = model.advance (dt);
    if (visualEvents == nullptr)
    {
        if (changed)
            repaint();
        return;
    }

    if (const auto dropped = visualEvents->getDroppedCount(); dropped != lastDroppedCount)
    {
        lastDroppedCount = dropped;
        model.clear();
        visualEvents->discardPending();
        repaint();
        return;
    }

    const auto epoch = visualEvents->getEpoch();
    const auto newest = visualEvents->getNewestTimeSeconds();
    arp::NuvraArpVisualEvents::Event event;
    int accepted = 0;
    while (accepted < maximumEventsPerFrame && visualEvents->pop (event))
    {
        // Events of another epoch are popped but skip the counter, so they use none of the frame's
        // allowance.
        if ((epoch & 1u) == 0 || event.epoch != epoch)
            continue;
        ++accepted;
        switch (event.kind)
        {
            case arp::NuvraArpVisualEvents::clearKind:
                model.clear();
                break;
            case arp::NuvraArpVisualEvents::noteOffKind:
                model.noteOff (event.noteId);
                break;
            case arp::NuvraArpVisualEvents::noteOnKind:
                // With the newest event at 10.0 s, a note-on from 9.6 s lights a particle and one
                // from 9.4 s does not. Clears and note-offs apply at any age, so late releases
                // still arrive.
                if (newest - event.timeSeconds < staleSeconds)
                    model.noteOn (event.noteId, event.note, event.velocity);
                break;
            default:
                break;
        }
    }

    if (changed || accepted > 0)
        repaint();
}

void NuvraArpParticleField::resized()
{
    const auto w = getWidth(), h = getHeight();
    if (w <= 0 || h <= 0)
        return;

    background = juce::Image (juce::Image::ARGB, w * 2, h * 2, true);
    juce::Graphics g (background);
    g.addTransform (juce::AffineTransform::scale (2.0f));
    // The half-unit inset keeps the 0.75-wide outline, which reaches 0.375 beyond the box, inside
    // the image.
    const juce::Rectangle<float> box (0.5f, 0.5f, (float) juce::jmax (w - 1, 0), (float) juce::jmax (h - 1, 0));
    g.setColour (juce::Colour (0xff242627));
    g.fillRoundedRectangle (box, 6.0f);
    g.setColour (juce::Colour (0xff858a8b).withAlpha (0.6f));
    g.drawRoundedRectangle (box, 6.0f, 0.75f);
}

const juce::Image& NuvraArpParticleField::spriteOfSize (int sprite, int pixels)
{
    // The list has 257 entries, so a pixel size indexes it directly; callers must pass 1..256. It
    // is never resized again, so returned references stay valid.
    auto& sizes = sizedSprites[(std::size_t) sprite];
    if (sizes.empty())
        sizes.resize (largestCachedSize + 1);
    auto& image = sizes[(std::size_t) pixels];
    if (! image.isValid())
        image = sprites()[(std::size_t) sprite].rescaled (pixels, pixels, juce::Graphics::highResamplingQuality);
    return image;
}

void NuvraArpParticleField::paint (juce::Graphics& g)
{
    if (background.isValid())
        g.drawImage (background, getLocalBounds().toFloat());

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    const auto w = (float) getWidth(), h = (float) getHeight();

    // Device pixels from here on: sprites land on whole pixels.
    const auto reported = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto pixelScale = reported > 0.0f && std::isfinite (reported) ? reported : 1.0f;
    const juce::Graphics::ScopedSaveState deviceSpace (g);
    g.addTransform (juce::AffineTransform::scale (1.0f / pixelScale));
    for (int s = 0; s < NuvraArpParticleModel::numSlots; ++s)
    {
        const auto& slot = model.getSlot (s);
        if (! slot.alive)
            continue;
        // Horizontal position picks the colour: x = 0.5 gives 2, and x = 1 would give 5 but is
        // clamped to 4.
        const auto colour = juce::jlimit (0, 4, (int) (5.0f * slot.x));
        const auto sharpness = juce::jlimit (0, 3, (int) ((slot.depth + 1.0f) * 1.99f));
        // A slot of size 1 gives 0.44 * 24 = 10.56 units, or 21.12 device pixels at scale 2, which
        // rounds to 21.
        const auto side = (0.19f * slot.size + 0.25f) * 24.0f * pixelScale;
        const juce::Point<float> centre (w * (slot.x + 0.009f * jitter[(std::size_t) s].x) * pixelScale,
                                         h * (slot.y + 0.032f * jitter[(std::size_t) s].y) * pixelScale);
        const auto sprite = colour * 4 + sharpness;
        g.setOpacity (juce::jlimit (0.0f, 1.0f, slot.opacity));

        const auto pixels = juce::roundToInt (side);
        // This test also guards the cache index. Sizes outside it stretch the 96 px sprite at its
        // fractional position.
        if (pixels < 1 || pixels > largestCachedSize)
        {
            g.drawImage (sprites()[(std::size_t) sprite], juce::Rectangle<float> (side, side).withCentre (centre));
            continue;
        }
        // The top-left corner is rounded, not the centre, so odd and even sizes both start on a
        // whole pixel.
        g.drawImageAt (spriteOfSize (sprite, pixels), juce::roundToInt (centre.x - (float) pixels * 0.5f),
                       juce::roundToInt (centre.y - (float) pixels * 0.5f));
    }
}
} // namespace marlume::ui
