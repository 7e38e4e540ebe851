/*
 * Shows an oscillator's wavetable as a stack of 24 curves and lets the mouse drag the wave
 * position across it. Paint renders the stack into an image and reuses that until the inputs, the
 * size or the pixel scale change. refreshShownDisplay polls the same inputs and asks for a repaint
 * when they differ from the rendered ones. Mouse handling writes the position parameter inside
 * host gestures, and the new value comes back through readInputs.
 */
#include "ui/synth/WaveAnalyzerControl.h"

#include "plugin/PluginProcessor.h"
#include "ui/wavetable/WaveDisplaySource.h"
#include "wavetable/UserWavetable.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace marlume::ui
{
// Without a display source of its own the control uses the shared one.
WaveAnalyzerControl::WaveAnalyzerControl (MARLUMEAudioProcessor& owner, juce::AudioProcessorValueTreeState& state,
                                          const juce::String& positionId, const juce::String& titleText, bool second,
                                          const WaveDisplaySource* displaySource)
    : juce::Component ("WaveAnalyzerControl"), processor (owner), parameterState (state), positionParameterId (positionId),
      title (titleText), secondOscillator (second), source (displaySource != nullptr ? *displaySource : WaveDisplaySource::shared())
{
    setOpaque (false);
    setInterceptsMouseClicks (true, false);
}

WaveAnalyzerControl::~WaveAnalyzerControl() = default;

float WaveAnalyzerControl::rawValue (const juce::String& id, float fallback) const
{
    const auto* value = parameterState.getRawParameterValue (id);
    const auto v = value != nullptr ? value->load() : fallback;
    return std::isfinite (v) ? v : fallback;
}

// Maps x to 0..1 between margins of 10 on either side: at width 220, x = 60 gives 50 / 200 = 0.25.
// The divisor is at least 1, so a control narrower than its margins does not divide by zero.
float WaveAnalyzerControl::positionForX (juce::Rectangle<float> b, float x) noexcept
{
    const auto v = (x - (b.getX() + 10.0f)) / std::max (std::max (b.getWidth() - 20.0f, 0.0f), 1.0f);
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f;
}

// Rounds to the nearest of n evenly spaced waveforms; n = 5 and t = 0.6 give floor(2.9) = 2.
int WaveAnalyzerControl::discreteSelectionAt (int n, float t) noexcept
{
    if (n <= 1)
        return 0;
    return std::clamp ((int) std::floor ((float) (n - 1) * t + 0.5f), 0, n - 1);
}

// A bell curve around the position: 1 at the position itself, about 0.52 at a distance of 0.05 and
// 0.07 at 0.1.
float WaveAnalyzerControl::glowOf (float t, float position) noexcept
{
    const auto d = t - position;
    return std::exp (-260.0f * d * d);
}

// The gesture opened here stays open through the drag and is closed in mouseUp. dragging records
// that it was opened, so the end is not sent without a beginning.
void WaveAnalyzerControl::mouseDown (const juce::MouseEvent& e)
{
    dragging = false;
    if (auto* p = parameterState.getParameter (positionParameterId))
    {
        dragging = true;
        p->beginChangeGesture();
        setWavePositionFromMouse (e.position.x);
    }
}

void WaveAnalyzerControl::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging)
        setWavePositionFromMouse (e.position.x);
}

void WaveAnalyzerControl::mouseUp (const juce::MouseEvent&)
{
    if (dragging)
        if (auto* p = parameterState.getParameter (positionParameterId))
            p->endChangeGesture();
    dragging = false;
}

// JUCE calls this after the second mouseUp, when the drag's gesture is already closed, so the
// reset forms a gesture of its own.
void WaveAnalyzerControl::mouseDoubleClick (const juce::MouseEvent&)
{
    if (auto* p = parameterState.getParameter (positionParameterId))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->getDefaultValue());
        p->endChangeGesture();
    }
}

void WaveAnalyzerControl::setWavePositionFromMouse (float x)
{
    if (auto* p = parameterState.getParameter (positionParameterId))
        p->setValueNotifyingHost (p->convertTo0to1 (positionForX (getLocalBounds().toFloat(), x)));
    repaint();
}

WaveAnalyzerControl::Inputs WaveAnalyzerControl::readInputs() const
{
    Inputs inputs;
    inputs.position = std::clamp (rawValue (positionParameterId, 0.5f), 0.0f, 1.0f);
    inputs.table = std::clamp (juce::roundToInt (rawValue (secondOscillator ? "osc2_wavetable" : "osc1_wavetable",
                                                           secondOscillator ? 1.0f : 0.0f)),
                               0, 24);
    // Not clamped here: drawStack treats anything outside 1 to 5 as no discrete bank.
    inputs.discrete = juce::roundToInt (rawValue (secondOscillator ? "osc2_discrete_source" : "osc1_discrete_source", 0.0f));
    inputs.user = processor.getUserWavetable (secondOscillator ? 1 : 0);
    return inputs;
}

// Compares inputs only; a changed size or scale is caught in paint. Before the first paint there
// is no image, so this returns true.
bool WaveAnalyzerControl::refreshShownDisplay()
{
    if (cache.isValid() && readInputs() == cachedInputs)
        return false;
    repaint();
    return true;
}

