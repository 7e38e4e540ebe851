#pragma once

#include <array>
#include <bitset>

namespace marlume::arp
{
/** Which notes are held, per MIDI channel. Audio thread; fixed storage. */
class HeldNoteLaneManager
{
public:
    void reset() noexcept { for (auto& channel : held) channel.reset(); }

    void noteOn (int channel, int note) noexcept
    {
        if (isValid (channel, note))
            held[(size_t) channel - 1].set ((size_t) note);
    }

    void noteOff (int channel, int note) noexcept
    {
        if (isValid (channel, note))
            held[(size_t) channel - 1].reset ((size_t) note);
    }

    bool isHeld (int channel, int note) const noexcept
    {
        return isValid (channel, note) && held[(size_t) channel - 1].test ((size_t) note);
    }

    bool anyHeld() const noexcept
    {
        for (const auto& channel : held)
            if (channel.any())
                return true;
        return false;
    }

private:
    static bool isValid (int channel, int note) noexcept
    {
        return channel >= 1 && channel <= 16 && note >= 0 && note <= 127;
    }

    std::array<std::bitset<128>, 16> held {};
};
} // namespace marlume::arp
