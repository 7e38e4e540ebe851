#pragma once

#include "fx/FxDescriptor.h"
#include "fx/RackEffectEditor.h"

namespace marlume::fx
{
// The bare editors the effects' descriptors make: each keeps its context and
// adds nothing (the FX page builds its own slot cards).

class MicroGrainRackEditor final : public RackEffectEditor
{
public:
    using RackEffectEditor::RackEffectEditor;
};

class ShimmerRackEditor final : public RackEffectEditor
{
public:
    using RackEffectEditor::RackEffectEditor;
};

class OttRackEditor final : public RackEffectEditor
{
public:
    using RackEffectEditor::RackEffectEditor;
};

class BbdChorusRackEditor final : public RackEffectEditor
{
public:
    using RackEffectEditor::RackEffectEditor;
};

class MultimodeFilterRackEditor final : public RackEffectEditor
{
public:
    using RackEffectEditor::RackEffectEditor;
};

class AlgorithmicReverbRackEditor final : public RackEffectEditor
{
public:
    using RackEffectEditor::RackEffectEditor;
};

/** Made by both the stereo and the ping-pong delay. */
class StereoDelayRackEditor final : public RackEffectEditor
{
public:
    using RackEffectEditor::RackEffectEditor;
};

class FlexibleDistortionRackEditor final : public RackEffectEditor
{
public:
    using RackEffectEditor::RackEffectEditor;
};

class RotaryRackEditor final : public RackEffectEditor
{
public:
    using RackEffectEditor::RackEffectEditor;
};

class CassetteRackEditor final : public RackEffectEditor
{
public:
    using RackEffectEditor::RackEffectEditor;
};

/** An editor factory for one of the classes above. */
template <typename Editor>
RackEditorFactory makeEditorFactory()
{
    return [] (const RackEditorCreationContext& context) -> std::unique_ptr<RackEffectEditor>
    { return std::make_unique<Editor> (context); };
}
} // namespace marlume::fx
