#pragma once

#include "wavetable/WavetableAssetFormat.h"
#include "wavetable/WavetableMetadata.h"
#include "wavetable/WavetableReadViews.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace marlume::resources
{
class VirtualFolder;
}

namespace marlume::wavetable
{
/**
    The built-in wavetables, decoded and band-limited: 25 continuous tables of
    256 frames and 5 discrete banks of single-cycle waveforms, each at 38
    levels whose frames shrink from 2048 to 64 samples as their harmonic limit
    falls from 921 to 1.

    Loading. The bank reads its 30 assets ("<asset name>.bin", formats in
    WavetableAssetFormat.h) from the top of a resource pack's virtual folder:
    the tables first, then, only if all of them loaded, the discrete banks.
    Each group is decoded in parallel, one job per asset over the machine's
    cores, with the outcome of loading in catalogue order: the first failure
    stops its group, keeps whatever loaded before it, and is reported once: one multi-line text to the log
    and to "WavetableLoad.txt" in the user's diagnostics folder. Assets come
    from an authenticated pack but are parsed as untrusted: every descriptor
    must equal the fixed level tables, so no asset can steer a read or write
    outside the memory sized for it. Nothing throws; running out of memory
    leaves the bank not ready with a reason.

    Memory and threads. Fully loaded, the bank holds 495,042,680 bytes of
    floats (about 472 MiB). getShared() builds the one process-wide instance
    from the plug-in bundle's pack on its first call (on the message thread,
    while the synth engine is constructed; never on the audio thread) and
    every plug-in instance shares it. After construction it never changes, so
    any number of threads read it without locks.

    Reads. Continuous rows carry two guard samples before and three after the
    frame, so the six-point cubic reads them without wrapping. The views and
    sample reads below pick a level for a frequency (so that no harmonic
    passes 45 % of the sample rate, fading into the next level near a level's
    limit) and interpolate across samples, frames and levels. They allocate
    nothing, take no lock and never throw: any thread, the audio thread
    included.
*/
class WavetableBank
{
public:
    struct MipLevel
    {
        std::vector<float> samples;
        int frameSize = 0;
        int harmonicLimit = 0;
        int frameStride = 0; // frameSize + 5 with guards; 0: rows lie frameSize apart
        bool hasWrapGuards = false;
    };

    struct Table
    {
        std::array<MipLevel, numMipLevels> levels;
        bool loaded = false;
    };

    struct DiscreteTable
    {
        std::array<MipLevel, numMipLevels> levels;
        std::vector<float> fundamentalCosine; // per selection, of its level-0 waveform
        std::vector<float> fundamentalSine;
        int selectionCount = 0;
        bool loaded = false;
    };

    /** Loads the assets from the top of the folder, which is needed only
        while the constructor runs, decoding them on up to decodeWorkers
        threads (0: one per core; 1: one after another on the calling thread).
        The result does not depend on the number of threads. Any thread but
        the audio thread (slow: about a quarter of a second on 8 cores). */
    explicit WavetableBank (const resources::VirtualFolder& folder, int decodeWorkers = 0);

    /** The process-wide bank of the plug-in bundle's pack, loaded on the
        first call; concurrent first callers wait. Never on the audio thread. */
    static const WavetableBank& getShared();

    /** The folder getShared() reads: the bundle's virtual folder. */
    static juce::File findAssetDirectory();

    bool isReady() const noexcept { return ready; }
    const juce::String& getLoadError() const noexcept { return loadError; }
    bool isDiscreteReady() const noexcept { return discreteReady; }
    const juce::String& getDiscreteLoadError() const noexcept { return discreteLoadError; }
    juce::File getAssetDirectory() const { return assetDirectory; }

    /** Waveforms of a bank (id limited to 0 .. 4); 0 before its header loaded. */
    int getDiscreteSelectionCount (int bankId) const noexcept;

    /** Bytes of decoded samples and coefficients held. */
    std::uint64_t getDecodedByteSize() const noexcept;

    // --- Views ---------------------------------------------------------------

    /** The level of table id (limited to 0 .. 24) for a fundamental, and the
        next level near its limit; empty when the table is not loaded. */
    WavetableMipReadView getMipReadView (WavetableID id, double frequency, double sampleRate) const noexcept;

    /** The same view, and the band lowerHz < f <= upperHz over which it stays
        the view getMipReadView would give; an empty band (1e308, -1e308) for
        an empty or blending view. */
    WavetableMipReadView getMipReadViewWithBand (WavetableID id, double frequency, double sampleRate, double& lowerHz,
                                                 double& upperHz) const noexcept;

    /** One waveform of a discrete bank at the level for a fundamental, with
        the pure-sine fade and Nyquist fade of the last level. */
    DiscreteWaveformMipReadView getDiscreteMipReadView (int bankId, int selection, double frequency,
                                                        double sampleRate) const noexcept;

    // --- Reads (framePosition 0 .. 1 spans frames 0 .. 255; phase in cycles) ---

