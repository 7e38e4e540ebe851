#pragma once

#include "arp/ClassicArpSettings.h"
#include "arp/NuvraArpEngine.h"
#include "arp/SourcePatternSettings.h"
#include "arp/transport/TransportSnapshot.h"
#include "dsp/ParameterReader.h"
#include "modulation/ModulationTypes.h"

namespace marlume::dsp
{
/** What ArpModeRouter::process needs besides the MIDI, the transport and the
    two engines. Built on the audio thread's stack once per block. */
struct ArpRouterSettings
{
    bool arpPower = false;          // "nuvra_arp_power": shared by both arpeggiators
    bool classicSelected = false;   // "arp_mode": true selects the classic arpeggiator
    arp::classic::Settings classicSettings {};
    bool mpeEnabled = false;        // the synth control block's MPE switch, passed through
};

/**
    Turns the arpeggiator parameters and their block-level modulation into
    what the two arpeggiators use in this block.

    Per block, after the synth control block has been applied and the
    arpeggiator-scope modulation has been evaluated:
      - the generative arpeggiator's settings are read and modulated in every
        block, whatever the power and engine switches say, and handed to its
        setters. When the sanitised pattern settings differ from the ones the
        current pattern was made from (the cache below), the engine takes the
        newest pattern the message thread published if it was made from these
        very settings, and otherwise one generated here, on the audio thread;
      - the power and engine switches are read; the 16 classic settings and the
        32 steps (176 parameters) are read and modulated only while the classic
        arpeggiator is both selected and powered, otherwise the router gets the
        default classic::Settings.

    Target values are the block's global modulation values indexed by TargetID
    (targets 90-97 and 1718-1725 are read here). Non-finite parameter values
    and target values never reach the arpeggiators: modulated values go
    through applyTargetModulation, which replaces them, and every other value
    is clamped to its range.

    Threads: process runs on the audio thread only; it allocates nothing and
    takes no lock. reset belongs to the engine's reset (message thread, audio
    stopped) and makes the next block regenerate the pattern.
*/
class ArpSettingsReader
{
public:
    /** The next block regenerates the source pattern whatever its settings. */
    void reset() noexcept { sourcePatternSettingsCacheValid = false; }

    /** Message thread, audio stopped: resolves every id process may read into
        the reader's cache, the classic settings included whatever the
        switches say. Touches no reader's or engine's state. */
    static void warmParameterReader (const ParameterReader& reader);

    /** The pattern settings the parameters give under the block's
        modulation, before sanitising. With no modulation (all targets 0) they
        are what the message thread makes its patterns from. Any thread with
        its own reader cache. */
    static arp::SourcePatternSettings readPatternSettings (const ParameterReader& reader,
                                                           const modulation::TargetValueArray& targetValues,
                                                           const arp::TransportSnapshot& transport) noexcept;

    /** Audio thread: the newest pattern the message thread published; kept
        until a newer one arrives and used whenever the settings ask for it. */
    void takePublishedPattern (const arp::SourcePatternSnapshot& pattern) noexcept
    {
        publishedPattern = pattern;
        publishedPatternValid = true;
    }

    /** Patterns generated on the audio thread since construction. */
    std::uint64_t getGeneratedPatternCount() const noexcept { return generatedPatternCount; }

    /** The sanitised settings the engine's current pattern was generated
        from; meaningful once a block has run since construction or reset. */
    const arp::SourcePatternSettings& getGeneratedPatternSettings() const noexcept { return sourcePatternSettingsCache; }

    /** Reads and modulates both arpeggiators' settings, feeds the generative
        engine's setters (regenerating its pattern when needed) and returns the
        router's arguments, with mpeEnabled passed through. */
    ArpRouterSettings process (const ParameterReader& reader,
                               const modulation::TargetValueArray& targetValues,
                               const arp::TransportSnapshot& transport,
                               arp::NuvraArpEngine& nuvra,
                               bool mpeEnabled) noexcept;

private:
    void applyGenerativeSettings (const ParameterReader& reader,
                                  const modulation::TargetValueArray& targetValues,
                                  const arp::TransportSnapshot& transport,
                                  arp::NuvraArpEngine& nuvra) noexcept;

    void updateSourcePattern (const arp::SourcePatternSettings& settings, arp::NuvraArpEngine& nuvra) noexcept;

    // The sanitised settings of the last generated pattern; meaningful only
    // while the flag is set.
    arp::SourcePatternSettings sourcePatternSettingsCache {};
    bool sourcePatternSettingsCacheValid = false;

    arp::SourcePatternSnapshot publishedPattern {};
    bool publishedPatternValid = false;
    std::uint64_t generatedPatternCount = 0;
};
} // namespace marlume::dsp
