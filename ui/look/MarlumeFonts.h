#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    The typefaces of the whole user interface, all compiled into the plug-in:
    the editor never relies on fonts installed on the user's machine. Each
    getter parses its font file once, on first use, into a function-local
    static that lives until the process ends; a file the loader rejects leaves
    its typeface null, and every font asked of it is then the default face at
    the requested pixel height. Message thread (first use is thread-safe).
*/
namespace marlume::ui::MarlumeFonts
{
const juce::Typeface::Ptr& interRegularTypeface();
const juce::Typeface::Ptr& interMediumTypeface();
const juce::Typeface::Ptr& interSemiBoldTypeface();
const juce::Typeface::Ptr& interBoldTypeface();
const juce::Typeface::Ptr& regularTypeface();  // IBM Plex Sans Regular
const juce::Typeface::Ptr& mediumTypeface();   // IBM Plex Sans Medium
const juce::Typeface::Ptr& semiboldTypeface(); // IBM Plex Sans SemiBold

/** The one place where a font is made: the typeface at a pixel height, no
    style flags, kerning or horizontal scale; the default sans-serif face of
    that height when the typeface is null. */
juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height);

juce::Font interRegular (float height);
juce::Font interSemiBold (float height);
} // namespace marlume::ui::MarlumeFonts
