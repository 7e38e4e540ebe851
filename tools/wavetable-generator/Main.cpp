// marlume_wavetable_generator: designs and encodes the built-in wavetables.
//
//   marlume_wavetable_generator --output DIR [--jobs N]
//
// Writes the 25 table assets and 5 discrete bank assets as "<asset>.bin"
// into DIR. A file is replaced (through a temporary and a rename) only when
// its bytes change, so an unchanged design leaves the pack untouched. The
// output is the same on every run whatever the number of jobs.

#include "tools/wavetable-generator/FactoryAssets.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace
{
using marlume::tools::wavetables::AssetEncoder;
using marlume::tools::wavetables::FactoryAssets;

// Compares sizes first, then the bytes in 64 KiB pieces, stopping at the first difference. A file
// that is missing or cannot be read counts as different, which leads to a rewrite and not to an
// error.
bool sameContent (const std::filesystem::path& file, const AssetEncoder::Bytes& bytes)
{
    std::error_code error;

    // file_size has to run before error is tested, as the call is what sets it; the order of the
    // two operands matters.
    if (std::filesystem::file_size (file, error) != bytes.size() || error)
        return false;

    std::ifstream in (file, std::ios::binary);
    std::array<char, 1 << 16> chunk{};

    for (std::size_t at = 0; at < bytes.size(); at += chunk.size())
    {
        // The last piece is usually shorter than the buffer. Asking for a full one would make read
        // fail at the end of the file.
        const auto length = std::min (chunk.size(), bytes.size() - at);

        if (! in.read (chunk.data(), (std::streamsize) length) || std::memcmp (chunk.data(), bytes.data() + at, length) != 0)
            return false;
    }

    return true;
}

// Returns true when the file was (re)written.
bool writeIfChanged (const std::filesystem::path& file, const AssetEncoder::Bytes& bytes)
{
    if (sameContent (file, bytes))
        return false;

    // The temporary lies beside its target, so the rename stays within one directory and readers
    // of the target do not meet a half-written file under its final name.
    const auto temporary = std::filesystem::path (file.string() + ".partial");

    {
        // The braces around the stream close it before the rename, so its buffered bytes are
        // handed over first. Some platforms also refuse to rename an open file.
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());

        if (! out.good())
            throw std::runtime_error ("cannot write " + temporary.string());
    }

    std::filesystem::rename (temporary, file);
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        std::filesystem::path output;
        // hardware_concurrency may return 0 when the count is unknown; the outer max turns that
        // into one job. Without --jobs at most four are used.
        unsigned jobs = std::max (1u, std::min (4u, std::thread::hardware_concurrency()));

        // Options are read as name and value pairs. A lone --output at the end is not read as a
        // pair, so output stays empty and the check below reports it.
        for (int i = 1; i + 1 < argc; i += 2)
        {
            const std::string name = argv[i];

            if (name == "--output")
                output = argv[i + 1];
            else if (name == "--jobs")
                jobs = (unsigned) std::clamp (std::stoi (argv[i + 1]), 1, 64);
            else
                throw std::invalid_argument ("unknown option " + name);
        }

        if (output.empty())
            throw std::invalid_argument ("missing --output");

        std::filesystem::create_directories (output);
        const auto start = std::chrono::steady_clock::now();

        // The counter is the whole work queue: next++ hands each index to exactly one thread. It
        // may run past count, as every worker stops on its first index out of range.
        std::atomic<std::size_t> next{ 0 };
        std::atomic<std::size_t> written{ 0 };
        std::atomic<std::uint64_t> totalBytes{ 0 };
        std::mutex failureLock;
        std::string failure;

        auto worker = [&]
        {
            // Each worker owns an encoder for all its assets, because the encoder is scratch
            // memory that two threads must not use at once.
            AssetEncoder encoder;

            for (auto index = next++; index < FactoryAssets::count; index = next++)
            {
                try
                {
                    const auto bytes = FactoryAssets::generate (index, encoder);
                    totalBytes += bytes.size();

                    if (writeIfChanged (output / FactoryAssets::fileName (index), bytes))
                        ++written;
                }
                catch (const std::exception& e)
                {
                    // An exception that left a thread's function would end the process, so it is
                    // kept as text. Several workers can fail together, hence the lock; the last
                    // message wins. Moving next to count stops new work, while assets already
                    // begun are finished.
                    const std::lock_guard<std::mutex> lock (failureLock);
                    failure = FactoryAssets::fileName (index) + ": " + e.what();
                    next = FactoryAssets::count;
                }
            }
        };

        std::vector<std::thread> threads;

        // Counting from 1 leaves one share for the main thread, which runs worker itself: 4 jobs
        // start 3 threads.
        for (unsigned i = 1; i < jobs; ++i)
            threads.emplace_back (worker);

        worker();

        for (auto& t : threads)
            t.join();

        // Read without the lock, which is fine only after the joins, when no worker can still
        // write to it.
        if (! failure.empty())
            throw std::runtime_error (failure);

        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        std::cout << "marlume_wavetable_generator: " << FactoryAssets::count << " assets, " << totalBytes.load()
                  << " bytes, " << written.load() << " rewritten, " << jobs << " jobs, " << seconds.count() << " s\n";
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "marlume_wavetable_generator: " << e.what() << "\n";
        return 1;
    }
}
