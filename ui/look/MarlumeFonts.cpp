/*
 * Turns font data compiled into the binary into typefaces, and typefaces into fonts of a given
 * height. Each getter sends its own data and size through one loader on its first call and keeps
 * the result in a static, null included, so a failed load is not tried again. The font helpers at
 * the end pass a getter's typeface to makeFont, which handles the null case for all of them.
 */
#include "ui/look/MarlumeFonts.h"

#include "ui/look/EmbeddedTypeface.h"

#include <BinaryData.h>
#include <EditorFontData.h>

namespace marlume::ui::MarlumeFonts
{
namespace
{
// Inter SemiBold is kept apart from the resource table's six fonts.
const char* const inter18SemiBoldTtf = EditorFontData::InterSemiBold_otf;
const int inter18SemiBoldTtfSize = EditorFontData::InterSemiBold_otfSize;

juce::Typeface::Ptr load (const char* data, int size)
{
    // Not Typeface::createSystemTypefaceFor: on Linux it first reads every
    // installed font, which the editor's first opening would wait for.
    if (data == nullptr || size <= 0)
        return {};
    return EmbeddedTypeface::create (data, (size_t) size);
}
} // namespace

const juce::Typeface::Ptr& interRegularTypeface()
{
    static const juce::Typeface::Ptr typeface = load (BinaryData::InterRegular_ttf, BinaryData::InterRegular_ttfSize);
    return typeface;
}

const juce::Typeface::Ptr& interMediumTypeface()
{
    static const juce::Typeface::Ptr typeface = load (BinaryData::InterMedium_ttf, BinaryData::InterMedium_ttfSize);
    return typeface;
}

const juce::Typeface::Ptr& interSemiBoldTypeface()
{
    static const juce::Typeface::Ptr typeface = load (inter18SemiBoldTtf, inter18SemiBoldTtfSize);
    return typeface;
}

const juce::Typeface::Ptr& interBoldTypeface()
{
    static const juce::Typeface::Ptr typeface = load (BinaryData::InterBold_ttf, BinaryData::InterBold_ttfSize);
    return typeface;
}

const juce::Typeface::Ptr& regularTypeface()
{
    static const juce::Typeface::Ptr typeface = load (BinaryData::IBMPlexSansRegular_ttf, BinaryData::IBMPlexSansRegular_ttfSize);
    return typeface;
}

const juce::Typeface::Ptr& mediumTypeface()
{
    static const juce::Typeface::Ptr typeface = load (BinaryData::IBMPlexSansMedium_ttf, BinaryData::IBMPlexSansMedium_ttfSize);
    return typeface;
}

const juce::Typeface::Ptr& semiboldTypeface()
{
    static const juce::Typeface::Ptr typeface = load (BinaryData::IBMPlexSansSemiBold_ttf, BinaryData::IBMPlexSansSemiBold_ttfSize);
    return typeface;
}

juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height)
{
    // Font's typeface constructor reads the name and style through the pointer, so null has to be
    // caught before it.
    if (typeface == nullptr)
        return juce::Font (height);
    // A font made from a typeface starts at JUCE's default height, hence the second step to set
    // the one asked for.
    return juce::Font (typeface).withHeight (height);
}

juce::Font interRegular (float height) { return makeFont (interRegularTypeface(), height); }
juce::Font interSemiBold (float height) { return makeFont (interSemiBoldTypeface(), height); }
} // namespace marlume::ui::MarlumeFonts
