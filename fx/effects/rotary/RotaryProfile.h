#pragma once

#include <cstdint>

namespace marlume::fx
{
/** One rotor of the rotary speaker (14 words). */
struct RotaryRotorProfile
{
    float slowHz;
    float fastHz;
    float accelerationSeconds;
    float decelerationSeconds;
    float radius;       ///< metres
    float delaySwingMs; ///< per unit of normalised distance
    float directivityExponent;
    float minimumGainDb;
    float modulationDepth;
    float rippleAmount;
    float ripplePhase; ///< radians
    float directionalReferenceDb;
    float outputGainDb;
    float rotationSign;
};

/** The cabinet as voiced (43 words); the defaults are the built-in profile,
    the only one the product uses. */
struct RotaryProfile
{
    float crossoverHz = 800.0f;
    std::int32_t crossoverKind = 2; ///< one section, damping 2, high band inverted (the only kind built)
    RotaryRotorProfile horn{0.72f, 6.8f, 0.5f, 0.9f, 0.09f, 1.15f, 3.0f, -24.0f, 0.9f, 0.06f, 0.7f, 2.5f, 12.5f, 1.0f};
    RotaryRotorProfile drum{0.62f, 5.6f, 2.0f, 3.0f, 0.14f, 0.2f, 1.2f, -7.0f, 0.85f, 0.05f, 2.1f, 1.2f, 9.5f, -1.0f};
    float baseDelayMs = 3.0f;
    float maxDelayMs = 10.0f;
    float micDistance = 0.65f;
    float micSpreadDegrees = 180.0f;
    float widthExponent = 0.5f;
    float inputCrossfeed = 0.2f;
    float hornSplitHz = 6000.0f;
    float drumSplitHz = 2200.0f;
    float widthSmoothingMs = 80.0f;
    float balanceSmoothingMs = 40.0f;
    float mixSmoothingMs = 20.0f;
    std::int32_t controlIntervalSamples = 16;
    std::int32_t reserved = 2;
};
} // namespace marlume::fx
