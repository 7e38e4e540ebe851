/*
 * Builds, checks, edits and stores the sample vector of a user wavetable together with its
 * identity. fromFrames, fromState and saveAs assemble a Document aside and move it into out once
 * their checks have passed. toState and fromState share one set of property names and one byte
 * layout, so a change to one side needs the same change in the other. Edits that take a frame test
 * it against getFrameCount, then reach the samples through frameStart, which tests nothing itself.
 * Edits that change the number of frames replace or resize samples, so earlier frame pointers do
 * not survive them.
 */
#include "wavetable/authoring/Document.h"

#include "wavetable/authoring/DocumentRules.h"
#include "wavetable/authoring/FrameEditing.h"

#include <algorithm>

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

// fromState accepts this number alone, so raising it makes nodes stored under the old number fail.
constexpr int stateVersion = 1;
// Has to equal the number of setProperty calls in toState, since fromState refuses a node with
// more or fewer properties.
constexpr int propertyCount = 9;
constexpr const char* encoding = "f32le";

// A power of two has one bit set, so clearing its lowest set bit leaves 0: 2048 & 2047 is 0, while
// 96 & 95 is 64. The range test also keeps out 0, which would pass the bit test.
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

// A property that is missing or of another type is refused instead of being converted to text; out
// is written only on success.
bool readString (const juce::ValueTree& tree, const juce::Identifier& property, juce::String& out)
{
    const auto* value = tree.getPropertyPointer (property);

    if (value == nullptr || !value->isString())
        return false;

    out = value->toString();
    return true;
}

// Shifting the bytes together gives the same bits on a host of either byte order, and memcpy
// reinterprets them without breaking the aliasing rules. Bytes 00 00 80 3F become 0x3F800000,
// which is 1.0.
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

// The sample count has to match the default frameSize of 2048, so that a new Document holds
// exactly one whole frame.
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
    // Has to come first: the next test divides by frameSize, and a size of 0 must not get that
    // far.
    if (!validFrameSize (frameSize))
        return juce::Result::fail ("Cycle size must be a power of two from 64 to 2048 samples.");

    // The remainder test catches a partial last frame: 3000 samples at a size of 2048 leave 952
    // over. An empty vector needs its own test because its remainder is 0.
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

    // The default constructor has already drawn a fresh id, so only the other fields are filled
    // in. The arguments are copied here before out is replaced, so they may even refer to fields
    // of out.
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
    // Four bytes per sample, frames back to back without padding: one frame of 2048 samples takes
    // 8192 bytes.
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

    // The exact count refuses a node that carries additional properties, which the reads by name
    // below would not notice.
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

    // An exact match is required because the loop below reads four bytes for each of sampleCount
    // samples; a shorter block would be read past its end. Two frames of 64 samples need 512
    // bytes.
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

    // The header fields were checked above, but the decoded floats can still be NaN, infinite or
    // beyond 1, and this is where such a payload is refused.
    if (auto result = document.validate(); result.failed())
        return result;

    out = std::move (document);
    return juce::Result::ok();
}

int Document::getFrameCount() const noexcept
{
    // frameSize is a public field, so a value of 0 can reach this division and is answered with 0
    // frames.
    return frameSize > 0 ? (int)(samples.size() / (std::size_t)frameSize) : 0;
}

bool Document::operator== (const Document& other) const
{
    // Comparing vectors of float takes -0 and +0 as equal, while a NaN sample makes a Document
    // unequal even to itself.
    return id == other.id && name == other.name && sourceKind == other.sourceKind && sourceLabel == other.sourceLabel && frameSize == other.frameSize && samples == other.samples;
}
// --- Editing -----------------------------------------------------------------

std::vector<Harmonic> Document::harmonics (int frame) const
{
    // The frame size is tested again because the fields are public and nothing forces a validate
    // call before this one.
    if (frame < 0 || frame >= getFrameCount() || !validFrameSize (frameSize))
        return {};

    return frame_editing::analyseHarmonics (frameStart (frame), frameSize);
}

