#pragma once

#include "ui/shell/MainPage.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace marlume::ui
{
/** A titled group of controls on one page (or shared by all). The title
    label is owned by the editor; the controls are not owned here. */
struct Section
{
    juce::Label* title = nullptr;
    std::vector<juce::Component*> controls;
    MainPage page = MainPage::synth;
};
} // namespace marlume::ui
