#pragma once

#include "ui/shell/CreditsOverlay.h"

namespace marlume::product
{
/** The effect edition's credits card: "MARLUME FX", three sections
    (no preset artists), no artist note. Static storage. */
struct EffectCredits
{
    static const ui::CreditsOverlay::CreditsSection sections[3];
    static const ui::CreditsOverlay::Roster roster;
};
} // namespace marlume::product
