#!/bin/sh
# The effect edition's plug-in module must hold none of the synthesiser's
# voices, oscillators, noise, voice filter, wavetable bank or arpeggiator
# engines, nor its engine, nor the synthesiser's own displays (the
# analysers, the arpeggiators' step editor and particle field, the oscillator
# wave displays, the wavetable editor and browser); and it must hold the
# shared code it runs, the editor with the effect edition's composition
# among it (a stripped or empty symbol table proves nothing, so it fails
# too).
# Usage: check_fx_module_symbols.sh <module.so>
set -eu
module="$1"
symbols="$(mktemp)"
trap 'rm -f "$symbols"' EXIT
nm -C --defined-only "$module" > "$symbols"

status=0
for required in \
    'marlume::fx::FxRackEngine::processInternal' \
    'marlume::dsp::EffectEngine::process' \
    'marlume::dsp::EffectOutputStage::process' \
    'MARLUMEAudioProcessor::processBlock' \
    'MARLUMEAudioProcessorEditor::MARLUMEAudioProcessorEditor' \
    'MARLUMEAudioProcessorEditor::initialiseEffectEditor'
do
    if ! grep -qF "$required" "$symbols"; then
        echo "missing shared symbol: $required"
        status=1
    fi
done

excluded='marlume::synth::|marlume::wavetable::(WavetableBank|WavetableOscillator|DiscreteWaveformOscillator|WavetableLaneReaders)|marlume::arp::(NuvraArp|ClassicArp|ArpModeRouter|HeldNoteLane|LatchLane|PatternReset|InputLane)|marlume::dsp::(DspEngine|SynthEditionEngine|MarlumeSynthSeam|ArpeggiatorSection)|MARLUMEAudioProcessorEditor::(initialiseSynthEditor|layoutSynthEditor|buildContents)|marlume::ui::(FilterAnalyzerControl|WaveAnalyzerControl|ClassicArpStepEditor|NuvraArpParticle|WavetableAuthoringEditor|WavetableBrowserComponent|OscillatorWaveDisplayFrame|PhaseModulationWaveDisplayFrame)'
if grep -E "$excluded" "$symbols" > "$symbols.bad"; then
    echo "symbols of excluded areas in $module:"
    head -40 "$symbols.bad"
    echo "($(wc -l < "$symbols.bad") in all)"
    status=1
fi
rm -f "$symbols.bad"

[ "$status" -eq 0 ] && echo "$(wc -l < "$symbols") symbols, none of the excluded areas"
exit "$status"
