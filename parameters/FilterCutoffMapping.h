#pragma once

// The cutoff knob curve is shared with the synth's voices, below this layer.
#include "common/FilterCutoffMapping.h"
