/*
 * Exercises a wave knob from its name button to the processor's parameters, with a recording host
 * standing between them. Parameter changes must update the knob's name, step size and mouse
 * handling; choices in the browser must travel back as parameter writes or host requests. The host
 * stores each request with its callbacks, so a test can answer a question later, twice, or after
 * the knob is gone. Much of this runs through the message queue, so the tests pump it before
 * looking at results.
 */
#include "modulation/ModulationMatrix.h"
#include "support/ProcessorFixture.h"
#include "ui/controls/KnobControl.h"
#include "ui/synth/OscillatorWaveKnobDisplay.h"
#include "ui/controls/RecordingControlHost.h"
#include "wavetable/UserWavetable.h"
#include "wavetable/authoring/Document.h"

#include <cmath>

namespace juce
{
// Declared by hand so that pump() can call it; the namespace and signature must match JUCE's own
// definition or the link fails.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using marlume::ui::KnobControl;
using marlume::wavetable::authoring::Document;

// Passing true makes the call return false on an empty queue instead of waiting, which ends the
// loop. Messages posted by a handler during the loop are delivered too.
void pump()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Builds a one-frame table from a single sine cycle of 256 samples at half amplitude. The result
// stays null when the document cannot be made.
std::shared_ptr<const marlume::wavetable::UserWavetable> compiledTable (const juce::String& name)
{
    Document document;
    std::shared_ptr<const marlume::wavetable::UserWavetable> table;
    std::vector<float> samples (256);
    for (int n = 0; n < 256; ++n)
        samples[(std::size_t) n] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * n / 256.0);
    if (Document::fromFrames (name, 256, samples, marlume::wavetable::authoring::SourceKind::newTable, {}, document).wasOk())
        marlume::wavetable::UserWavetable::compile (document, table);
    return table;
}

class WavetableBrowserActions : public marlume::test::ProcessorFixture
{
protected:
    marlume::test::RecordingControlHost host;

    std::unique_ptr<KnobControl> makeKnob (const juce::String& id)
    {
        auto knob = std::make_unique<KnobControl> (processor->getParameterState(), id, "Wave", host, true,
                                                   marlume::modulation::TargetID (0));
        // The display refers back to its knob, so the knob has to exist before the display is made
        // and handed over.
        knob->setWaveDisplay (std::make_unique<marlume::ui::OscillatorWaveKnobDisplay> (*knob));
        knob->setSize (90, 120);
        knob->setVisible (true);
        return knob;
    }

    // Pumping afterwards lets the knob catch up before the caller checks it. An unknown id is
    // passed over silently.
    void setRaw (const juce::String& id, float plain)
    {
        if (auto* parameter = processor->getParameterState().getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
        pump();
    }

    // Reads the plain value, the counterpart of setRaw, but here the id must exist.
    float raw (const juce::String& id) const { return processor->getParameterState().getRawParameterValue (id)->load(); }
};
} // namespace

TEST_F (WavetableBrowserActions, TheNameButtonAndStepsFollowTheSource)
{
    auto knob = makeKnob ("osc1_wave_position");
    auto& slider = knob->getSlider();
    auto& properties = slider.getProperties();
    const auto name = [&knob] { return knob->getWavetableNameButton().getButtonText(); };

    setRaw ("osc1_wavetable", 5.0f);
    EXPECT_EQ (name(), "Dual Pulse");
    EXPECT_DOUBLE_EQ (slider.getInterval(), 0.0001);
    EXPECT_EQ (knob->getWavetableNameButton().getTooltip(), "Choose oscillator source");

    setRaw ("osc1_discrete_source", 2.0f);
    EXPECT_EQ (name(), "DDS ALT A");
    // A discrete bank snaps the slider: sixteen waveforms make fifteen steps across 0 to 1.
    // Leaving the bank must bring the fine step back.
    EXPECT_DOUBLE_EQ (slider.getInterval(), 1.0 / 15.0);
    setRaw ("osc1_discrete_source", 0.0f);
    EXPECT_DOUBLE_EQ (slider.getInterval(), 0.0001);

    setRaw ("osc1_sample_source", 3.0f);
    EXPECT_EQ (name(), "NUVRA ARP 3");
    // Both flags start as true, so a false can only come from the slider, which a sample source
    // makes deaf to clicks.
    bool clicks = true, childClicks = true;
    slider.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    EXPECT_TRUE (knob->isSampleSelected());

    // A user table names the knob and hides the other sources from the look.
    host.userTables[0] = compiledTable ("Glass");
    ASSERT_NE (host.userTables[0], nullptr);
    // Setting the host's table notifies nobody, so the knob is told to look again.
    knob->updateWavetableDisplay();
    EXPECT_EQ (name(), "Glass");
    // The sample parameter is still 3, but the user table takes precedence and the look is told 0.
    // The wavetable index keeps its real value of 5.
    EXPECT_EQ ((int) properties["sampleSourceIndex"], 0);
    EXPECT_EQ ((int) properties["discreteSourceIndex"], 0);
    EXPECT_EQ ((int) properties["wavetableIndex"], 5);
    slider.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_TRUE (clicks);
}