void WaveAnalyzerControl::paint (juce::Graphics& g)
{
    const auto inputs = readInputs();
    // The image is made in physical pixels to stay sharp: 200 by 100 at scale 2 renders as 400 by
    // 200. The limits bound its size under extreme scales.
    const auto scale = juce::jlimit (0.25f, 8.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto w = juce::jmax (1, juce::roundToInt ((float) getWidth() * scale));
    const auto h = juce::jmax (1, juce::roundToInt ((float) getHeight() * scale));

    if (! cache.isValid() || cache.getWidth() != w || cache.getHeight() != h || scale != cachedScale || ! (inputs == cachedInputs))
    {
        // An image of the right size is reused but has to be cleared, because the translucent
        // strokes would otherwise build up on the previous stack.
        if (! cache.isValid() || cache.getWidth() != w || cache.getHeight() != h)
            cache = juce::Image (juce::Image::ARGB, w, h, true);
        else
            cache.clear (cache.getBounds());
        juce::Graphics offscreen (cache);
        // Uses the rounded pixel size instead of scale itself: width 101 at 1.25 gives 126 pixels,
        // a factor of 126 / 101. The drawing then fills the image exactly, and the inverse below
        // restores the size.
        offscreen.addTransform (juce::AffineTransform::scale ((float) w / (float) juce::jmax (1, getWidth()),
                                                              (float) h / (float) juce::jmax (1, getHeight())));
        drawStack (offscreen, inputs);
        // Recorded with the finished image; both refreshShownDisplay and the next paint compare
        // against these.
        cachedInputs = inputs;
        cachedScale = scale;
        ++stackRenders;
    }

    g.drawImageTransformed (cache, juce::AffineTransform::scale ((float) getWidth() / (float) w, (float) getHeight() / (float) h));
}

void WaveAnalyzerControl::drawStack (juce::Graphics& g, const Inputs& inputs) const
{
    constexpr int numFrames = 24, numSamples = 512;
    const auto b = getLocalBounds().toFloat();
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (getLocalBounds());

    const auto position = inputs.position;
    const auto ix = b.getX() + 10.0f, iy = b.getY() + 10.0f;
    const auto iw = std::max (b.getWidth() - 20.0f, 0.0f), ih = std::max (b.getHeight() - 20.0f, 0.0f);

    const auto table = inputs.table;
    const auto discrete = inputs.discrete;
    const auto* user = inputs.user.get();
    // The parameter counts banks from 1 and the source from 0, with -1 for none.
    const auto discreteBank = discrete >= 1 && discrete <= 5 ? discrete - 1 : -1;
    const auto selections = discreteBank >= 0 ? source.discreteSelectionCount (discreteBank) : 0;

    // Leaves room for the sideways shift of the rear curves. With iw = 200 the wave is 180 wide,
    // and the rearmost curve starts 15 in and ends at 195. Narrow controls keep a width of 64 and
    // rely on the clip.
    const auto waveWidth = std::max (iw - 0.07f * iw - 6.0f, 64.0f);
    const auto amplitude = 0.255f * ih;
    const auto baseLine = iy + 0.5f * ih + 0.18f * ih;

    juce::Path path;
    path.preallocateSpace (3 * numSamples + 4);
    // Runs from the back (t = 1) to the front (t = 0), so nearer curves paint over farther ones.
    for (int k = numFrames - 1; k >= 0; --k)
    {
        const auto t = std::clamp ((float) k / (float) (numFrames - 1), 0.0f, 1.0f);
        const auto glow = glowOf (t, position);
        const auto a = (1.0f - 0.18f * t) * amplitude;
        const auto tilt = (0.065f * t + 0.018f) * ih;
        // With fewer waveforms than curves, neighbouring curves show the same one.
        const auto selection = discreteSelectionAt (selections, t);

        path.clear();
        for (int j = 0; j < numSamples; ++j)
        {
            const auto phase = (double) j / (double) (numSamples - 1);
            float s = 0.0f;
            // A user table comes first, then a discrete bank, then the built-in table, the order
            // the wave knob follows as well.
            if (user != nullptr)
                s = WaveDisplaySource::userTableSample (*user, t, phase);
            else if (discreteBank >= 0)
                s = source.discreteSample (discreteBank, selection, phase);
            else
                s = source.tableSample (table, t, phase);
            // A sample that is not finite becomes a zero, since one such coordinate would corrupt
            // the path.
            s = std::isfinite (s) ? std::clamp (s, -4.0f, 4.0f) : 0.0f;

            const auto u = (float) j / (float) (numSamples - 1);
            const auto px = ix + 1.0f + 0.07f * iw * t + u * waveWidth;
            // Larger t moves a curve up and s is subtracted because y grows downwards. The inner
            // max keeps the upper bound from falling below the lower one in a very flat control,
            // which std::clamp requires.
            const auto py = std::clamp (baseLine - 0.19f * ih * t - s * a + (u - 0.5f) * tilt, iy + 2.0f, std::max (iy + ih - 2.0f, iy + 2.0f));
            if (j == 0)
                path.startNewSubPath (px, py);
            else
                path.lineTo (px, py);
        }

        const auto width = 1.05f * glow + 0.62f;
        const auto stroke = [&] (float w) { return juce::PathStrokeType (w, juce::PathStrokeType::curved, juce::PathStrokeType::rounded); };
        // Two wide, faint strokes form a halo where t lies within about 0.076 of the position. At
        // position 0.5 these are curves 10 to 13.
        if (glow > 0.22f)
        {
            g.setColour (juce::Colour (0xffc5f3ff).withAlpha (0.08f * glow));
            g.strokePath (path, stroke (2.8f + width));
            g.setColour (juce::Colour (0xffa7e8f7).withAlpha (0.16f * glow));
            g.strokePath (path, stroke (1.0f + width));
        }
        // Colour and opacity follow the glow and fade towards the back: about 0.595 for the front
        // curve at the position, 0.035 for the rearmost one far from it.
        g.setColour (juce::Colour (0xff7f9da5).interpolatedWith (juce::Colour (0xffdaf6fb), glow)
                         .withAlpha (std::clamp (0.48f * glow + 0.115f - 0.08f * t, 0.0f, 0.78f)));
        g.strokePath (path, stroke (width));
    }
}
} // namespace marlume::ui
