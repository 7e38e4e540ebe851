#include "tools/editor-snapshots/FxCardSheet.h"

#include "dsp/synth/DspEngine.h"
#include "fx/FxRackIdentifiers.h"
#include "fx/FxRackState.h"
#include "fx/ParallelFxBranch.h"
#include "plugin/PluginProcessor.h"
#include "ui/controls/UiFrameClient.h"
#include "ui/look/EditorPalette.h"

namespace marlume::snapshots
{
namespace
{
struct Placement
{
    const char* type;
    int x, y;
};

// Three rows, drawn at 0.92 to fit the 1160 x 742 design: 461 + 409 + 202, 409 + 275 + 409, 488.
constexpr Placement allCards[] {
    { "flexible_distortion", 16, 8 }, { "multimode_filter", 485, 8 }, { "bbd_chorus", 902, 8 },
    { "ott", 16, 272 },               { "rotary", 433, 272 },         { "cassette", 716, 272 },
    { "micro_grain", 16, 536 },
};

void setPlain (MARLUMEAudioProcessor& processor, const juce::String& id, float value)
{
    if (auto* parameter = processor.getParameterState().getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::String slotId (int slot, const char* suffix)
{
    return "fx_slot_" + juce::String (slot).paddedLeft ('0', 2) + "_" + suffix;
}
} // namespace

FxCardSheet::FxCardSheet (const juce::String& view, MARLUMEAudioProcessor& owner, ui::ControlHost& host)
    : processor (owner)
{
    setBounds (0, 0, 1160, 742);
    // The sound starts on a freshly prepared engine: nothing an earlier view
    // played or left ringing reaches the meters.
    prepareEngine();
    processor.clearFxRack();
    processor.setFxRackBypassed (false);

    std::vector<Placement> shown;
    if (view.startsWith ("fx-seven-"))
        shown.assign (std::begin (allCards), std::end (allCards));
    else if (view == "fx-display-filter-comb")
        shown.push_back ({ "multimode_filter", 0, 0 });
    else if (view == "fx-display-ott-meters")
        shown.push_back ({ "ott", 0, 0 });
    else if (view == "fx-display-rotary-fast")
        shown.push_back ({ "rotary", 0, 0 });
    else
        shown.push_back ({ "cassette", 0, 0 });

    // Each slot with a fixed identity: effects that seed their noise from it
    // (the chorus's) give the cards after them the same sound in every run.
    for (size_t i = 0; i < shown.size(); ++i)
    {
        const auto slot = (int) i + 1;
        processor.assignFxSlot (slot, shown[i].type, -1, 7, fx::ParallelFxBranch::A);
        fx::FxRackState::getSlotState (processor.getParameterState().state, slot)
            .setProperty (fx::instanceUuidProperty, "snapshot-slot-" + juce::String (slot), nullptr);
    }

    // Sounds and settings that show what each card displays.
    for (int slot = 1; slot <= (int) shown.size(); ++slot)
    {
        setPlain (processor, slotId (slot, "filter_mode"), view == "fx-display-filter-comb" ? 7.0f : 1.0f);
        setPlain (processor, slotId (slot, "filter_cutoff"), view == "fx-display-filter-comb" ? 420.0f : 1800.0f);
        setPlain (processor, slotId (slot, "filter_resonance"), 0.6f);
        setPlain (processor, slotId (slot, "rotary_speed"), view == "fx-display-rotary-fast" ? 1.0f : 0.0f);
        setPlain (processor, slotId (slot, "cassette_age"), view == "fx-display-cassette-aged" ? 1.0f : 0.4f);
        setPlain (processor, slotId (slot, "cassette_wow"), 0.6f);
        setPlain (processor, slotId (slot, "cassette_flutter"), 0.5f);
        setPlain (processor, slotId (slot, "micro_grain_variation"), 1.0f);
    }
    if (view == "fx-seven-bypassed")
        for (int slot = 1; slot <= (int) shown.size(); ++slot)
            processor.setFxSlotBypassed (slot, true);
    if (view == "fx-seven-collapsed")
        for (int slot = 1; slot <= (int) shown.size(); ++slot)
            processor.setFxSlotCollapsed (slot, true);

    settleRack();
    runAudio (48);

    const auto zoom = shown.size() == 1 ? 2.0f : 1.0f;
    for (size_t i = 0; i < shown.size(); ++i)
    {
        auto card = std::make_unique<ui::FxSlotModule> (processor, host, (int) i + 1);
        for (const auto& s : processor.getOrderedFxSlots())
            if (s.slotId == (int) i + 1)
                card->setSnapshot (s, 1);
        card->applyPendingUpdate();
        card->setSize (card->getPreferredWidth(), 256);
        if (zoom > 1.0f)
        {
            const auto x = (getWidth() - (int) ((float) card->getWidth() * zoom)) / 2;
            card->setTransform (juce::AffineTransform::scale (zoom).translated ((float) x, 115.0f));
        }
        else // three rows of cards are a little taller than the design
            card->setTransform (juce::AffineTransform::translation ((float) shown[i].x, (float) shown[i].y).scaled (0.92f));
        card->setVisible (true);
        addAndMakeVisible (*card);
        cards.push_back (std::move (card));
    }

    // Frames with the audio running: rotors spin up, reels turn, meters move.
    for (int frame = 0; frame < 72; ++frame)
    {
        if (frame % 6 == 0)
            runAudio (4);
        for (auto& card : cards)
            ui::refreshVisibleUiChildren (*card, 1.0 / 24.0);
    }
}

FxCardSheet::~FxCardSheet()
{
    cards.clear();
    processor.clearFxRack();
    setPlain (processor, "noise_level", 0.0f);
    juce::MidiBuffer allOff;
    allOff.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    juce::AudioBuffer<float> buffer (2, blockSize);
    processor.processBlock (buffer, allOff);
}

void FxCardSheet::settleRack()
{
    // The chain goes live once the audio thread took the last publication:
    // silent blocks until it has, so that the scripted sound meets the same
    // live effects (and the same meters) in every run.
    runAudio (0);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer none;
    for (int block = 0; block < 64; ++block)
    {
        buffer.clear();
        processor.processBlock (buffer, none);
        if (processor.synchroniseFxRackEngine())
        {
            buffer.clear();
            processor.processBlock (buffer, none);
            break;
        }
    }
}

void FxCardSheet::prepareEngine()
{
    processor.setPlayConfigDetails (0, 2, 48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);
}

void FxCardSheet::runAudio (int blocks)
{
    if (processor.getSampleRate() <= 0.0 || processor.getBlockSize() != blockSize)
        prepareEngine();
    processor.getEditionEngine().setUiTelemetryEnabled (true);
    setPlain (processor, "noise_level", 0.8f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int block = 0; block < blocks; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
        {
            // The same noise in every run, so that the meters read the same.
            processor.getEngine().reseedSynthVoiceRandomsForDebug (7);
            midi.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8) 110), 0);
        }
        buffer.clear();
        processor.processBlock (buffer, midi);
        if (block == 0)
            processor.timerCallback(); // the rack's chain is published once the audio thread took the previous one
    }
}

void FxCardSheet::paint (juce::Graphics& g)
{
    g.fillAll (ui::backgroundColour);
}
} // namespace marlume::snapshots
