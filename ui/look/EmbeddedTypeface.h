#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlume::ui
{
/**
    A typeface read through FreeType straight from font data compiled into
    the plug-in. JUCE 7's Linux loader for in-memory fonts first builds its
    list of every installed font (opening each font file on the machine) even
    though a font in memory needs none of them; this one opens only its own
    data. Glyph outlines, advances, kerning pairs and the ascent are read as
    JUCE's loader reads them, so text looks the same.

    The data is not copied: it must outlive the typeface (the plug-in's
    binary data does). Glyphs load lazily on first use, as JUCE's do; the
    FreeType library shared by all these typefaces is guarded by one lock.
*/
class EmbeddedTypeface final : public juce::CustomTypeface
{
public:
    /** Null when the data is empty or FreeType cannot read it. */
    static juce::Typeface::Ptr create (const void* data, size_t size);

    ~EmbeddedTypeface() override;

    bool loadGlyphIfPossible (juce::juce_wchar character) override;

private:
    struct Face;
    explicit EmbeddedTypeface (std::unique_ptr<Face> face);

    std::unique_ptr<Face> face;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmbeddedTypeface)
};
} // namespace marlume::ui
