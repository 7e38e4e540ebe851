/*
 * Defines the reverb's mode table and the size scale read from it. Rows are found by position, so
 * they must stay in the enum's order, and their values fill the struct's fields in declaration
 * order. Bloom's stage times equal the header's maximumDiffusionStageMilliseconds, so a longer
 * stage needs that maximum raised too.
 */
#include "fx/effects/algorithmic_reverb/AlgorithmicReverbConfig.h"

#include <algorithm>
#include <cmath>

namespace marlume::fx
{
using M = AlgorithmicReverbMode;

// clang-format off
const std::array<AlgorithmicReverbModeSpecification, AlgorithmicReverbConfig::numModes> AlgorithmicReverbConfig::modeSpecifications{{
    // Room
    {M::Room, 0, {23.7f, 27.1f, 31.9f, 36.3f, 41.7f, 47.3f, 53.9f, 61.1f}, 14, 4,
     0.4f, 1.3f, 1.0f, 0.55f, 0.15f, 5.0f,
     0.35f, 1.2f, 0.55f, 0.55f, 0.25f, 8.0f, 0.18f,
     {5.0f, 10.0f, 20.0f, 35.0f}, 0.35f, 0.0f, 0.6f,
     1.0f, 0.95f, 0.35f, 1.3f, 0.0f, 0.7f},
    // Hall
    {M::Hall, 1, {61.3f, 67.9f, 76.1f, 83.7f, 92.3f, 101.9f, 111.7f, 123.1f}, 16, 4,
     0.7f, 2.0f, 1.6f, 0.15f, 0.8f, 30.0f,
     0.7f, 5.5f, 0.78f, 0.5f, 0.22f, 24.0f, 0.24f,
     {6.0f, 12.0f, 24.0f, 48.0f}, 0.4f, 0.0f, 0.5f,
     1.15f, 0.95f, 0.2f, 0.75f, 0.0f, 0.9f},
    // Plate
    {M::Plate, 2, {41.3f, 47.1f, 53.9f, 61.7f, 70.3f, 79.9f, 90.7f, 101.3f}, 0, 4,
     0.5f, 1.6f, 1.4f, 0.0f, 0.3f, 20.0f,
     0.55f, 3.2f, 0.88f, 0.35f, 0.32f, 12.0f, 0.22f,
     {4.0f, 8.0f, 16.0f, 32.0f}, 0.5f, 0.0f, 0.0f,
     0.85f, 1.0f, 0.35f, 1.4f, 0.0f, 0.8f},
    // Bloom
    {M::Bloom, 3, {63.1f, 70.9f, 79.3f, 88.7f, 99.1f, 110.3f, 121.7f, 129.7f}, 0, 4,
     0.9f, 2.2f, 2.2f, 0.0f, 1.5f, 40.0f,
     0.78f, 9.0f, 0.62f, 0.48f, 0.18f, 10.0f, 0.28f,
     {12.0f, 24.0f, 48.0f, 90.0f}, 0.5f, 0.62f, 0.0f,
     1.1f, 0.9f, 0.18f, 0.5f, 0.0f, 0.45f},
    // Infinite
    {M::Infinite, 4, {69.7f, 77.9f, 86.3f, 95.9f, 106.1f, 116.3f, 124.9f, 129.3f}, 0, 4,
     1.0f, 2.2f, 1.8f, 0.0f, 2.0f, 30.0f,
     0.82f, 30.0f, 0.9f, 0.25f, 0.2f, 0.0f, 0.35f,
     {10.0f, 20.0f, 40.0f, 80.0f}, 0.5f, 0.0f, 0.0f,
     1.05f, 0.95f, 0.25f, 0.4f, 0.0f, 0.4f},
}};
// clang-format on

float AlgorithmicReverbConfig::sizeScale (AlgorithmicReverbMode mode, float size) noexcept
{
    // A mode outside 0-4 lands on the Hall row here, so mode 7 scales as Hall does.
    const auto& r = row (mode);
    // Linear between the row's limits: Room at size 0.5 gives 0.4 + 0.5 × 0.9 = 0.85. Size is not
    // clamped here, so 1.5 would give 1.75, past Room's maximum of 1.3; callers keep it within
    // 0-1.
    return r.sizeScaleMinimum + size * (r.sizeScaleMaximum - r.sizeScaleMinimum);
}
} // namespace marlume::fx
