/*
 * Draws a filter's frequency response as a curve over a live spectrum, and turns mouse drags on it
 * into cutoff and resonance changes. Each frame, refreshDisplay fetches a target snapshot, taken
 * from the engine while a voice sounds and from the parameters otherwise, and glides the displayed
 * snapshot towards it. It asks for a repaint only when the state to be drawn differs from the last
 * frame's. Painting, hover tests and the value chip all derive from the displayed snapshot,
 * whereas a drag works from the parameters alone. A drag must run from mouseDown to mouseUp, since
 * the host gestures open and close there.
 */
#include "ui/synth/FilterAnalyzerControl.h"

#include "dsp/synth/SynthEditionEngine.h"
#include "plugin/PluginProcessor.h"
#include "parameters/FilterExpansionState.h"
#include "synth/SynthControlBlock.h"
#include "synth/filter/FilterDisplayResponse.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/MarlumeFonts.h"

#include <algorithm>
#include <cmath>

namespace marlume::ui
{
namespace
{
// This is ln (20000 / 8). Dividing ln (hz / 8) by it gives the position across the width: 400 Hz
// gives 3.912 / 7.824 = 0.5, the exact middle.
constexpr float ln2500 = 7.824046f; // 8 Hz .. 20 kHz across the width

// Has to run before std::clamp or std::max: comparisons with NaN are false, so a NaN would pass
// through a clamp unchanged.
float finiteOr (float v, float fallback) noexcept
{
    return std::isfinite (v) ? v : fallback;
}

/** Horizontal position 0..1 of a frequency. */
float frequencyPosition (float hz) noexcept
{
    // The lower limit of 1.0e-3 keeps the logarithm defined for zero and negative input; such
    // values then clamp to the left edge.
    return std::clamp (std::log (std::max (finiteOr (hz, 8.0f), 1.0e-3f) / 8.0f) / ln2500, 0.0f, 1.0f);
}

/** Vertical position 0..1 of a linear magnitude: +40 dB at the top, −48 dB at the bottom. */
float responseLevel (float magnitude) noexcept
{
    // The magnitude is limited before the logarithm, so silence never becomes minus infinity. A
    // magnitude of 1 is 0 dB and gives 1 - 48 / 88 = 40 / 88, the height at which drawFilterGrid
    // puts its 0 dB line.
    const auto m = std::clamp (finiteOr (magnitude, 1.0e-4f), 1.0e-4f, 100.0f);
    const auto db = std::max (20.0f * std::log10 (m), -60.0f);
    return std::clamp (1.0f - (db + 48.0f) / 88.0f, 0.0f, 1.0f);
}

/** Vertical position 0..1 of a spectrum level: +6 dB at the top, −78 dB at the bottom. */
float spectrumLevel (float db) noexcept
{
    return std::clamp (1.0f - (finiteOr (db, -90.0f) + 78.0f) / 84.0f, 0.0f, 1.0f);
}

float magnitudeAt (synth::FilterType type, float f, float cutoff, float resonance, float drive, float vowel, float rate) noexcept
{
    return synth::synthFilterDisplayMagnitude (type, f, cutoff, resonance, drive, vowel, rate);
}
} // namespace

FilterAnalyzerControl::FilterAnalyzerControl (MARLUMEAudioProcessor& owner, juce::AudioProcessorValueTreeState& state)
    : juce::Component ("FilterAnalyzerControl"), processor (owner), parameterState (state)
{
    setOpaque (false);
    setInterceptsMouseClicks (true, false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // Starting from a real snapshot lets the first frame glide or stand still instead of moving in
    // from default values.
    displayed = getTargetSnapshot();
    displayInitialised = true;
}

FilterAnalyzerControl::~FilterAnalyzerControl() = default;

//==============================================================================
juce::RangedAudioParameter* FilterAnalyzerControl::parameter (const char* filter1Id, const char* filter2Id) const
{
    return parameterState.getParameter (parametersOfFilter2() ? filter2Id : filter1Id);
}

// Looks an id up in the parameter state once and remembers the result, a null for an unknown id
// included, so the per-frame reads skip the state lookup.
const std::atomic<float>* FilterAnalyzerControl::raw (const char* id) const
{
    for (const auto& [literal, value] : rawValues)
        if (literal == id)
            return value;
    rawValues.emplace_back (id, parameterState.getRawParameterValue (id));
    return rawValues.back().second;
}

// The fallback covers both a missing parameter and a non-finite value, so callers get a finite
// number as long as their fallback is finite.
float FilterAnalyzerControl::rawValue (const char* filter1Id, const char* filter2Id, float fallback) const
{
    const auto* value = raw (parametersOfFilter2() ? filter2Id : filter1Id);
    return value != nullptr ? finiteOr (value->load(), fallback) : fallback;
}

// Only filter 2 can be off, which is its type 0. A missing type parameter or a non-finite value
// counts as off too.
bool FilterAnalyzerControl::isShownFilterOff() const
{
    if (! showFilter2)
        return false;
    const auto* type = raw ("filter2_type");
    return type == nullptr || juce::roundToInt (finiteOr (type->load(), 0.0f)) == 0;
}

// Finds an index into the product order of types. Filter 2 stores it shifted by one because 0
// means off, so type 3 gives index 2. Filter 1 uses filter_model in the same way, but there 0
// hands the choice to the older filter_type, translated by a table of five entries.
synth::FilterType FilterAnalyzerControl::selectedFilterTypeFromParameters() const
{
    int index = 0;
    if (parametersOfFilter2())
    {
        const auto* type = raw ("filter2_type");
        index = type != nullptr ? juce::roundToInt (finiteOr (type->load(), 1.0f)) - 1 : 0;
    }
    else
    {
        const auto* model = raw ("filter_model");
        const auto m = model != nullptr ? juce::roundToInt (finiteOr (model->load(), 0.0f)) : 0;
        if (m > 0)
        {
            index = std::min (m, 9) - 1;
        }
        else
        {
            const auto* legacy = raw ("filter_type");
            const auto t = legacy != nullptr ? juce::roundToInt (finiteOr (legacy->load(), 1.0f)) : 1;
            index = parameters::filter_expansion::FilterExpansionState::synthLegacyToVisible[(size_t) std::clamp (t, 0, 4)];
        }
    }
    // An off filter 2 arrives here with index -1; the clamp turns it into the first type, so the
    // table is never read out of range.
    return synth::toFilterType (synth::filterTypesInProductOrder[(size_t) std::clamp (index, 0, 8)]);
}

// With an edition engine of another kind the result is a default snapshot, which getTargetSnapshot
// passes on or fills from the parameters.
FilterDisplaySnapshot FilterAnalyzerControl::readEngineSnapshot() const
{
    if (auto* synthEngine = dynamic_cast<dsp::SynthEditionEngine*> (&processor.getEditionEngine()))
    {
        auto& engine = synthEngine->getDspEngine();
        return showFilter2 ? engine.getFilter2DisplaySnapshot() : engine.getFilterDisplaySnapshot();
    }
    return {};
}

FilterDisplaySnapshot FilterAnalyzerControl::getTargetSnapshot() const
{
    auto snapshot = readEngineSnapshot();
    // Clearing the flag sends an off filter down the parameter path below, even while the engine
    // reports a sounding voice.
    if (isShownFilterOff())
        snapshot.voiceActive = false;
    if (! dragging && snapshot.voiceActive)
        return snapshot;

    // During a drag, or with no voice active, the parameters replace the engine's values, each
    // keeping the snapshot's value as its fallback. Both sides get the same cutoff, so no stereo
    // curves appear in this state. The note order stays the engine's, which is how
    // refreshShownDisplay can still detect a new note.
    snapshot.type = static_cast<std::int32_t> (selectedFilterTypeFromParameters());
    const auto cutoff = rawValue ("filter_cutoff", "filter2_cutoff", snapshot.cutoffHz);
    snapshot.cutoffHz = snapshot.cutoffLeftHz = snapshot.cutoffRightHz = cutoff;
    snapshot.resonance = rawValue ("filter_resonance", "filter2_resonance", snapshot.resonance);
    snapshot.drive = rawValue ("filter_drive", "filter2_drive", snapshot.drive);
    snapshot.keyTracking = rawValue ("filter_key_tracking", "filter2_key_tracking", snapshot.keyTracking);
    return snapshot;
}

//==============================================================================
void FilterAnalyzerControl::refreshDisplay (double dt)
{
    // While the component is hidden, neither the glide nor the spectrum advances.
    if (isShowing())
        refreshShownDisplay (dt);
}

void FilterAnalyzerControl::refreshShownDisplay (double dt)
{
    // Limiting the step to 0.1 s keeps a long pause between frames from counting in full; a
    // non-finite step becomes 0, which moves nothing in the glide.
    dt = std::isfinite (dt) ? std::clamp (dt, 0.0, 0.1) : 0.0;
    updateSpectrum (dt);

    const auto target = getTargetSnapshot();
    if (! displayInitialised || dragging || target.noteOrder != displayed.noteOrder)
    {
        displayed = target; // a new note (or a drag) jumps
        displayInitialised = true;
    }
    else
    {
        // The share of the remaining distance covered in this frame, independent of the frame
        // rate. At 60 frames per second it is 1 - 0.72 = 0.28; at 30 it is 1 - 0.72² = 0.48, the
        // same as two of the shorter steps.
        const auto a = (float) (1.0 - std::pow (0.72, 60.0 * dt));
        // Cutoffs glide in the logarithm, so the handle moves evenly along the frequency axis.
        // From 100 Hz towards 10 kHz with a = 0.28 the first step lands at 100 · 100^0.28, about
        // 363 Hz. The floor of 1.0e-4 keeps the logarithm finite.
        const auto glideLog = [a] (float& c, float t) {
            const auto from = std::log (std::max (finiteOr (c, 1.0e-4f), 1.0e-4f));
            const auto to = std::log (std::max (finiteOr (t, 1.0e-4f), 1.0e-4f));
            c = std::exp (from + (to - from) * a);
        };
        const auto glide = [a] (float& v, float t) { v = finiteOr (v, 0.0f) + (finiteOr (t, 0.0f) - finiteOr (v, 0.0f)) * a; };
        // Type and voice state have no values in between, so they switch at once. The note order
        // needs no copy, because this branch runs only when both are equal.
        displayed.type = target.type;
        displayed.voiceActive = target.voiceActive;
        glideLog (displayed.cutoffHz, target.cutoffHz);
        glideLog (displayed.cutoffLeftHz, target.cutoffLeftHz);
        glideLog (displayed.cutoffRightHz, target.cutoffRightHz);
        glide (displayed.resonance, target.resonance);
        glide (displayed.drive, target.drive);
        glide (displayed.keyTracking, target.keyTracking);
    }

    // A settled display (nothing playing, nothing moving) draws the same
    // picture frame after frame: only a change repaints.
    auto drawn = drawnState();
    if (! lastFrameDrawn.has_value() || ! (*lastFrameDrawn == drawn))
    {
        lastFrameDrawn = std::move (drawn);
        repaint();
    }
}

// Compares exactly, so the smallest movement of the glide still repaints. The shown values are
// made finite beforehand; a NaN is unequal even to itself and would force a repaint on every
// frame. A new value that paint depends on has to be added here and in drawnState, or its changes
// stay invisible.
bool FilterAnalyzerControl::DrawnState::operator== (const DrawnState& o) const noexcept
{
    const auto& a = values;
    const auto& b = o.values;
    return filterOff == o.filterOff && stereoCurves == o.stereoCurves && dragging == o.dragging && hovering == o.hovering
        && a.type == b.type && a.cutoff == b.cutoff && a.left == b.left && a.right == b.right && a.resonance == b.resonance
        && a.drive == b.drive && a.vowel == b.vowel && a.sampleRate == b.sampleRate && levels == o.levels;
}

FilterAnalyzerControl::DrawnState FilterAnalyzerControl::drawnState() const
{
    DrawnState drawn;
    drawn.filterOff = isShownFilterOff();
    // Stopping here keeps knob positions and spectrum levels out of the comparison, as paint draws
    // none of them for an off filter.
    if (drawn.filterOff)
        return drawn; // the grid and the lettering alone
    drawn.values = shownValues();
    drawn.stereoCurves = showsStereoCurves (displayed);
    drawn.dragging = dragging;
    drawn.hovering = hovering;
    drawn.levels = spectrum.getBandLevels();
    return drawn;
}

// Without a synth engine there is no scope to read and the band levels stay as they are.
void FilterAnalyzerControl::updateSpectrum (double dt)
{
    auto* synthEngine = dynamic_cast<dsp::SynthEditionEngine*> (&processor.getEditionEngine());
    if (synthEngine == nullptr)
        return;
    auto& engine = synthEngine->getDspEngine();
    if (engine.readSynthScope (scopeFrame)) // four attempts, never waits; a miss keeps the levels
        spectrum.analyse (scopeFrame, engine.getSynthScopeSampleRate(), dt);
}

float FilterAnalyzerControl::displaySampleRate() const
{
    // The host may not have prepared the processor yet, in which case the rate is 0; the response
    // is then computed for 44.1 kHz.
    const auto rate = processor.getSampleRate();
    return std::isfinite (rate) && rate > 1000.0 ? (float) rate : 44100.0f;
}

// Turns the gliding snapshot into values within drawing range. A non-finite side cutoff falls back
// to the centre one, so it adds no stereo offset. Vowel and sample rate come straight from their
// sources and therefore do not glide.
FilterAnalyzerControl::ShownValues FilterAnalyzerControl::shownValues() const
{
    ShownValues v;
    v.type = displayed.type >= 0 && displayed.type < 9 ? synth::toFilterType (displayed.type) : synth::FilterType::lowPass24;
    v.cutoff = std::clamp (finiteOr (displayed.cutoffHz, 20000.0f), 8.0f, 20000.0f);
    v.left = std::clamp (finiteOr (displayed.cutoffLeftHz, v.cutoff), 8.0f, 20000.0f);
    v.right = std::clamp (finiteOr (displayed.cutoffRightHz, v.cutoff), 8.0f, 20000.0f);
    v.resonance = std::clamp (finiteOr (displayed.resonance, 0.0f), 0.0f, 1.0f);
    v.drive = std::clamp (finiteOr (displayed.drive, 0.0f), 0.0f, 24.0f);
    v.vowel = rawValue ("filter_vowel", "filter2_vowel", 0.0f);
    v.sampleRate = displaySampleRate();
    return v;
}

juce::Point<float> FilterAnalyzerControl::handlePoint (const ShownValues& v, juce::Rectangle<float> b) const
{
    const auto p = frequencyPosition (v.cutoff);
    const auto m = magnitudeAt (v.type, v.cutoff, v.cutoff, v.resonance, v.drive, v.vowel, v.sampleRate);
    return { b.getX() + b.getWidth() * p, b.getY() + b.getHeight() * responseLevel (m) + (p - 0.5f) * b.getHeight() * 0.006f };
}

// Computes where the handle would sit for two normalised parameter values. It reads type, drive
// and vowel from the parameters and not from the gliding snapshot, so the result does not drift
// with the animation while a drag searches through it.
juce::Point<float> FilterAnalyzerControl::getFilterHandlePosition (float cutoffNormalised, float resonanceNormalised) const
{
    ShownValues v;
    const auto* cutoffParameter = parameter ("filter_cutoff", "filter2_cutoff");
    const auto* resonanceParameter = parameter ("filter_resonance", "filter2_resonance");
    const auto cN = std::clamp (finiteOr (cutoffNormalised, 0.0f), 0.0f, 1.0f);
    const auto rN = std::clamp (finiteOr (resonanceNormalised, 0.0f), 0.0f, 1.0f);
    // Without a cutoff parameter, the normalised value runs logarithmically from 8 Hz to 20 kHz,
    // so 0.5 gives 400 Hz.
    v.cutoff = cutoffParameter != nullptr ? cutoffParameter->convertFrom0to1 (cN) : 8.0f * std::pow (2500.0f, cN);
    v.cutoff = std::clamp (finiteOr (v.cutoff, 8.0f), 8.0f, 20000.0f);
    v.resonance = std::clamp (finiteOr (resonanceParameter != nullptr ? resonanceParameter->convertFrom0to1 (rN) : rN, 0.0f), 0.0f, 1.0f);
    v.type = selectedFilterTypeFromParameters();
    v.drive = std::clamp (rawValue ("filter_drive", "filter2_drive", 0.0f), 0.0f, 24.0f);
    v.vowel = rawValue ("filter_vowel", "filter2_vowel", 0.0f);
    v.sampleRate = displaySampleRate();
    return handlePoint (v, getLocalBounds().toFloat());
}

// The hover zone is the drawn handle itself, so the halo and the chip answer
// to the point the user sees.
juce::Point<float> FilterAnalyzerControl::hoverPoint() const
{
    return handlePoint (shownValues(), getLocalBounds().toFloat());
}

//==============================================================================
void FilterAnalyzerControl::mouseMove (const juce::MouseEvent& e)
{
    // The handle reacts within 13 pixels of its centre, well beyond its drawn radius. An off
    // filter shows no handle and so has no hover.
    const auto now = ! isShownFilterOff() && e.position.getDistanceFrom (hoverPoint()) <= 13.0f;
    if (now != hovering)
    {
        hovering = now;
        repaint();
    }
}

void FilterAnalyzerControl::mouseExit (const juce::MouseEvent&)
{
    if (hovering)
    {
        hovering = false;
        repaint();
    }
}

// A drag can start anywhere, as only the movement from this point counts and the handle does not
// jump to the mouse. The two parameter pointers are kept until mouseUp, so each gesture ends on
// the parameter it began on.
void FilterAnalyzerControl::mouseDown (const juce::MouseEvent& e)
{
    dragFilter2 = showFilter2;
    dragging = true;
    mouseDownPosition = e.position;
    dragCutoff = parameter ("filter_cutoff", "filter2_cutoff");
    dragResonance = parameter ("filter_resonance", "filter2_resonance");
    cutoffAtMouseDown = dragCutoff != nullptr ? dragCutoff->getValue() : 0.0f;
    resonanceAtMouseDown = dragResonance != nullptr ? dragResonance->getValue() : 0.0f;
    if (dragCutoff != nullptr)
        dragCutoff->beginChangeGesture();
    if (dragResonance != nullptr)
        dragResonance->beginChangeGesture();
    // The anchor comes from the function the drag search uses, so zero movement corresponds to the
    // starting values even if the displayed handle is still gliding.
    handleAtMouseDown = getFilterHandlePosition (cutoffAtMouseDown, resonanceAtMouseDown);
    repaint();
}

void FilterAnalyzerControl::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging)
        setFilterFromDrag (e.position, e.mods.isCommandDown() ? 0.2f : 1.0f);
}

