#pragma once

#include <array>

namespace marlume::product
{
/**
    Where the effect edition's editor puts its lower area (below the FX rack
    strip) and the header tools, in the 1160 x 742 design space. The dials
    are one table of centres and sizes: the layout places each knob's dial
    from it and the background draws each knob's socket from it (50/36 of the
    dial, centred), so socket and dial cannot drift apart.

    Plain data, any thread.
*/
struct EffectLowerAreaLayout
{
    struct Rect
    {
        float x, y, w, h;

        constexpr bool operator== (const Rect& other) const noexcept
        {
            return x == other.x && y == other.y && w == other.w && h == other.h;
        }
    };

    struct Dial
    {
        float centreX, centreY, size;

        constexpr Rect bounds() const noexcept { return { centreX - size * 0.5f, centreY - size * 0.5f, size, size }; }
        /** The socket picture around the dial. */
        constexpr Rect socket() const noexcept { return scaled (50.0f / 36.0f); }
        constexpr Rect scaled (float factor) const noexcept
        {
            const auto s = size * factor;
            return { centreX - s * 0.5f, centreY - s * 0.5f, s, s };
        }
    };

    /** The band the background caches: design y 375 to 695. */
    static constexpr Rect lowerBand { 0.0f, 375.0f, 1160.0f, 320.0f };

    /** Macro i in column i mod 2, row i div 2. */
    static constexpr Dial macroDial (int index) noexcept
    {
        return { 302.0f + 78.0f * (float) (index % 2), 452.0f + 67.0f * (float) (index / 2), 36.0f };
    }
    static constexpr Rect macroSourceHandle (int index) noexcept
    {
        return { 330.0f + 78.0f * (float) (index % 2), 415.0f + 67.0f * (float) (index / 2), 6.0f, 10.0f };
    }
    static constexpr Rect macroName (int index) noexcept
    {
        return { 277.0f + 78.0f * (float) (index % 2), 414.0f + 67.0f * (float) (index / 2), 50.0f, 14.0f };
    }

    /** The LFO page's six 46-pixel knobs (three columns, two rows). */
    static constexpr Dial lfoPageDial (int index) noexcept
    {
        return { 614.0f + 110.0f * (float) (index % 3), 506.0f + 128.0f * (float) (index / 3), 46.0f };
    }

    static constexpr Dial masterVolumeDial { 1012.0f, 486.0f, 68.0f };
    static constexpr Dial stereoWidthDial { 1012.0f, 623.0f, 46.0f };

    /** The selected LFO tab's wave knob; its socket is a larger picture
        (46/36 of the dial) clipped to a circle 4 pixels wider than the dial. */
    static constexpr Dial lfoWaveDial { 493.0f, 534.0f, 100.0f };
    static constexpr float lfoWaveSocketFactor = 46.0f / 36.0f;
    static constexpr float lfoWaveClipGrowth = 4.0f;

    static constexpr Rect xyPad { 6, 386, 252, 293 };
    static constexpr Rect lfoPanel { 436, 375, 470, 320 };
    static constexpr Rect bassMonoToggle { 962, 669, 100, 16 };
    static constexpr Rect masterVolumeCaption { 952, 421, 120, 14 };
    static constexpr Rect stereoWidthCaption { 972, 576, 80, 14 };
    static constexpr Rect masterVolumeValue { 971, 540, 82, 16 };
    static constexpr Rect outputMeter { 1084, 426, 57, 240 };

    static constexpr Rect fxRackPage { 0, 63, 1160, 311 };
    static constexpr Rect matrixPage { 0, 63, 1160, 632 };

    static constexpr Rect fxRackButton { 835, 20, 94, 22 };
    static constexpr Rect matrixButton { 954, 20, 96, 22 };

    /** Popup tools: shown on FX RACK only, except "Preset variation". */
    static constexpr Rect performanceSourcesTool { 164, 383, 24, 24 };
    static constexpr Rect macroEndpointsTool { 386, 380, 26, 26 };
    static constexpr Rect presetVariationTool { 614, 19, 26, 26 };
    static constexpr Rect matrixPerformanceSourcesTool { matrixPage.x + matrixPage.w - 36, matrixPage.y + 7, 24, 24 };

    static constexpr int numMacros = 8;
    static constexpr int numLfoPageDials = 6;
};
} // namespace marlume::product
