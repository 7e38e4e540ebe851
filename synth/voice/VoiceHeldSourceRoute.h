#pragma once

#include "synth/VcoOscillator.h"
#include "synth/VoiceSignalPath.h"
#include "synth/voice/HeldRunAvx.h"

#include <cstddef>
#include <cstring>

#include <emmintrin.h>

namespace marlume::synth
{
/**
    VoiceSourceBuses::route for a call whose block plan holds the mixer
    frame, both filters' input gains and the filter section: they are the
    same on every sample, so the gain shuffles and the drive curve's
    constants are formed once (prepare) and a sample computes only what its
    sources reach. With silent noise and sub (route with the VCO samples
    alone) their products are formed once too; sounding ones are handed in
    per sample (route with the noise and sub). The float operations and
    their order are route's, lane for lane, so every bus keeps route's bits,
    signed zeros and NaNs included.

    Threads: audio thread only. No allocation, no lock.
*/
class VoiceHeldSourceRoute
{
public:
    /** The call's fixed part: in's gains, noise, sub, drive, output gain and
        filter 2 flags (its VCO inputs are not read), and the VCO levels the
        samples are scaled by (VoiceSignalPath::vcoScale × mixer gain). */
    void prepare (const VoiceSignalPath::Inputs& in, float vco1Level, float vco2Level) noexcept
    {
        const auto gains = _mm_loadu_ps (in.filter1Gains.data());
        const auto rests = _mm_sub_ps (_mm_set1_ps (1.0f), gains);
        const auto noise = VoiceSignalPath::pairTwice (in.noise);
        const auto sub = _mm_set1_ps (in.sub);
        level1 = _mm_set1_ps (vco1Level);
        level2 = _mm_set1_ps (vco2Level);
        driveGain = _mm_set1_ps (in.driveGain);
        outputGain = _mm_set1_ps (in.outputGain);

        toFilter1Vco1 = _mm_shuffle_ps (gains, rests, _MM_SHUFFLE (1, 1, 1, 1));
        toFilter1Vco2 = _mm_shuffle_ps (gains, rests, _MM_SHUFFLE (2, 2, 2, 2));
        toFilter1Noise = _mm_shuffle_ps (gains, rests, _MM_SHUFFLE (3, 3, 3, 3));
        toFilter1Sub = _mm_shuffle_ps (gains, rests, _MM_SHUFFLE (0, 0, 0, 0));
        filter1Noise = _mm_mul_ps (toFilter1Noise, noise);
        filter1Sub = _mm_mul_ps (toFilter1Sub, sub);

        filter2Inputs = in.filter2Inputs;
        if (filter2Inputs)
        {
            const auto h = _mm_loadu_ps (in.filter2Gains.data());
            const auto shares = _mm_mul_ps (h, rests);
            keep = in.parallel ? _mm_castsi128_ps (_mm_set1_epi32 (-1)) : _mm_castsi128_ps (_mm_setr_epi32 (-1, -1, 0, 0));
            toCarvedVco1 = _mm_shuffle_ps (shares, h, _MM_SHUFFLE (1, 1, 1, 1));
            toCarvedVco2 = _mm_shuffle_ps (shares, h, _MM_SHUFFLE (2, 2, 2, 2));
            toCarvedNoise = _mm_shuffle_ps (shares, h, _MM_SHUFFLE (3, 3, 3, 3));
            toCarvedSub = _mm_shuffle_ps (shares, h, _MM_SHUFFLE (0, 0, 0, 0));
            carvedNoise = _mm_mul_ps (toCarvedNoise, noise);
            carvedSub = _mm_mul_ps (toCarvedSub, sub);
        }
        keepLaneTerms (vco1Level, vco2Level, in);
    }

    /** The same call's terms for HeldRunAvx::routeSamples. */
    const HeldRunAvx::RouteTerms& laneTerms() const noexcept { return lanes; }

    /** One sample's buses from its VCO samples (zeros for a VCO at level 0),
        with the noise and sub prepare was given. */
    [[gnu::always_inline]] VoiceSignalPath::Buses route (VcoStereoSample vco1, VcoStereoSample vco2) const noexcept
    {
        return routeWith<false> (vco1, vco2, _mm_setzero_ps(), _mm_setzero_ps());
    }

    /** One sample's buses from its VCO samples and its noise and sub (as
        VoiceSignalPath::Inputs holds them: N and S). */
    [[gnu::always_inline]] VoiceSignalPath::Buses route (VcoStereoSample vco1, VcoStereoSample vco2, VoiceSignalPath::Stereo noise,
                                                        float sub) const noexcept
    {
        return routeWith<true> (vco1, vco2, VoiceSignalPath::pairTwice (noise), _mm_set1_ps (sub));
    }

private:
    static_assert (sizeof (VcoStereoSample) == 2 * sizeof (float));
    static_assert (sizeof (VoiceSignalPath::Buses) == 8 * sizeof (float) && offsetof (VoiceSignalPath::Buses, carved) == 4 * sizeof (float));

