#pragma once

#include "ui/shell/EditorComposition.h"

namespace marlume::product
{
/** The effect edition's editor: FX RACK and MATRIX over a fixed lower area
    (XY pad, macros, LFO panel, output section). Its steps are defined
    beside this file; one value for the process. */
const ui::EditorComposition& effectEditorComposition();
} // namespace marlume::product
