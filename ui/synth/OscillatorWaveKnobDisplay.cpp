/*
 * Keeps an oscillator's wave knob in step with its sound source and its moving position. Source
 * changes arrive in parameterChanged, are stored as clamped indices, and reach the slider, the
 * name button and the picture's properties through update. refreshPosition, called per frame,
 * picks up changes flagged by other threads, publishes or removes the live position, and refreshes
 * the display frame that the picture draws. Browser choices go to the host or into the source
 * parameters, and so come back along the same path.
 */
#include "ui/synth/OscillatorWaveKnobDisplay.h"

#include "modulation/ModulationMatrix.h"
#include "ui/controls/ControlHost.h"
#include "ui/controls/KnobControl.h"
#include "ui/look/EditorPalette.h"
#include "ui/look/WaveKnobPicture.h"
#include "ui/synth/OscillatorWavePicture.h"
#include "ui/wavetable/OscillatorWaveDisplayFrame.h"
#include "ui/wavetable/PhaseModulationWaveDisplayFrame.h"
#include "ui/wavetable/UserWaveDisplayFrame.h"
#include "ui/wavetable/WaveDisplaySource.h"
#include "wavetable/UserWavetable.h"
#include "wavetable/WavetableMetadata.h"
#include "wavetable/authoring/WavetableCatalog.h"

#include <cmath>

