#pragma once

#include "fx/effects/micro_grain/MicroGrainStereoFrame.h"

namespace marlume::fx
{
/** The readers' name for the effect's one stereo frame type. */
using StereoFrame = MicroGrainStereoFrame;
} // namespace marlume::fx
