#pragma once

#include "presets/PresetRepairLauncher.h"
#include "support/ScopedPresetFolders.h"

#include <openssl/evp.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>

namespace marlume::test
{
/** Lower-case hexadecimal SHA-256 of a block of bytes. */
inline juce::String sha256Hex (const void* data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest (data, size, digest, &length, EVP_sha256(), nullptr);
    return juce::String::toHexString (digest, (int)length, 0).toLowerCase();
}

inline juce::String sha256Hex (const juce::File& file)
{
    juce::MemoryBlock content;
    file.loadFileAsData (content);
    return sha256Hex (content.getData(), content.getSize());
}

/**
    A shell script in the repair tool's place, with launch settings that
    accept it: its digest, short limits, a fixed user id and no privileged
    runner. Scripts that sleep write their process id to `pidFile()` first,
    so a test can prove that the process was killed and reaped.
*/
class RepairStandIn
{
public:
    explicit RepairStandIn (const juce::String& body)
    {
        const auto script = "#!/bin/sh\n" + body.replace ("$PIDFILE", pidFile().getFullPathName().quoted ('\'')) + "\n";
        tool.replaceWithText (script, false, false, "\n");
        ::chmod (tool.getFullPathName().toRawUTF8(), 0755);
        launch.expectedDigest = sha256Hex (tool);
        launch.directRunLimitMs = 3000;
        launch.killWaitMs = 2000;
        launch.user = 4242;
        launch.makePrivilegedRunner = []
        { return std::unique_ptr<presets::PrivilegedRepairRunner>(); };
    }

    ~RepairStandIn() { scratch::removeFolder (folder); }

    juce::File pidFile() const { return juce::File (folder).getChildFile ("pid"); }

    /** The id the script wrote, or 0 before it wrote one. */
    pid_t pid() const { return (pid_t)pidFile().loadFileAsString().trim().getIntValue(); }

    /** True while the process exists in any state, a zombie included. */
    static bool processExists (pid_t pid) { return pid > 0 && juce::File ("/proc/" + juce::String (pid)).exists(); }

    RepairStandIn (const RepairStandIn&) = delete;
    RepairStandIn& operator= (const RepairStandIn&) = delete;

    const std::string folder = scratch::makeFolder ("marlume-repair-stand-in");
    const juce::File tool = juce::File (folder).getChildFile ("MARLUME-Preset-Repair");
    presets::PresetRepairLaunch launch;
};

/** Script bodies. */
namespace stand_in
{
inline const juce::String succeeds = "echo 'Preset access restored and verified in the original folder.'; exit 0";
inline const juce::String sleeps = "echo $$ > $PIDFILE; exec sleep 30";
inline const juce::String wrongOwner = "echo 'Unexpected user folder owner' >&2; exit 1";
inline const juce::String needsRights = "echo 'Restore preset folder ownership: Operation not permitted' >&2; exit 77";
} // namespace stand_in
} // namespace marlume::test
