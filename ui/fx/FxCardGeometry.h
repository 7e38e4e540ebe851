#pragma once

#include <array>
#include <cstdint>
#include <string_view>

/*
    Where everything sits on the eleven effect cards, in card pixels from the
    card's top left (cards are 256 px high, their art twice that). One table
    serves both sides: the cards place their knobs, menus, switches and hit
    areas from it, and the artwork generator draws the knob wells, menu
    boxes, display backdrops, panels, the power icon under each bypass hit
    area and the move and close icons under the header hit areas from it, so
    the art and the controls cannot drift apart. Header-only constant data
    (the build-time tool cannot link the editor's layers).
*/
namespace marlume::ui::fx_card_geometry
{
struct Area
{
    int x = 0, y = 0, w = 0, h = 0;
};

enum class KnobFamily
{
    white,
    brown,
    black
};

/** A knob's film strip area (x, y, size x size); `narrowLabel` picks the
    62 px label (x - 11, y - 24) over the rule's. */
struct Knob
{
    const char* label;
    int x, y, size;
    bool narrowLabel = false;
};

struct Card
{
    std::string_view type;
    const char* title;
    int width;
    int bypassX;
    KnobFamily family;
    std::uint32_t labelColour;
    const Knob* knobs;
    int knobCount;
    const Area* boxes; ///< text menus and text switches: a box behind each
    int boxCount;
    const Area* backdrops; ///< displays, panels, consoles and image switches
    int backdropCount;
    std::uint32_t bodyColour, panelColour, inkColour; ///< the art's colours
    const char* backgroundName; ///< embedded resource names of the art
    const char* overlayName;
    std::uint32_t footerColour = 0; ///< a band along the bottom under the gain strip and bypass switch (0: none)
};

inline constexpr int cardHeight = 256;
inline constexpr int hitSize = 14;
inline constexpr int bypassY = 239;
inline constexpr Area outputGainArea { 4, 238, 80, 16 };

constexpr Area bypassArea (const Card& card) noexcept { return { card.bypassX, bypassY, hitSize, hitSize }; }
constexpr Area gripArea (int cardWidth) noexcept { return { cardWidth - 40, 4, hitSize, hitSize }; }
constexpr Area closeArea (int cardWidth) noexcept { return { cardWidth - 18, 4, hitSize, hitSize }; }
constexpr Area knobArea (const Knob& k) noexcept { return { k.x, k.y, k.size, k.size }; }

/** The well the art draws under a knob: its strip area grown by 10 px at
    the sides, 11 above and 7 below (the 50 px knobs by 12, 12 and 10). */
constexpr Area wellArea (const Knob& k) noexcept
{
    return k.size >= 50 ? Area { k.x - 12, k.y - 12, k.size + 24, k.size + 22 }
                        : Area { k.x - 10, k.y - 11, k.size + 20, k.size + 18 };
}

/** The label over a knob: 50 px knobs (x - 10, y - 28, 70, 14), 40 px knobs
    (x - 14, y - 24, 68, 14), narrow labels (x - 11, y - 24, 62, 14). */
constexpr Area labelArea (const Knob& k) noexcept
{
    if (k.narrowLabel)
        return { k.x - 11, k.y - 24, 62, 14 };
    return k.size >= 50 ? Area { k.x - 10, k.y - 28, 70, 14 } : Area { k.x - 14, k.y - 24, 68, 14 };
}

namespace detail
{
    inline constexpr Knob microGrainKnobs[] {
        { "Activity", 162, 37, 40, true },  { "Repeats", 246, 37, 40, true },   { "Shape", 330, 37, 40, true },
        { "Mod Rate", 162, 115, 40, true }, { "Mod Depth", 246, 115, 40 },      { "Time", 330, 115, 40, true },
        { "Cutoff", 162, 193, 40 },         { "Resonance", 246, 193, 40 },      { "Space", 330, 193, 40, true },
        { "Mix", 48, 153, 50 },
    };
    inline constexpr Area microGrainBoxes[] { { 392, 50, 96, 26 }, { 392, 98, 96, 26 }, { 392, 146, 96, 26 }, { 392, 194, 96, 26 } };
    inline constexpr Area microGrainBackdrops[] { { 9, 70, 128, 32 } };

