/*
 * Turns a failed system call into an exception that carries the step's name and the errno value
 * found on failure.
 */
#include "tools/preset-repair/Failure.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace marlume::repair
{
Failure::Failure (const char* step, int error)
    : std::runtime_error (std::string (step) + ": " + std::strerror (error))
    , errorNumber (error)
{
}

void check (bool succeeded, const char* step)
{
    if (!succeeded)
        throw Failure (step, errno);
}
} // namespace marlume::repair
