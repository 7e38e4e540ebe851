#pragma once

#include "synth/SynthControlBlock.h"
#include "synth/filter/FilterTypes.h"

#include <cstdint>

namespace marlume::synth
{
/**
    The hand-over of a voice whose filters the synthesiser runs in its
    four-voice batches. The synthesiser points the arrays at its scratch
    (capacity entries each, index 0 = the sub-block's first sample) and
    sets dynamicFilter; the voice's render writes, per sample, filter 1's
    input, the unfiltered part, the output gain and, with filter 2 on,
    filter 2's own input bus (the carved share in series, to which the batch
    adds filter 1's output; the whole filter 2 input in parallel), and in
    dynamic mode filter 1's parameters and stereo offsets. The batches then
    replace filterLeft/filterRight with the filter section's output (filter
    1's at its mix, or filter 2's mix with it) and the voice's
    completeDeferredFilterRender mixes the block into the output.

    Threads: audio thread only; the arrays belong to the synthesiser.
*/
struct DeferredFilterRenderBlock
{
    float* filterLeft = nullptr;
    float* filterRight = nullptr;
    float* dryLeft = nullptr;
    float* dryRight = nullptr;
    float* filter2Left = nullptr;
    float* filter2Right = nullptr;
    float* gains = nullptr;
    FilterParameters* filterParameters = nullptr;
    FilterStereoModulationOffsets* stereoOffsets = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t sampleCount = 0;
    /** Filter parameters per sample (set by the synthesiser); otherwise fixed for the block. */
    bool dynamicFilter = false;
    /** Filter targets with stereo sides (bit 0 cutoff, 1 resonance, 2 drive), from the routes. */
    std::uint8_t stereoSideMask = 0;
    /** Sample 0 is the note's first: the batch applies its parameters without ramps. */
    bool forcedFirstSample = false;
    /** Envelope 1 ended on the last written sample: completion frees the voice. */
    bool endVoice = false;
    /** Filter 2 is on: the filter 2 batch runs after filter 1's (set by the render). */
    bool filter2 = false;
    /** Filter 2 follows filter 1 (else the two run side by side). */
    bool serialFilters = true;
    /** Filter 2's applied mix for the block. */
    float filter2Mix = 1.0f;
    /** Filter 1's applied dry/wet mix for the block (set by the render): below 1
        the batch mixes filter 1's output with its input before filter 2. */
    float filter1Mix = 1.0f;
    /** The amplifier level of the last written sample. */
    float lastLevel = 0.0f;
};
} // namespace marlume::synth
