#pragma once

namespace marlume::arp
{
/** The generative lane arpeggiator. prepare/reset: message thread with audio
    stopped, or the audio thread serving a reset request; no allocation in reset. */
class NuvraArpEngine
{
public:
    void prepare (double newSampleRate, int maximumBlockSize)
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
        blockSize = maximumBlockSize;
        reset();
    }

    void reset() noexcept { patternRestartPending = true; }

    double getSampleRate() const noexcept { return sampleRate; }

private:
    double sampleRate = 44100.0;
    int blockSize = 0;
    bool patternRestartPending = true;
};
} // namespace marlume::arp
