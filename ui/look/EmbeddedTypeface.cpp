#include "ui/look/EmbeddedTypeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>

namespace marlume::ui
{
namespace
{
/** One FreeType library for every embedded face; FreeType asks that faces
    of one library are created, used and dropped under one lock. */
struct Library
{
    Library()
    {
        if (FT_Init_FreeType (&library) != 0)
            library = nullptr;
    }

    ~Library()
    {
        if (library != nullptr)
            FT_Done_FreeType (library);
    }

    FT_Library library = nullptr;
    std::mutex lock;
};

std::shared_ptr<Library> sharedLibrary()
{
    // Shared by the faces, so that the library outlives the last of them
    // whatever order statics are destroyed in.
    static const auto library = std::make_shared<Library>();
    return library;
}

/** An outline's contours as a path in units of the face's height (ascender
    to descender), y pointing down; false for an outline whose cubic control
    points are malformed. */
bool outlineToPath (const FT_Outline& outline, float scale, juce::Path& path)
{
    const auto xOf = [&] (int p) { return scale * (float) outline.points[p].x; };
    const auto yOf = [&] (int p) { return -scale * (float) outline.points[p].y; };
    const auto tagOf = [&] (int p) { return FT_CURVE_TAG (outline.tags[p]); };

    for (int c = 0; c < outline.n_contours; ++c)
    {
        const int first = c == 0 ? 0 : outline.contours[c - 1] + 1;
        const int last = outline.contours[c];

        for (int p = first; p <= last; ++p)
        {
            const auto x = xOf (p), y = yOf (p);

            if (p == first)
            {
                if (tagOf (p) == FT_CURVE_TAG_CONIC)
                {
                    // A contour that starts off the curve starts at the last
                    // point, or half-way to it when that is off the curve too.
                    auto startX = xOf (last), startY = yOf (last);
                    if (tagOf (last) != FT_CURVE_TAG_ON)
                    {
                        startX = (x + startX) * 0.5f;
                        startY = (y + startY) * 0.5f;
                    }
                    path.startNewSubPath (startX, startY);
                }
                else
                {
                    path.startNewSubPath (x, y);
                }
            }

            switch (tagOf (p))
            {
                case FT_CURVE_TAG_ON:
                    if (p != first)
                        path.lineTo (x, y);
                    break;

                case FT_CURVE_TAG_CONIC:
                {
                    const int next = p == last ? first : p + 1;
                    auto endX = xOf (next), endY = yOf (next);
                    if (tagOf (next) == FT_CURVE_TAG_CONIC)
                    {
                        // Two control points in a row: the curve passes
                        // half-way between them.
                        endX = (x + endX) * 0.5f;
                        endY = (y + endY) * 0.5f;
                    }
                    else
                    {
                        ++p;
                    }
                    path.quadraticTo (x, y, endX, endY);
                    break;
                }

                case FT_CURVE_TAG_CUBIC:
                {
                    const int second = p + 1;
                    const int end = p == last - 1 ? first : p + 2;
                    if (p >= last || tagOf (second) != FT_CURVE_TAG_CUBIC || tagOf (end) != FT_CURVE_TAG_ON)
                        return false;
                    path.cubicTo (x, y, xOf (second), yOf (second), xOf (end), yOf (end));
                    p += 2;
                    break;
                }

                default:
                    break;
            }
        }

        path.closeSubPath();
    }

    return true;
}
} // namespace

struct EmbeddedTypeface::Face
{
    std::shared_ptr<Library> library;
    FT_Face face = nullptr;

    ~Face()
    {
        if (face != nullptr)
        {
            const std::scoped_lock guard (library->lock);
            FT_Done_Face (face);
        }
    }
};

juce::Typeface::Ptr EmbeddedTypeface::create (const void* data, size_t size)
{
    auto library = sharedLibrary();
    if (data == nullptr || size == 0 || library->library == nullptr)
        return {};

    auto face = std::make_unique<Face>();
    face->library = library;
    {
        const std::scoped_lock guard (library->lock);
        if (FT_New_Memory_Face (library->library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face->face) != 0)
            return {};
        // Unicode where the face has a Unicode map, else its first map.
        if (FT_Select_Charmap (face->face, FT_ENCODING_UNICODE) != 0 && face->face->num_charmaps > 0)
            FT_Set_Charmap (face->face, face->face->charmaps[0]);
    }

    if (face->face->ascender - face->face->descender == 0)
        return {};

    return juce::Typeface::Ptr (new EmbeddedTypeface (std::move (face)));
}

EmbeddedTypeface::EmbeddedTypeface (std::unique_ptr<Face> f) : face (std::move (f))
{
    const auto* ft = face->face;
    setCharacteristics (ft->family_name, ft->style_name, (float) ft->ascender / (float) (ft->ascender - ft->descender), L' ');
}

EmbeddedTypeface::~EmbeddedTypeface() = default;

bool EmbeddedTypeface::loadGlyphIfPossible (juce::juce_wchar character)
{
    const std::scoped_lock guard (face->library->lock);
    auto* ft = face->face;
    const auto glyph = FT_Get_Char_Index (ft, (FT_ULong) character);

    if (FT_Load_Glyph (ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING) != 0
        || ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;

    const auto scale = 1.0f / (float) (ft->ascender - ft->descender);
    juce::Path outline;
    if (! outlineToPath (ft->glyph->outline, scale, outline))
        return false;

    addGlyph (character, outline, (float) ft->glyph->metrics.horiAdvance * scale);

    if (FT_HAS_KERNING (ft))
    {
        // Every pair that starts with this glyph, against every mapped character.
        const auto height = (float) (ft->ascender - ft->descender);
        FT_UInt rightGlyph = 0;
        for (auto right = FT_Get_First_Char (ft, &rightGlyph); rightGlyph != 0; right = FT_Get_Next_Char (ft, right, &rightGlyph))
        {
            FT_Vector kerning {};
            if (FT_Get_Kerning (ft, glyph, rightGlyph, FT_KERNING_UNSCALED, &kerning) == 0 && kerning.x != 0)
                addKerningPair (character, (juce::juce_wchar) right, (float) kerning.x / height);
        }
    }

    return true;
}
} // namespace marlume::ui