    inline constexpr Knob shimmerKnobs[] {
        { "Mix", 34, 103, 50 },        { "Decay", 124, 66, 40 },  { "Shimmer", 195, 66, 40 },
        { "Diffusion", 266, 66, 40 },  { "Shift", 337, 66, 40 },  { "Size", 124, 165, 40 },
        { "Motion", 195, 165, 40 },    { "Tone", 266, 165, 40 },  { "Character", 337, 165, 40 },
    };

    inline constexpr Knob reverbKnobs[] {
        { "Mix", 40, 81, 50 },          { "Decay", 136, 41, 40 },       { "Pre-Delay", 220, 41, 40 },
        { "Diffusion", 304, 41, 40 },   { "Size", 136, 119, 40 },       { "Low Cut", 220, 119, 40 },
        { "High Cut", 304, 119, 40 },   { "Damping", 136, 197, 40 },    { "Modulation", 220, 197, 40 },
        { "Character", 304, 197, 40 },
    };
    inline constexpr Area reverbBoxes[] { { 17, 177, 96, 26 } };

    /** The last three are the time knobs: "Time L", "Time R" and the linked
        "Time", which shares "Time L"'s place. */
    inline constexpr Knob delayKnobs[] {
        { "Mix", 40, 81, 50 },          { "Feedback", 136, 41, 40 },    { "Cross FB", 136, 119, 40 },
        { "Low Cut", 220, 119, 40 },    { "High Cut", 304, 119, 40 },   { "Width", 136, 197, 40 },
        { "Duck", 220, 197, 40 },       { "Character", 304, 197, 40 },  { "Time L", 220, 41, 40 },
        { "Time R", 304, 41, 40 },      { "Time", 220, 41, 40 },
    };
    inline constexpr Area delayBoxes[] { { 30, 183, 70, 14 }, { 30, 212, 70, 14 } };

    /** The last one is the time knob. */
    inline constexpr Knob pingPongKnobs[] {
        { "Mix", 34, 93, 50 },          { "Feedback", 124, 66, 40 },    { "Width", 266, 66, 40 },
        { "Duck", 337, 66, 40 },        { "Cross FB", 124, 165, 40 },   { "Low Cut", 195, 165, 40 },
        { "High Cut", 266, 165, 40 },   { "Character", 337, 165, 40 },  { "Time", 195, 66, 40 },
    };
    inline constexpr Area pingPongBoxes[] { { 24, 182, 70, 14 } };

    inline constexpr Knob distortionKnobs[] {
        { "Mix", 33, 113, 50 },         { "Drive", 127, 37, 40 },       { "Bias", 211, 37, 40 },
        { "Tone", 295, 37, 40 },        { "Pre Cut", 127, 115, 40 },    { "Pre Q", 211, 115, 40 },
        { "Dynamics", 295, 115, 40 },   { "Post Cut", 127, 193, 40 },   { "Post Q", 211, 193, 40 },
        { "Character", 295, 193, 40 },
    };
    inline constexpr Area distortionBoxes[] { { 359, 50, 96, 26 }, { 359, 122, 96, 26 }, { 359, 194, 96, 26 } };

    inline constexpr Knob filterKnobs[] {
        { "Mix", 34, 93, 50 },      { "Cutoff", 124, 165, 40 },  { "Res", 195, 165, 40 },
        { "Drive", 266, 165, 40 },  { "Keytrack", 337, 165, 40 },
    };
    inline constexpr Area filterBoxes[] { { 11, 176, 96, 26 } };
    /** The filter card without Key Track: three small knobs over three
        wells (its Keytrack place is kept, the knob is never shown). */
    inline constexpr Knob threeKnobFilterKnobs[] {
        { "Mix", 34, 93, 50 },      { "Cutoff", 134, 165, 40 },  { "Res", 232, 165, 40 },
        { "Drive", 330, 165, 40 },  { "Keytrack", 337, 165, 40 },
    };
    inline constexpr Area filterBackdrops[] { { 121, 31, 262, 97 } };

