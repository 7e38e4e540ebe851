#pragma once

#include <unistd.h>

namespace marlume::repair
{
/**
    Owns one open file descriptor and closes it on destruction, so every
    descriptor of the repair is closed when the run returns or a failure
    unwinds. A negative descriptor means none. Move-only.
*/
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor (int descriptor) noexcept
        : fd (descriptor)
    {
    }
    Descriptor (Descriptor&& other) noexcept
        : fd (other.fd)
    {
        other.fd = -1;
    }

    Descriptor& operator= (Descriptor&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            fd = other.fd;
            other.fd = -1;
        }
        return *this;
    }

    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    ~Descriptor() { reset(); }

    void reset() noexcept
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    int fd = -1;
};
} // namespace marlume::repair
