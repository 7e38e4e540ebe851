#include "synth/MarlumeSynthEngine.h"

#include "modulation/AssignmentSnapshot.h"
#include "modulation/MultiEnvelopeEngine.h"
#include "modulation/MultiLfoEngine.h"
#include "synth/EmbeddedSampleBank.h"
#include "synth/MarlumeSound.h"
#include "synth/MarlumeVoice.h"
#include "synth/NoiseGenerator.h"
#include "wavetable/WavetableBank.h"

#include <algorithm>

namespace marlume::synth
{
namespace
{
// Field-by-field equality: a NaN never equals itself, so it always counts as a change.
bool same (const VcoParameters& a, const VcoParameters& b) noexcept
{
    return a.wavetable == b.wavetable && a.discreteSource == b.discreteSource && a.wavePosition == b.wavePosition && a.coarse == b.coarse && a.fine == b.fine && a.level == b.level && a.pan == b.pan && a.phase == b.phase && a.randomPhase == b.randomPhase && a.drift == b.drift && a.frequencyAmount == b.frequencyAmount && a.unisonVoices == b.unisonVoices && a.unisonDetune == b.unisonDetune && a.unisonSpread == b.unisonSpread && a.unisonBlend == b.unisonBlend && a.sampleSource == b.sampleSource;
}

bool same (const SubParameters& a, const SubParameters& b) noexcept
{
    return a.enabled == b.enabled && a.octave == b.octave && a.shape == b.shape && a.phase == b.phase && a.level == b.level && a.coarse == b.coarse && a.fine == b.fine;
}

bool same (const NoiseParameters& a, const NoiseParameters& b) noexcept
{
    return a.type == b.type && a.level == b.level && a.tone == b.tone && a.pan == b.pan && a.pitchKeyTracking == b.pitchKeyTracking;
}

bool same (const OscillatorMixerParameters& a, const OscillatorMixerParameters& b) noexcept
{
    return a.vco1Level == b.vco1Level && a.vco2Level == b.vco2Level && a.vcoBalance == b.vcoBalance && a.drive == b.drive && a.output == b.output;
}

bool same (const FilterParameters& a, const FilterParameters& b) noexcept
{
    return a.type == b.type && a.cutoffHz == b.cutoffHz && a.resonance == b.resonance && a.drive == b.drive && a.keyTracking == b.keyTracking && a.output == b.output && a.vowel == b.vowel && a.analog == b.analog;
}

bool same (const FilterInputRoutingParameters& a, const FilterInputRoutingParameters& b) noexcept
{
    return a.sub == b.sub && a.vco1 == b.vco1 && a.vco2 == b.vco2 && a.noise == b.noise;
}

bool same (const SynthFilterSectionParameters& a, const SynthFilterSectionParameters& b) noexcept
{
    return a.filter2Enabled == b.filter2Enabled && a.serial == b.serial && a.filter1Mix == b.filter1Mix && a.filter2Mix == b.filter2Mix;
}

template <typename T, std::size_t N>
bool same (const std::array<T, N>& a, const std::array<T, N>& b) noexcept
{
    for (std::size_t i = 0; i < N; ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}
} // namespace

juce::SynthesiserVoice* MarlumeSynthEngine::Synthesiser::findVoiceToSteal (juce::SynthesiserSound*, int, int) const
{
    juce::SynthesiserVoice* oldestReleased = nullptr;
    juce::SynthesiserVoice* oldest = nullptr;

    for (auto* voice : voices)
    {
        if (oldest == nullptr || voice->wasStartedBefore (*oldest))
            oldest = voice;
        if (!voice->isKeyDown() && !voice->isSustainPedalDown() && !voice->isSostenutoPedalDown() && (oldestReleased == nullptr || voice->wasStartedBefore (*oldestReleased)))
            oldestReleased = voice;
    }

    return oldestReleased != nullptr ? oldestReleased : oldest;
}

void MarlumeSynthEngine::Synthesiser::noteOn (int midiChannel, int midiNoteNumber, float velocity)
{
    if (glideContext != nullptr)
    {
        glideContext->legatoNoteOn = false;
        for (auto* voice : voices)
            if (voice->isVoiceActive() && voice->isKeyDown())
                glideContext->legatoNoteOn = true;
    }
    juce::Synthesiser::noteOn (midiChannel, midiNoteNumber, velocity);
}

MarlumeSynthEngine::MarlumeSynthEngine()
{
    synthesiser.glideContext = &glideContext;
    cutoffTable.prepare();
    subTables.prepare (44100.0);
    const auto& bank = wavetable::WavetableBank::getShared();
    const auto& samples = EmbeddedSampleBank::getShared();

    for (int i = 0; i < numVoices; ++i)
    {
        auto* voice = new MarlumeVoice (voiceState, (std::size_t)i, &cutoffTable);
        voice->setGlideContext (&glideContext);
        voice->setFilterDisplayState (&filterDisplay);
        voice->setFilter2DisplayState (&filter2Display);
        voice->setFilterDisplayVoiceOrderState (&noteOrderCounter, &latestNoteOrder);
        voice->setModulationDisplayState (&modulationDisplay);
        voice->setDisplayBlockEnd (&displayBlockEnd);
        voice->setWavePositionDisplay (&wavePositionDisplay);
        voice->setTelemetryEnabled (&uiTelemetryEnabled);
        voice->setSharedFilterCutoffMappingCache (&sharedCutoffCache);
        voice->setNoiseRuntimeCache (&noiseCache);
        voice->setNoisePitchBank (&noisePitchBank);
        voice->setFilterMathCache (&filterMathCache);
        voice->setSubWavetableBank (&subTables);
        voice->setWavetableCoefficientCache (&coefficientCache);
        voice->setWavetableBank (&bank);
        voice->setSampleBank (&samples);
        voices[(std::size_t)i] = voice;
        synthesiser.addVoice (voice);
    }

    synthesiser.addSound (new MarlumeSound());
    synthesiser.setNoteStealingEnabled (true);
    pushControlBlock (lastControlBlock, true);
}

MarlumeSynthEngine::~MarlumeSynthEngine() = default;

void MarlumeSynthEngine::prepare (double newSampleRate, int newMaximumBlockSize, int)
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 44100.0;
    maximumBlockSize = std::max (1, newMaximumBlockSize);

