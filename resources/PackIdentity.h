#pragma once

#include "resources/PackFormat.h"

#include <array>
#include <cstdint>

// The three constants an edition compiles in to open its own pack. They are
// defined by a source the build generates per edition (key from the build's
// key file, digest from the pack the build just wrote, product text), which is
// linked into the plug-in module and the tests; no key lives in the sources.
namespace marlume::resources::identity
{
/** AES-256 key of the edition's pack. */
extern const std::array<std::uint8_t, pack::keyBytes> key;

/** SHA-256 of the whole pack file, 64 lowercase hexadecimal digits. */
extern const char expectedDigest[2 * pack::digestBytes + 1];

/** The edition's product text, "Synth" in the synthesiser edition. */
extern const char product[];
} // namespace marlume::resources::identity
