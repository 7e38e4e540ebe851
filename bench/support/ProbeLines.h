#pragma once

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace marlume::bench
{
/** Runs a probe's command line and reads its "key=value" words, keyed
    "<instance>.<key>" after an "instance=<n>" word on the same line. Empty
    when the command could not run or failed. */
inline std::map<std::string, double> runProbeLines (const std::string& command)
{
    std::map<std::string, double> values;
    FILE* pipe = popen (command.c_str(), "r");

    if (pipe == nullptr)
        return values;

    char line[512];

    while (std::fgets (line, sizeof (line), pipe) != nullptr)
    {
        std::istringstream words (line);
        std::string word, prefix;

        while (words >> word)
        {
            const auto equals = word.find ('=');

            if (equals == std::string::npos)
                continue;

            const auto key = word.substr (0, equals);
            const auto value = std::stod (word.substr (equals + 1));

            if (key == "instance")
                prefix = word.substr (equals + 1) + ".";
            else
                values[prefix + key] = value;
        }
    }

    if (pclose (pipe) != 0)
        values.clear();

    return values;
}
} // namespace marlume::bench
