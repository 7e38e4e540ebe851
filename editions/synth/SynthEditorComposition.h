#pragma once

#include "ui/shell/EditorComposition.h"

namespace marlume::product
{
/** The synthesiser edition's editor: its steps (defined beside this file)
    and rules. One value for the process. */
const ui::EditorComposition& synthEditorComposition();
} // namespace marlume::product
