#pragma once

namespace marlume::ui
{
class KnobControl;

/**
    The oscillator side of a wave-position knob: what source the oscillator
    plays (built-in table, discrete bank, sample, user table), the knob's
    live wave picture and its caches, the source's name on the knob's name
    button, and the wavetable browser that button opens.

    A KnobControl holds at most one (setWaveDisplay); without one the knob is
    a plain knob and its wave calls do nothing. The edition with oscillators
    supplies it, so the controls themselves need no wavetable or browser code.

    Message thread, unless a function says otherwise.
*/
class KnobWaveDisplay
{
public:
    virtual ~KnobWaveDisplay() = default;

    /** Reads the sources again and writes the name, the knob's steps and
        the picture's inputs. */
    virtual void update() = 0;

    /** The live wave position (the engine's while a voice sounds, else the
        idle preview's for LFO routes) into the picture; true when it changed. */
    virtual bool refreshPosition (float snapshotPosition, bool snapshotLive, bool previewEnabled) = 0;

    /** On oscillator 1's knob, with both knobs: the phase-modulated
        picture; true when it changed. */
    virtual bool refreshPhaseModulation (KnobControl& vco1, KnobControl& vco2) = 0;

    /** The wavetable browser at the knob's name button, on the "USER" tab
        when asked. */
    virtual void showBrowser (bool showUserTab) = 0;

    /** Makes catalogue entry 0..35 the oscillator's source. */
    virtual void selectCatalogEntry (int entry) = 0;

    /** The sources as last seen (clamped); any thread. */
    virtual int getWavetableIndex() const noexcept = 0;
    virtual int getDiscreteSourceIndex() const noexcept = 0;
    virtual int getSampleSourceIndex() const noexcept = 0;
};
} // namespace marlume::ui