    inline constexpr Knob ottKnobs[] {
        { "Mix", 34, 110, 50 },     { "Amount", 124, 185, 40 },  { "Time", 195, 185, 40 },
        { "Input", 266, 185, 40 },  { "Output", 337, 185, 40 },
    };
    inline constexpr Area ottBackdrops[] { { 121, 25, 262, 122 } };

    inline constexpr Knob chorusKnobs[] { { "Width", 39, 188, 40 }, { "Mix", 126, 188, 40 } };
    inline constexpr Area chorusBackdrops[] { { 28, 72, 62, 73 }, { 114, 72, 62, 73 } };

    inline constexpr Knob rotaryKnobs[] { { "Width", 36, 185, 40 }, { "Balance", 117, 185, 40 }, { "Mix", 198, 185, 40 } };
    inline constexpr Area rotaryBackdrops[] { { 14, 47, 247, 110 } };

    inline constexpr Knob cassetteKnobs[] {
        { "Mix", 34, 110, 50 },       { "Drive", 121, 119, 40 },  { "Bias", 192, 119, 40 },
        { "Wow", 263, 119, 40 },      { "Flutter", 334, 119, 40 }, { "Age", 147, 194, 40 },
        { "Noise", 228, 194, 40 },    { "High Loss", 309, 194, 40 },
    };
    inline constexpr Area cassetteBackdrops[] { { 117, 36, 262, 52 } };

