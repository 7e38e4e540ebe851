/*
 * Animates a small cassette picture from three parameter values that are read atomically. Each
 * frame, refreshUiFrame runs the wow and flutter generators for the elapsed time, turns their
 * output into reel speed and tape displacement, and asks for a repaint. Painting uses the stored
 * reel phases and wow displacement, and reads age again for the dust. Any of the three value
 * pointers may be null and then counts as 0, but the atomics behind the others must outlive the
 * component.
 */
#include "ui/fx/CassetteShellConsole.h"

#include <cmath>
#include <cstdint>

namespace marlume::ui
{
namespace
{
// Used both to prepare the generators and to convert frame time into steps, so the two stay in
// agreement.
constexpr double generatorRate = 48000.0;
constexpr float twoPi = juce::MathConstants<float>::twoPi;
} // namespace

CassetteShellConsole::CassetteShellConsole (const std::atomic<float>* wow, const std::atomic<float>* flutter, const std::atomic<float>* age)
    : wowValue (wow), flutterValue (flutter), ageValue (age)
{
    setName ("cassette_shell_console");
    setInterceptsMouseClicks (false, false);

    wowGenerator.prepare (fx::CassetteMotionGenerator::wow (profile), profile, generatorRate, 0xC0FFEEu);
    flutterGenerator.prepare (fx::CassetteMotionGenerator::flutter (profile), profile, generatorRate, 0xBADD1CEu);

    // A xorshift generator with a fixed start scatters the dust the same way in every instance.
    // The start must not be zero, or every output would be zero.
    std::uint32_t state = 0xDDBA11u;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Keeps the top 24 bits, which a float holds exactly, and divides by 2^24, so the result
        // is at least 0 and below 1.
        return (float) (state >> 8) / 16777216.0f;
    };
    for (auto& speck : dust)
    {
        speck.x = next();
        speck.y = next();
        speck.z = next();
    }
}

float CassetteShellConsole::readUnit (const std::atomic<float>* value) noexcept
{
    if (value == nullptr)
        return 0.0f;
    const auto v = value->load (std::memory_order_relaxed);
    // The finite test matters because limiting alone would not reliably remove a NaN.
    return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f;
}

int CassetteShellConsole::visibleSpecks() const noexcept
{
    if (ageValue == nullptr)
        return 0;
    const auto d = readUnit (ageValue);
    // The count grows with age in whole specks, and an age of 0.01 or less shows none.
    return d > 0.01f ? (int) std::floor ((float) numSpecks * d) : 0;
}

void CassetteShellConsole::refreshUiFrame (double dt)
{
    const auto step = std::isfinite (dt) ? juce::jlimit (0.0, 1.0, dt) : 0.0;
    const auto wow = readUnit (wowValue), flutter = readUnit (flutterValue), age = readUnit (ageValue);

    const auto tick = std::max (1, profile.controlBlockSamples);
    // The generators advance in whole control blocks, so the fraction left over is carried to the
    // next frame. With blocks of 64 samples, a frame of 1/60 s is 800 samples or 12.5 blocks: 12
    // run now, and the carried half makes it 13 next time.
    const auto steps = generatorRate * step / (double) tick + stepCarry;
    const auto whole = (int) std::floor (steps);
    stepCarry = steps - whole;

    float w = 0.0f, f = 0.0f;
    // Every step runs to keep the motion in real time, though only the last output is displayed.
    for (int i = 0; i < whole; ++i)
    {
        w = wowGenerator.advance (wow, age);
        f = flutterGenerator.advance (flutter, age);
    }

    // Dividing by the profile's depth makes the displacement relative to it; a depth of zero would
    // divide by zero, so it reads as no motion.
    wowDisplay = profile.wowDepthMs != 0.0f ? w / profile.wowDepthMs : 0.0f;
    const auto flutterDisplay = profile.flutterDepthMs != 0.0f ? f / profile.flutterDepthMs : 0.0f;
    // With no wow or flutter the reels make 0.58 turns a second, about 0.061 radians in a 1/60 s
    // frame. A wow display of 1 raises that by half.
    const auto increment = (flutterDisplay * 0.15f + wowDisplay * 0.5f + 1.0f) * twoPi * 0.58f * (float) step;
    // The extra turn keeps the argument of fmod positive when strong modulation makes the
    // increment slightly negative, so the phase stays within one turn.
    for (auto& phase : reelPhase)
        phase = std::fmod (phase + increment + twoPi, twoPi);
    repaint();
}

