#include "synth/filter/FilterCutoffRampRunMemo.h"

#include <bit>

namespace marlume::synth
{
std::size_t FilterCutoffRampRunMemo::slotFor (const FilterCutoffRampRun::Inputs& inputs) noexcept
{
    // The start's cutoff and value, the first target and the run's shape:
    // different runs of one filter mostly differ in these.
    const auto bits = [] (float x) { return static_cast<std::uint64_t> (std::bit_cast<std::uint32_t> (x)); };
    auto h = bits (inputs.start.storedHz) * 0x9e3779b97f4a7c15ull;
    h ^= (bits (inputs.start.value) + (static_cast<std::uint64_t> (inputs.length) << 32)) * 0xc2b2ae3d27d4eb4full;
    h ^= (bits (inputs.targets[0]) ^ inputs.mask) * 0x165667b19e3779f9ull;
    return static_cast<std::size_t> ((h ^ (h >> 29)) % numSlots);
}
} // namespace marlume::synth