void FilterAnalyzerControl::setFilterFromDrag (juce::Point<float> position, float sensitivity)
{
    // The movement is measured from the press, not from the previous event, so rounding does not
    // add up. With a sensitivity of 0.2, 50 mouse pixels move the handle by 10.
    const auto delta = position - mouseDownPosition;
    // Cutoff is solved first because the handle's x depends on it alone. Its height depends on
    // both values, so resonance is then solved at the new cutoff; with the old one the handle
    // would miss the mouse height.
    const auto cutoff = findFilterParameterForCoordinate (true, handleAtMouseDown.x + delta.x * sensitivity, resonanceAtMouseDown);
    const auto resonance = findFilterParameterForCoordinate (false, handleAtMouseDown.y + delta.y * sensitivity, cutoff);
    if (dragCutoff != nullptr)
        dragCutoff->setValueNotifyingHost (cutoff);
    if (dragResonance != nullptr)
        dragResonance->setValueNotifyingHost (resonance);
    repaint();
}

// Inverts getFilterHandlePosition along one axis by handing it to the search as a function, with
// the other value held fixed. The search also gets the value and coordinate from the press and the
// component's extent. The direction is negative for resonance because pixel y grows downwards.
float FilterAnalyzerControl::findFilterParameterForCoordinate (bool horizontal, float coordinate, float other) const
{
    const auto coordinateOf = [&] (float v) {
        const auto p = horizontal ? getFilterHandlePosition (v, other) : getFilterHandlePosition (other, v);
        return horizontal ? p.x : p.y;
    };
    return synth::FilterDisplayResponse::findValueForCoordinate (
        coordinateOf, coordinate, horizontal ? cutoffAtMouseDown : resonanceAtMouseDown,
        horizontal ? handleAtMouseDown.x : handleAtMouseDown.y, (float) (horizontal ? getWidth() : getHeight()),
        horizontal ? 1.0f : -1.0f);
}

