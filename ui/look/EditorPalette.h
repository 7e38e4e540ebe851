#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    The editor's colours and the interned keys of component and slider
    properties. Constants, created during static initialisation and read-only
    afterwards; safe to read from any thread. The state-tree keys live with
    the layers that own the state (modulation, FX rack, presets, processor);
    the editor uses those.
*/
namespace marlume::ui
{
inline const juce::Colour backgroundColour { 0xffc8c9c6 };
inline const juce::Colour panelColour { 0xffd0d1ce };
inline const juce::Colour lowerPanelColour { 0xffbfc1bf };
inline const juce::Colour editorPanelColour { 0xffd5d6d3 };
inline const juce::Colour panelOutlineColour { 0xff8f9392 };
inline const juce::Colour textColour { 0xff25282a };
inline const juce::Colour mutedTextColour { 0xff596064 };
inline const juce::Colour accentColour { 0xff3677c8 };
inline const juce::Colour secondaryAccentColour { 0xffc64354 };
inline const juce::Colour dragHighlightColour { 0xff327dff };
inline const juce::Colour lfoTabColour { 0xff4b865b };
inline const juce::Colour envTabColour { 0xffb76043 };
inline const juce::Colour tabTextColour { 0xfff0f2f4 };
inline const juce::Colour darkControlColour { 0xff2f3031 };
inline const juce::Colour darkControlTextColour { 0xfff0f2f4 };

/** The envelope and filter displays. */
namespace displayPalette
{
inline const juce::Colour envelope { 0xffbe7336 };
inline const juce::Colour filterCurve { 0xff985c2b };
inline const juce::Colour warmFill { 0xffbe7336 };
inline const juce::Colour gridLine { 0xff596064 };
inline const juce::Colour gridLabel { 0xff77797b };
inline const juce::Colour handleOutline { 0xff151517 };
} // namespace displayPalette

/** Sliders, toggles and numeric fields of the popup editors. */
namespace controlPolish
{
inline const juce::Colour orange { 0xffb86b32 };
inline const juce::Colour track { 0xffa4a9a3 };
inline const juce::Colour fill { 0xff626c5f };
inline const juce::Colour thumb { 0xff444b44 };
inline const juce::Colour thumbOutline { 0xffd5d8d0 };
inline const juce::Colour field { 0xffd4d6d2 };
inline const juce::Colour outline { 0xff969d94 };
inline const juce::Colour ink { 0xff262a27 };

inline const juce::Identifier numericField { "controlPolishNumericField" };
inline const juce::Identifier togglePaintInset { "controlPolishTogglePaintInset" };
inline const juce::Identifier togglePaintRightInset { "controlPolishTogglePaintRightInset" };
} // namespace controlPolish

/** Slider property holding the displayed wavetable position of a wave knob. */
inline const juce::Identifier oscillatorWaveDisplayPositionProperty { "oscillatorWaveDisplayPosition" };

/** Marks a component whose drawing and behaviour later work completes; the
    snapshot tool lists them. */
inline const juce::Identifier pendingComponentProperty { "marlumePendingComponent" };
} // namespace marlume::ui
