/*
 * Holds the constant text of the credits card; line breaks separate the names within a section.
 */
#include "editions/effect/EffectCredits.h"

namespace marlume::product
{
const ui::CreditsOverlay::CreditsSection EffectCredits::sections[3] {
    { "Development", "Oriel Vantongeren\nMaelis Kortright\nJorund Peskett" },
    { "Production Contributors", "Tamsin Achterberg\nIlyas Fairweather" },
    { "Design", "Auberon Szeliga\nCelestine Marrow" },
};

// The 3 repeats the length of the sections array and must change together with it.
const ui::CreditsOverlay::Roster EffectCredits::roster { "MARLUME FX", sections, 3, "",
                                                         "MARLUME FX is made by brasswillow. All rights reserved." };
} // namespace marlume::product