// Closes the gestures before the pointers are cleared. With dragging off, the next frame takes the
// engine's snapshot again if a voice sounds, and glides to it unless a new note has begun.
void FilterAnalyzerControl::mouseUp (const juce::MouseEvent&)
{
    if (dragging)
    {
        if (dragCutoff != nullptr)
            dragCutoff->endChangeGesture();
        if (dragResonance != nullptr)
            dragResonance->endChangeGesture();
    }
    dragging = false;
    dragCutoff = dragResonance = nullptr;
    repaint();
}

void FilterAnalyzerControl::mouseDoubleClick (const juce::MouseEvent&)
{
    for (auto* p : { parameter ("filter_cutoff", "filter2_cutoff"), parameter ("filter_resonance", "filter2_resonance") })
    {
        if (p == nullptr)
            continue;
        // Each parameter gets a complete gesture of its own, so the host sees two finished edits.
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->getDefaultValue());
        p->endChangeGesture();
    }
}

//==============================================================================
juce::String FilterAnalyzerControl::formatHertz (float hz)
{
    hz = finiteOr (hz, 0.0f);
    // The limit is where rounding would give 1000: 999.4 reads "999 Hz", while 999.6 already reads
    // "1.00 kHz".
    if (hz < 999.5f)
        return juce::String (juce::roundToInt (hz)) + " Hz";
    const auto k = hz / 1000.0f;
    // The switch to one decimal sits where two would round up to 10.00, so 9990 Hz reads "9.99
    // kHz" and 9996 Hz reads "10.0 kHz".
    return juce::String (k, k < 9.995f ? 2 : 1) + " kHz";
}

