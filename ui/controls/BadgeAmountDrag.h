#pragma once

#include "ui/controls/ControlHost.h"

#include <functional>

namespace marlume::ui
{
/**
    The amount drag of a modulation badge, shared by every control that shows
    route pills (knobs, rate controls): dragging a pill up raises its route's
    amount by 0.005 per pixel (0.0005 with Ctrl, the fine mode), clamped to
    -1..1, and the writes of one drag form one undo step "Modulation amount".

    The drag remembers its route by row, source and target. Every write goes
    through the host, which changes the row only while it still holds that
    source and target; a row that meanwhile holds another route (a host
    restore, an undo) stops the drag, so it never writes into someone
    else's route.

    The transaction is opened on the press. While the processor's state is
    busy (a host save or restore) it cannot open; the drag then keeps
    following the mouse but writes nothing until the transaction opens on a
    later move, and a write that finds the state busy is made by the next move
    or, at the latest, by the release.

    A control may bend the amount before it is written (the coarse pitch
    knobs land on whole semitones); the drag keeps the unbent amount, so slow
    moves still walk from one step to the next. Message thread.
*/
class BadgeAmountDrag
{
public:
    /** The route a pill shows, as the drag starts from it. */
    struct Route
    {
        int row = -1;
        int source = 0;
        int target = 0;
        float amount = 0.0f; // as stored
        int polarity = 0;    // above 0: bipolar
    };

    /** Turns the dragged amount into the amount written. */
    using Bend = std::function<float (float amount)>;

    static constexpr const char* undoName = "Modulation amount";
    static constexpr float stepPerPixel = 0.005f;
    static constexpr float fineStepPerPixel = 0.0005f;

    explicit BadgeAmountDrag (ControlHost& host);

    /** Starts a drag of pill `index` on the route and opens the undo
        transaction; a row below 0 makes a drag that writes nothing. */
    void begin (int index, const Route& route);

    /** Follows the pointer `verticalDistance` pixels from the press (down
        positive). Nothing unless a drag of this index runs. True when the
        route's amount was written. */
    bool drag (int index, int verticalDistance, bool fine, const Bend& bend = {});

    /** Ends the drag, writing a last amount that found the state busy. */
    void end();

    bool isActive() const noexcept { return active; }
    int getIndex() const noexcept { return active ? index : -1; }
    int getRow() const noexcept { return active ? route.row : -1; }
    int getPolarity() const noexcept { return route.polarity; }
    float getStartAmount() const noexcept { return route.amount; }
    /** The amount the pointer reached, before any bend. */
    float getCurrentAmount() const noexcept { return currentAmount; }
    /** The amount last meant for the route (after the bend). */
    float getTargetAmount() const noexcept { return targetAmount; }
    /** The drag ended because its row no longer held its route. */
    bool wasStoppedByRowChange() const noexcept { return stoppedByRowChange; }

    /** Half the range for a bipolar route, the whole range otherwise. */
    static float reachOf (int polarity) noexcept { return polarity > 0 ? 0.5f : 1.0f; }

    /** The amount whose landing (value + amount x reach x range) is the
        nearest whole number inside minimum..maximum (halves away from zero). */
    static float snapToWholeLanding (float amount, float reach, float minimum, float maximum, double value) noexcept;

    /** The reach of a route on a pitch knob in semitones: "> +7 st" for the
        note a unipolar route lands on, "±12 st" for a bipolar one. */
    static juce::String formatPitchReach (float amount, int polarity, float minimum, float maximum, double value);

private:
    bool write();

    ControlHost& host;
    Route route;
    int index = -1;
    int lastDistance = 0;
    float currentAmount = 0.0f, targetAmount = 0.0f;
    bool active = false, transactionOpen = false, unwritten = false, stoppedByRowChange = false;
};
} // namespace marlume::ui
