// The tool as it ships: what it links, how large it is, and its copy in the
// plug-in bundle.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <elf.h>
#include <sys/stat.h>

namespace
{
// Examines the built repair tool as a file, without running it. `readFile` loads a file whole and
// gives an empty string when it can't be opened, so callers check for that first.
// `neededLibraries` goes from the ELF header to the program headers, the dynamic section and its
// string table, fetching the fixed-size records through `readAt`; malformed input throws, which
// fails the test.
std::string readFile (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    return {std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>()};
}

// Copies a record out of the bytes, so alignment doesn't matter. The check subtracts instead of
// adding, because `offset + sizeof (T)` could wrap: in 100 bytes, offset 90 leaves 10, too few for
// a 16-byte record.
template <typename T>
bool readAt (const std::string& bytes, std::uint64_t offset, T& value)
{
    if (offset > bytes.size() || bytes.size() - offset < sizeof (T))
        return false;
    std::memcpy (&value, bytes.data() + offset, sizeof (T));
    return true;
}

/** The DT_NEEDED names of a 64-bit ELF executable. */
std::set<std::string> neededLibraries (const std::string& elf)
{
    Elf64_Ehdr header;
    if (!readAt (elf, 0, header) || std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error ("not a 64-bit ELF file");

    std::vector<Elf64_Phdr> segments (header.e_phnum);
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (!readAt (elf, header.e_phoff + i * header.e_phentsize, segments[i]))
            throw std::runtime_error ("truncated program headers");

    // Turns a load address into a file position: with a segment at address 0x1000 and offset
    // 0x400, 0x1010 becomes 0x410. The size in the file is the limit, since memory beyond it is
    // zero-filled and has no bytes here.
    auto fileOffset = [&] (std::uint64_t address) -> std::uint64_t
    {
        for (const auto& segment : segments)
            if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address < segment.p_vaddr + segment.p_filesz)
                return address - segment.p_vaddr + segment.p_offset;
        throw std::runtime_error ("address outside the loaded segments");
    };

    std::vector<Elf64_Dyn> dynamic;
    for (const auto& segment : segments)
        if (segment.p_type == PT_DYNAMIC)
            for (std::uint64_t at = segment.p_offset; at + sizeof (Elf64_Dyn) <= segment.p_offset + segment.p_filesz; at += sizeof (Elf64_Dyn))
            {
                Elf64_Dyn entry;
                readAt (elf, at, entry);
                // A null entry ends the table, even if the segment has room for more.
                if (entry.d_tag == DT_NULL)
                    break;
                dynamic.push_back (entry);
            }

    // Found in a pass of its own because the name entries may come before it. It holds an address
    // and needs translating, while the names hold offsets into the table.
    std::uint64_t strings = 0;
    for (const auto& entry : dynamic)
        if (entry.d_tag == DT_STRTAB)
            strings = fileOffset (entry.d_un.d_ptr);

    std::set<std::string> needed;
    for (const auto& entry : dynamic)
        if (entry.d_tag == DT_NEEDED)
        {
            const std::uint64_t at = strings + entry.d_un.d_val;
            if (at >= elf.size())
                throw std::runtime_error ("library name outside the file");
            needed.insert (std::string (elf.c_str() + at));
        }
    return needed;
}
} // namespace

TEST (RepairToolDeliverable, NeedsNothingButTheCLibraryAndFitsTheLauncherCeiling)
{
    const std::string tool = readFile (MARLUME_REPAIR_TOOL);
    ASSERT_FALSE (tool.empty());
    // The ceiling is 4 * 1024 * 1024 bytes.
    EXPECT_LE (tool.size(), 4194304u) << "the plug-in refuses to hash a larger tool";

    const auto needed = neededLibraries (tool);
    EXPECT_TRUE (needed.count ("libc.so.6") == 1);
    for (const auto& library : needed)
        EXPECT_TRUE (library == "libc.so.6" || library.starts_with ("ld-linux")) << "links " << library;
}

TEST (RepairToolDeliverable, TheBundleCarriesTheToolByteForByte)
{
    const std::string bundle = MARLUME_REPAIR_BUNDLE;
    struct stat module;
    // Only a missing plug-in module skips the test. Once the module is there, a missing tool is a
    // failure.
    if (::stat ((bundle + "/Contents/x86_64-linux/MARLUME.so").c_str(), &module) != 0)
    {
        GTEST_SKIP() << "the plug-in bundle is not built";
    }

    const std::string copy = bundle + "/Contents/Resources/MARLUME-Preset-Repair";
    struct stat status;
    ASSERT_EQ (::stat (copy.c_str(), &status), 0) << copy;
    EXPECT_TRUE (S_ISREG (status.st_mode));
    // The mask keeps the set-user-id, set-group-id and sticky bits, so this also requires them to
    // be clear.
    EXPECT_EQ (status.st_mode & 07777, 0755u);
    EXPECT_TRUE (readFile (copy) == readFile (MARLUME_REPAIR_TOOL)) << "the bundle's tool differs from the built one";
}