juce::String FilterAnalyzerControl::chipText (float cutoffHz, float resonance)
{
    return formatHertz (cutoffHz) + juce::String::fromUTF8 ("  \xc2\xb7  RES ") + juce::String (juce::roundToInt (finiteOr (resonance, 0.0f) * 100.0f))
           + " %";
}

juce::Rectangle<float> FilterAnalyzerControl::chipBounds (juce::Rectangle<float> b, float textWidth, juce::Point<float> handle)
{
    const auto width = textWidth + 14.0f;
    // The right edge is applied first and the left one last, so a chip wider than the display
    // keeps its left margin and overflows to the right.
    auto x = std::min (handle.x - width / 2.0f, b.getRight() - width - 4.0f);
    if (x < b.getX() + 4.0f)
        x = b.getX() + 4.0f;
    // The chip normally ends 10 pixels above the handle. Near the top it moves below: with the
    // display starting at 0, a handle at y 25 would put it at -2, so it goes to 37.
    auto y = handle.y - 27.0f;
    if (y < b.getY() + 3.0f)
        y = handle.y + 12.0f;
    return { x, y, width, 17.0f };
}

bool FilterAnalyzerControl::showsStereoCurves (const FilterDisplaySnapshot& s)
{
    const auto c = std::clamp (finiteOr (s.cutoffHz, 20000.0f), 8.0f, 20000.0f);
    const auto l = std::clamp (finiteOr (s.cutoffLeftHz, c), 8.0f, 20000.0f);
    const auto r = std::clamp (finiteOr (s.cutoffRightHz, c), 8.0f, 20000.0f);
    // Sums both sides' distances from the centre in octaves. At 1 kHz, sides of 990 and 1010 Hz
    // add up to about 0.029 and show no extra curves, while 980 and 1020 Hz reach 0.058 and do.
    // The clamps above keep the divisor at 8 or more.
    return std::abs (std::log2 (l / c)) + std::abs (std::log2 (r / c)) > 0.03f;
}