namespace marlume::ui
{
// Any parameter id that does not start with "osc2" counts as oscillator 0.
OscillatorWaveKnobDisplay::OscillatorWaveKnobDisplay (KnobControl& owner)
    : knob (owner), oscillator (owner.getParameterId().startsWith ("osc2") ? 1 : 0)
{
    // The display caches live in the slider's properties, where the picture
    // finds them; only oscillator 1 shows the phase-modulated picture.
    auto& properties = knob.getSlider().getProperties();
    OscillatorWaveDisplayFrame::getOrCreateIn (properties);
    UserWaveDisplayFrame::getOrCreateIn (properties);
    if (knob.getParameterId() == "osc1_wave_position")
        properties.set (PhaseModulationWaveDisplayFrame::propertyId, new PhaseModulationWaveDisplayFrame());
    properties.set (WaveKnobPicture::propertyId, new OscillatorWavePicture());

    // The underscore is kept: "osc1_wave_position" gives "osc1_", and from that "osc1_wavetable".
    const auto prefix = knob.getParameterId().upToFirstOccurrenceOf ("_", true, false);
    wavetableParameterId = prefix + "wavetable";
    discreteSourceParameterId = prefix + "discrete_source";
    sampleSourceParameterId = prefix + "sample_source";
    auto& state = knob.getParameterState();
    for (const auto& sourceId : { wavetableParameterId, discreteSourceParameterId, sampleSourceParameterId })
        if (auto* value = state.getRawParameterValue (sourceId))
        {
            // The index is filled before listening starts, so the update below sees the current
            // source and not the initial 0. A parameter the state does not have keeps 0 and gets
            // no listener.
            storeSource (sourceId, value->load());
            state.addParameterListener (sourceId, this);
        }
    update();
}

// Listening has to end before the atomics and the flag go away, because a callback can arrive on
// another thread.
OscillatorWaveKnobDisplay::~OscillatorWaveKnobDisplay()
{
    for (const auto& sourceId : { wavetableParameterId, discreteSourceParameterId, sampleSourceParameterId })
        knob.getParameterState().removeParameterListener (sourceId, this);
}

bool OscillatorWaveKnobDisplay::storeSource (const juce::String& id, float value) noexcept
{
    // Rounds to the nearest index and bounds it before the cast to int; a value that is not finite
    // becomes 0. Each source then has its own ceiling: 7.4 for the discrete source becomes 7, then
    // 5.
    const auto n = std::isfinite (value) ? (int) juce::jlimit (0L, 1000L, std::lround (value)) : 0;
    if (id == wavetableParameterId)
        wavetableIndex.store (juce::jmin (n, 24), std::memory_order_relaxed);
    else if (id == discreteSourceParameterId)
        discreteSourceIndex.store (juce::jmin (n, 5), std::memory_order_relaxed);
    else if (id == sampleSourceParameterId)
        sampleSourceIndex.store (juce::jmin (n, 6), std::memory_order_relaxed);
    else
        return false;
    return true;
}

void OscillatorWaveKnobDisplay::parameterChanged (const juce::String& id, float value)
{
    // Any thread (host automation): relaxed stores and a flag; the display
    // work runs on the message thread, at once for a change made there, else
    // at the editor's next frame (refreshPosition).
    if (! storeSource (id, value))
        return;
    // The index is stored before the flag is raised. In the other order an update could consume
    // the flag and still read the old index.
    pendingUpdate.mark();
    if (pendingUpdate.onOwnerThread() && pendingUpdate.take())
        update();
}


// Rebuilds what the knob shows from the stored indices and the host's user table. A user table
// wins over a sample, a sample over a discrete bank, and a bank over the built-in table.
void OscillatorWaveKnobDisplay::update()
{
    auto& slider = knob.getSlider();
    auto& properties = slider.getProperties();
    // Limited again here because table and discrete index the metadata arrays below, whose sizes
    // are separate from the ceilings in storeSource.
    const auto table = juce::jlimit (0, wavetable::numBuiltInWavetables - 1, getWavetableIndex());
    const auto discrete = juce::jlimit (0, wavetable::discreteAsset::numBanks, getDiscreteSourceIndex());
    const auto sample = getSampleSourceIndex();

    const auto user = knob.getHost().getUserWavetable (oscillator);
    const auto position = properties.getWithDefault (oscillatorWaveDisplayPositionProperty, slider.getValue());
    // The table is handed over even when null: refreshPosition compares the frame's table with the
    // host's, and the picture draws a user wave as long as the frame holds one.
    UserWaveDisplayFrame::getOrCreateIn (properties)->update (user, (float) (double) position);

    // The name and the knob's steps: a discrete bank snaps to its waveforms.
    juce::String name;
    auto interval = 0.0001;
    if (user != nullptr)
        name = user->document.name;
    else if (discrete < 1)
        name = juce::String (juce::CharPointer_UTF8 (wavetable::metadata[(std::size_t) table].displayName.data()),
                             wavetable::metadata[(std::size_t) table].displayName.size());
    else
    {
        const auto& bank = wavetable::discreteAsset::metadata[(std::size_t) (discrete - 1)];
        name = juce::String (juce::CharPointer_UTF8 (bank.displayName.data()), bank.displayName.size());
        // A bank of 5 waveforms gets steps of 0.25, so the knob stops at 0, 0.25, 0.5, 0.75 and 1.
        // Below two waveforms the step is 1, which avoids dividing by zero.
        interval = bank.selectionCount < 2 ? 1.0 : 1.0 / (double) (bank.selectionCount - 1);
    }
    if (user == nullptr && sample > 0)
        name = "NUVRA ARP " + juce::String (sample);

    // The range is set only when it differs. It has to come before the value below, which the
    // slider snaps to its current interval.
    if (slider.getInterval() != interval || slider.getMinimum() != 0.0 || slider.getMaximum() != 1.0)
        slider.setRange (0.0, 1.0, interval);
    // Without a notification the snapped slider value is not written back, so changing the source
    // does not move the position parameter by itself.
    if (const auto* value = knob.getParameterState().getRawParameterValue (knob.getParameterId()))
        slider.setValue ((double) value->load(), juce::dontSendNotification);
    knob.getWavetableNameButton().setButtonText (name);

    // The picture looks these up by name. With a user table the discrete and sample indices read
    // 0, so neither competes with it, while the parameters keep their values.
    properties.set ("wavetableIndex", table);
    properties.set ("discreteSourceIndex", user != nullptr ? 0 : discrete);
    properties.set ("sampleSourceIndex", user != nullptr ? 0 : sample);
    // While a sample is shown the slider itself ignores the mouse, but its child components still
    // receive clicks.
    slider.setInterceptsMouseClicks (user != nullptr || sample == 0, true);

    // A sample hides the route pills and their handles; leaving it shows
    // them again.
    knob.layoutBadgeHandles();
    slider.repaint();
    knob.repaint();
}

// Fills a request with the current selection and the callbacks that act on a choice. The callbacks
// can outlive the knob, so they capture a SafePointer and a copy of the oscillator index instead
// of this.
void OscillatorWaveKnobDisplay::showBrowser (bool showUserTab)
{
    const juce::Component::SafePointer<KnobControl> safe (&knob);
    auto& host = knob.getHost();
    const auto o = oscillator;

    ControlHost::WavetableBrowserRequest request;
    // Both oscillators are asked, not just this one; an oscillator without a user table leaves its
    // entry as it was created.
    for (int i = 0; i < 2; ++i)
        if (const auto table = host.getUserWavetable (i))
            request.oscillatorUserIds[(std::size_t) i] = table->document.id;
    request.table = getWavetableIndex();
    request.discrete = getDiscreteSourceIndex();
    request.sample = getSampleSourceIndex();
    request.userTables = host.getUserWavetableDocuments();
    request.selectedUserId = request.oscillatorUserIds[(std::size_t) o];
    request.showUserTab = showUserTab;

    request.onSelectEntry = [safe] (int entry) {
        if (safe != nullptr)
            safe->selectWavetableCatalogEntry (entry);
    };
    request.onSelectUserTable = [safe, o] (const juce::String& id) {
        if (safe == nullptr)
            return;
        if (const auto result = safe->getHost().selectUserWavetable (o, id); result.failed())
            safe->getHost().showConfirmation ("User wavetable", result.getErrorMessage(), {}, nullptr);
        // Also runs after a failed selection, so the knob shows the table the host really holds.
        safe->updateWavetableDisplay();
    };
    // callAsync lets the browser's callback return before the editor opens. The pointer is tested
    // inside the deferred call because the knob may go away in between.
    request.onEdit = [safe, o] {
        juce::MessageManager::callAsync ([safe, o] {
            if (safe != nullptr)
                safe->getHost().showWavetableAuthoringEditor (o);
        });
    };
    request.onRemoveUserTable = [safe] (const juce::String& id, const juce::String& name) {
        juce::MessageManager::callAsync ([safe, id, name] {
            if (safe == nullptr)
                return;
            // The display is looked up again through the knob, since it may have been replaced by
            // the time the message runs; the cast gives null for another kind of display.
            if (auto* display = dynamic_cast<OscillatorWaveKnobDisplay*> (safe->getWaveDisplay()))
                display->askToRemoveUserTable (id, name);
        });
    };

    host.showWavetableBrowser (std::move (request), knob.getWavetableNameButton());
}

void OscillatorWaveKnobDisplay::askToRemoveUserTable (const juce::String& id, const juce::String& name)
{
    const juce::Component::SafePointer<KnobControl> safe (&knob);
    auto& host = knob.getHost();
    // Fetched before the question is shown and passed on with the confirmed removal, so that call
    // carries the tree the question was asked about and not one fetched at the click.
    const auto kept = host.getStateTree();
    host.showConfirmation ("Remove unused table?",
                           "Remove \"" + name + "\" from this preset's user tables?\n\nYou can restore it with Undo.", "Remove",
                           [safe, id, kept] (bool confirmed) {
                               if (safe == nullptr)
                                   return;
                               if (! confirmed)
                               {
                                   // Cancelling leads back to the browser's user tab, as a
                                   // successful removal does; a failed removal ends with the
                                   // notice.
                                   safe->showWavetableBrowser (true);
                                   return;
                               }
                               if (const auto result = safe->getHost().removeUserWavetable (kept, id); result.failed())
                               {
                                   safe->getHost().showConfirmation ("User wavetable", result.getErrorMessage(), {}, nullptr);
                                   return;
                               }
                               safe->showWavetableBrowser (true);
                           });
}

void OscillatorWaveKnobDisplay::selectCatalogEntry (int entry)
{
    auto& host = knob.getHost();
    // A catalogue choice first leaves the user table; when that is refused
    // (the state busy, say) nothing is written, and the notice says why.
    if (const auto result = host.selectUserWavetable (oscillator, {}); result.failed())
    {
        host.showConfirmation ("User wavetable", result.getErrorMessage(), {}, nullptr);
        return;
    }
    // Needed even though the writes below can trigger updates: when the entry names the values
    // already set, the parameters do not change, no listener fires, and the user table's name
    // would stay on the button.
    update();

    const auto values = wavetable::catalog::sourceValuesForEntry (entry);
    const auto write = [this] (const juce::String& id, int value) {
        // A negative value marks a source the entry does not set; its parameter stays untouched.
        if (value < 0)
            return;
        if (auto* parameter = knob.getParameterState().getParameter (id))
        {
            parameter->beginChangeGesture();
            // The host interface takes a normalised value, so the index is converted first. The
            // change comes back through parameterChanged, which means an update can run between
            // two writes, with some sources new and others still old.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) value));
            parameter->endChangeGesture();
        }
    };
    write (wavetableParameterId, values.wavetable);
    write (discreteSourceParameterId, values.discrete);
    write (sampleSourceParameterId, values.sample);
}

// Returns true when the shown wave changed. The position comes from the snapshot when that is
// live, else from a preview computed from the modulation badges, else from the knob's value.
bool OscillatorWaveKnobDisplay::refreshPosition (float snapshotPosition, bool snapshotLive, bool previewEnabled)
{
    // Leaves before the flag is taken, so a change made while the knob is hidden stays pending
    // until it shows again.
    if (! knob.isShowingInParents())
        return false;

    auto& slider = knob.getSlider();
    auto& properties = slider.getProperties();
    const auto table = knob.getHost().getUserWavetable (oscillator);
    // The flag and the table comparison are both read before update runs: update gives the frame
    // the new table, after which the difference could no longer be seen.
    const auto sourcesChanged = pendingUpdate.take();
    const auto tableChanged = UserWaveDisplayFrame::getOrCreateIn (properties)->getTable() != table;
    if (tableChanged || sourcesChanged)
        update();
    if (isSampleSelected())
        return tableChanged || sourcesChanged;

    auto position = snapshotPosition;
    auto live = snapshotLive;

    const auto& badges = knob.getModulationBadges();
    if (previewEnabled && ! snapshotLive && ! badges.empty())
    {
        // Sources 4 to 7 set bits 0 to 3, whether they drive a badge directly or as its via
        // source; source 5 gives mask 2. Badges with a zero amount do not count, and a mask of 0
        // means there is nothing to preview.
        unsigned mask = 0;
        for (const auto& badge : badges)
        {
            if (badge.amount == 0.0f)
                continue;
            if (badge.source >= 4 && badge.source <= 7)
                mask |= 1u << (unsigned) (badge.source - 4);
            if (const auto via = badge.route.getViaSource(); via >= 4 && via <= 7)
                mask |= 1u << (unsigned) (via - 4);
        }
        if (mask != 0 && modulation::ModulationMatrix::findTarget (knob.getTarget()) != nullptr)
        {
            auto sum = 0.0f;
            // The sum runs over the whole list, not just the badges that set the mask, since the
            // others shift the position too. A negative via means none and scales by 1.
            for (const auto& badge : badges)
            {
                const auto via = badge.route.getViaSource();
                const auto contribution = badge.route.evaluate (knob.liveSourceValue (badge.source),
                                                                via >= 0 ? knob.liveSourceValue (via) : 1.0f, badge.scaledAmount,
                                                                badge.polarity > 0);
                // One contribution that is not finite would spoil the whole sum, so it is left
                // out.
                if (std::isfinite (contribution))
                    sum += contribution;
            }
            position = juce::jlimit (0.0f, 1.0f, (float) slider.getValue() + sum);
            live = true;
        }
    }

    // A discrete bank shows whole waveforms: a position from the preview
    // lands on the selection it picks.
    if (const auto discrete = getDiscreteSourceIndex(); discrete >= 1 && live && ! snapshotLive && std::isfinite (position))
    {
        // With 5 waveforms a position of 0.6 gives floor(4 * 0.6 + 0.5) = 2, published as 2 / 4 =
        // 0.5. A count below 2 has one place, 0, and skips the division.
        const auto count = WaveDisplaySource::shared().discreteSelectionCount (juce::jmin (discrete - 1, 4));
        position = count < 2 ? 0.0f
                             : (float) juce::jlimit (0, count - 1, (int) std::floor ((float) (count - 1) * juce::jlimit (0.0f, 1.0f, position) + 0.5f))
                                   / (float) (count - 1);
    }

    if (std::isfinite (position) && live)
    {
        position = juce::jlimit (0.0f, 1.0f, position);
        if (! properties.contains (oscillatorWaveDisplayPositionProperty)
            || (double) properties[oscillatorWaveDisplayPositionProperty] != (double) position)
            properties.set (oscillatorWaveDisplayPositionProperty, (double) position);
    }
    else
    {
        // Without the property, readers fall back to the slider's value. A stale one would hold
        // the picture at the last modulated position.
        properties.remove (oscillatorWaveDisplayPositionProperty);
    }

    const auto shown = (float) (double) properties.getWithDefault (oscillatorWaveDisplayPositionProperty, slider.getValue());
    // The frame's update comes first in the expression so that it runs regardless. tableChanged is
    // added because the update call above may already have refreshed this frame, which then
    // reports no change.
    if (table != nullptr)
        return UserWaveDisplayFrame::getOrCreateIn (properties)->update (table, shown) || tableChanged;
    return OscillatorWaveDisplayFrame::getOrCreateIn (properties)->update (getWavetableIndex(), shown, getDiscreteSourceIndex())
        || tableChanged;
}

// Feeds oscillator 1's phase-modulated picture from both knobs. Its frame exists only in the
// slider of the "osc1_wave_position" knob, so for another first knob this returns false.
bool OscillatorWaveKnobDisplay::refreshPhaseModulation (KnobControl& vco1, KnobControl& vco2)
{
    auto* frame = PhaseModulationWaveDisplayFrame::get (vco1.getSlider());
    if (frame == nullptr || ! vco1.isShowingInParents())
        return false;

    auto& state = knob.getParameterState();
    // A missing or non-finite parameter counts as 0, which keeps the ratio and phase below finite.
    const auto raw = [&state] (const char* id) {
        const auto* value = state.getRawParameterValue (id);
        const auto v = value != nullptr ? value->load() : 0.0f;
        return std::isfinite (v) ? (double) v : 0.0;
    };
    const auto sourceOf = [] (KnobControl& k) {
        PhaseModulationWaveDisplayFrame::Source source;
        source.table = k.getWavetableIndex();
        source.discrete = k.getDiscreteSourceIndex();
        // Uses the published live position when there is one, so the combined curve follows the
        // same modulation as the single waves.
        source.position = (float) (double) k.getSlider().getProperties().getWithDefault (oscillatorWaveDisplayPositionProperty,
                                                                                         k.getSlider().getValue());
        source.userTable = k.getHost().getUserWavetable (k.getParameterId().startsWith ("osc2") ? 1 : 0);
        return source;
    };

    // Coarse counts semitones and fine hundredths of one. Oscillator 2 tuned 12 semitones above
    // oscillator 1 gives exp2(12 / 12) = 2.
    const auto ratio = std::exp2 (((raw ("osc2_coarse") - raw ("osc1_coarse")) + (raw ("osc2_fine") - raw ("osc1_fine")) * 0.01) / 12.0);
    // The offset in cycles of oscillator 2 at the point where oscillator 1's phase is zero, hence
    // the scaling by ratio. With ratio 2 and phases of 90 and 180 degrees it is (180 - 180) / 360
    // = 0.
    const auto phase = (raw ("osc2_phase") - raw ("osc1_phase") * ratio) / 360.0;
    const auto amount = (float) (raw ("osc1_pm_amount") * 0.01);
    // The last argument turns false when either oscillator has a sample selected, as a sample has
    // no table wave to combine.
    return frame->update (sourceOf (vco1), sourceOf (vco2), amount, ratio, phase,
                          ! vco1.isSampleSelected() && ! vco2.isSampleSelected());
}
} // namespace marlume::ui
