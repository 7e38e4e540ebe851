#pragma once

#include "ui/controls/PendingComponent.h"

namespace marlume::ui
{
/** The confirmation panel of the popup editors. Message thread. */
class ExpansionConfirmation final : public PendingComponent
{
public:
    ExpansionConfirmation() : PendingComponent ("ExpansionConfirmation") {}
};
} // namespace marlume::ui
