/*
 * Animates two rotors and a switch needle from one speed choice and paints them. refreshUiFrame
 * moves the state (both RotorMirror values and switchPosition) by the elapsed time, and paint only
 * reads it, so extra repaints do not speed anything up. Most coordinates are fixed pixels: the
 * rotors stand left of the divider at x = 141, and the switch is centred in whatever width remains
 * to its right.
 */
#include "ui/fx/RotarySpeedConsole.h"

#include "common/FixedDecimalText.h"
#include "ui/look/MarlumeFonts.h"

#include <cmath>

namespace marlume::ui
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;
const juce::Colour consoleColour { 0xff1c1206 };
// Half the needle's swing in radians, about 62 degrees to either side of upright.
constexpr float switchTravel = 1.082f;

// Moves the speed exponentially towards its target, then turns the rotor at the new speed. The
// exponential form gives the same speed however the time is cut into frames: the horn going from
// 0.72 to 6.8 Hz with a 0.5 s constant reaches about 4.56 Hz after 0.5 s.
void advanceRotor (RotarySpeedConsole::RotorMirror& rotor, bool fast, float dt)
{
    const auto target = fast ? rotor.fastHz : rotor.slowHz;
    // The floor of 0.05 s keeps the division below valid for a zero time constant.
    const auto tau = std::max (0.05f, target > rotor.currentHz ? rotor.accelerationSeconds : rotor.decelerationSeconds);
    rotor.currentHz = target + (rotor.currentHz - target) * std::exp (-dt / tau);
    // 128 pi is 64 whole turns, so it leaves the angle alone but keeps the sum positive for a
    // rotor with direction -1; fmod would otherwise return a negative phase. Steps of at most 1 s
    // stay far below 64 turns.
    rotor.phase = std::fmod (rotor.phase + rotor.currentHz * rotor.direction * twoPi * dt + 128.0f * pi, twoPi);
}

// Angle 0 points up and grows clockwise, the convention of JUCE's centred arcs, so points from
// here lie on arcs drawn with the same angles.
juce::Point<float> polar (juce::Point<float> centre, float radius, float angle)
{
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}
} // namespace

RotarySpeedConsole::RotarySpeedConsole (std::function<int()> source)
    : speedSource (std::move (source))
{
    setName ("rotary_speed_console");
    // Neither this component nor its children take mouse events; clicks go to whatever lies
    // behind.
    setInterceptsMouseClicks (false, false);
}

bool RotarySpeedConsole::showsFast() const
{
    // Testing the function first matters, as calling an empty std::function throws. It runs on
    // each frame and again in each paint, so the source should be cheap.
    return speedSource && speedSource() == 1;
}

void RotarySpeedConsole::refreshUiFrame (double dt)
{
    // A NaN step would enter currentHz and phase and stay there, so a non-finite dt counts as 0;
    // the 1 s cap limits the jump after a long pause.
    const auto step = (float) juce::jlimit (0.0, 1.0, std::isfinite (dt) ? dt : 0.0);
    const auto fast = showsFast();
    advanceRotor (horn, fast, step);
    advanceRotor (drum, fast, step);
    const auto s = fast ? 1.0f : 0.0f;
    // With a 0.06 s constant about 4 % of the way is left after 0.2 s.
    switchPosition = s + (switchPosition - s) * std::exp (-step / 0.06f);
    repaint();
}

void RotarySpeedConsole::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto H = bounds.getHeight();

    g.setColour (consoleColour);
    g.fillRoundedRectangle (bounds, 9.0f);
    g.setGradientFill (juce::ColourGradient (inkColour.withAlpha (0.07f), 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, 0.72f * H, false));
    g.fillRoundedRectangle (bounds, 9.0f);
    g.setColour (inkColour.withAlpha (0.1f));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 9.0f, 1.0f);

    g.setColour (inkColour.withAlpha (0.08f));
    g.drawLine (141.0f, 10.0f, 141.0f, H - 10.0f, 1.0f);

    drawHorn (g, { 70.0f, 30.0f });
    // The drum's ring has a radius of 24 and so reaches down to y = 102; the console needs at
    // least that height.
    drawDrum (g, { 70.0f, 78.0f });

    g.setFont (MarlumeFonts::interSemiBold (7.5f));
    g.setColour (inkColour.withAlpha (0.42f));
    g.drawText ("HORN", juce::Rectangle<float> (9.0f, 6.0f, 60.0f, 10.0f), juce::Justification::centredLeft);
    g.drawText ("DRUM", juce::Rectangle<float> (9.0f, H - 16.0f, 60.0f, 10.0f), juce::Justification::centredLeft);

    g.setFont (MarlumeFonts::interRegular (7.5f));
    g.setColour (inkColour.withAlpha (0.34f));
    g.drawText (common::fixedDecimalText (horn.currentHz, 1) + " Hz", juce::Rectangle<float> (94.0f, 6.0f, 40.0f, 10.0f), juce::Justification::centredRight);
    g.drawText (common::fixedDecimalText (drum.currentHz, 1) + " Hz", juce::Rectangle<float> (94.0f, H - 16.0f, 40.0f, 10.0f), juce::Justification::centredRight);

    drawSwitch (g);
}