void CassetteShellConsole::paint (juce::Graphics& g)
{
    drawReel (g, { 58.0f, 26.0f }, 19.0f, reelPhase[0]);
    drawReel (g, { 204.0f, 26.0f }, 19.0f, reelPhase[1]);
    drawTapePath (g);
    drawHeadBridge (g);

    // Dust is drawn last so that it lies over the reels and tape. It spreads with the component's
    // size, while the mechanism uses fixed coordinates.
    const auto count = visibleSpecks();
    const auto d = readUnit (ageValue);
    const auto W = (float) getWidth(), H = (float) getHeight();
    for (int i = 0; i < count; ++i)
    {
        const auto& speck = dust[(size_t) i];
        // One random number sets both size and opacity, so bigger specks are also denser: from 0.8
        // to 2.4 across.
        const auto size = speck.z * 1.6f + 0.8f;
        const auto x = speck.x * (W - 12.0f) + 6.0f, y = speck.y * (H - 10.0f) + 5.0f;
        g.setColour (tapeColour.withAlpha (speck.z * 0.3f * d + 0.1f));
        g.fillEllipse (x - size / 2.0f, y - size / 2.0f, size, size);
    }
}

void CassetteShellConsole::drawReel (juce::Graphics& g, juce::Point<float> centre, float r, float phase) const
{
    g.setColour (tapeColour);
    g.fillEllipse (centre.x - r, centre.y - r, 2.0f * r, 2.0f * r);
    g.setColour (inkColour.withAlpha (0.08f));
    g.drawEllipse (centre.x - r, centre.y - r, 2.0f * r, 2.0f * r, 1.0f);

    juce::Path highlight;
    // The phase rotates the arc, which makes the turning visible on an otherwise plain disc. For r
    // = 19 the stroke covers radii 10.8 to 16.5, between hub and rim.
    highlight.addCentredArc (centre.x, centre.y, 0.72f * r, 0.72f * r, phase, 0.0f, 1.9f, true);
    g.setColour (inkColour.withAlpha (0.07f));
    g.strokePath (highlight, juce::PathStrokeType (0.3f * r));

    g.setColour (shellColour);
    g.fillEllipse (centre.x - 8.5f, centre.y - 8.5f, 17.0f, 17.0f);
    g.setColour (inkColour.withAlpha (0.55f));
    g.drawEllipse (centre.x - 8.5f, centre.y - 8.5f, 17.0f, 17.0f, 1.0f);

    g.setColour (inkColour.withAlpha (0.8f));
    for (int k = 0; k < 6; ++k)
    {
        juce::Path spoke;
        spoke.addRoundedRectangle (-1.2f, -7.5f, 2.4f, 3.6f, 1.0f);
        // Each spoke is built around the origin, so it must be rotated before it is moved to the
        // reel's centre. The six are 60 degrees apart.
        g.fillPath (spoke, juce::AffineTransform::rotation (phase + (float) k * juce::MathConstants<float>::pi / 3.0f).translated (centre));
    }

    g.setColour (pinColour);
    g.fillEllipse (centre.x - 1.7f, centre.y - 1.7f, 3.4f, 3.4f);
}

void CassetteShellConsole::drawTapePath (juce::Graphics& g) const
{
    // Wow shifts only the middle run, by 1.6 at a display of 1, while the ends at the reels and
    // guides stay put. The path is symmetric about x = 131.
    const auto s = 1.6f * wowDisplay;
    juce::Path tape;
    tape.startNewSubPath (44.0f, 38.0f);
    tape.lineTo (22.0f, 43.0f);
    tape.lineTo (100.0f, 44.5f + s);
    tape.quadraticTo (131.0f, 46.5f + 1.4f * s, 162.0f, 44.5f + s);
    tape.lineTo (240.0f, 43.0f);
    tape.lineTo (218.0f, 38.0f);
    g.setColour (tapeColour.brighter (0.25f));
    g.strokePath (tape, juce::PathStrokeType (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    for (const auto x : { 19.0f, 237.0f })
    {
        // The guides are centred on (22, 43) and (240, 43), the points where the tape turns, so
        // both must move together.
        g.setColour (shellColour.brighter (0.35f));
        g.fillEllipse (x, 40.0f, 6.0f, 6.0f);
        g.setColour (inkColour.withAlpha (0.5f));
        g.drawEllipse (x, 40.0f, 6.0f, 6.0f, 1.0f);
    }
}

void CassetteShellConsole::drawHeadBridge (juce::Graphics& g) const
{
    g.setColour (shellColour.brighter (0.5f));
    // The top edge at 45.5 is where the middle of the tape's curve lies at rest: a quarter of each
    // 44.5 end plus half of 46.5.
    g.fillRoundedRectangle (119.0f, 45.5f, 24.0f, 6.5f, 2.0f);
    g.setColour (inkColour.withAlpha (0.6f));
    g.drawRoundedRectangle (119.0f, 45.5f, 24.0f, 6.5f, 2.0f, 1.0f);
    g.setColour (inkColour.withAlpha (0.7f));
    g.fillEllipse (150.0f, 46.5f, 3.6f, 3.6f);
}
} // namespace marlume::ui
