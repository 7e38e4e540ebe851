#pragma once

namespace marlume::wavetable
{
/** An immutable compiled user wavetable, shared read-only between the
    processor's slots and the DSP engine, which only passes pointers to it. */
class UserWavetable;
} // namespace marlume::wavetable
