/*
 * Drives three effect widgets without a window and checks their state and their pixels. The
 * consoles read their input live, through a callback or atomics that the test owns, so a test
 * changes the source variable and then lets time pass. It passes time by calling refreshUiFrame
 * itself, mostly through run, which makes the motion repeatable and comparable with calculated
 * exponentials and phases. The button has no frames; its click arrives as a message that must be
 * dispatched first.
 */
#include "ui/fx/BbdModeImageButton.h"
#include "ui/fx/CassetteShellConsole.h"
#include "ui/fx/RotarySpeedConsole.h"
#include "ui/sections/SectionTestSupport.h"

#include <cmath>
#include <limits>

using marlume::ui::BbdModeImageButton;
using marlume::ui::CassetteShellConsole;
using marlume::ui::RotarySpeedConsole;
using namespace marlume::test;

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;

/** Frames of the editor's 24 Hz timer for a time in seconds. */
template <typename Console>
void run (Console& console, double seconds, double dt = 1.0 / 24.0)
{
    // The last step is cut to what is left, so the steps add up to the requested time: 1.1 s is 26
    // full frames and one of about 0.017 s. The 1.0e-9 margin keeps rounding in t from adding a
    // tiny extra frame.
    for (double t = 0.0; t < seconds - 1.0e-9; t += dt)
        console.refreshUiFrame (std::min (dt, seconds - t));
}

/** The angle turned from one phase to the next, forwards, in 0..2 pi. */
float turned (float from, float to)
{
    // The two added turns keep fmod's argument positive when the phase has wrapped: from 6.0 to
    // 0.2 gives -5.8 + 12.57 = 6.77, and so 0.48. Whole turns are lost, so readings must lie less
    // than one turn apart.
    return std::fmod (to - from + 2.0f * twoPi, twoPi);
}
} // namespace

TEST (RotarySpeedConsole, RotorsSpeedUpAndBrakeWithTheirOwnTimeConstants)
{
    // Declared first, so JUCE's message system is up before the console is built and goes down
    // after it.
    juce::ScopedJuceInitialiser_GUI gui;
    int speed = 0;
    RotarySpeedConsole console ([&speed] { return speed; });
    console.setBounds (0, 0, 247, 110);
    EXPECT_FLOAT_EQ (console.getHorn().currentHz, 0.72f);
    EXPECT_FLOAT_EQ (console.getDrum().currentHz, 0.62f);

    speed = 1;
    run (console, 1.1);
    // The horn climbs 6.08 Hz with a time constant of 0.5 s, hence 1.1 / 0.5 = 2.2. The drum's is
    // 2 s, and its time counts from the switch: 1.1 + 2.9 = 4 s.
    EXPECT_NEAR (console.getHorn().currentHz, 6.8f - 6.08f * std::exp (-2.2f), 0.01f); // about 6.1 Hz
    run (console, 2.9);
    EXPECT_NEAR (console.getDrum().currentHz, 5.6f - 4.98f * std::exp (-2.0f), 0.02f); // about 4.9 Hz after 4 s

    // Twenty more seconds are ten drum time constants, so both rotors brake from practically full
    // speed.
    run (console, 20.0);
    speed = 0;
    run (console, 0.9);
    EXPECT_NEAR (console.getHorn().currentHz, 0.72f + 6.08f * std::exp (-1.0f), 0.02f) << "braking: 0.9 s";
    run (console, 2.1);
    EXPECT_NEAR (console.getDrum().currentHz, 0.62f + 4.98f * std::exp (-1.0f), 0.02f) << "braking: 3 s";

    for (const auto* rotor : { &console.getHorn(), &console.getDrum() })
        EXPECT_TRUE (rotor->phase >= 0.0f && rotor->phase < twoPi) << "the drum turns backwards and stays in range";
}

TEST (RotarySpeedConsole, LabelsFollowAtOnceAndTheNeedleInAFifthOfASecond)
{
    juce::ScopedJuceInitialiser_GUI gui;
    int speed = 0;
    RotarySpeedConsole console ([&speed] { return speed; });
    console.setBounds (0, 0, 247, 110);

    speed = 1;
    EXPECT_TRUE (console.showsFast()) << "before any frame";
    console.refreshUiFrame (1.0 / 24.0);
    EXPECT_LT (console.getSwitchPosition(), 0.6f);
    run (console, 0.2 - 1.0 / 24.0);
    EXPECT_GT (console.getSwitchPosition(), 0.95f);

    speed = 2;
    EXPECT_FALSE (console.showsFast()) << "2 is not fast";
    run (console, 1.0);
    EXPECT_LT (console.getSwitchPosition(), 0.01f);
    // The horn got only to about 2.7 Hz in its 0.2 s and brakes to about 1.4 in the next second.
    // Were 2 taken as fast, it would be above 6 by now.
    EXPECT_LT (console.getHorn().currentHz, 2.0f);
}

