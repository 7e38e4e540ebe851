#pragma once

namespace marlume::ui
{
/** The editor's main pages; `shared` marks a section that belongs to none. */
enum MainPage : int
{
    synth = 0,
    arp = 1,
    fx = 2,
    matrix = 3,
    shared = 4
};

/** The page and filter tab kept in the processor: min(max(page, 0), 3) x 2
    plus 1 for filter 2. */
namespace EditorNavigation
{
inline int encode (int page, int filterTab) noexcept
{
    return (page < 0 ? 0 : page > 3 ? 3 : page) * 2 + (filterTab > 0 ? 1 : 0);
}
inline int pageOf (int navigation) noexcept { return navigation / 2; }
inline int filterTabOf (int navigation) noexcept { return navigation % 2; }
} // namespace EditorNavigation
} // namespace marlume::ui