    static float getSample (const WavetableMipReadView& view, float framePosition, double phase,
                            WavetableInterpolation interpolation) noexcept;
    static WavetablePreparedReadView prepareRead (const WavetableMipReadView& view, float framePosition) noexcept;
    /** The lower frame prepareRead picks for a finite position, and its frame
        blend; the upper frame follows from the lower. */
    static int frameIndexAt (float framePosition, float& frameBlend) noexcept
    {
        // Inline: a modulated position asks on every sample.
        constexpr int lastFrame = framesPerTable - 1;
        const double p = std::clamp ((double) framePosition, 0.0, 1.0) * lastFrame;
        const int i = std::clamp ((int) p, 0, lastFrame);
        frameBlend = (float) (p - i);
        return i;
    }
    static float getSample (const WavetablePreparedReadView& view, double phase, WavetableInterpolation interpolation) noexcept;
    /** getSample at each of count phases, into out: the same values, with the
        view's checks made once. */
    static void getSamples (const WavetablePreparedReadView& view, const double* phases, float* out, int count,
                            WavetableInterpolation interpolation) noexcept;

    /** getSamples with hermite interpolation, eight phases at a time through
        the backend's eight-lane reader where it is AVX (the same values: the
        readers share the scalar read's order of operations). */
    static void getHermiteSamples (const WavetablePreparedReadView& view, const double* phases, float* out, int count,
                                   WavetableLaneBackend backend) noexcept;

    /** phase must lie in [0, 1). */
    static float getSampleAtUnitPhase (const WavetablePreparedReadView& view, double phase,
                                       WavetableInterpolation interpolation) noexcept;

    static float readPreparedLevelSample (const WavetablePreparedLevelReadView& level, float frameBlend, double phase,
                                          WavetableInterpolation interpolation) noexcept;

    /** phase must lie in [0, 1). */
    static float readPreparedLevelSampleAtUnitPhase (const WavetablePreparedLevelReadView& level, float frameBlend,
                                                     double phase, WavetableInterpolation interpolation) noexcept;

    static float readFrameSample (const WavetableLevelReadView& level, int frameIndex, double phase,
                                  WavetableInterpolation interpolation) noexcept;

    /** Level 0 of table id, six-point cubic; 0 when the bank is not ready. */
    float getDisplaySample (WavetableID id, float framePosition, double phase) const noexcept;

    /** A discrete read, scaled by 1.69678 to the loudness of the tables. */
    static float getDiscreteSample (const DiscreteWaveformMipReadView& view, double phase,
                                    WavetableInterpolation interpolation) noexcept;
    /** getDiscreteSample (six-point cubic) at each of count phases into
        out, the same values, with the view's checks made once. */
    static void getDiscreteHermiteSamples (const DiscreteWaveformMipReadView& view, const double* phases, float* out,
                                           int count) noexcept;
    static float readDiscreteSample (const DiscreteWaveformLevelReadView& level, double phase,
                                     WavetableInterpolation interpolation) noexcept;
    float getDiscreteDisplaySample (int bankId, int selection, double phase) const noexcept;

    /** The six-point cubic with wrapped neighbours; index in 0 .. count - 1. */
    static float readHermite (const float* samples, int count, int index, float fraction) noexcept;
    static float readLinear (const float* samples, int count, int index, float fraction) noexcept;

    /** Wraps by one period only. */
    static int wrapIndex (int index, int count) noexcept;

    // --- Lane reads (six-point cubic; WavetableLaneReaders.h) ------------------

    /** One lane, phase in [0, 1). */
    static float getHermiteSampleAtUnitPhase (const WavetablePreparedReadView& view, double phase) noexcept;

    static void getHermiteSampleLanes4 (const WavetablePreparedReadView& view, const double* phases, float* out,
                                        bool phasesAreUnit, WavetableLaneBackend backend) noexcept;
    static void getHermiteSampleLanes2 (const WavetablePreparedReadView& view, const double* phases, float* out,
                                        bool phasesAreUnit, WavetableLaneBackend backend) noexcept;

    /** N = 8, 4 or 2 lanes of a discrete view, with its sine mix and gain. */
    template <int N>
    static void getDiscreteHermiteSampleLanes (const DiscreteWaveformMipReadView& view, const double* phases, float* out,
                                               bool phasesAreUnit, WavetableLaneBackend backend) noexcept;

    /** The discrete banks' output scale: their waveforms are stored at a peak
        of about 0.55 and read at the loudness of the tables. */
    static constexpr float discreteOutputScale = 1.69678f;

private:
    void load (const resources::VirtualFolder& folder, int decodeWorkers);
    static bool loadTable (const resources::VirtualFolder& folder, const juce::File& file, WavetableID id, Table& table,
                           juce::String& error);
    static bool loadDiscreteTable (const resources::VirtualFolder& folder, const juce::File& file,
                                   discreteAsset::BankID bankId, DiscreteTable& discreteTable, juce::String& error);

    std::array<Table, numBuiltInWavetables> tables;
    std::array<DiscreteTable, discreteAsset::numBanks> discreteTables;
    juce::File assetDirectory;
    juce::String loadError;
    juce::String discreteLoadError;
    bool ready = false;
    bool discreteReady = false;

    JUCE_DECLARE_NON_COPYABLE (WavetableBank)
};
} // namespace marlume::wavetable
