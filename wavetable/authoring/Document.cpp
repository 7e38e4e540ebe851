#include "wavetable/authoring/Document.h"

#include "wavetable/authoring/DocumentRules.h"

#include <cmath>
#include <cstring>

namespace marlume::wavetable::authoring
{
namespace
{
const juce::Identifier nodeType ("user_wavetable");
const juce::Identifier versionProperty ("version");
const juce::Identifier idProperty ("id");
const juce::Identifier nameProperty ("name");
const juce::Identifier sourceKindProperty ("sourceKind");
const juce::Identifier sourceLabelProperty ("sourceLabel");
const juce::Identifier frameSizeProperty ("frameSize");
const juce::Identifier frameCountProperty ("frameCount");
const juce::Identifier encodingProperty ("encoding");
const juce::Identifier samplesProperty ("samples");

constexpr int stateVersion = 1;
constexpr int propertyCount = 9;
constexpr const char* encoding = "f32le";

bool validFrameSize (int frameSize) noexcept
{
    return frameSize >= Document::minFrameSize && frameSize <= Document::maxFrameSize && (frameSize & (frameSize - 1)) == 0;
}

// Compared as unsigned, so a negative kind fails as well.
bool validKind (std::int32_t kind) noexcept
{
    return (std::uint32_t)kind <= (std::uint32_t)SourceKind::reserved4;
}

bool validName (const juce::String& name)
{
    return detail::validText (name, Document::maxNameLength, false);
}

bool validSourceLabel (const juce::String& label)
{
    return detail::validText (label, Document::maxSourceLabelLength, true);
}

bool readInteger (const juce::ValueTree& tree, const juce::Identifier& property, std::int32_t& out)
{
    return detail::integer (tree.getProperty (property), out);
}

bool readString (const juce::ValueTree& tree, const juce::Identifier& property, juce::String& out)
{
    const auto* value = tree.getPropertyPointer (property);

    if (value == nullptr || !value->isString())
        return false;

    out = value->toString();
    return true;
}

float readFloatLE (const std::uint8_t* bytes) noexcept
{
    const std::uint32_t bits = (std::uint32_t)bytes[0] | ((std::uint32_t)bytes[1] << 8) | ((std::uint32_t)bytes[2] << 16) | ((std::uint32_t)bytes[3] << 24);
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

void writeFloatLE (float value, std::uint8_t* bytes) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));

    for (int i = 0; i < 4; ++i)
        bytes[i] = (std::uint8_t) (bits >> (8 * i));
}
} // namespace

Document::Document()
    : id (newID())
    , name ("Untitled")
    , samples ((std::size_t)maxFrameSize, 0.0f)
{
}

juce::String Document::newID()
{
    for (;;)
    {
        auto text = "user:" + juce::Uuid().toString();

        // A UUID of zeros is not an identity; drawing one is only theoretical.
        if (detail::userID (text))
            return text;
    }
}

juce::Result Document::validate() const
{
    if (!detail::userID (id) || !validName (name) || !validSourceLabel (sourceLabel) || !validKind ((std::int32_t)sourceKind))
        return juce::Result::fail ("Invalid user wavetable identity or name.");

    return validateSamples (frameSize, samples);
}

juce::Result Document::validateSamples (int frameSize, const std::vector<float>& samples)
{
    if (!validFrameSize (frameSize))
        return juce::Result::fail ("Cycle size must be a power of two from 64 to 2048 samples.");

    if (samples.empty() || samples.size() % (std::size_t)frameSize != 0 || samples.size() / (std::size_t)frameSize > (std::size_t)maxFrames)
        return juce::Result::fail ("Provide 1-256 complete cycles; partial frames are not accepted.");

    for (const auto sample : samples)
        if (!(std::abs (sample) <= 1.0f)) // false for NaN too
            return juce::Result::fail ("Cycle samples must be finite and within -1 to +1.");

    return juce::Result::ok();
}