juce::Result Document::drawLine (int frame, int startIndex, float startValue, int endIndex, float endValue)
{
    const auto validIndex = [this] (int index)
    { return index >= 0 && index < frameSize; };
    const auto validValue = [] (float value)
    { return std::abs (value) <= 1.0f; }; // false for NaN

    if (frame < 0 || frame >= getFrameCount() || !validIndex (startIndex) || !validIndex (endIndex) || !validValue (startValue) || !validValue (endValue))
        return juce::Result::fail ("Invalid waveform stroke.");

    // Each value is swapped along with its index, so the loop can run upwards. A stroke from index
    // 10 at 1.0 to index 6 at 0.0 has lo 6, hi 10 and span 4, and sample 8 gets 0 + 2 * 1 / 4 =
    // 0.5.
    const bool startIsLow = startIndex <= endIndex;
    const int lo = startIsLow ? startIndex : endIndex;
    const int hi = startIsLow ? endIndex : startIndex;
    const float vlo = startIsLow ? startValue : endValue;
    const float vhi = startIsLow ? endValue : startValue;
    // A stroke of a single sample would divide 0 by 0; with a span of 1 that sample takes
    // startValue and endValue has no effect.
    const int span = hi == lo ? 1 : hi - lo;
    float* samplesOfFrame = frameStart (frame);

    for (int j = 0; j <= hi - lo; ++j)
        samplesOfFrame[lo + j] = vlo + (float)j * (vhi - vlo) / (float)span;

    return juce::Result::ok();
}

juce::Result Document::setHarmonic (int frame, int harmonic, double amplitude, double phase)
{
    // Two upper limits apply: with 64 samples harmonic 31 is the last one allowed, with 2048
    // samples it is 64. The negated range tests also refuse NaN, for which every ordered
    // comparison is false.
    if (frame < 0 || frame >= getFrameCount() || harmonic < 1 || harmonic > maxEditableHarmonic || harmonic >= frameSize / 2 || !(amplitude >= 0.0 && amplitude <= 1.0) || !(std::abs (phase) <= juce::MathConstants<double>::pi))
        return juce::Result::fail ("Invalid harmonic amplitude or phase.");

    frame_editing::setHarmonic (frameStart (frame), frameSize, harmonic, amplitude, phase);
    return juce::Result::ok();
}

juce::Result Document::bake (const Bake& amounts, int frame)
{
    const int frames = getFrameCount();

    if (frame < -1 || frame >= frames || !(std::abs (amounts.phase) <= 1.0) || !(std::abs (amounts.bend) <= 1.0) || !(amounts.fold >= 0.0 && amounts.fold <= 1.0))
        return juce::Result::fail ("Invalid bake amount or frame selection.");

    const int first = frame < 0 ? 0 : frame;
    const int end = frame < 0 ? frames : frame + 1;
    // Starts as a full copy because the result replaces the whole vector, including the frames
    // outside first to end, and so that shaping has a source separate from its target.
    auto baked = samples;

    // With all three amounts at 0 shaping is skipped, and the call only conditions the chosen
    // frames.
    if (amounts.phase != 0.0 || amounts.bend != 0.0 || amounts.fold != 0.0)
        frame_editing::shapeFrames (samples, baked, frameSize, first, end, amounts);

    detail::condition (baked, frameSize, first, end, amounts.removeDc, amounts.normalise);
    samples = std::move (baked);
    return juce::Result::ok();
}

juce::Result Document::transform (FrameTransform kind, int frame)
{
    const int frames = getFrameCount();
    // As unsigned, a negative kind becomes a large number, so the single upper limit below refuses
    // it too.
    const auto code = (std::uint32_t)kind;

    if (frame < -1 || frame >= frames || code > (std::uint32_t)FrameTransform::reverseFrameOrder || (kind == FrameTransform::reverseFrameOrder && frame != -1))
        return juce::Result::fail ("Invalid frame transform or scope.");

    if (kind == FrameTransform::reverseFrameOrder)
    {
        // Stops at the half, since going on would swap the pairs back. With 5 frames, 0 and 4
        // change places, then 1 and 3, and frame 2 stays.
        for (int f = 0; f < frames / 2; ++f)
            std::swap_ranges (frameStart (f), frameStart (f) + frameSize, frameStart (frames - 1 - f));

        return juce::Result::ok();
    }

    const int first = frame < 0 ? 0 : frame;
    const int end = frame < 0 ? frames : frame + 1;

    for (int f = first; f < end; ++f)
    {
        float* s = frameStart (f);

        // Any kind left over here is reverseCycle, which starts at s + 1 to hold sample 0 in
        // place: a b c d becomes a d c b.
        if (kind == FrameTransform::invert)
            std::transform (s, s + frameSize, s, [] (float v)
                            { return -v; });
        else
            std::reverse (s + 1, s + frameSize); // new[n] = old[(N - n) mod N]
    }

    return juce::Result::ok();
}