const juce::Path& FilterAnalyzerControl::offDisplayLettering()
{
    // Built on first use and then shared, so later paints only fill a finished path. The scaling
    // brings the letters to a height of 26 pixels and is skipped for an empty path, where it would
    // divide by zero.
    static const juce::Path lettering = [] {
        juce::GlyphArrangement glyphs;
        auto font = MarlumeFonts::makeFont (MarlumeFonts::interBoldTypeface(), 36.0f);
        font.setExtraKerningFactor (0.18f);
        glyphs.addLineOfText (font, "OFF", 0.0f, 0.0f);
        juce::Path path;
        glyphs.createPath (path);
        const auto bounds = path.getBounds();
        if (bounds.getHeight() > 0.0f)
            path.applyTransform (juce::AffineTransform::scale (26.0f / bounds.getHeight()));
        return path;
    }();
    return lettering;
}

void FilterAnalyzerControl::drawFilterGrid (juce::Graphics& g, juce::Rectangle<float> b) const
{
    const auto x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    g.setColour (displayPalette::gridLine.withAlpha (0.045f));
    for (const auto decade : { 10.0f, 100.0f, 1000.0f })
        for (int k = 2; k <= 9; ++k)
        {
            const auto f = decade * (float) k;
            if (f > 8.0f && f < 20000.0f)
                g.drawVerticalLine (juce::roundToInt (x + w * frequencyPosition (f)), y, y + h);
        }

    const auto labelFont = MarlumeFonts::interRegular (8.5f);
    g.setFont (labelFont);
    // These are the frequencyPosition results for 100 Hz, 1 kHz and 10 kHz, worked out in advance;
    // a change of the frequency range has to update them.
    const std::pair<float, const char*> majors[] = { { 0.3228162f, "100" }, { 0.61711216f, "1k" }, { 0.91140807f, "10k" } };
    for (const auto& [p, label] : majors)
    {
        const auto lineX = x + w * p;
        g.setColour (displayPalette::gridLine.withAlpha (0.11f));
        g.drawVerticalLine (juce::roundToInt (lineX), y, y + h);
        g.setColour (displayPalette::gridLabel.withAlpha (0.9f));
        g.drawText (label, juce::roundToInt (lineX + 3.0f), juce::roundToInt (y + h - 12.0f), 26, 10, juce::Justification::centredLeft, false);
    }

    // Each fraction is (40 - dB) / 88, the scale of responseLevel: +24 dB gives 16 / 88 and -24 dB
    // gives 64 / 88.
    const std::tuple<float, float, juce::String> levels[] = {
        { 16.0f / 88.0f, 0.05f, "+" + juce::String (24) }, { 40.0f / 88.0f, 0.1f, "0 dB" }, { 64.0f / 88.0f, 0.05f, "-24" }
    };
    for (const auto& [fraction, alpha, label] : levels)
    {
        const auto lineY = y + h * fraction;
        g.setColour (displayPalette::gridLine.withAlpha (alpha));
        g.drawHorizontalLine (juce::roundToInt (lineY), x, x + w);
        g.setColour (displayPalette::gridLabel.withAlpha (0.85f));
        g.drawText (label, juce::roundToInt (x + w - 34.0f), juce::roundToInt (lineY - 11.0f), 30, 10, juce::Justification::centredRight, false);
    }
}

