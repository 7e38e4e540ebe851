#pragma once

#include "fx/effects/cassette/CassetteMotionGenerator.h"
#include "fx/effects/cassette/CassetteProfile.h"
#include "ui/controls/UiFrameClient.h"

#include <array>
#include <atomic>

namespace marlume::ui
{
/**
    The cassette card's shell: two reels that turn at 0.58 revolutions per
    second, sped up and slowed by a private copy of the effect's wow and
    flutter generators (fixed 48 kHz, fixed seeds) driven by the slot's wow,
    flutter and age; a tape path that sags with the wow; dust specks whose
    number grows with the age (26 at age 1).

    Reads the three parameters' atomic raw values (any may be null: 0, and no
    dust without an age); never writes them. It only displays. Message
    thread; advances and repaints on every UI frame while shown.
*/
class CassetteShellConsole final : public juce::Component,
                                   public UiFrameClient
{
public:
    static constexpr int numSpecks = 26;

    CassetteShellConsole (const std::atomic<float>* wow, const std::atomic<float>* flutter, const std::atomic<float>* age);

    const juce::Colour shellColour { 0xff20100b };
    const juce::Colour inkColour { 0xfff5f2b6 };
    const juce::Colour pinColour { 0xffd14336 };
    const juce::Colour tapeColour { 0xff4a2c1c };

    float getReelPhase (int reel) const noexcept { return reelPhase[(size_t) juce::jlimit (0, 1, reel)]; }
    float getWowDisplay() const noexcept { return wowDisplay; }
    /** How many dust specks the age draws now. */
    int visibleSpecks() const noexcept;

    void refreshUiFrame (double dt) override;
    void paint (juce::Graphics&) override;

private:
    struct Speck
    {
        float x, y, z;
    };

    static float readUnit (const std::atomic<float>* value) noexcept;
    void drawReel (juce::Graphics&, juce::Point<float> centre, float radius, float phase) const;
    void drawTapePath (juce::Graphics&) const;
    void drawHeadBridge (juce::Graphics&) const;

    fx::CassetteProfile profile = fx::classicCassetteProfile();
    fx::CassetteMotionGenerator wowGenerator, flutterGenerator;
    const std::atomic<float>* wowValue;
    const std::atomic<float>* flutterValue;
    const std::atomic<float>* ageValue;
    std::array<Speck, numSpecks> dust {};
    std::array<float, 2> reelPhase { 0.6f, 2.8f };
    double stepCarry = 0.0;
    float wowDisplay = 0.0f;
};
} // namespace marlume::ui
