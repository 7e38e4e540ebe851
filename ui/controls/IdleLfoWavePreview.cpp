/*
 * Runs four LFO models at a fixed step rate from the current parameter values, so that their
 * outputs can be shown. Each advance turns elapsed time into whole steps, then refreshes the shape
 * table, parameters and tempo of every selected model before stepping it. The step remainder and
 * the note count are shared by all four, so they move on even for models that are skipped.
 */
#include "ui/controls/IdleLfoWavePreview.h"

#include <algorithm>
#include <cmath>

namespace marlume::ui
{
namespace
{
// The order must match the Field enum, because the constructor pairs name f with slot f; index 4,
// for example, is both "sync_rate" and syncRate.
constexpr const char* fieldNames[] = { "rate", "depth", "waveform", "sync", "sync_rate", "mode", "phase",
                                       "lr_phase", "fade", "delay", "retrigger", "smooth", "one_shot" };
}

IdleLfoWavePreview::IdleLfoWavePreview (juce::AudioProcessorValueTreeState& state) : parameterState (state)
{
    for (int k = 0; k < 4; ++k)
    {
        auto& model = models[(size_t) k];
        model.setSampleRate (stepsPerSecond);
        model.updateCachedControlValues();
        // The index counts from 0 but the IDs from 1, so k = 0 finds "lfo1_rate". Keeping the
        // pointers spares advance the lookups by string.
        for (int f = 0; f < numFields; ++f)
            values[(size_t) k][(size_t) f] = parameterState.getRawParameterValue ("lfo" + juce::String (k + 1) + "_" + fieldNames[f]);
    }
}

float IdleLfoWavePreview::read (int lfo, Field field) const noexcept
{
    const auto* value = values[(size_t) lfo][(size_t) field];
    const auto v = value != nullptr ? value->load() : 0.0f;
    return std::isfinite (v) ? v : 0.0f;
}

modulation::LfoParameters IdleLfoWavePreview::readParameters (int lfo) const
{
    // read() indexes without a check, so the LFO number is limited here first.
    lfo = std::clamp (lfo, 0, 3);
    modulation::LfoParameters p;
    p.rate = read (lfo, rate);
    p.depth = read (lfo, depth);
    p.waveform = juce::roundToInt (read (lfo, waveform));
    p.sync = read (lfo, sync) >= 0.5f;
    p.syncRate = juce::roundToInt (read (lfo, syncRate));
    p.phase = read (lfo, phase);
    p.lrPhase = read (lfo, lrPhase);
    p.fade = read (lfo, fade);
    p.delay = read (lfo, delay);
    p.retrigger = read (lfo, retrigger) >= 0.5f;
    p.oneShot = read (lfo, oneShot) >= 0.5f;
    p.smooth = read (lfo, smooth);
    return p;
}

bool IdleLfoWavePreview::updateTable (int lfo)
{
    // read() turns malformed data into the default shape, so render() always
    // sees a valid one and the table stays finite.
    const auto shape = modulation::CustomLfoShape::read (parameterState.state, lfo);
    auto& stored = shapes[(size_t) lfo];
    // Generation 0 marks a table that has not been rendered yet, so the first call renders even
    // when the shape equals the default one stored.
    if (shape.hasSameShapeAs (stored) && tables[(size_t) lfo].generation != 0)
        return false;

    stored = shape;
    auto& table = tables[(size_t) lfo];
    table.enabled = shape.enabled;
    // One counter serves all four tables, so no two renders share a generation, and the first gets
    // 1.
    table.generation = ++changeCount;
    shape.render (table.samples);
    return true;
}

void IdleLfoWavePreview::advance (double dt, double tempoBpm, std::uint64_t noteOnCount, std::uint32_t lfoMask)
{
    const auto previous = lastNoteCount;
    // The count is stored before any model is skipped, so an LFO outside the mask does not catch
    // up later on notes it missed.
    lastNoteCount = noteOnCount;

    const auto seconds = std::isfinite (dt) ? std::clamp (dt, 0.0, maxStepsPerFrame / stepsPerSecond) : 0.0;
    // With a remainder of 0.5, a dt of 0.0167 s gives 17.2: 17 steps run now and 0.2 carries over,
    // so uneven frames do not make the models drift.
    const auto s = seconds * stepsPerSecond + stepRemainder;
    const auto steps = (int) s;
    stepRemainder = s - steps;

    const auto tempo = std::clamp (std::isfinite (tempoBpm) && tempoBpm > 0.0 ? tempoBpm : 120.0, 20.0, 300.0);

    for (int k = 0; k < 4; ++k)
    {
        if (((lfoMask >> k) & 1u) == 0 || values[(size_t) k][mode] == nullptr || read (k, mode) < 0.5f)
            continue;

        auto& model = models[(size_t) k];
        updateTable (k);
        auto p = readParameters (k);
        p.customShape = &tables[(size_t) k];
        p.customShapeGeneration = tables[(size_t) k].generation;
        model.setParameters (p);

        if (model.getTempoBpm() != tempo)
            model.setTempoBpm (tempo);

        if (! modelStarted[(size_t) k])
        {
            // The reset comes after the parameters and tempo are set, so the model starts from the
            // current ones.
            model.reset();
            modelStarted[(size_t) k] = true;
        }

        // Several new notes in one frame still cause one restart, and a count that falls causes
        // none.
        if (noteOnCount > previous)
            model.noteOn();

        // The returned values are dropped; getOutputs reads the state left by the last step.
        for (int i = 0; i < steps; ++i)
            model.getNextOutput();
    }
}

void IdleLfoWavePreview::reset()
{
    // Only the flags are cleared: each model resets at its next advance and shows its old outputs
    // until then. With the count back at 0, any nonzero note count in that advance also triggers a
    // noteOn.
    modelStarted = {};
    stepRemainder = 0.0;
    lastNoteCount = 0;
}

modulation::LfoStereoValues IdleLfoWavePreview::getOutputs (int lfo) const noexcept
{
    return models[(size_t) std::clamp (lfo, 0, 3)].getOutputs();
}
} // namespace marlume::ui
