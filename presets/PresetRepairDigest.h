#pragma once

namespace marlume::presets
{
/** SHA-256 of the preset repair tool as the build placed it in the plug-in
    bundle: 64 lower-case hexadecimal digits and a terminating NUL. Defined by
    a source the build generates from the bundle's copy of the tool after it
    is in place; nothing rewrites the tool after that. */
extern const char presetRepairDigest[65];
} // namespace marlume::presets
