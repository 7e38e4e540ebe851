#pragma once

#include <array>

namespace marlume::resources
{
/**
    The geometry that the editor's artwork is drawn from, in design units of
    the fixed 1160 x 742 editor (the artwork is drawn at twice that size). The
    background's panels and titles, the knob faces of the synthesiser page and
    of the macros (each gets a well in the artwork), and the places from which
    the editor's background cuts its recomposed knob wells. The editor's
    layout places its controls at the same rectangles, so artwork and controls
    cannot drift apart.

    Plain data, any thread.
*/
struct EditorArtworkLayout
{
    struct Rect
    {
        int x, y, w, h;
    };

    struct TitledRect
    {
        const char* title;
        Rect r;
    };

    struct KnobFace
    {
        const char* id;
        Rect r;
    };

    static constexpr int designWidth = 1160;
    static constexpr int designHeight = 742;
    static constexpr int artworkScale = 2;

    static constexpr int headerHeight = 63;
    static constexpr int footerTop = 695;

    /** The band of the arpeggiator and FX pages: (0, 63, 1160, 311). */
    static constexpr Rect pageBand { 0, 63, 1160, 311 };

    /** The synthesiser page's upper panels. */
    static constexpr std::array<TitledRect, 7> synthPanels { {
        { "PITCH", { 0, 63, 98, 311 } },
        { "OSC 1", { 100, 63, 225, 311 } },
        { "OSC 2", { 325, 63, 225, 311 } },
        { "SUB", { 550, 63, 90, 311 } },
        { "NOISE", { 640, 63, 90, 311 } },
        { "FILTER", { 730, 63, 320, 311 } },
        { "OUTPUT", { 1050, 63, 108, 311 } },
    } };

    /** The lower panels every page but the matrix shares. The voice panel
        reaches down past the performance strip (11, 491, 132, 47), so that
        the strip's dials and the XY pad's title keep apart. */
    static constexpr std::array<TitledRect, 5> lowerPanels { {
        { "VOICE", { 2, 375, 153, 166 } },
        { "XY PAD", { 2, 541, 153, 154 } },
        { "MACROS", { 155, 375, 175, 320 } },
        { "LFO", { 330, 375, 404, 320 } },
        { "ENVELOPE", { 734, 375, 424, 320 } },
    } };

    /** The knob faces of the synthesiser page (both filters share theirs). */
    static constexpr std::array<KnobFace, 37> synthKnobs { {
        { "osc1_wave_position", { 173, 113, 72, 72 } },
        { "osc2_wave_position", { 419, 113, 72, 72 } },
        { "osc1_pm_amount", { 123, 137, 24, 24 } },
        { "osc1_level", { 282, 107, 28, 82 } },
        { "osc2_level", { 352, 107, 28, 82 } },
        { "osc1_coarse", { 127, 223, 30, 30 } },
        { "osc1_fine", { 178, 223, 30, 30 } },
        { "osc1_pan", { 229, 223, 30, 30 } },
        { "osc1_drift", { 280, 223, 30, 30 } },
        { "osc1_unison_voices", { 127, 294, 30, 30 } },
        { "osc1_unison_detune", { 178, 294, 30, 30 } },
        { "osc1_unison_spread", { 229, 294, 30, 30 } },
        { "osc1_unison_blend", { 280, 294, 30, 30 } },
        { "osc2_coarse", { 351, 223, 30, 30 } },
        { "osc2_fine", { 402, 223, 30, 30 } },
        { "osc2_pan", { 453, 223, 30, 30 } },
        { "osc2_drift", { 504, 223, 30, 30 } },
        { "osc2_unison_voices", { 351, 294, 30, 30 } },
        { "osc2_unison_detune", { 402, 294, 30, 30 } },
        { "osc2_unison_spread", { 453, 294, 30, 30 } },
        { "osc2_unison_blend", { 504, 294, 30, 30 } },
        { "sub_octave", { 586, 176, 30, 30 } },
        { "sub_phase", { 586, 240, 30, 30 } },
        { "sub_level", { 586, 304, 30, 30 } },
        { "master_coarse", { 36, 129, 36, 36 } },
        { "master_fine", { 36, 213, 36, 36 } },
        { "glide_time", { 36, 297, 36, 36 } },
        { "noise_level", { 674, 149, 36, 36 } },
        { "noise_tone", { 674, 224, 36, 36 } },
        { "noise_pan", { 674, 299, 36, 36 } },
        { "filter_cutoff", { 762, 296, 42, 42 } },
        { "filter_resonance", { 836, 296, 42, 42 } },
        { "filter_drive", { 910, 296, 42, 42 } },
        { "filter_key_tracking", { 984, 296, 42, 42 } },
        { "filter_mix", { 1015, 91, 24, 24 } },
        { "master_volume", { 1080, 147, 50, 50 } },
        { "stereo_width", { 1084, 244, 42, 42 } },
    } };

    /** The phase-modulation knob ("osc1_pm_amount") hides while either
        oscillator plays a sample, so the background bakes no well under it:
        the knob draws its own, cut from the artwork at these pixels (34 x 36
        units centred on the well of the envelope's Depth knob). */
    static constexpr Rect pmWellPixels { 2146, 994, 68, 72 };

    /** The envelope page's two small knobs, Depth and Velocity, which sit on
        wells of the artwork (the Depth well is the one the phase-modulation
        knob copies). */
    static constexpr std::array<Rect, 2> envelopeSmallKnobs { { { 1078, 503, 24, 24 }, { 1120, 503, 24, 24 } } };

    /** The eight macro knobs, two columns of four: knob i (0-based) at
        (186 or 262, 428 + 68 * (i / 2)). */
    static constexpr Rect macroKnob (int index) noexcept
    {
        return { index % 2 == 0 ? 186 : 262, 428 + 68 * (index / 2), 36, 36 };
    }

    static constexpr int macroCount = 8;

    /** The filter response display of the synthesiser page. */
    static constexpr Rect filterDisplay { 747, 129, 292, 126 };

    /** The LFO area that the editor recomposes from the artwork, and the
        pixels (of the 2x synthesiser artwork) it samples: the flat fill, the
        large and the small knob well. */
    static constexpr Rect lfoArea { 334, 433, 401, 261 };
    static constexpr int lfoFlatPixelX = 680, lfoFlatPixelY = 870;
    static constexpr Rect lfoLargeWellPixels { 692, 902, 184, 184 };
    static constexpr Rect lfoSmallWellPixels { 900, 984, 100, 100 };

    /** Pixels of the 2x arpeggiator band: its flat fill, the rate knob's well
        and the 60-unit knobs' well. */
    static constexpr int arpFlatPixelX = 4, arpFlatPixelY = 4;
    static constexpr Rect arpRateWellPixels { 78, 228, 168, 168 };
    static constexpr Rect arpKnobWellPixels { 1546, 340, 152, 152 };
};
} // namespace marlume::resources