    template <typename T, std::size_t N>
    constexpr int count (const T (&)[N]) noexcept
    {
        return (int) N;
    }
} // namespace detail

/** The eleven cards, in the effect registry's table order. */
inline constexpr std::array<Card, 11> cards { {
    { "micro_grain", "MICRO GRAIN", 488, 471, KnobFamily::brown, 0xff222314, detail::microGrainKnobs,
      detail::count (detail::microGrainKnobs), detail::microGrainBoxes, detail::count (detail::microGrainBoxes),
      detail::microGrainBackdrops, detail::count (detail::microGrainBackdrops), 0xffbfbbb0, 0xff2d2f2c, 0xff222314,
      "fxMicroGrainBackgroundPng", "fxMicroGrainBypassOverlayPng", 0xff2d2f2c },
    { "shimmer_reverb", "SHIMMER REVERB", 409, 392, KnobFamily::white, 0xff000000, detail::shimmerKnobs,
      detail::count (detail::shimmerKnobs), nullptr, 0, nullptr, 0, 0xffc9d3da, 0xffb7c3cc, 0xff1d2327,
      "fxShimmerBackgroundPng", "fxShimmerBypassOverlayPng" },
    { "algorithmic_reverb", "REVERB", 397, 380, KnobFamily::brown, 0xff222314, detail::reverbKnobs,
      detail::count (detail::reverbKnobs), detail::reverbBoxes, detail::count (detail::reverbBoxes), nullptr, 0, 0xffd6cdbd,
      0xffc6bba7, 0xff222314, "fxReverbBackgroundPng", "fxReverbBypassOverlayPng" },
    { "stereo_delay", "STEREO DELAY", 397, 380, KnobFamily::white, 0xff222314, detail::delayKnobs,
      detail::count (detail::delayKnobs), detail::delayBoxes, detail::count (detail::delayBoxes), nullptr, 0, 0xffc4c6bd,
      0xff2f302a, 0xff222314, "fxStereoDelayBackgroundPng", "fxStereoDelayBypassOverlayPng" },
    { "ping_pong_delay", "PING PONG DELAY", 409, 392, KnobFamily::white, 0xff000000, detail::pingPongKnobs,
      detail::count (detail::pingPongKnobs), detail::pingPongBoxes, detail::count (detail::pingPongBoxes), nullptr, 0,
      0xffd0c9d2, 0xff4a4150, 0xff101010, "fxPingPongDelayBackgroundPng", "fxPingPongDelayBypassOverlayPng" },
    { "flexible_distortion", "DISTORTION", 461, 444, KnobFamily::white, 0xffcfcfcf, detail::distortionKnobs,
      detail::count (detail::distortionKnobs), detail::distortionBoxes, detail::count (detail::distortionBoxes), nullptr, 0,
      0xff3a2e28, 0xff4a3b33, 0xffcfcfcf, "fxDistortionBackgroundPng", "fxDistortionBypassOverlayPng" },
    { "multimode_filter", "MULTIMODE FILTER", 409, 392, KnobFamily::brown, 0xff222314, detail::filterKnobs,
      detail::count (detail::filterKnobs), detail::filterBoxes, detail::count (detail::filterBoxes), detail::filterBackdrops,
      detail::count (detail::filterBackdrops), 0xffcfc3ad, 0xff4a3424, 0xff222314, "fxMultimodeFilterBackgroundPng",
      "fxMultimodeFilterBypassOverlayPng" },
    { "ott", "OTT", 409, 392, KnobFamily::black, 0xff222314, detail::ottKnobs, detail::count (detail::ottKnobs), nullptr, 0,
      detail::ottBackdrops, detail::count (detail::ottBackdrops), 0xffc2c4c0, 0xff2c2e2d, 0xff222314, "fxOttBackgroundPng",
      "fxOttBypassOverlayPng" },
    { "bbd_chorus", "BBD CHORUS", 202, 186, KnobFamily::white, 0xffcfcfcf, detail::chorusKnobs,
      detail::count (detail::chorusKnobs), nullptr, 0, detail::chorusBackdrops, detail::count (detail::chorusBackdrops),
      0xff34424a, 0xff2a353b, 0xffcfcfcf, "fxBbdChorusBackgroundPng", "fxBbdChorusBypassOverlayPng" },
    { "rotary", "ROTARY", 275, 258, KnobFamily::white, 0xff222314, detail::rotaryKnobs, detail::count (detail::rotaryKnobs),
      nullptr, 0, detail::rotaryBackdrops, detail::count (detail::rotaryBackdrops), 0xffc8b79a, 0xff5a4630, 0xff222314,
      "fxRotaryBackgroundPng", "fxRotaryBypassOverlayPng" },
    { "cassette", "CASSETTE", 409, 392, KnobFamily::black, 0xff222314, detail::cassetteKnobs,
      detail::count (detail::cassetteKnobs), nullptr, 0, detail::cassetteBackdrops, detail::count (detail::cassetteBackdrops),
      0xffcbc4b4, 0xff2f2c27, 0xff222314, "fxCassetteBackgroundPng", "fxCassetteBypassOverlayPng" },
} };

/** The card of an effect type; null for a type without one. */
constexpr const Card* find (std::string_view type) noexcept
{
    for (const auto& card : cards)
        if (card.type == type)
            return &card;
    return nullptr;
}
/** The multimode filter card of the effect edition: no Key Track, three
    knobs spread over the display's width. Its art is the four-well art
    re-cut in code (see threeWellArt). */
inline constexpr Card threeKnobFilterCard = [] {
    auto card = *find ("multimode_filter");
    card.knobs = detail::threeKnobFilterKnobs;
    return card;
}();

/** The re-cut of the filter art (818 x 512, twice the card): the strip of
    the four wells is filled with the backdrop colour read at `backdrop`,
    and the first well, cut from the art as loaded, is drawn at each x of
    `wellX` (under the three knobs). */
namespace threeWellArt
{
    inline constexpr Area strip { 226, 306, 550, 118 };
    inline constexpr Area sourceWell { 228, 308, 120, 116 };
    inline constexpr int backdropX = 800, backdropY = 440;
    inline constexpr int wellX[] { 248, 444, 640 };
} // namespace threeWellArt

/** The linked stereo delay card shows one "Time" knob where "Time L" is and
    nothing where "Time R" is: its art is the delay art with the "Time R"
    well covered in the body colour, read from the art `bodyGap` card pixels
    left of the well (between it and the "Time L" well). */
namespace linkedDelayArt
{
    inline constexpr std::string_view hiddenKnob = "Time R";
    inline constexpr int bodyGap = 4;
} // namespace linkedDelayArt
} // namespace marlume::ui::fx_card_geometry
