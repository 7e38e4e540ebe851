#pragma once

#include "wavetable/authoring/Document.h"

namespace marlume::wavetable::authoring
{
/**
    The wavetable editor's frame rules that do not depend on a window: which
    frame stays selected after "Interpolate" and "Keep range", the sine that
    "New table" starts from, and the one-frame draft the editor opens with
    when the oscillator plays a built-in table. Pure functions.
*/
struct DraftFrames
{
    /** The frame selected after interpolating `frames` frames to `target`
        with `selected` selected: the same place in the sweep, rounded to the
        nearest frame (halves to even). */
    static int interpolatedSelection (int target, int frames, int selected) noexcept;

    /** The frame selected after keeping first .. last: the same frame when
        it lies inside, else the nearest end. */
    static int keptSelection (int selected, int first, int last) noexcept;

    /** "Untitled": one frame of 2,048 samples, 0.94 sin (2 pi i / 2048). */
    static Document sineTable();

    /** The one frame a built-in copy plays at a wave position (0 .. 1, not
        finite reads 0): the crossfade of the two frames around
        (frames - 1) x position, as "User Wavetable" labelled "Current
        oscillator waveform". */
    static juce::Result currentWaveform (const Document& table, double position, Document& out);
};
} // namespace marlume::wavetable::authoring