// Draws the fading streak behind a rotor. It covers the angle turned in 0.07 s, so it lengthens
// with speed: about 0.32 rad for the horn at 0.72 Hz and 3 rad at 6.8 Hz. The 4.4 rad cap would
// apply from about 10 Hz.
void RotarySpeedConsole::drawTrail (juce::Graphics& g, juce::Point<float> centre, const RotorMirror& rotor, float radius, float width) const
{
    const auto sweep = std::min (rotor.currentHz * twoPi * 0.07f, 4.4f);
    // The rotor shapes point right at phase 0, which is a quarter turn in arc angles measured from
    // the top.
    const auto a = rotor.phase + pi / 2.0f;
    // The three arcs share the rotor's end and differ in length, so their overlap is strongest
    // next to the rotor and fades away from it.
    const struct { float k, alpha; } arcs[] { { 1.0f, 0.2f }, { 0.66f, 0.11f }, { 0.33f, 0.05f } };
    for (const auto& arc : arcs)
    {
        const auto b = a - rotor.direction * sweep * arc.k;
        juce::Path path;
        // The tail lies on opposite sides for the two directions; min and max hand over the angles
        // in rising order for both.
        path.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, std::min (a, b), std::max (a, b), true);
        g.setColour (inkColour.withAlpha (arc.alpha));
        g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

void RotarySpeedConsole::drawHorn (juce::Graphics& g, juce::Point<float> centre) const
{
    g.setColour (inkColour.withAlpha (0.07f));
    g.drawEllipse (centre.x - 24.0f, centre.y - 24.0f, 48.0f, 48.0f, 1.0f);
    drawTrail (g, centre, horn, 18.0f, 6.5f);

    // The shape is built around the origin, so scaling and rotation must come before the move to
    // the centre. The mouth below uses the same transform and turns with the body.
    const auto transform = juce::AffineTransform::scale (0.88f).rotated (horn.phase).translated (centre);
    juce::Path shape;
    shape.startNewSubPath (7.0f, -2.2f);
    shape.lineTo (16.0f, -6.5f);
    shape.quadraticTo (26.0f, -8.0f, 26.0f, 0.0f);
    shape.quadraticTo (26.0f, 8.0f, 16.0f, 6.5f);
    shape.lineTo (7.0f, 2.2f);
    shape.closeSubPath();
    shape.addRoundedRectangle (-19.0f, -3.4f, 13.0f, 6.8f, 3.2f);
    g.setColour (inkColour.withAlpha (0.92f));
    g.fillPath (shape, transform);

    juce::Path mouth;
    mouth.addEllipse (22.0f, -5.6f, 5.6f, 11.2f);
    g.setColour (accentColour.withAlpha (0.85f));
    g.fillPath (mouth, transform);

    g.setColour (inkColour);
    g.fillEllipse (centre.x - 4.2f, centre.y - 4.2f, 8.4f, 8.4f);
    g.setColour (accentColour);
    g.fillEllipse (centre.x - 1.6f, centre.y - 1.6f, 3.2f, 3.2f);
}

void RotarySpeedConsole::drawDrum (juce::Graphics& g, juce::Point<float> centre) const
{
    g.setColour (inkColour.withAlpha (0.07f));
    g.drawEllipse (centre.x - 24.0f, centre.y - 24.0f, 48.0f, 48.0f, 1.0f);
    drawTrail (g, centre, drum, 21.0f, 4.5f);

    g.setColour (inkColour.withAlpha (0.26f));
    g.fillEllipse (centre.x - 18.0f, centre.y - 18.0f, 36.0f, 36.0f);

    const auto a = drum.phase + pi / 2.0f;
    // The segment trails the leading edge by 1.05 rad, about 60 degrees, on the side away from the
    // motion. Its inner hole has a radius of 0.18 x 18, about 3.2, and is hidden by the hub drawn
    // afterwards.
    const auto b = a - 1.05f * drum.direction;
    juce::Path segment;
    segment.addPieSegment (centre.x - 18.0f, centre.y - 18.0f, 36.0f, 36.0f, std::min (a, b), std::max (a, b), 0.18f);
    g.setColour (inkColour.withAlpha (0.68f));
    g.fillPath (segment);

    g.setColour (consoleColour.withAlpha (0.85f));
    g.fillEllipse (centre.x - 5.6f, centre.y - 5.6f, 11.2f, 11.2f);
    g.setColour (inkColour.withAlpha (0.8f));
    g.drawEllipse (centre.x - 5.6f, centre.y - 5.6f, 11.2f, 11.2f, 1.2f);
}

void RotarySpeedConsole::drawSwitch (juce::Graphics& g) const
{
    const auto W = (float) getWidth();
    // Middle of the part right of the divider: a width of 281 gives 211.
    const auto sx = 141.0f + (W - 141.0f) / 2.0f;
    const juce::Point<float> pivot (sx, 76.0f);

    g.setFont (MarlumeFonts::interSemiBold (8.5f));
    g.setColour (inkColour.withAlpha (0.5f));
    g.drawText ("SPEED", juce::Rectangle<float> (141.0f, 10.0f, W - 141.0f, 12.0f), juce::Justification::centred);

    juce::Path travel;
    travel.addCentredArc (pivot.x, pivot.y, 30.0f, 30.0f, 0.0f, -switchTravel, switchTravel, true);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.strokePath (travel, juce::PathStrokeType (7.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (inkColour.withAlpha (0.24f));
    g.strokePath (travel, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (inkColour.withAlpha (0.5f));
    for (const auto end : { -switchTravel, switchTravel })
        g.drawLine (juce::Line<float> (polar (pivot, 36.0f, end), polar (pivot, 41.0f, end)), 1.4f);

    // Maps 0..1 to the two ends of the travel: 0 leans left to SLOW, 0.5 stands upright and 1
    // leans right to FAST. The knob's radius of 30 matches the groove, so it rides along it.
    const auto theta = switchPosition * 2.0f * switchTravel - switchTravel;
    g.setColour (inkColour.withAlpha (0.92f));
    g.drawLine (juce::Line<float> (polar (pivot, 5.0f, theta), polar (pivot, 24.0f, theta)), 4.6f);
    const auto knob = polar (pivot, 30.0f, theta);
    g.setColour (inkColour.withAlpha (0.17f));
    g.fillEllipse (knob.x - 6.5f, knob.y - 6.5f, 13.0f, 13.0f);
    g.setColour (inkColour);
    g.fillEllipse (knob.x - 4.0f, knob.y - 4.0f, 8.0f, 8.0f);

    g.setColour (inkColour.withAlpha (0.95f));
    // The cap's y values are written out for a centre at 76, so they have to change together with
    // the pivot.
    g.fillEllipse (sx - 6.2f, 69.8f, 12.4f, 12.4f);
    g.setColour (accentColour);
    g.fillEllipse (sx - 2.2f, 73.8f, 4.4f, 4.4f);

    // Asks the source again instead of using switchPosition, which is still on its way during a
    // swing.
    const auto fast = showsFast();
    g.setFont (MarlumeFonts::interSemiBold (9.5f));
    g.setColour (inkColour.withAlpha (fast ? 0.3f : 0.95f));
    g.drawText ("SLOW", juce::Rectangle<float> (145.0f, 88.0f, 42.0f, 12.0f), juce::Justification::centred);
    g.setColour (inkColour.withAlpha (fast ? 0.95f : 0.3f));
    g.drawText ("FAST", juce::Rectangle<float> (W - 46.0f, 88.0f, 42.0f, 12.0f), juce::Justification::centred);
}
} // namespace marlume::ui
