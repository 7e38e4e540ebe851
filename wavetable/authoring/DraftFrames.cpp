/*
 * Works out selection indices after a change of frame count and builds one-frame documents,
 * without shared state. The two selection rules clamp their result into the new frame range.
 */
#include "wavetable/authoring/DraftFrames.h"

#include <cmath>

namespace marlume::wavetable::authoring
{
int DraftFrames::interpolatedSelection (int target, int frames, int selected) noexcept
{
    // A single frame has no spacing, and frames - 1 would divide by zero. Otherwise frame 1 of 4
    // going to 8 frames lands at 7 x 1 / 3 = 2.33, so frame 2.
    if (frames <= 1 || target < 1)
        return 0;

    // The default rounding mode rounds halves to even.
    const auto place = std::nearbyint ((double) (target - 1) * (double) selected / (double) (frames - 1));
    return juce::jlimit (0, target - 1, (int) place);
}

int DraftFrames::keptSelection (int selected, int first, int last) noexcept
{
    // Keeping 3 .. 6 turns selection 5 into 2, and selection 9 into 3, the last kept frame.
    return juce::jlimit (0, juce::jmax (0, last - first), selected - first);
}

Document DraftFrames::sineTable()
{
    Document document;
    document.samples.resize ((std::size_t) document.frameSize);
    for (int i = 0; i < document.frameSize; ++i)
        document.samples[(std::size_t) i] = (float) (0.94 * std::sin (juce::MathConstants<double>::twoPi * i / document.frameSize));
    return document;
}

juce::Result DraftFrames::currentWaveform (const Document& table, double position, Document& out)
{
    const auto frames = table.getFrameCount();
    if (frames < 1)
        return Document::validateSamples (table.frameSize, table.samples);

    const auto size = (std::size_t) table.frameSize;

    const auto p = std::isfinite (position) ? juce::jlimit (0.0, 1.0, position) : 0.0;
    const auto w = (double) (frames - 1) * p;
    const auto f = (int) std::floor (w);
    // At position 1, f is already the last frame, so g is held there to stay inside the samples.
    // Five frames at 0.6 give w = 2.4: frames 2 and 3, mixed with a = 0.4.
    const auto g = juce::jmin (f + 1, frames - 1);
    const auto a = (float) (w - f);

    std::vector<float> frame (size);
    const auto* from = table.samples.data() + (std::size_t) f * size;
    const auto* to = table.samples.data() + (std::size_t) g * size;
    for (std::size_t i = 0; i < size; ++i)
        frame[i] = from[i] + (to[i] - from[i]) * a;

    return Document::fromFrames ("User Wavetable", table.frameSize, frame, SourceKind::copiedTable, "Current oscillator waveform", out);
}
} // namespace marlume::wavetable::authoring