    template <bool noiseAndSubGiven>
    [[gnu::always_inline]] VoiceSignalPath::Buses routeWith (VcoStereoSample vco1, VcoStereoSample vco2, __m128 noise, __m128 sub) const noexcept
    {
        const auto v1 = _mm_mul_ps (level1, VoiceSignalPath::pairTwice (vco1));
        const auto v2 = _mm_mul_ps (level2, VoiceSignalPath::pairTwice (vco2));

        const auto ab = _mm_add_ps (_mm_mul_ps (toFilter1Vco1, v1), _mm_mul_ps (toFilter1Vco2, v2));
        const auto f1Noise = noiseAndSubGiven ? _mm_mul_ps (toFilter1Noise, noise) : filter1Noise;
        const auto f1Sub = noiseAndSubGiven ? _mm_mul_ps (toFilter1Sub, sub) : filter1Sub;
        auto fu = _mm_add_ps (_mm_add_ps (drive (ab), f1Noise), f1Sub);

        VoiceSignalPath::Buses out;
        if (filter2Inputs)
        {
            const auto cd = _mm_add_ps (_mm_mul_ps (toCarvedVco1, v1), _mm_mul_ps (toCarvedVco2, v2));
            auto ep = _mm_and_ps (drive (_mm_and_ps (cd, keep)), keep);
            const auto cNoise = noiseAndSubGiven ? _mm_mul_ps (toCarvedNoise, noise) : carvedNoise;
            const auto cSub = noiseAndSubGiven ? _mm_mul_ps (toCarvedSub, sub) : carvedSub;
            ep = _mm_and_ps (_mm_add_ps (_mm_add_ps (ep, cNoise), cSub), keep);

            const auto restLanes = _mm_castsi128_ps (_mm_setr_epi32 (0, 0, -1, -1));
            fu = VoiceSignalPath::select (restLanes, _mm_sub_ps (fu, _mm_movelh_ps (ep, ep)), fu);
            std::memcpy (static_cast<char*> (static_cast<void*> (&out)) + offsetof (VoiceSignalPath::Buses, carved), &ep, sizeof (ep));
        }
        // Else the carved share and filter 2 stay at +0, as route leaves them.

        std::memcpy (static_cast<void*> (&out), &fu, sizeof (fu));
        return out;
    }

    void keepLaneTerms (float vco1Level, float vco2Level, const VoiceSignalPath::Inputs& in) noexcept
    {
        lanes = {};
        lanes.level1 = vco1Level;
        lanes.level2 = vco2Level;
        lanes.driveGain = in.driveGain;
        lanes.outputGain = in.outputGain;
        lanes.filter2Inputs = filter2Inputs;
        lanes.parallel = in.parallel;
        const auto store = [this] (float* lane, __m128 toFilter1, __m128 toCarved)
        {
            _mm_storeu_ps (lane, toFilter1);
            _mm_storeu_ps (lane + 4, filter2Inputs ? toCarved : _mm_setzero_ps());
        };
        store (lanes.fromVco1, toFilter1Vco1, toCarvedVco1);
        store (lanes.fromVco2, toFilter1Vco2, toCarvedVco2);
        store (lanes.fromNoise, toFilter1Noise, toCarvedNoise);
        store (lanes.fromSub, toFilter1Sub, toCarvedSub);
    }

    /** VoiceSourceBuses' drive on two pairs: each right side equal to its left takes the left's result. */
    [[gnu::always_inline]] __m128 drive (__m128 x) const noexcept
    {
        const auto y = _mm_mul_ps (driveFit (_mm_mul_ps (x, driveGain)), outputGain);
        const auto leftOfPair = _mm_shuffle_ps (x, x, _MM_SHUFFLE (2, 2, 0, 0));
        const auto leftResult = _mm_shuffle_ps (y, y, _MM_SHUFFLE (2, 2, 0, 0));
        return VoiceSignalPath::select (_mm_cmpeq_ps (x, leftOfPair), leftResult, y);
    }

    __m128 level1{}, level2{}, driveGain{}, outputGain{};
    __m128 toFilter1Vco1{}, toFilter1Vco2{}, toFilter1Noise{}, toFilter1Sub{}, filter1Noise{}, filter1Sub{};
    __m128 keep{}, toCarvedVco1{}, toCarvedVco2{}, toCarvedNoise{}, toCarvedSub{}, carvedNoise{}, carvedSub{};
    bool filter2Inputs = false;
    HeldRunAvx::RouteTerms lanes;

    VoiceSignalPath::DriveFit driveFit;
};
} // namespace marlume::synth
