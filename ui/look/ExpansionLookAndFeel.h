#pragma once

#include "ui/look/MarlumeLookAndFeel.h"

namespace marlume::ui
{
/** The look of the popup editors (preset authoring, performance sources,
    envelope loops, connections): their palette over the base look. */
class ExpansionLookAndFeel : public MarlumeLookAndFeel
{
public:
    static inline const juce::Colour background { 0xffcacaca };
    static inline const juce::Colour ink { 0xff252726 };
    static inline const juce::Colour muted { 0xff696c6b };
    static inline const juce::Colour line { 0xffacafad };
    static inline const juce::Colour blue { 0xff477b9e };
    static inline const juce::Colour orange { 0xffb66632 };
    static inline const juce::Colour dark { 0xff343736 };
};
} // namespace marlume::ui