TEST_F (WavetableBrowserActions, CatalogEntriesWriteTheSourceParameters)
{
    auto knob = makeKnob ("osc2_wave_position");
    setRaw ("osc2_wavetable", 7.0f);
    setRaw ("osc2_sample_source", 2.0f);

    struct Case
    {
        int entry;
        float table, discrete, sample;
    };
    // The cases run in order on the same parameters. Entry 25 sets discrete source 1, clears the
    // sample and leaves table 7; entry 31 sets sample 2 and leaves discrete at 1. Entry 3 is a
    // plain table and must clear both, since either would hide it; -4 clamps to table 0.
    for (const auto& c : { Case { 25, 7, 1, 0 }, Case { 31, 7, 1, 2 }, Case { 3, 3, 0, 0 }, Case { -4, 0, 0, 0 } })
    {
        knob->selectWavetableCatalogEntry (c.entry);
        pump();
        EXPECT_EQ (raw ("osc2_wavetable"), c.table) << c.entry;
        EXPECT_EQ (raw ("osc2_discrete_source"), c.discrete) << c.entry;
        EXPECT_EQ (raw ("osc2_sample_source"), c.sample) << c.entry;
        ASSERT_FALSE (host.selections.empty());
        EXPECT_EQ (host.selections.back(), (std::pair<int, juce::String> { 1, {} })) << "the user table is cleared first";
    }

    // A refused clearing writes nothing and says why.
    host.selectAnswer = juce::Result::fail ("busy");
    knob->selectWavetableCatalogEntry (20);
    pump();
    // The last case left table 0, so a 20 here would mean that the entry was written despite the
    // refusal.
    EXPECT_EQ (raw ("osc2_wavetable"), 0.0f);
    ASSERT_EQ (host.confirmations.size(), 1u);
    EXPECT_EQ (host.confirmations[0].title, "User wavetable");
    EXPECT_EQ (host.confirmations[0].message, "busy");
}

TEST_F (WavetableBrowserActions, BrowserChoicesReachTheProcessorThroughTheHost)
{
    auto knob = makeKnob ("osc2_wave_position");
    host.userTables[0] = compiledTable ("One");
    host.userTables[1] = compiledTable ("Two");
    // In the preset's list but used by neither oscillator, which makes it the one to remove.
    Document spare;
    host.userDocuments = { host.userTables[0]->document, host.userTables[1]->document, spare };

    // The click is delivered through the message queue, so no request exists until the pump.
    knob->getWavetableNameButton().triggerClick();
    pump();
    ASSERT_EQ (host.browserRequests.size(), 1u);
    // Used only until a second browser request is recorded; later steps fetch the newest one
    // again.
    auto& request = host.browserRequests.back();
    EXPECT_EQ (host.browserAnchors.back(), &knob->getWavetableNameButton());
    EXPECT_FALSE (request.showUserTab);
    EXPECT_EQ (request.userTables.size(), 3u);
    // The knob belongs to the second oscillator, so its own table is at index 1, while index 0
    // reports the first oscillator's.
    EXPECT_EQ (request.selectedUserId, host.userTables[1]->document.id);
    EXPECT_EQ (request.oscillatorUserIds[0], host.userTables[0]->document.id);

    // A refused user row shows the notice and refreshes the knob anyway.
    host.selectAnswer = juce::Result::fail ("MARLUME is busy");
    request.onSelectUserTable (spare.id);
    ASSERT_EQ (host.confirmations.size(), 1u);
    EXPECT_EQ (host.confirmations[0].title, "User wavetable");
    EXPECT_EQ (host.confirmations[0].message, "MARLUME is busy");
    EXPECT_EQ (host.confirmations[0].confirmText, "");
    EXPECT_EQ (host.selections.back(), (std::pair<int, juce::String> { 1, spare.id }));

    request.onEdit();
    EXPECT_TRUE (host.authoringEditors.empty()) << "posted, not called";
    pump();
    EXPECT_EQ (host.authoringEditors, std::vector<int> { 1 });

    // Remove: the question, then the answer.
    request.onRemoveUserTable (spare.id, "Spare");
    pump();
    ASSERT_EQ (host.confirmations.size(), 2u);
    EXPECT_EQ (host.confirmations[1].title, "Remove unused table?");
    EXPECT_EQ (host.confirmations[1].message, "Remove \"Spare\" from this preset's user tables?\n\nYou can restore it with Undo.");
    EXPECT_EQ (host.confirmations[1].confirmText, "Remove");

    // The host keeps the answer callback, so one question can be played through both outcomes:
    // cancelling removes nothing, and confirming afterwards removes the table.
    host.confirmations[1].answer (false); // cancel: the browser returns on "USER"
    EXPECT_TRUE (host.removals.empty());
    ASSERT_EQ (host.browserRequests.size(), 2u);
    EXPECT_TRUE (host.browserRequests.back().showUserTab);

    host.confirmations[1].answer (true); // removed: a fresh browser on "USER"
    EXPECT_EQ (host.removals, std::vector<juce::String> { spare.id });
    EXPECT_EQ (host.browserRequests.size(), 3u);

    // A preset loaded meanwhile: nothing removed, the notice, no browser.
    host.browserRequests.back().onRemoveUserTable (spare.id, "Spare");
    pump();
    // Swapping the state while the question is open imitates a preset load; the answer must notice
    // that the state is no longer the one it asked about.
    host.stateTree = juce::ValueTree ("LOADED");
    host.confirmations.back().answer (true);
    EXPECT_EQ (host.confirmations.back().title, "User wavetable");
    EXPECT_EQ (host.confirmations.back().message, "The preset changed while confirmation was open. No table was removed.");
    EXPECT_EQ (host.browserRequests.size(), 3u);

    // Late answers find no knob and do nothing.
    auto onEdit = host.browserRequests.back().onEdit;
    auto onRemove = host.browserRequests.back().onRemoveUserTable;
    knob.reset();
    onEdit();
    onRemove (spare.id, "Spare");
    pump();
    EXPECT_EQ (host.authoringEditors.size(), 1u);
}
