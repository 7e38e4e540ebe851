#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <vector>

namespace marlume::wavetable::authoring
{
/** Where a user table came from, stored as a plain integer. 3 and 4 are
    accepted and kept through save and load; nothing creates them. */
enum class SourceKind : std::int32_t
{
    newTable = 0,
    wavImport = 1,
    copiedTable = 2, // from a built-in table or the oscillator's current waveform
    reserved3 = 3,
    reserved4 = 4
};

/** One harmonic of a frame: amplitude cos (2 pi h n / N + phase). */
struct Harmonic
{
    float amplitude = 0.0f; // peak, in sample units (a full-scale sine has 1)
    float phase = 0.0f;     // radians, -pi .. pi
};

/** Stored as a plain integer. */
enum class FrameTransform : std::int32_t
{
    invert = 0,           // every sample negated
    reverseCycle = 1,     // new[n] = old[(N - n) mod N]: sample 0 kept, the rest reversed
    reverseFrameOrder = 2 // frame f exchanged with frame F - 1 - f; all frames only
};

/** Shaping that Document::bake writes into frames, with optional conditioning. */
struct Bake
{
    double phase = 0.0; // shift in cycles, -1 .. 1
    double bend = 0.0;  // -1 .. 1: the read position is raised to the power 2^(2 bend)
    double fold = 0.0;  // 0 .. 1: triangle folding of v (1 + 7 fold)
    bool removeDc = false;
    bool normalise = false; // scale the baked frames to a peak of 0.94
};

/**
    The editable form of a user wavetable: 1 to 256 single-cycle frames of
    64 to 2048 samples, with the identity and name under which it travels in
    the plug-in state. A plain value (copies share nothing); nothing here is
    touched by the audio thread. Operations return juce::Result with a
    whole-sentence message, never throw on bad input, and write an output
    argument only on success.

    Rules of a valid Document: id is "user:" and 32 lower-case hexadecimal
    digits, not all zero; name has 1 to 64 characters and is not blank;
    sourceLabel has at most 128; neither holds a control character;
    sourceKind is 0 to 4; frameSize is a power of two from 64 to 2048;
    samples hold 1 to 256 whole frames, frame after frame, each sample finite
    within -1 .. +1.

    Stored state: one "user_wavetable" node of exactly nine properties, in
    this order: "version" 1, "id", "name", "sourceKind", "sourceLabel",
    "frameSize", "frameCount", "encoding" "f32le" and "samples", a binary
    block of 4 x frameSize x frameCount bytes of little-endian 32-bit floats.
    A node from a saved state or a preset is untrusted: every property is
    checked before the payload is read, and nothing past it is touched.

    Editing: the wavetable editor changes its working copy only through the
    operations below. Each checks its arguments, refuses instead of clamping,
    keeps every rule above and leaves the Document untouched when it fails.
    A frame argument of -1 means all frames where an operation accepts it.
*/
class Document
{
public:
    /** A silent frame of 2048 samples named "Untitled", with a fresh id. */
    Document();

    /** "user:" and a new random UUID in 32 lower-case hexadecimal digits. */
    static juce::String newID();

    /** Success, or the first failed rule's message. */
    juce::Result validate() const;

    /** The sample rules alone: frame size, whole frames, range. */
    static juce::Result validateSamples (int frameSize, const std::vector<float>& samples);

    /** A new Document with a fresh id from frames; the name is trimmed, the
        label kept as given. */
    static juce::Result fromFrames (const juce::String& name, int frameSize, const std::vector<float>& samples,
                                    SourceKind kind, const juce::String& sourceLabel, Document& out);

    /** A new "user_wavetable" node (no undo manager); does not validate. */
    juce::ValueTree toState() const;

    /** Reads one "user_wavetable" node. */
    static juce::Result fromState (const juce::ValueTree& tree, Document& out);

    // --- Editing -------------------------------------------------------------

    /** Harmonics 1 .. min (N / 2 - 1, 64) of a frame; empty for a frame
        outside the Document. */
    std::vector<Harmonic> harmonics (int frame) const;

    /** A straight stroke from one index and value to another (either order),
        values within -1 .. +1; no conditioning follows. */
    juce::Result drawLine (int frame, int startIndex, float startValue, int endIndex, float endValue);

    /** Replaces harmonic 1 .. 64 (below N / 2) of a frame, leaving the others;
        a frame that rises above 1 is scaled back to a peak of 1. */
    juce::Result setHarmonic (int frame, int harmonic, double amplitude, double phase);

    /** Writes phase, bend and fold shaping into one frame or all (-1), then
        conditions them. */
    juce::Result bake (const Bake& amounts, int frame);

    juce::Result transform (FrameTransform kind, int frame);

    /** Inserts a copy of the frame after it (up to 256 frames). */
    juce::Result duplicateFrame (int frame);

    /** Inserts a sine of peak 0.94 after the frame (up to 256 frames). */
    juce::Result addFrame (int frame);

    /** Removes one frame; the last remaining frame stays. */
    juce::Result deleteFrame (int frame);

    /** Keeps frames first to last inclusive. */
    juce::Result keepFrames (int first, int last);

    /** Resamples the frame sequence to count frames, sample by sample in time;
        the first and last frames stay. */
    juce::Result interpolateFrames (int count);

    /** A copy under a new identity and the trimmed name. */
    juce::Result saveAs (const juce::String& newName, Document& out) const;

    /** samples / frameSize (0 for a frame size that is not positive). */
    int getFrameCount() const noexcept;

    /** Same id, name, source kind, label, frame size and samples (compared
        numerically): a compiled table of one is a compiled table of the other. */
    bool operator== (const Document& other) const;
    bool operator!= (const Document& other) const { return !operator== (other); }

    juce::String id;
    juce::String name;
    juce::String sourceLabel;
    SourceKind sourceKind = SourceKind::newTable;
    std::int32_t frameSize = 2048;
    std::vector<float> samples;

    static constexpr int minFrameSize = 64;
    static constexpr int maxFrameSize = 2048;
    static constexpr int maxFrames = 256;
    static constexpr int maxNameLength = 64;
    static constexpr int maxSourceLabelLength = 128;
    static constexpr int maxEditableHarmonic = 64;

private:
    float* frameStart (int frame) noexcept;
    const float* frameStart (int frame) const noexcept;
};
} // namespace marlume::wavetable::authoring
