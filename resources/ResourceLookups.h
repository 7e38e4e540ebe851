#pragma once

#include "resources/VirtualFolder.h"

// File lookups that treat the plug-in's factory-content pack as the virtual
// folder "Marlume.assets.content" inside the bundle's resources folder. A path
// at or below that folder is read from the pack; any other path is an
// ordinary file. None of these throws; see VirtualFolder for the rules.
// Any thread but the audio thread.
namespace marlume::resources
{
/** The file of the loaded module that holds this code, as the dynamic loader
    reports it: the plug-in's .so, or the executable that links the product's
    code statically. An empty File when the loader cannot tell; never throws. */
juce::File moduleFile();

/** The process-wide virtual folder of this module's own bundle. Creating it
    does not open the pack. */
const VirtualFolder& virtualFolder();

/** The virtual folder "Marlume.assets.content"; does not open the pack. */
juce::File bundleRoot();
bool isProtected (const juce::File& file);
bool existsAsFile (const juce::File& file);
bool isDirectory (const juce::File& file);
juce::Array<juce::File> findChildFiles (const juce::File& directory, int whatToLookFor,
                                        bool searchRecursively, const juce::String& wildcard);
std::unique_ptr<juce::InputStream> open (const juce::File& file);
juce::String readText (const juce::File& file);
std::unique_ptr<juce::XmlElement> readXml (const juce::File& file);

/** Diagnostics: the pack's failure message (empty when it loaded) and the
    number of entries read successfully. */
juce::String error();
std::int64_t reads();
} // namespace marlume::resources
