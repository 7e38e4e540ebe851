#pragma once

#include <juce_graphics/juce_graphics.h>

/** The views, window sizes and file names of the editor pictures, and the
    check of a written picture. */
namespace marlume::snapshots
{
struct WindowSize
{
    const char* scale; // as it appears in file names
    int width;
    int height;
};

inline constexpr WindowSize windowSizes[] { { "0.5", 580, 371 }, { "1", 1160, 742 }, { "2", 2320, 1484 } };

inline constexpr const char* viewNames[] {
    "synth-f1", "synth-f2", "synth-mono", "synth-pm-hidden", "synth-lfo3", "arp-generative", "arp-classic", "fx", "matrix",
    "main-menu", "credits", "bar-init", "bar-modified", "bar-artwork", "background-flat", "knob-sheet",
    "analyzer-lp24-stereo", "analyzer-notch", "analyzer-comb", "analyzer-formant", "analyzer-chip", "analyzer-f2-off",
    "analyzer-spectrum", "wave-builtin", "wave-discrete", "wave-user",
    "controls-knobs", "controls-other",
    "popup-centred", "popup-anchored", "popup-confirm", "popup-notice", "popup-gallery",
    "synth-env1", "synth-env2", "synth-env3", "synth-env4", "env-graph-loop", "env-graph-dot",
    "synth-legato", "synth-pad-dragged", "synth-par", "strip-normal",
    "lfo-custom-curve", "coarse-drag",
    "lfo1-custom-off", "lfo1-custom-on", "lfo2-custom-off", "lfo2-custom-on", "lfo3-custom-off", "lfo3-custom-on",
    "lfo4-custom-off", "lfo4-custom-on", "rate-lfo-free", "rate-lfo-synced", "rate-arp-free", "rate-arp-synced",
    "arp-particles", "arp-step-playing", "meter-clipped",
    "popup-perf-keymap", "popup-perf-velocity", "popup-perf-notes", "popup-perf-follower",
    "fx-empty", "fx-serial", "fx-parallel-b", "fx-bypassed", "fx-clear-confirm",
    "lfo-editor-draw", "lfo-editor-point", "lfo-editor-off", "lfo-editor-compose",
    "env-loop-held", "env-loop-counted",
    "matrix-empty", "matrix-filled", "matrix-no-match", "matrix-pitch", "matrix-narrow",
    "knob-connections-0", "knob-connections-3", "knob-connections-12", "macro-list",
    "fx-routing-full", "fx-routing-mix",
    "fx-cards-reverbs", "fx-cards-delays", "fx-cards-bypassed", "fx-cards-collapsed",
    "fx-delay-linked", "fx-delay-unlinked", "fx-delay-synced",
    "library-all", "library-pack", "library-picker", "library-rename", "library-delete", "library-empty",
    "authoring-variation", "authoring-capture", "authoring-connections",
    "wave-pm", "wavetable-draw", "wavetable-harmonics", "wavetable-tools-shape", "wavetable-tools-frames", "wavetable-tools-import",
    "wavetable-browser-tables", "wavetable-browser-hardware", "wavetable-browser-user", "wavetable-browser-user-empty",
    "fx-seven-expanded", "fx-seven-bypassed", "fx-seven-collapsed",
    "fx-display-filter-comb", "fx-display-ott-meters", "fx-display-rotary-fast", "fx-display-cassette-aged",
};

juce::File pictureFile (const juce::File& folder, const juce::String& view, const WindowSize& size);

/** Empty when the file holds a PNG of the size with more than one colour;
    otherwise the reason. */
juce::String checkPicture (const juce::File& file, int width, int height);

/** Empty when the two files hold the same bytes; otherwise what differs:
    a missing file, another size, or the rectangle of the differing pixels
    and how many there are. */
juce::String comparePictures (const juce::File& picture, const juce::File& reference);
} // namespace marlume::snapshots