    sharedCutoffCache.prepare (maximumBlockSize);
    noiseCache.prepare (sampleRate);
    NoiseGenerator::preparePitchSourceBank (noisePitchBank, sampleRate);
    filterMathCache.invalidate();
    cutoffTable.prepare();
    subTables.prepare (sampleRate);
    coefficientCache.prepareStorage();

    const juce::ScopedLock lock (synthesiser.getLock());
    synthesiser.setCurrentPlaybackSampleRate (sampleRate);
    for (auto* voice : voices)
    {
        voice->setSubWavetableBank (&subTables);
        voice->prepareProcessing (sampleRate);
    }
    reset();
}

void MarlumeSynthEngine::reset() noexcept
{
    restartPerformanceNotes();
    sourceValues.fill (0.0f);
    pitchTracking = {};
    audioFollowerValue = 0.0f;
    glideContext.reset();
    for (auto* voice : voices)
        voice->resetLifecycleState();
}

void MarlumeSynthEngine::setUserWavetables (const std::array<const wavetable::UserWavetable*, 2>& tables) noexcept
{
    userWavetables = tables;
    for (auto* voice : voices)
        voice->setUserWavetables (tables);
}

void MarlumeSynthEngine::finishUserWavetableTransitions() noexcept
{
    for (auto* voice : voices)
        voice->finishUserWavetableTransitions();
}

void MarlumeSynthEngine::setExpansionSettings (const modulation::ExpansionControlState& state) noexcept
{
    performanceSources = state.performanceSources;
}

void MarlumeSynthEngine::setModulationAssignments (const modulation::AssignmentSnapshot* snapshot) noexcept
{
    const auto generation = snapshot != nullptr ? snapshot->generation : 0;
    if (generation == assignmentGeneration && (snapshot != nullptr) == (assignments != nullptr))
        return;

    assignments = snapshot;
    assignmentGeneration = generation;
    for (auto* voice : voices)
        voice->setModulationAssignments (snapshot);
}

void MarlumeSynthEngine::restartPerformanceNotes() noexcept
{
    performanceNotes.restart (performanceSources.randomSeed);
}

void MarlumeSynthEngine::setAudioFollowerValue (float value) noexcept
{
    audioFollowerValue = value;
}

void MarlumeSynthEngine::applyControlBlock (const SynthControlBlock& block) noexcept
{
    pushControlBlock (block, !controlBlockPushed);
    lastControlBlock = block;
    controlBlockPushed = true;
}

void MarlumeSynthEngine::pushControlBlock (const SynthControlBlock& b, bool everything) noexcept
{
    const auto& last = lastControlBlock;
    const auto changed = [everything] (bool equal)
    { return everything || !equal; };

    const bool envelopes = changed (modulation::MultiEnvelopeEngine::parameterSetsEqual (b.envelopes, last.envelopes));
    const bool lfos = changed (modulation::MultiLfoEngine::parameterSetsEqual (b.lfos, last.lfos));
    const bool tempo = changed (b.tempoBpm == last.tempoBpm);
    const bool macros = changed (same (b.macros, last.macros));
    const bool pad = changed (b.xyPadX == last.xyPadX && b.xyPadY == last.xyPadY);
    const bool mpe = changed (b.mpeEnabled == last.mpeEnabled);
    const bool bend = changed (b.bendUpSemitones == last.bendUpSemitones && b.bendDownSemitones == last.bendDownSemitones);
    const bool vco1 = changed (same (b.vco[0], last.vco[0]));
    const bool vco2 = changed (same (b.vco[1], last.vco[1]));
    const bool pm = changed (b.pmAmount == last.pmAmount);
    const bool sub = changed (same (b.sub, last.sub));
    const bool noise = changed (same (b.noise, last.noise));
    const bool mixer = changed (same (b.mixer, last.mixer));
    const bool filter1 = changed (same (b.filter1, last.filter1));
    const bool inputs1 = changed (same (b.filter1Inputs, last.filter1Inputs));
    const bool filter2 = changed (same (b.filter2, last.filter2));
    const bool inputs2 = changed (same (b.filter2Inputs, last.filter2Inputs));
    const bool section = changed (same (b.section, last.section));
    const bool glide = changed (b.glideMs == last.glideMs && b.glideLegato == last.glideLegato);

    for (auto* v : voices)
    {
        if (envelopes)
            v->setEnvelopeParameters (b.envelopes);
        if (lfos)
            v->setLfoParameters (b.lfos);
        if (tempo)
            v->setTempoBpm (b.tempoBpm);
        if (macros)
            v->setMacroValues (b.macros);
        if (pad)
            v->setXYPadValues (b.xyPadX, b.xyPadY);
        if (mpe)
            v->setMpeEnabled (b.mpeEnabled);
        if (bend)
            v->setPitchBendRangeSemitones (b.bendUpSemitones, b.bendDownSemitones);
        if (vco1)
            v->setVco1Parameters (b.vco[0]);
        if (vco2)
            v->setVco2Parameters (b.vco[1]);
        if (pm)
            v->setOscillatorPmAmount (b.pmAmount);
        if (sub)
            v->setSubParameters (b.sub);
        if (noise)
            v->setNoiseParameters (b.noise);
        if (mixer)
            v->setOscillatorMixerParameters (b.mixer);
        if (filter1)
            v->setFilterParameters (b.filter1);
        if (inputs1)
            v->setFilterInputRoutingParameters (b.filter1Inputs);
        if (filter2)
            v->setFilter2Parameters (b.filter2);
        if (inputs2)
            v->setFilter2InputRoutingParameters (b.filter2Inputs);
        if (section)
            v->setFilterSectionParameters (b.section);
        if (glide)
        {
            v->setGlideTimeMilliseconds (b.glideMs);
            v->setGlideLegatoOnly (b.glideLegato);
        }
    }
}

void MarlumeSynthEngine::setGlobalPitchTrackingRequired (bool required) noexcept
{
    if (required == globalPitchTrackingRequired)
        return;

    globalPitchTrackingRequired = required;
    for (auto* voice : voices)
        voice->setGlobalPitchTrackingRequired (required);
}

void MarlumeSynthEngine::renderNextBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    sharedCutoffCache.beginBlock (numSamples);
    displayBlockEnd = numSamples;
    synthesiser.renderNextBlock (buffer, midi, 0, numSamples);
}

float MarlumeSynthEngine::getModulationSourceDisplayValue (int source) const noexcept
{
    return source >= 0 && source < numModulationSources ? sourceValues[(size_t)source] : 0.0f;
}
} // namespace marlume::synth
