/*
 * Creates the parameters of four envelopes and four LFOs by joining a numbered prefix with fixed
 * suffixes. The group functions run the loops and choose the defaults that differ between
 * instances, while the helpers in the unnamed namespace add one complete instance each. All
 * parameters of one instance are therefore created before the next instance starts. The one-shot
 * switches have a loop of their own, so they can take a separate place in the creation order.
 */
#include "parameters/ParameterBuilders.h"
#include "parameters/ParameterFamilies.h"
#include "parameters/ParameterRanges.h"

namespace marlume::parameters::building
{
namespace
{
    // Shared by the envelope, LFO and one-shot loops, so a change here alters all three groups and
    // the number of parameters.
    constexpr int numModulators = 4;

    /** The ten ids of one envelope, in creation order. */
    struct EnvelopeParameterIDs
    {
        juce::String attack, hold, decay, sustain, release, velocity, depth, attackCurve, decayCurve, releaseCurve;
    };

    EnvelopeParameterIDs envelopeIds (const juce::String& prefix)
    {
        // The ids are matched to the members by position. All ten are strings, so a swapped pair
        // would still compile and would give one stage the id of another.
        return { prefix + "attack",   prefix + "hold",  prefix + "decay",        prefix + "sustain",     prefix + "release",
                 prefix + "velocity", prefix + "depth", prefix + "attack_curve", prefix + "decay_curve", prefix + "release_curve" };
    }

    void addEnvelopeParameters (Layout& layout, const EnvelopeParameterIDs& ids, const juce::String& prefix,
                                float decayDefault, float sustainDefault, float releaseDefault)
    {
        // The raw text pointers stay valid because the caller's id struct outlives this function.
        // Attack and hold have the same defaults in each envelope; decay, sustain and release
        // defaults are passed in.
        addFloat (layout, ids.attack.toRawUTF8(), prefix + " Attack", makeEnvelopeTimeRange (0.0065f, 0.48f, 20.0f), 0.0005f, "s");
        addFloat (layout, ids.hold.toRawUTF8(), prefix + " Hold", makeEnvelopeTimeRange (0.0065f, 0.25f, 10.0f), 0.0f, "s");
        addFloat (layout, ids.decay.toRawUTF8(), prefix + " Decay", makeEnvelopeTimeRange (0.01f, 1.0f, 20.0f), decayDefault, "s");
        addFloat (layout, ids.sustain.toRawUTF8(), prefix + " Sustain", 0.0f, 1.0f, sustainDefault, 0.0001f, "", 0.0f);
        addFloat (layout, ids.release.toRawUTF8(), prefix + " Release", makeEnvelopeTimeRange (0.01f, 2.5f, 35.0f), releaseDefault, "s");
        addFloat (layout, ids.velocity.toRawUTF8(), prefix + " Velocity", 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
        addFloat (layout, ids.depth.toRawUTF8(), prefix + " Depth", 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
        addFloat (layout, ids.attackCurve.toRawUTF8(), prefix + " Attack Curve", -1.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
        addFloat (layout, ids.decayCurve.toRawUTF8(), prefix + " Decay Curve", -1.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
        addFloat (layout, ids.releaseCurve.toRawUTF8(), prefix + " Release Curve", -1.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
    }

    void addLfoParameters (Layout& layout, const juce::String& idPrefix, bool retriggerDefault, const juce::String& prefix)
    {
        // The prefix already ends in an underscore, so "lfo1_" and "sync_rate" give
        // "lfo1_sync_rate". The returned string is a temporary that lives until the end of the
        // calling statement, long enough for the builder to read its text.
        auto id = [&idPrefix] (const char* suffix) { return idPrefix + suffix; };

        addFloat (layout, id ("rate").toRawUTF8(), prefix + " Rate", 0.01f, 20.0f, 1.0f, 0.001f, "Hz", 1.0f);
        addFloat (layout, id ("depth").toRawUTF8(), prefix + " Depth", 0.0f, 1.0f, 1.0f, 0.0001f, "", 0.0f);
        // The position in this list is the value of the parameter, so inserting or moving a
        // waveform would change what saved states select.
        addChoice (layout, id ("waveform").toRawUTF8(), prefix + " Waveform",
                   { "Sine", "Triangle", "Saw Up", "Saw Down", "Square", "Sample & Hold", "Smooth Random" }, 0);
        addBool (layout, id ("sync").toRawUTF8(), prefix + " Sync", false);
        // Default index 4 is "1/4". Straight values come first, then dotted (D), then triplet (T).
        addChoice (layout, id ("sync_rate").toRawUTF8(), prefix + " Sync Rate",
                   { "4 Bar", "2 Bar", "1 Bar", "1/2", "1/4", "1/8", "1/16", "1/32", "1/4D", "1/8D", "1/16D", "1/4T", "1/8T", "1/16T" }, 4);
        addChoice (layout, id ("mode").toRawUTF8(), prefix + " Mode", { "Mono", "Poly" }, 0);
        addFloat (layout, id ("phase").toRawUTF8(), prefix + " Phase", 0.0f, 360.0f, 0.0f, 0.01f, "deg", 0.0f);
        addFloat (layout, id ("lr_phase").toRawUTF8(), prefix + " LR Phase", 0.0f, 360.0f, 0.0f, 0.01f, "deg", 0.0f);
        addFloat (layout, id ("fade").toRawUTF8(), prefix + " Fade In", 0.0f, 10.0f, 0.0f, 0.001f, "s", 1.0f);
        addFloat (layout, id ("delay").toRawUTF8(), prefix + " Delay", 0.0f, 10.0f, 0.0f, 0.001f, "s", 1.0f);
        addBool (layout, id ("retrigger").toRawUTF8(), prefix + " Retrigger", retriggerDefault);
        addFloat (layout, id ("smooth").toRawUTF8(), prefix + " Smooth", 0.0f, 1.0f, 0.0f, 0.0001f, "", 0.0f);
    }
} // namespace

void addLfoParameterGroups (Layout& layout)
{
    // Retrigger starts off for LFO 1 and 2 and on for LFO 3 and 4.
    for (int lfo = 1; lfo <= numModulators; ++lfo)
        addLfoParameters (layout, "lfo" + juce::String (lfo) + "_", lfo >= 3, "LFO " + juce::String (lfo));
}

void addEnvelopeParameterGroups (Layout& layout)
{
    // ENV 1 drives the built-in amplifier route: full sustain and a short release by default.
    for (int env = 1; env <= numModulators; ++env)
    {
        const auto isAmpEnvelope = env == 1;
        // ENV 2 to 4 get a decay of 0.8 s, a sustain of 0 and a release of 0.2 s, so by default
        // they fall to zero while a note is held. ENV 1 gets 0.2 s, 1 and 0.001 s.
        addEnvelopeParameters (layout, envelopeIds ("env" + juce::String (env) + "_"), "ENV " + juce::String (env),
                               isAmpEnvelope ? 0.2f : 0.8f, isAmpEnvelope ? 1.0f : 0.0f, isAmpEnvelope ? 0.001f : 0.2f);
    }
}

void addLfoOneShotParameters (Layout& layout)
{
    // The parentheses make the joined id one temporary string, whose text pointer is valid for the
    // length of the call.
    for (int lfo = 1; lfo <= numModulators; ++lfo)
        addBool (layout, ("lfo" + juce::String (lfo) + "_one_shot").toRawUTF8(), "LFO " + juce::String (lfo) + " One Shot", false);
}
} // namespace marlume::parameters::building