void FilterAnalyzerControl::drawSpectrum (juce::Graphics& g, juce::Rectangle<float> b) const
{
    if (! spectrum.hasVisibleLevel())
        return;
    // Each band's point sits in the middle of its slot, and the outline starts and ends in the
    // bottom corners so that it can be filled. Its heights use spectrumLevel, so the dB labels of
    // the grid apply to the response curve and not to this shape.
    const auto& levels = spectrum.getBandLevels();
    juce::Path path;
    path.startNewSubPath (b.getX(), b.getBottom());
    for (int i = 0; i < dsp::SynthScopeSpectrum::numBands; ++i)
        path.lineTo (b.getX() + ((float) i + 0.5f) * b.getWidth() / (float) dsp::SynthScopeSpectrum::numBands,
                     b.getY() + b.getHeight() * spectrumLevel (levels[(size_t) i]));
    path.lineTo (b.getRight(), b.getBottom());
    path.closeSubPath();
    g.setColour (displayPalette::gridLine.withAlpha (0.1f));
    g.fillPath (path);
    g.setColour (displayPalette::gridLine.withAlpha (0.2f));
    g.strokePath (path, juce::PathStrokeType (1.0f));
}

void FilterAnalyzerControl::drawFilterChip (juce::Graphics& g, juce::Rectangle<float> b, float cutoffHz, float resonance,
                                            juce::Point<float> handle) const
{
    const auto font = MarlumeFonts::makeFont (MarlumeFonts::interMediumTypeface(), 10.0f);
    const auto text = chipText (cutoffHz, resonance);
    const auto chip = chipBounds (b, font.getStringWidthFloat (text), handle);
    g.setColour (juce::Colour (0xff2a2c2e).withAlpha (0.95f));
    g.fillRoundedRectangle (chip, 4.0f);
    g.setColour (juce::Colour (0xffe9e7e0));
    g.setFont (font);
    g.drawText (text, juce::roundToInt (chip.getX()), juce::roundToInt (chip.getY()), juce::roundToInt (chip.getWidth()), 17,
                juce::Justification::centred, false);
}

