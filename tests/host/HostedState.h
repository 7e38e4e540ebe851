#pragma once

// The plug-in's own state inside what JUCE's VST3 hosting stores, so a test
// can read or rewrite a session the way a host keeps it.

#include "plugin/ProjectStateContainer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace host_test
{
/** JUCE's VST3 hosting keeps the component's stream as base64 in the
    "IComponent" element of a "VST3PluginState": the plug-in's container
    (without hold chunks here) followed by whatever the VST3 wrapper appends. */
struct HostedState
{
    juce::XmlElement outer { "VST3PluginState" };
    juce::MemoryBlock container;
    juce::MemoryBlock wrapperTail;

    bool read (const juce::MemoryBlock& saved)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
            return false;
        outer = *xml;
        juce::MemoryBlock component;
        if (! component.fromBase64Encoding (outer.getChildByName ("IComponent")->getAllSubText()) || component.getSize() < 16)
            return false;
        const auto* bytes = static_cast<const char*> (component.getData());
        const auto length = 16 + (size_t) juce::ByteOrder::littleEndianInt (bytes + 8);
        if (juce::ByteOrder::littleEndianInt (bytes + 12) != 0 || length > component.getSize())
            return false;
        container.replaceAll (bytes, length);
        wrapperTail.replaceAll (bytes + length, component.getSize() - length);
        return true;
    }

    juce::MemoryBlock write() const
    {
        auto copy = outer;
        juce::MemoryBlock component (container);
        component.append (wrapperTail.getData(), wrapperTail.getSize());
        auto* element = copy.getChildByName ("IComponent");
        element->deleteAllTextElements();
        element->addTextElement (component.toBase64Encoding());
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (copy, result);
        return result;
    }

    /** The plug-in's state tree; invalid when the container does not read. */
    juce::ValueTree tree() const
    {
        juce::MemoryBlock xmlBlock;
        std::vector<juce::MemoryBlock> chunks;
        if (! marlume::presets::ProjectStateContainer::read (container.getData(), (int) container.getSize(), xmlBlock, chunks))
            return {};
        const auto xml = juce::AudioProcessor::getXmlFromBinary (xmlBlock.getData(), (int) xmlBlock.getSize());
        return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree {};
    }

    void setTree (const juce::ValueTree& state)
    {
        juce::MemoryBlock xmlBlock;
        juce::AudioProcessor::copyXmlToBinary (*state.createXml(), xmlBlock);
        marlume::presets::ProjectStateContainer::write (xmlBlock, {}, container);
    }
};

/** What the host saves of the instance now. */
inline juce::MemoryBlock saveSession (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock saved;
    instance.getStateInformation (saved);
    return saved;
}

/** The instance's state tree as the host saves it now; invalid when it does not read. */
inline juce::ValueTree savedTree (juce::AudioPluginInstance& instance)
{
    HostedState hosted;
    return hosted.read (saveSession (instance)) ? hosted.tree() : juce::ValueTree {};
}

/** Saves the session, lets `edit` change the plug-in's tree, and restores
    the result as a host reopening that session; false when the session did
    not read. */
inline bool restoreEdited (juce::AudioPluginInstance& instance, const std::function<void (juce::ValueTree&)>& edit)
{
    HostedState hosted;
    if (! hosted.read (saveSession (instance)))
        return false;
    auto state = hosted.tree();
    if (! state.isValid())
        return false;
    edit (state);
    hosted.setTree (state);
    const auto restored = hosted.write();
    instance.setStateInformation (restored.getData(), (int) restored.getSize());
    return true;
}
} // namespace host_test