juce::Result Document::fromFrames (const juce::String& name, int frameSize, const std::vector<float>& samples,
                                   SourceKind kind, const juce::String& sourceLabel, Document& out)
{
    if (!validName (name) || !validSourceLabel (sourceLabel) || !validKind ((std::int32_t)kind))
        return juce::Result::fail ("Use a name of 1-64 characters and a source label up to 128 characters.");

    if (auto result = validateSamples (frameSize, samples); result.failed())
        return result;

    Document document;
    document.name = name.trim();
    document.frameSize = frameSize;
    document.samples = samples;
    document.sourceKind = kind;
    document.sourceLabel = sourceLabel;
    out = std::move (document);
    return juce::Result::ok();
}

juce::ValueTree Document::toState() const
{
    juce::ValueTree tree (nodeType);
    juce::MemoryBlock payload (samples.size() * sizeof (float));
    auto* bytes = static_cast<std::uint8_t*> (payload.getData());

    for (std::size_t i = 0; i < samples.size(); ++i)
        writeFloatLE (samples[i], bytes + 4 * i);

    tree.setProperty (versionProperty, stateVersion, nullptr);
    tree.setProperty (idProperty, id, nullptr);
    tree.setProperty (nameProperty, name, nullptr);
    tree.setProperty (sourceKindProperty, (int)sourceKind, nullptr);
    tree.setProperty (sourceLabelProperty, sourceLabel, nullptr);
    tree.setProperty (frameSizeProperty, (int)frameSize, nullptr);
    tree.setProperty (frameCountProperty, getFrameCount(), nullptr);
    tree.setProperty (encodingProperty, encoding, nullptr);
    tree.setProperty (samplesProperty, std::move (payload), nullptr);
    return tree;
}

juce::Result Document::fromState (const juce::ValueTree& tree, Document& out)
{
    const auto headerFailure = []
    { return juce::Result::fail ("Invalid user wavetable state header."); };

    if (!tree.hasType (nodeType) || tree.getNumChildren() != 0 || tree.getNumProperties() != propertyCount)
        return headerFailure();

    std::int32_t version = 0, frameSize = 0, frameCount = 0, kind = 0;

    if (!readInteger (tree, versionProperty, version) || version != stateVersion)
        return headerFailure();

    if (!readInteger (tree, frameSizeProperty, frameSize) || !validFrameSize (frameSize))
        return headerFailure();

    if (!readInteger (tree, frameCountProperty, frameCount) || frameCount < 1 || frameCount > maxFrames)
        return headerFailure();

    if (!readInteger (tree, sourceKindProperty, kind) || !validKind (kind))
        return headerFailure();

    juce::String storedId, storedName, storedLabel;

    if (!readString (tree, idProperty, storedId) || !detail::userID (storedId))
        return headerFailure();

    if (!readString (tree, nameProperty, storedName) || !validName (storedName))
        return headerFailure();

    if (!readString (tree, sourceLabelProperty, storedLabel) || !validSourceLabel (storedLabel))
        return headerFailure();

    if (tree.getProperty (encodingProperty).toString() != encoding)
        return headerFailure();

    // Both factors are bounded above, so the size cannot overflow.
    const auto sampleCount = (std::size_t)frameSize * (std::size_t)frameCount;
    const auto* payload = tree.getProperty (samplesProperty).getBinaryData();

    if (payload == nullptr || payload->getSize() != sampleCount * sizeof (float))
        return juce::Result::fail ("Invalid user wavetable sample payload.");

    Document document;
    document.id = storedId;
    document.name = storedName;
    document.sourceKind = (SourceKind)kind;
    document.sourceLabel = storedLabel;
    document.frameSize = frameSize;
    document.samples.resize (sampleCount);

    const auto* bytes = static_cast<const std::uint8_t*> (payload->getData());

    for (std::size_t i = 0; i < sampleCount; ++i)
        document.samples[i] = readFloatLE (bytes + 4 * i);

    if (auto result = document.validate(); result.failed())
        return result;

    out = std::move (document);
    return juce::Result::ok();
}

int Document::getFrameCount() const noexcept
{
    return frameSize > 0 ? (int)(samples.size() / (std::size_t)frameSize) : 0;
}

bool Document::operator== (const Document& other) const
{
    return id == other.id && name == other.name && sourceKind == other.sourceKind && sourceLabel == other.sourceLabel && frameSize == other.frameSize && samples == other.samples;
}
} // namespace marlume::wavetable::authoring
