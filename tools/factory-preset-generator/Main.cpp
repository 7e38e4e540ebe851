// marlume_factory_preset_generator [--edition effect] --output FOLDER [--expect LIST.cmake]
// marlume_factory_preset_generator [--edition effect] --print-file-list
//
// With "--edition effect" it writes the effect edition's factory packs (the
// folder its pack holds as "Packs") instead of the synthesiser's set.
//
// Writes the factory preset set (FactoryPresetWriter.h) into FOLDER. The set
// is first written to a fresh staging folder beside it; then only the files
// whose bytes changed are copied over and files no longer written are
// removed, so an unchanged set rewrites nothing and the pack is not rebuilt
// for nothing. With --expect, the written file list must equal the list in
// the CMake file the build packs from (FactoryPresetFiles.cmake); a design
// added without its entry there fails the build instead of going missing
// from the pack. --print-file-list prints that CMake file's contents.

#include "tools/factory-preset-generator/FactoryPresetWriter.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
int fail (const juce::String& text)
{
    std::cerr << "marlume_factory_preset_generator: " << text << "\n";
    return 1;
}

juce::String fileListCMake (const juce::StringArray& files, bool effect)
{
    juce::String text;
    if (effect)
        text << "# The files of Packs/ in the effect edition's pack, as the generator writes\n"
             << "# them (marlume_factory_preset_generator --edition effect --print-file-list).\n"
             << "set(MARLUME_FX_FACTORY_PRESET_FILES\n";
    else
        text << "# The files of FactoryPresets/ in the factory-content pack, as the generator\n"
             << "# writes them (marlume_factory_preset_generator --print-file-list).\n"
             << "set(MARLUME_FACTORY_PRESET_FILES\n";
    for (const auto& file : files)
        text << "    \"" << file << "\"\n";
    text << ")\n";
    return text;
}

juce::StringArray readExpectedList (const juce::File& listFile)
{
    juce::StringArray files;
    juce::StringArray lines;
    lines.addLines (listFile.loadFileAsString());
    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();
        if (trimmed.startsWithChar ('"') && trimmed.endsWithChar ('"') && trimmed.length() > 2)
            files.add (trimmed.substring (1, trimmed.length() - 1));
    }
    return files;
}

/** Copies what changed from `staging` into `output` and removes what the set
    no longer has. */
bool synchronise (const juce::File& staging, const juce::File& output, const juce::StringArray& files)
{
    for (const auto& relative : files)
    {
        const auto source = staging.getChildFile (relative);
        const auto target = output.getChildFile (relative);

        juce::MemoryBlock fresh, existing;
        if (!source.loadFileAsData (fresh))
            return false;

        if (target.existsAsFile() && target.loadFileAsData (existing) && existing == fresh)
            continue;

        if (!target.getParentDirectory().createDirectory() || !target.replaceWithData (fresh.getData(), fresh.getSize()))
            return false;
    }

    for (const auto& entry : output.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        if (!files.contains (entry.getRelativePathFrom (output).replaceCharacter ('\\', '/')))
            entry.deleteFile();

    for (const auto& entry : output.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
        if (entry.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
            entry.deleteFile();

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto valueOf = [&arguments] (const char* name)
    {
        const auto index = arguments.indexOf (name);
        return index >= 0 && index + 1 < arguments.size() ? arguments[index + 1] : juce::String();
    };

    const auto printList = arguments.contains ("--print-file-list");
    const auto edition = valueOf ("--edition");
    if (edition.isNotEmpty() && edition != "effect")
        return fail ("unknown edition " + edition.quoted());
    const auto effect = edition == "effect";
    const auto outputArgument = valueOf ("--output");
    if (!printList && outputArgument.isEmpty())
    {
        std::cerr << "usage: marlume_factory_preset_generator [--edition effect] --output FOLDER [--expect LIST.cmake]\n"
                     "       marlume_factory_preset_generator [--edition effect] --print-file-list\n";
        return 2;
    }

    // The parameter state the presets are built on runs JUCE timers.
    juce::ScopedJuceInitialiser_GUI juce;

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto output = printList ? juce::File::getSpecialLocation (juce::File::tempDirectory)
                                        .getNonexistentChildFile ("marlume-factory-presets", {}, false)
                                  : cwd.getChildFile (outputArgument);
    const auto staging = printList ? output : output.getSiblingFile (output.getFileName() + ".staging");
    staging.deleteRecursively();

    juce::StringArray files;
    using Writer = marlume::tools::FactoryPresetWriter;
    const auto written = effect ? Writer::writeEffectSet (staging, files) : Writer::writeSet (staging, files);

    if (written.wasOk() && printList)
        std::cout << fileListCMake (files, effect);

    if (written.wasOk() && !printList)
    {
        if (const auto expectArgument = valueOf ("--expect"); expectArgument.isNotEmpty())
        {
            if (const auto expected = readExpectedList (cwd.getChildFile (expectArgument)); expected != files)
            {
                staging.deleteRecursively();
                return fail ("the written files differ from " + expectArgument + "; its contents should be:\n" + fileListCMake (files, effect));
            }
        }

        if (!output.createDirectory() || !synchronise (staging, output, files))
        {
            staging.deleteRecursively();
            return fail ("cannot update " + output.getFullPathName());
        }
    }

    staging.deleteRecursively();
    return written.wasOk() ? 0 : fail (written.getErrorMessage());
}
