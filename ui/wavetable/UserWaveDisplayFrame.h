#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <memory>

namespace marlume::wavetable
{
class UserWavetable;
}

namespace marlume::ui
{
/**
    The picture cache of an oscillator wave knob whose oscillator plays a user
    wavetable: one cycle at the knob's wave position as 128 points, and the
    paths drawn from them.

    The frame holds a shared reference to the table it sampled last, so a
    table the processor replaces meanwhile stays alive while it is read, and
    a repeated update with the same table and position costs a comparison.
    When the oscillator loses its table the old points stay; the drawing code
    stops using this cache then.

    Held by the knob's slider as a property (propertyId), reference counted.
    Message thread only.
*/
class UserWaveDisplayFrame final : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<UserWaveDisplayFrame>;
    using Table = std::shared_ptr<const wavetable::UserWavetable>;

    static constexpr int numPoints = 128;
    static inline const juce::Identifier propertyId { "userWaveDisplayFrame" };

    UserWaveDisplayFrame();
    ~UserWaveDisplayFrame() override;

    /** The frame a property set holds, or null; never creates one. */
    static UserWaveDisplayFrame* findIn (const juce::NamedValueSet& properties);

    /** The frame a property set holds, or a new one stored there. */
    static UserWaveDisplayFrame* getOrCreateIn (juce::NamedValueSet& properties);

    /** Takes the table (may be null) and the position (0..1; not finite reads
        0); resamples when either changed. True when the picture may have
        changed: false for the same table at the same position, and when the
        table was and stays null. */
    bool update (Table table, float position);

    /** Brings the clip and the curve up to date for a display area. */
    void preparePaths (juce::Rectangle<float> area);

    const Table& getTable() const noexcept { return userTable; }
    const std::array<float, numPoints>& getPoints() const noexcept { return points; }
    float getPosition() const noexcept { return position; }

    const juce::Path& getWavePath() const noexcept { return wavePath; }
    const juce::Path& getClipPath() const noexcept { return clipPath; }
    juce::Rectangle<float> getPathBounds() const noexcept { return pathBounds; }
    bool arePathsValid() const noexcept { return pathsValid; }

private:
    Table userTable;
    juce::Path wavePath, clipPath;
    std::array<float, numPoints> points {};
    float position = -1.0f;
    juce::Rectangle<float> pathBounds;
    bool pathsValid = false;
};
} // namespace marlume::ui
