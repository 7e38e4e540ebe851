#pragma once

namespace marlume::synth
{
/**
    Glide state shared by all voices: where the last note went and whether
    the coming note-on is legato (another key still held). The synthesiser
    sets legatoNoteOn before each note-on; every voice reads both at note
    start and writes lastNoteFrequencyHz after it has started or retargeted.

    Threads: audio thread only. Owned by the engine.
*/
struct GlideContext
{
    double lastNoteFrequencyHz = 0.0;
    bool legatoNoteOn = false;

    void reset() noexcept
    {
        lastNoteFrequencyHz = 0.0;
        legatoNoteOn = false;
    }
};
} // namespace marlume::synth
