#pragma once

#include "fx/FxDescriptor.h"

namespace marlume::fx
{
/*
    The descriptors of the rack's eleven effects, one function per effect,
    each in its effect's own source file. The registry calls them in this
    order. Each returns the effect's id, names, category, description, tail
    and parameter list, with its editor factory; the processor factory comes
    with the effect's processor. A descriptor without it is incomplete, and
    the browser, the rack and state migration pass the effect over.

    Message thread (the registry is built on first use on any thread).
*/
FxDescriptor createMicroGrainDescriptor();
FxDescriptor createShimmerDescriptor();
FxDescriptor createOttDescriptor();
FxDescriptor createBbdChorusDescriptor();
FxDescriptor createMultimodeFilterDescriptor();
FxDescriptor createAlgorithmicReverbDescriptor();
FxDescriptor createStereoDelayDescriptor();
FxDescriptor createPingPongDelayDescriptor();
FxDescriptor createFlexibleDistortionDescriptor();
FxDescriptor createRotaryDescriptor();
FxDescriptor createCassetteDescriptor();
} // namespace marlume::fx
