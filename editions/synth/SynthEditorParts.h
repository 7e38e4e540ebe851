#pragma once

#include "ui/shell/EditionParts.h"
#include "ui/synth/ClassicArpStepEditor.h"
#include "ui/synth/FilterAnalyzerControl.h"
#include "ui/synth/NuvraArpParticleField.h"
#include "ui/synth/WaveAnalyzerControl.h"
#include "ui/wavetable/authoring/WavetableAuthoringEditor.h"

#include <memory>
#include <vector>

namespace marlume::product
{
/**
    The members of the editor that only the synthesiser edition creates:
    the oscillators' wave analysers, the filter analyser, the classic
    arpeggiator's step editor, the NUVRA particle field and the latest
    wavetable editor. Children of the editor's canvas; message thread.
*/
struct SynthEditorParts final : ui::EditionParts
{
    std::vector<std::unique_ptr<ui::WaveAnalyzerControl>> waveAnalyzers;
    std::vector<std::unique_ptr<ui::FilterAnalyzerControl>> filterAnalyzers;
    std::unique_ptr<ui::ClassicArpStepEditor> classicArpStepEditor;
    std::unique_ptr<ui::NuvraArpParticleField> arpParticleField;
    std::unique_ptr<ui::WavetableAuthoringEditor> wavetableAuthoringEditor; // the latest opening's
};
} // namespace marlume::product
