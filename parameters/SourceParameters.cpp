/*
 * Declares the parameters of the noise source, the mixer and the sub oscillator through the shared
 * builders. Each function is a separate creation step, and the order of lines inside it is also
 * creation order, so neither may be rearranged.
 */
#include "parameters/ParameterBuilders.h"
#include "parameters/ParameterFamilies.h"

namespace marlume::parameters::building
{
void addNoiseParameters (Layout& layout)
{
    addChoice (layout, "noise_type", "Noise Type", { "White", "Pink", "Brown" }, 0);
    addFloat (layout, "noise_level", "Noise Level", 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
    // The only skewed range here: a centre of 1000 Hz gives the lower half of the travel to 20 to
    // 1000 Hz. The other floats pass 0, which leaves them linear.
    addFloat (layout, "noise_tone", "Noise Tone", 20.0f, 20000.0f, 8000.0f, 0.01f, "Hz", 1000.0f);
    addFloat (layout, "noise_pan", "Noise Pan", -1.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
}

void addMixerParameters (Layout& layout)
{
    addFloat (layout, "vco_balance", "VCO Balance", -1.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
    addFloat (layout, "noise_balance", "Noise Balance", -1.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
    addFloat (layout, "mixer_drive", "Mixer Drive", 0.0f, 24.0f, 0.0f, 0.01f, "dB", 0.0f);
    addFloat (layout, "mixer_output", "Mixer Output", 0.0f, 1.0f, 0.85f, 0.0001f, "", 0.0f);
}

void addSubOscillatorParameters (Layout& layout)
{
    addBool (layout, "sub_enabled", "SUB On", false);
    // The last argument is the value -1 itself, whereas for the choices it is an index.
    addInt (layout, "sub_octave", "SUB Octave", -2, 0, -1);
    addChoice (layout, "sub_waveform", "SUB Waveform", { "Sine", "Triangle", "Square", "Saw" }, 0);
    addFloat (layout, "sub_phase", "SUB Phase", 0.0f, 360.0f, 0.0f, 0.01f, "deg", 0.0f);
    addFloat (layout, "sub_level", "SUB Level", 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
}

// Starts at entry 0, so "noise_type" decides the colour until another model is chosen.
void addNoiseModelParameter (Layout& layout)
{
    // Entry 0 defers to "noise_type"; entries 1..7 choose the colour themselves.
    addChoice (layout, "noise_model", "Noise Model", { "Legacy", "White", "Pink", "Brown", "Blue", "Violet", "Grey", "Metallic" }, 0);
}

void addNoisePitchKeyTrackingParameter (Layout& layout)
{
    addBool (layout, "noise_pitch_key_tracking", "Noise Pitch Key Track", false);
}
} // namespace marlume::parameters::building
