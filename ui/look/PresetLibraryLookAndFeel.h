#pragma once

#include "ui/look/MarlumeLookAndFeel.h"

namespace marlume::ui
{
/** The look of the preset library popup: its palette over the base look. */
class PresetLibraryLookAndFeel : public MarlumeLookAndFeel
{
public:
    static inline const juce::Colour panel { 0xffd2d2d0 };
    static inline const juce::Colour sidebar { 0xffc9cac7 };
    static inline const juce::Colour list { 0xffd6d6d3 };
    static inline const juce::Colour alternate { 0xffcecfca };
    static inline const juce::Colour footer { 0xffc6c8c2 };
    static inline const juce::Colour selected { 0xffe1d3c5 };
    static inline const juce::Colour border { 0xffb6b8b3 };
};
} // namespace marlume::ui
