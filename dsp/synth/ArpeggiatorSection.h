/*
 * Bundles two arpeggiators, a router and a settings reader by value behind the virtual interface
 * the engine calls, so the engine deals with one object. The section keeps no state beyond these
 * members: what lasts from block to block lives in them, the reader's cached settings and
 * published pattern included. The const getters let outside code look at the engines and the
 * router without driving them.
 */
#pragma once

#include "arp/ArpModeRouter.h"
#include "arp/ClassicArpEngine.h"
#include "arp/NuvraArpEngine.h"
#include "dsp/synth/ArpSettingsReader.h"
#include "dsp/synth/ArpeggiatorSeam.h"

namespace marlume::dsp
{
/** The product's arpeggiators behind the engine's seam: the generative and the
    classic arpeggiator, their router and the reader of their settings.
    Threads: as ArpeggiatorSeam. */
class ArpeggiatorSection final : public ArpeggiatorSeam
{
public:
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() noexcept override;
    void serveResetRequest() noexcept override;
    void warmParameterReader (const ParameterReader& reader) override;
    void takePublishedSourcePattern (const arp::SourcePatternSnapshot& pattern) noexcept override
    {
        arpSettings.takePublishedPattern (pattern);
    }
    std::uint64_t getAudioThreadPatternGenerations() const noexcept override { return arpSettings.getGeneratedPatternCount(); }
    void process (juce::MidiBuffer& midi,
                  const ParameterReader& reader,
                  const modulation::TargetValueArray& targetValues,
                  const arp::TransportSnapshot& transport,
                  bool mpeEnabled) noexcept override;

    // Points into nuvraArp, so it is not null here, and it is valid only as long as this section
    // lives.
    arp::NuvraArpVisualEvents* getNuvraArpVisualEvents() noexcept override { return &nuvraArp.getVisualEvents(); }
    int getClassicArpDisplayStep() const noexcept override { return classicArp.getDisplayStep(); }

    const arp::NuvraArpEngine& getNuvraArp() const noexcept { return nuvraArp; }
    const arp::ClassicArpEngine& getClassicArp() const noexcept { return classicArp; }
    const arp::ArpModeRouter& getRouter() const noexcept { return arpRouter; }

private:
    arp::NuvraArpEngine nuvraArp;
    arp::ClassicArpEngine classicArp;
    arp::ArpModeRouter arpRouter;
    ArpSettingsReader arpSettings;
};
} // namespace marlume::dsp