void FilterAnalyzerControl::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const auto x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();

    if (isShownFilterOff())
    {
        drawFilterGrid (g, b);
        const auto& lettering = offDisplayLettering();
        const auto centre = lettering.getBounds().getCentre();
        g.setColour (juce::Colour (0xff7f7f7f));
        g.fillPath (lettering, juce::AffineTransform::translation (x + w / 2.0f + 6.0f - centre.x, y + h / 2.0f - centre.y));
        return;
    }

    const auto v = shownValues();
    drawFilterGrid (g, b);
    drawSpectrum (g, b);

    // The offscreen image has whole device pixels per component pixel (2 at a
    // window scale of 2), so the curve stays sharp on scaled windows.
    const auto density = std::clamp (juce::roundToInt (g.getInternalContext().getPhysicalPixelScaleFactor()), 1, 4);
    // The image starts transparent, so the grid and spectrum painted before it remain visible. A
    // size of at least one pixel keeps it valid for an empty component.
    juce::Image image (juce::Image::ARGB, std::max (getWidth(), 1) * density, std::max (getHeight(), 1) * density, true);
    {
        // The enclosing block ends this context before the image is drawn from, so all its drawing
        // is complete by then.
        juce::Graphics ig (image);
        ig.addTransform (juce::AffineTransform::scale ((float) density));
        // Samples the response at 420 points spaced evenly in log frequency. Depth shifts the
        // curve right and up to set the stereo curves apart: at 0.08 and a width of 400, that is
        // about 1.7 pixels to the right. Depth 0 gives the main curve, on which the handle sits.
        const auto curvePath = [&] (float cutoff, float depth) {
            juce::Path path;
            cutoff = std::clamp (cutoff, 8.0f, 20000.0f);
            path.preallocateSpace (3 * 420 + 8);
            for (int i = 0; i < 420; ++i)
            {
                const auto t = (float) i / 419.0f;
                const auto f = 8.0f * std::pow (2500.0f, t);
                const auto level = responseLevel (magnitudeAt (v.type, f, cutoff, v.resonance, v.drive, v.vowel, v.sampleRate));
                const juce::Point<float> p { x + w * t + 0.052f * w * depth,
                                             y + level * h - 0.105f * h * depth + (t - 0.5f) * h * (0.006f + 0.024f * depth) };
                if (i == 0)
                    path.startNewSubPath (p);
                else
                    path.lineTo (p);
            }
            return path;
        };
        const juce::PathStrokeType::JointStyle curved = juce::PathStrokeType::curved;
        const auto rounded = juce::PathStrokeType::rounded;

        const auto curve = curvePath (v.cutoff, 0.0f);
        // The fill works on a copy, so closing it along the bottom adds no border to the stroked
        // curve.
        auto area = curve;
        area.lineTo (x + w, y + h);
        area.lineTo (x, y + h);
        area.closeSubPath();
        ig.setGradientFill (juce::ColourGradient (displayPalette::warmFill.withAlpha (dragging ? 0.3f : 0.24f), x + w / 2.0f, y,
                                                  displayPalette::warmFill.withAlpha (0.075f), x + w / 2.0f, y + h, false));
        ig.fillPath (area);
        ig.setColour (displayPalette::filterCurve.withAlpha (0.12f));
        ig.strokePath (curve, juce::PathStrokeType (4.6f, curved, rounded));
        ig.setColour (displayPalette::filterCurve);
        ig.strokePath (curve, juce::PathStrokeType (dragging ? 1.9f : 1.6f, curved, rounded));

        const auto handle = handlePoint (v, b);
        const auto chipVisible = dragging || hovering;
        if (chipVisible)
        {
            ig.setColour (displayPalette::warmFill.withAlpha (0.2f));
            ig.fillEllipse (juce::Rectangle<float> (20.0f, 20.0f).withCentre (handle));
        }
        const auto radius = dragging ? 5.0f : (hovering ? 4.4f : 3.6f);
        const auto circle = juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (handle);
        ig.setColour (displayPalette::filterCurve);
        ig.fillEllipse (circle);
        ig.setColour (displayPalette::handleOutline.withAlpha (0.72f));
        ig.drawEllipse (circle, 0.8f);
        const auto dot = chipVisible ? 1.8f : 1.4f;
        ig.setColour (juce::Colour (0xffe9e7e0));
        ig.fillEllipse (juce::Rectangle<float> (2.0f * dot, 2.0f * dot).withCentre (handle));

        if (showsStereoCurves (displayed))
        {
            ig.setColour (displayPalette::filterCurve.withAlpha (0.24f));
            ig.strokePath (curvePath (v.left, 0.08f), juce::PathStrokeType (0.75f, curved, rounded));
            ig.setColour (displayPalette::filterCurve.withAlpha (0.18f));
            ig.strokePath (curvePath (v.right, 0.12f), juce::PathStrokeType (0.75f, curved, rounded));
        }
    }

    // Soft side edges: full columns in the middle, a smoothstep ramp of up to
    // 18 columns at either side.
    const auto width = std::max (getWidth(), 1), height = std::max (getHeight(), 1);
    // The target is in component pixels and the source in image pixels, hence the density factor
    // on the source side only.
    const auto column = [&] (int from, int count) {
        g.drawImage (image, from, 0, count, height, from * density, 0, count * density, height * density);
    };
    // A narrow component splits its width between the ramps: at 30 pixels each takes 15 and no
    // middle part remains.
    const auto edge = std::min (width / 2, 18);
    g.setOpacity (1.0f);
    if (2 * edge < width)
        column (edge, width - 2 * edge);
    for (int i = 0; i < edge; ++i)
    {
        // With 18 columns, t runs from 1 / 19 to 18 / 19, so the opacity rises from about 0.008 to
        // 0.992 and joins the full middle without a visible step.
        const auto t = (float) (i + 1) / (float) (edge + 1);
        g.setOpacity (t * t * (3.0f - 2.0f * t));
        column (i, 1);
        column (width - 1 - i, 1);
    }
    g.setOpacity (1.0f);

    // Drawn directly and after the faded image, so the chip stays fully readable even when the
    // handle is close to a side edge.
    if (dragging || hovering)
        drawFilterChip (g, b, v.cutoff, v.resonance, handlePoint (v, b));
}
} // namespace marlume::ui