TEST (RotarySpeedConsole, AnEmptySpeedSourceIsSlow)
{
    juce::ScopedJuceInitialiser_GUI gui;
    RotarySpeedConsole console ({});
    console.setBounds (0, 0, 247, 110);
    EXPECT_NO_THROW (run (console, 1.0));
    EXPECT_FALSE (console.showsFast());
    EXPECT_FLOAT_EQ (console.getHorn().currentHz, 0.72f);

    juce::Image image (juce::Image::ARGB, 247, 110, true);
    juce::Graphics g (image);
    EXPECT_NO_THROW (console.paint (g));
    EXPECT_EQ (image.getPixelAt (5, 55).getAlpha(), 255) << "the console's body";
}

TEST (CassetteShellConsole, StillTapeTurnsTheReelsAtTheirNominalSpeed)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // Declared before the console, which keeps pointers to them, so they outlive it.
    std::atomic<float> wow { 0.0f }, flutter { 0.0f }, age { 0.0f };
    CassetteShellConsole console (&wow, &flutter, &age);
    CassetteShellConsole unplugged (nullptr, nullptr, nullptr);

    for (auto* c : { &console, &unplugged })
    {
        const auto left = c->getReelPhase (0), right = c->getReelPhase (1);
        run (*c, 0.5);
        EXPECT_NEAR (turned (left, c->getReelPhase (0)), 0.5f * 0.58f * twoPi, 1.0e-3f);
        EXPECT_NEAR (turned (right, c->getReelPhase (1)), 0.5f * 0.58f * twoPi, 1.0e-3f);
        EXPECT_EQ (c->getWowDisplay(), 0.0f) << "a straight tape path";
    }
}

TEST (CassetteShellConsole, WowBendsTheTapeWithinItsBound)
{
    juce::ScopedJuceInitialiser_GUI gui;
    std::atomic<float> wow { 1.0f }, flutter { 1.0f }, age { 1.0f };
    CassetteShellConsole console (&wow, &flutter, &age);
    float largest = 0.0f;
    for (int frame = 0; frame < 24 * 4; ++frame)
    {
        console.refreshUiFrame (1.0 / 24.0);
        largest = std::max (largest, std::abs (console.getWowDisplay()));
        ASSERT_LE (std::abs (console.getWowDisplay()), 1.5f);
    }
    // Without this lower limit, a display stuck at 0 would pass the bound above.
    EXPECT_GT (largest, 0.1f);

    wow = std::numeric_limits<float>::quiet_NaN(); // read as 0
    console.refreshUiFrame (1.0 / 24.0);
    // Flutter and age are still 1, so wow alone decides whether the tape bends, and one frame is
    // enough to straighten it.
    EXPECT_EQ (console.getWowDisplay(), 0.0f);
}

TEST (CassetteShellConsole, DustGrowsWithAge)
{
    juce::ScopedJuceInitialiser_GUI gui;
    std::atomic<float> age { 1.0f };
    CassetteShellConsole console (nullptr, nullptr, &age);
    // The count follows age x 26, and 0.01 x 26 = 0.26 comes out as none. Ages outside 0..1 count
    // as the nearer end.
    const std::pair<float, int> cases[] { { 1.0f, 26 }, { 0.5f, 13 }, { 0.01f, 0 }, { 0.0f, 0 }, { -1.0f, 0 }, { 3.0f, 26 } };
    for (const auto& [value, specks] : cases)
    {
        age = value;
        EXPECT_EQ (console.visibleSpecks(), specks) << value;
    }
    EXPECT_EQ (CassetteShellConsole (nullptr, nullptr, nullptr).visibleSpecks(), 0);

    // The specks land on the shell where the console draws them.
    age = 1.0f;
    console.setBounds (0, 0, 262, 52);
    juce::Image withDust (juce::Image::ARGB, 262, 52, true), clean (juce::Image::ARGB, 262, 52, true);
    {
        juce::Graphics g (withDust);
        console.paint (g);
    }
    age = 0.0f;
    {
        juce::Graphics g (clean);
        console.paint (g);
    }
    int changed = 0;
    for (int y = 0; y < 52; ++y)
        for (int x = 0; x < 262; ++x)
            changed += withDust.getPixelAt (x, y) != clean.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (changed, 26);
}

TEST (BbdModeImageButton, AClickTogglesAndTheLitImageShows)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Image off (juce::Image::ARGB, 4, 4, false), on (juce::Image::ARGB, 4, 4, false);
    off.clear (off.getBounds(), juce::Colours::blue);
    on.clear (on.getBounds(), juce::Colours::red);
    BbdModeImageButton button (off, on);
    button.setBounds (0, 0, 62, 73);

    const auto drawn = [&button] {
        juce::Image image (juce::Image::ARGB, 62, 73, true);
        juce::Graphics g (image);
        button.paintButton (g, false, false);
        return image.getPixelAt (31, 36);
    };
    EXPECT_GT (drawn().getBlue(), 200);
    // triggerClick only posts the click, so the toggle state changes once the queued message is
    // dispatched.
    button.triggerClick();
    dispatchPendingMessages();
    EXPECT_TRUE (button.getToggleState());
    EXPECT_GT (drawn().getRed(), 200);
    EXPECT_FALSE (button.getWantsKeyboardFocus());
}
