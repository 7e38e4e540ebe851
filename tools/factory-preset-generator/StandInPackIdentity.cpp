// The generator writes part of the factory-content pack, so it runs before
// the pack and its identity exist. The preset manager it uses asks the
// resource layer for a pack beside the executable, finds none and never opens
// one; these constants only satisfy the linker. The all-zero digest matches no
// pack, so even a stray pack file would be refused.

#include "resources/PackIdentity.h"

namespace marlume::resources::identity
{
const std::array<std::uint8_t, pack::keyBytes> key{};
const char expectedDigest[2 * pack::digestBytes + 1] = "0000000000000000000000000000000000000000000000000000000000000000";
const char product[] = "Synth";
} // namespace marlume::resources::identity