juce::Result Document::duplicateFrame (int frame)
{
    if (frame < 0 || frame >= getFrameCount() || getFrameCount() >= maxFrames)
        return juce::Result::fail ("Cannot duplicate this frame (maximum 256).");

    // The copy is needed because insert must not be given a range from the vector it grows; moving
    // the elements would invalidate that source.
    const std::vector<float> copy (frameStart (frame), frameStart (frame) + frameSize);
    samples.insert (samples.begin() + (std::ptrdiff_t) (frame + 1) * frameSize, copy.begin(), copy.end());
    return juce::Result::ok();
}

juce::Result Document::addFrame (int frame)
{
    if (frame < 0 || frame >= getFrameCount() || getFrameCount() >= maxFrames)
        return juce::Result::fail ("Cannot add a frame (maximum 256).");

    std::vector<float> sine ((std::size_t)frameSize);

    // The product with twoPi comes first, so the division is done in double and not in integers. n
    // stops one step short of a full turn, which lets the cycle wrap to sample 0 without repeating
    // it.
    for (int n = 0; n < frameSize; ++n)
        sine[(std::size_t)n] = (float)(0.94 * std::sin (juce::MathConstants<double>::twoPi * n / frameSize));

    samples.insert (samples.begin() + (std::ptrdiff_t) (frame + 1) * frameSize, sine.begin(), sine.end());
    return juce::Result::ok();
}

juce::Result Document::deleteFrame (int frame)
{
    const int frames = getFrameCount();

    if (frames < 2)
        return juce::Result::fail ("A table must retain at least one frame.");

    if (frame < 0 || frame >= frames)
        return juce::Result::fail ("Invalid frame range.");

    const auto start = samples.begin() + (std::ptrdiff_t) frame * frameSize;
    samples.erase (start, start + frameSize);
    return juce::Result::ok();
}

juce::Result Document::keepFrames (int first, int last)
{
    // These three comparisons bound both ends: first is at least 0 and at most last, and last is
    // below the frame count.
    if (first < 0 || first > last || last >= getFrameCount())
        return juce::Result::fail ("Invalid frame range.");

    // A new vector is built before the assignment because the source range lies inside samples
    // itself. The end is one frame past the start of last, so frames 2 to 4 leave three frames.
    samples = std::vector<float> (frameStart (first), frameStart (last) + frameSize);
    return juce::Result::ok();
}

juce::Result Document::interpolateFrames (int count)
{
    if (count < 1 || count > maxFrames)
        return juce::Result::fail ("Frame count must be 1-256.");

    const int frames = getFrameCount();

    if (count == frames)
        return juce::Result::ok();

    std::vector<float> resampled ((std::size_t)count * (std::size_t)frameSize);

    for (int i = 0; i < count; ++i)
    {
        // Spreads the new frames evenly from the first old frame to the last. Going from 3 frames
        // to 5, i = 1 gives 1 * 2 / 4 = 0.5, halfway between frames 0 and 1. A count of 1 would
        // divide by 0, so it keeps frame 0.
        const double p = count == 1 ? 0.0 : (double)i * (frames - 1) / (count - 1);
        const int lo = (int)p;
        // At the last new frame lo is already the last old frame; the limit keeps hi from pointing
        // past it, and t is 0 there.
        const int hi = std::min (lo + 1, frames - 1);
        const auto t = (float)(p - lo);
        const float* a = frameStart (lo);
        const float* b = frameStart (hi);
        float* out = resampled.data() + (std::size_t)i * (std::size_t)frameSize;

        for (int n = 0; n < frameSize; ++n)
            out[n] = a[n] + (b[n] - a[n]) * t;
    }

    samples = std::move (resampled);
    return juce::Result::ok();
}

juce::Result Document::saveAs (const juce::String& newName, Document& out) const
{
    if (!validName (newName))
        return juce::Result::fail ("Enter a table name of 1-64 characters.");

    // The fields are public and may have been changed directly, so the whole Document is checked
    // before it gets a new identity.
    if (auto result = validate(); result.failed())
        return result;

    Document copy (*this);
    copy.id = newID();
    copy.name = newName.trim();
    out = std::move (copy);
    return juce::Result::ok();
}

// Does no range check, so callers test frame first. The pointer holds only until samples is
// resized or replaced.
float* Document::frameStart (int frame) noexcept
{
    return samples.data() + (std::size_t)frame * (std::size_t)frameSize;
}

const float* Document::frameStart (int frame) const noexcept
{
    return samples.data() + (std::size_t)frame * (std::size_t)frameSize;
}
} // namespace marlume::wavetable::authoring
