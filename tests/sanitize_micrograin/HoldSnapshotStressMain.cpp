// ThreadSanitizer run of the hold engine: the message thread copies the held
// audio while the audio thread captures, releases, restores and resets.

#include "fx/effects/micro_grain/HoldSnapshotStress.h"

#include <cstdio>

int main()
{
    const auto result = marlume::test::runHoldSnapshotStress (100);
    std::printf ("hold snapshot stress: %d whole copies, %d torn, %d captures\n",
                 result.wholeCopies, result.tornCopies, result.completedCaptures);
    const bool ok = result.tornCopies == 0 && result.wholeCopies > 0 && result.completedCaptures > 0;
    std::printf ("%d passed, %d failed\n", ok ? 1 : 0, ok ? 0 : 1);
    return ok ? 0 : 1;
}
