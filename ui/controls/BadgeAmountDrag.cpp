/*
 * Turns pointer movement into writes of one route's amount. begin fixes the route and the start
 * values, drag moves the running amount and passes it to write, and end makes a last attempt if a
 * write is still owed. The unwritten flag carries that debt between the calls: drag sets it, and
 * write clears it once the host has applied or skipped the amount.
 */
#include "ui/controls/BadgeAmountDrag.h"
#include "common/FixedDecimalText.h"

#include <cmath>

namespace marlume::ui
{
BadgeAmountDrag::BadgeAmountDrag (ControlHost& owner) : host (owner) {}

void BadgeAmountDrag::begin (int pillIndex, const Route& pressed)
{
    route = pressed;
    route.amount = std::isfinite (pressed.amount) ? juce::jlimit (-1.0f, 1.0f, pressed.amount) : 0.0f;
    index = pillIndex;
    lastDistance = 0;
    currentAmount = targetAmount = route.amount;
    active = true;
    unwritten = false;
    stoppedByRowChange = false;
    transactionOpen = host.beginUndoTransaction (undoName);
}

bool BadgeAmountDrag::drag (int pillIndex, int verticalDistance, bool fine, const Bend& bend)
{
    if (! active || pillIndex != index || route.row < 0)
        return false;

    // Only the step since the last call is added, so switching the fine mode mid-drag does not
    // jump, and at a limit a reversed pointer takes effect at once. Moving from 0 to -10 pixels
    // adds 0.05.
    const auto delta = verticalDistance - lastDistance;
    lastDistance = verticalDistance;
    currentAmount = juce::jlimit (-1.0f, 1.0f, currentAmount - (float) delta * (fine ? fineStepPerPixel : stepPerPixel));

    auto amount = currentAmount;
    if (bend)
    {
        const auto bent = bend (amount);
        amount = std::isfinite (bent) ? juce::jlimit (-1.0f, 1.0f, bent) : currentAmount;
    }
    targetAmount = amount;
    unwritten = true;
    return write();
}

bool BadgeAmountDrag::write()
{
    if (! transactionOpen)
        transactionOpen = host.beginUndoTransaction (undoName);
    if (! transactionOpen)
        return false;

    switch (host.setModulationAssignmentAmountByRow ({ route.row, route.source, route.target }, targetAmount))
    {
        case ControlHost::Outcome::applied:
            unwritten = false;
            return true;
        case ControlHost::Outcome::skipped:
            // The row holds another route now: stop before touching it.
            unwritten = false;
            stoppedByRowChange = true;
            active = false;
            index = -1;
            return false;
        // unwritten stays set, so the next drag or end tries again.
        case ControlHost::Outcome::busy:
            break;
    }
    return false;
}

void BadgeAmountDrag::end()
{
    if (active && unwritten && route.row >= 0)
        write();
    // stoppedByRowChange is left alone here, so it can still be asked after the release, until the
    // next begin.
    active = false;
    index = -1;
    unwritten = false;
}

// With -48..48, reach 1 and value 0 the span is 96: amount 0.07 lands at 6.72, rounds to 7 and
// comes back as 7/96, about 0.073. An empty range or a non-finite input returns the amount
// unchanged.
float BadgeAmountDrag::snapToWholeLanding (float amount, float reach, float minimum, float maximum, double value) noexcept
{
    const auto span = (double) (maximum - minimum) * (double) reach;
    if (! (span > 0.0) || ! std::isfinite (span) || ! std::isfinite (value) || ! std::isfinite (amount))
        return amount;
    const auto landing = std::round (juce::jlimit ((double) minimum, (double) maximum, (double) amount * span + value));
    return (float) juce::jlimit (-1.0, 1.0, (landing - value) / span);
}

juce::String BadgeAmountDrag::formatPitchReach (float amount, int polarity, float minimum, float maximum, double value)
{
    const auto numberText = [] (double v, bool withSign) {
        if (! std::isfinite (v))
            v = 0.0;
        const auto sign = withSign && v > 0.0001 ? juce::String ("+") : juce::String();
        const auto whole = std::round (v);
        if (std::abs (v - whole) <= 0.005)
            return sign + juce::String ((juce::int64) whole);
        return sign + common::fixedDecimalText (v, 2);
    };

    if (! (minimum < maximum) || ! std::isfinite (minimum) || ! std::isfinite (maximum))
        minimum = -48.0f, maximum = 48.0f;
    const auto a = std::isfinite (amount) ? (double) juce::jlimit (-1.0f, 1.0f, amount) : 0.0;
    // A bipolar 0.25 over -48..48 gives 0.25 x 0.5 x 96 = 12, shown as ±12 st; value plays no part
    // in that case.
    const auto x = a * (double) reachOf (polarity) * (double) (maximum - minimum);
    if (polarity > 0)
        return juce::String::fromUTF8 ("\xc2\xb1") + numberText (std::abs (x), false) + " st";

    const auto landing = juce::jlimit ((double) minimum, (double) maximum, x + (std::isfinite (value) ? value : 0.0));
    return "> " + numberText (landing, true) + " st";
}
} // namespace marlume::ui
