#pragma once

namespace marlume::fx
{
/** Which parameter layout a processor expects in its block; the DSP engine
    fills each slot's block by this kind. */
enum class RackParameterBankKind : int
{
    none = 0,
    shimmerReverb = 1,
    algorithmicReverb = 2,
    stereoDelay = 3,
    pingPongDelay = 4,
    flexibleDistortion = 5,
    microGrain = 6,
    multimodeFilter = 7,
    ott = 8,
    bbdChorus = 9,
    rotary = 10,
    cassette = 11
};
} // namespace marlume::fx
