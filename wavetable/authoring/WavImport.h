#pragma once

#include "wavetable/authoring/Document.h"
#include "wavetable/authoring/PitchedImport.h"

#include <juce_core/juce_core.h>

namespace marlume::wavetable::authoring
{
/** How a WAV file becomes frames. */
struct ImportOptions
{
    std::int32_t cycleSize = 0; // 0: Auto or Raw; else the exact frame length, a power of two from 64 to 2048
    std::int32_t channel = 0;   // 0 mix of first and last channel, 1 first (left), 2 last (right)
    bool removeDc = true;       // remove each frame's mean
    bool normalise = true;      // scale the frames to a peak of 0.94
    bool detectPitch = true;    // with cycleSize 0: Auto (pitch-tracked cycles), else Raw (2048-sample slices)
};

/**
    Imports a WAV file as a user wavetable Document (source kind 1, the name
    also the source label).

    A WAV file is outside input. The import walks the RIFF container itself
    first, in one bounded pass (chunk sizes summed in 64 bits, every chunk
    inside the bytes, at most 16 MiB), checks the format and the data size,
    and only then lets JUCE's WAV reader decode the bytes in place, refusing
    the file unless reader and container agree on length and channels.
    Samples must be finite and at most 16 in magnitude. Then the frames are
    made: an exact cycle size cuts them, Raw stretches the file over whole
    2048-sample frames, Auto resynthesises one cycle per frame from a pitched
    note (PitchedImport.h); they are conditioned and wrapped into a Document.

    Every failure is a whole-sentence message; document and report change
    only when the import succeeds. Message thread.
*/
juce::Result importWav (const juce::File& file, const ImportOptions& options, Document& document,
                        PitchImportReport* report);

/** The same from the whole file's bytes; name is the Document's name. */
juce::Result importWav (const void* data, std::size_t size, const ImportOptions& options, const juce::String& name,
                        Document& document, PitchImportReport* report);
} // namespace marlume::wavetable::authoring
