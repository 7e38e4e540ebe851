#pragma once

#include "fx/RackProcessorCreationContext.h"

namespace marlume::fx
{
/**
    The editor-side counterpart of a rack effect, made by its descriptor's
    editor factory. It keeps a copy of its creation context and adds nothing:
    the FX page builds its own slot cards, and nothing in the product calls an
    editor factory. It is kept free of the GUI modules so that descriptors,
    which live below the editor, can carry the factory; a page that wants to
    show one wraps it in a component of its own.

    Threads: message thread.
*/
class RackEffectEditor
{
public:
    explicit RackEffectEditor (const RackEditorCreationContext& contextToKeep) : context (contextToKeep) {}
    virtual ~RackEffectEditor() = default;

    RackEffectEditor (const RackEffectEditor&) = delete;
    RackEffectEditor& operator= (const RackEffectEditor&) = delete;

    const RackEditorCreationContext& getContext() const noexcept { return context; }

private:
    RackEditorCreationContext context;
};
} // namespace marlume::fx
