/*
 * Turns note, pedal, wheel and aftertouch events into voice starts, fades and releases on top of
 * juce::Synthesiser, then renders the sounding voices with their filters grouped four at a time
 * where that is possible. In poly mode a struck key gets a voice of its own; in the other modes a
 * list of held keys decides which one the single active voice follows. Rendering asks for a batch
 * of active voices, lets the qualifying ones render up to filter 1 into per-voice lanes, filters
 * those lanes in groups, and sums everything at the end. The steal list and the lanes must be
 * sized by the two prepare methods beforehand: a block that reaches beyond the lanes is rendered
 * voice by voice instead.
 */
#include "synth/MarlumeSynthesiser.h"

#include "synth/GlideContext.h"
#include "synth/MarlumeVoice.h"
#include "synth/SharedNoteSourceState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <xmmintrin.h>

namespace marlume::synth
{
MarlumeSynthesiser::MarlumeSynthesiser()
{
    // Both start paths hand this setting to findFreeVoice, which turns to findVoiceToSteal when no
    // voice is idle.
    setNoteStealingEnabled (true);
}

MarlumeSynthesiser::~MarlumeSynthesiser() = default;

// Reserves one slot per voice, so findVoiceToSteal can insert without allocating. Call it again
// after adding voices: the search passes over further voices once the list is at its capacity, so
// they might not be considered for stealing.
void MarlumeSynthesiser::prepareVoiceStealing()
{
    stealCandidates.clear();
    stealCandidates.reserve ((std::size_t)std::max (1, voices.size()));
}

// Nothing is checked here: the index must be in range, and every voice added to the pool must be a
// MarlumeVoice.
MarlumeVoice* MarlumeSynthesiser::voiceAt (int index) const noexcept
{
    return static_cast<MarlumeVoice*> (voices.getUnchecked (index));
}

// Null counts as inactive, so activeMonoVoice can be passed without a test of its own.
bool MarlumeSynthesiser::isActive (const juce::SynthesiserVoice* voice) const noexcept
{
    return voice != nullptr && voice->isVoiceActive();
}

// Unlike isActive this needs a voice that is not null, so callers test for that first.
bool MarlumeSynthesiser::isFading (const juce::SynthesiserVoice* voice) const noexcept
{
    return static_cast<const MarlumeVoice*> (voice)->isVoiceStealFadeActive();
}

// The first sound that accepts both the note and the channel wins, in the order the sounds were
// added. Null means none fits, and the start methods then drop the note.
juce::SynthesiserSound* MarlumeSynthesiser::soundFor (int channel, int note) const noexcept
{
    for (auto* sound : sounds)
        if (sound->appliesToNote (note) && sound->appliesToChannel (channel))
            return sound;
    return nullptr;
}

// Channels count from 1 while the array counts from 0. A channel outside 1 to 16, such as the 0
// left by clearActiveMono, gives 8192, the centre of the 14-bit wheel range.
int MarlumeSynthesiser::lastPitchWheel (int channel) const noexcept
{
    return channel >= 1 && channel <= 16 ? lastPitchWheelValues[channel - 1] : 8192;
}

//==============================================================================
// Settings

void MarlumeSynthesiser::setVoiceMode (VoiceMode mode) noexcept
{
    const juce::ScopedLock sl (lock);
    if (mode == voiceMode)
        return;

    // Notes started under the old mode are released with a tail and no held key carries over, so a
    // key that stays down across the change has to be struck again to sound.
    voiceMode = mode;
    heldNoteCount = 0;
    clearActiveMono();
    for (auto* voice : voices)
        if (voice->isVoiceActive())
            voice->stopNote (1.0f, true);

    // Outside poly mode the pedal is recorded in sustainPedalDown without telling the base class,
    // so the base class's own pedal state is brought into line here, channel by channel.
    if (mpeEnabled)
        for (int c = 1; c <= 16; ++c)
            juce::Synthesiser::handleSustainPedal (c, sustainPedalDown[(std::size_t) (c - 1)]);
}

// Takes effect at the next selection from the held keys; the note now sounding is not changed by
// it.
void MarlumeSynthesiser::setNotePriority (NotePriority priority) noexcept
{
    const juce::ScopedLock sl (lock);
    notePriority = priority;
}

// A request of 0 or less still leaves one voice. Lowering the limit cuts nothing at once:
// startPolyNote compares against it when the next note arrives, and gives up at most one voice per
// note for it.
void MarlumeSynthesiser::setConfiguredPolyphony (int polyphony) noexcept
{
    const juce::ScopedLock sl (lock);
    configuredPolyphony = std::clamp (polyphony, 1, maxPolyphony);
}

void MarlumeSynthesiser::setMpeEnabled (bool enabled) noexcept
{
    const juce::ScopedLock sl (lock);
    if (enabled == mpeEnabled)
        return;

    // The pedals are lifted under the rules they were pressed with: channel by channel when MPE is
    // being switched on, and by one call on channel 1, which reaches all 16, when it is being
    // switched off. mpeEnabled may change only afterwards, because removeReleasedHeldNotes reads
    // it to decide whether a release reaches every channel.
    if (enabled)
    {
        for (int c = 1; c <= 16; ++c)
            applySustainPedal (c, false, false);
    }
    else
    {
        applySustainPedal (1, false, true);
    }

    // Outside poly mode the calls above do not reach the base class, so its pedal state is cleared
    // here as well. In poly mode this repeats a release it has already been given.
    for (int c = 1; c <= 16; ++c)
        juce::Synthesiser::handleSustainPedal (c, false);
    mpeEnabled = enabled;
}

// A channel outside 1 to 16 reads as pedal up.
bool MarlumeSynthesiser::isSustainPedalActiveForChannel (int channel) const noexcept
{
    return channel >= 1 && channel <= 16 && sustainPedalDown[(std::size_t) (channel - 1)];
}

// Forgets the tracked keys, pedals and active voice but stops no voice itself: a note that is
// sounding goes on until something else ends it.
void MarlumeSynthesiser::resetNoteState() noexcept
{
    const juce::ScopedLock sl (lock);
    heldNoteCount = 0;
    // The counter may start again only because the list is emptied with it. An entry left over
    // with order 50 would look newer than the next fifty strikes.
    heldNoteOrderCounter = 0;
    clearActiveMono();
    sustainPedalDown.fill (false);
    if (performanceSources != nullptr)
        performanceSources->restart();
}

//==============================================================================
// Held-note list

void MarlumeSynthesiser::addHeldNote (int channel, int note, float velocity) noexcept
{
    // Each strike gets a higher number, which Latest priority and the search for the oldest entry
    // compare. A key that is already listed keeps its slot but takes the new number and velocity,
    // so a channel and note pair is never listed twice.
    ++heldNoteOrderCounter;
    HeldNote* slot = nullptr;

    for (int i = 0; i < heldNoteCount && slot == nullptr; ++i)
        if (heldNotes[(std::size_t)i].channel == channel && heldNotes[(std::size_t)i].note == note)
            slot = &heldNotes[(std::size_t)i];

    if (slot == nullptr && heldNoteCount < maxHeldNotes)
        slot = &heldNotes[(std::size_t)heldNoteCount++];

    // The list is full, so the entry with the lowest order gives way and the new key is tracked
    // all the same. With orders 7, 3 and 9 the one with 3 is overwritten, and heldNoteCount stays
    // as it is.
    if (slot == nullptr)
    {
        slot = &heldNotes[0];
        for (auto& entry : heldNotes)
            if (entry.order < slot->order)
                slot = &entry;
    }

    *slot = {channel, note, velocity, heldNoteOrderCounter, true};
}

// A key that is not listed is ignored. Stopping at the first match is enough, since addHeldNote
// keeps one entry per key.
void MarlumeSynthesiser::removeHeldNote (int channel, int note) noexcept
{
    for (int i = 0; i < heldNoteCount; ++i)
        if (heldNotes[(std::size_t)i].channel == channel && heldNotes[(std::size_t)i].note == note)
        {
            // Closes the gap so that the used slots stay packed at the front: with four entries
            // and i = 1, entries 2 and 3 move to 1 and 2.
            std::move (heldNotes.begin() + i + 1, heldNotes.begin() + heldNoteCount, heldNotes.begin() + i);
            --heldNoteCount;
            return;
        }
}

// For a key let go while the pedal is down. The entry stays listed and selectHeldNote can still
// choose it, until removeReleasedHeldNotes drops it when the pedal lifts.
void MarlumeSynthesiser::markHeldNoteReleased (int channel, int note) noexcept
{
    for (int i = 0; i < heldNoteCount; ++i)
        if (heldNotes[(std::size_t)i].channel == channel && heldNotes[(std::size_t)i].note == note)
            heldNotes[(std::size_t)i].keyDown = false;
}

// Drops the keys that only the pedal was holding. A channel below 1, or MPE mode, means every
// channel; keys that are still down stay, in their old order.
void MarlumeSynthesiser::removeReleasedHeldNotes (int channel) noexcept
{
    const auto end = std::remove_if (heldNotes.begin(), heldNotes.begin() + heldNoteCount, [&] (const HeldNote& e)
                                     { return !e.keyDown && (channel < 1 || mpeEnabled || e.channel == channel); });
    heldNoteCount = (int)(end - heldNotes.begin());
}

// Unlike removeReleasedHeldNotes this takes the channel's keys whether they are down or held by
// the pedal.
void MarlumeSynthesiser::removeHeldNotesOfChannel (int channel) noexcept
{
    const auto end = std::remove_if (heldNotes.begin(), heldNotes.begin() + heldNoteCount, [&] (const HeldNote& e)
                                     { return e.channel == channel; });
    heldNoteCount = (int)(end - heldNotes.begin());
}

// Also true for a key that is up but held by the pedal. To ask whether a key is really down, call
// removeReleasedHeldNotes first, as applySustainPedal does.
bool MarlumeSynthesiser::isHeld (int channel, int note) const noexcept
{
    for (int i = 0; i < heldNoteCount; ++i)
        if (heldNotes[(std::size_t)i].channel == channel && heldNotes[(std::size_t)i].note == note)
            return true;
    return false;
}

// Picks the key the active voice should follow, or null when none is held. The pointer leads into
// heldNotes and is good only until the list changes, so callers take a copy of the entry.
const MarlumeSynthesiser::HeldNote* MarlumeSynthesiser::selectHeldNote() const noexcept
{
    if (heldNoteCount == 0)
        return nullptr;

    const auto* best = &heldNotes[0];
    for (int i = 1; i < heldNoteCount; ++i)
    {
        const auto& e = heldNotes[(std::size_t)i];
        bool better = false;
        // Two entries can share a note number when they come from different channels, and then the
        // later strike wins. Under Lowest, note 60 on channel 3 with order 7 beats note 60 on
        // channel 2 with order 4.
        switch (notePriority)
        {
            case NotePriority::Lowest:
                better = e.note < best->note || (e.note == best->note && e.order > best->order);
                break;
            case NotePriority::Highest:
                better = e.note > best->note || (e.note == best->note && e.order > best->order);
                break;
            case NotePriority::Latest:
            default:
                better = e.order > best->order;
                break;
        }
        if (better)
            best = &e;
    }
    return best;
}

//==============================================================================
// Notes

void MarlumeSynthesiser::noteOn (int channel, int note, float velocity)
{
    // The channel is checked first because it indexes per-channel state later on; a note on any
    // other channel is dropped.
    if (channel < 1 || channel > 16)
        return;

    const juce::ScopedLock sl (lock);
    // A NaN fails both comparisons of std::clamp and would pass through it, hence the test for
    // finite values. An infinite velocity also becomes 0, not 1.
    velocity = std::isfinite (velocity) ? std::clamp (velocity, 0.0f, 1.0f) : 0.0f;

    if (performanceSources != nullptr)
        performanceSources->noteOn (channel, note, velocity);

    // A note counts as legato when some voice's key is already down. This has to be settled before
    // the new voice starts, or its own key would count and every note would look legato.
    if (glideContext != nullptr)
    {
        glideContext->legatoNoteOn = false;
        for (auto* voice : voices)
            if (voice->isKeyDown())
                glideContext->legatoNoteOn = true;
    }

    if (voiceMode == VoiceMode::Poly)
    {
        startPolyNote (channel, note, velocity);
        return;
    }

    // The sounding key was struck again, as can happen without a note-off in between. Outside
    // Legato mode this forces a fresh start although the note stays the same.
    const bool struckAgain = channel == activeMonoChannel && note == activeMonoNote;
    addHeldNote (channel, note, velocity);
    // The list cannot be empty just after addHeldNote, so the pointer can be followed. The
    // selected key need not be the one just struck.
    const auto selected = *selectHeldNote();

    // When the new key loses on priority, the sounding note carries on. Under Lowest with 48
    // sounding, striking 60 selects 48 again: the note is unchanged and 60 is not a repeat of it,
    // so retrigger is false.
    bool retrigger = true;
    if (voiceMode == VoiceMode::Legato)
        retrigger = false;
    else if (isActive (activeMonoVoice) && selected.channel == activeMonoChannel)
        retrigger = selected.note != activeMonoNote || struckAgain;

    // There is no voice to carry on, for instance on the first key or after a tail has ended.
    // startMonoNote uses the flag just to fade the active voice, so false is enough.
    if (!isActive (activeMonoVoice))
        startMonoNote (selected, false);
    else if (selected.channel == activeMonoChannel && !retrigger)
    {
        // The sounding voice moves to the selected key instead of a new one starting. This holds
        // within one channel; a key selected on another channel goes to startMonoNote even in
        // Legato mode.
        static_cast<MarlumeVoice*> (activeMonoVoice)->legatoToNote (selected.note, selected.velocity, lastPitchWheel (activeMonoChannel));
        activeMonoChannel = selected.channel;
        activeMonoNote = selected.note;
    }
    else
        startMonoNote (selected, true);
}

// Expects the caller to hold the lock. Voices are faded first, and only then is a voice looked
// for, so the old note can die away on its own voice while the new one starts on another.
void MarlumeSynthesiser::startPolyNote (int channel, int note, float velocity) noexcept
{
    auto* sound = soundFor (channel, note);
    if (sound == nullptr)
        return;

    // The same key struck again fades its earlier voices, so repeats do not pile up. A voice that
    // is already fading is left alone, so its fade does not start over.
    for (int i = 0; i < voices.size(); ++i)
    {
        auto* voice = voiceAt (i);
        if (voice->getCurrentlyPlayingNote() == note && voice->isPlayingChannel (channel) && !voice->isVoiceStealFadeActive())
            voice->beginVoiceStealFade();
    }

    // Active voices that are fading count too. With a limit of 8, a note that finds 7 active
    // voices fades none for the limit, while one that finds 8 gives one up.
    int sounding = 0;
    for (auto* voice : voices)
        if (voice->isVoiceActive() && voice->canPlaySound (sound))
            ++sounding;

    // findVoiceToFade may return a voice of this very key that is fading already. Then no second
    // voice is given up, since one is on its way out for this note.
    if (sounding >= configuredPolyphony)
        if (auto* fade = findVoiceToFade (sound, channel, note); fade != nullptr && !isFading (fade))
            static_cast<MarlumeVoice*> (fade)->beginVoiceStealFade();

    // No voice at all means the note is dropped without further notice.
    if (auto* voice = findFreeVoice (sound, channel, note, isNoteStealingEnabled()))
    {
        // Set before startVoice, so that the value is in place when the note begins.
        static_cast<MarlumeVoice*> (voice)->setGlobalPitchWheelValue (globalPitchWheel);
        startVoice (voice, sound, channel, note, velocity);
    }
}

// Chooses the voice that makes room in poly mode. A voice on the same key comes first, even one
// that is fading; after that the oldest with its key up, then the oldest with its key down. Null
// means that no voice was left that is not already fading.
juce::SynthesiserVoice* MarlumeSynthesiser::findVoiceToFade (juce::SynthesiserSound* sound, int channel, int note) const noexcept
{
    juce::SynthesiserVoice* oldestUp = nullptr;
    juce::SynthesiserVoice* oldestDown = nullptr;

    for (auto* voice : voices)
    {
        if (!voice->isVoiceActive() || !voice->canPlaySound (sound))
            continue;
        if (voice->getCurrentlyPlayingNote() == note && voice->isPlayingChannel (channel))
            return voice;
        if (isFading (voice))
            continue;

        // A reference to whichever pointer applies, so the comparison below updates the right one.
        auto*& oldest = voice->isKeyDown() ? oldestDown : oldestUp;
        if (oldest == nullptr || voice->wasStartedBefore (*oldest))
            oldest = voice;
    }
    return oldestUp != nullptr ? oldestUp : oldestDown;
}

// Chooses the voice to cut when none is idle. In order of preference: one on the same note, one
// fully released, one with its key up, any other, and last the highest and lowest held notes. The
// channel is not looked at, so the same note on another channel matches as well.
juce::SynthesiserVoice* MarlumeSynthesiser::findVoiceToSteal (juce::SynthesiserSound* sound, int, int note) const
{
    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;
    stealCandidates.clear();

    for (auto* voice : voices)
    {
        // Inserting beyond the reserved capacity would allocate while audio is running, so surplus
        // voices are passed over.
        if (!voice->canPlaySound (sound) || stealCandidates.size() == stealCandidates.capacity())
            continue;

        // Insert in start order (oldest first): the list never grows past its reservation.
        auto at = stealCandidates.end();
        // Steps back from the newest entry: with A and C listed and B started between them, B
        // passes C and lands after A. Each search below can then take its first match as the
        // oldest.
        while (at != stealCandidates.begin() && voice->wasStartedBefore (**(at - 1)))
            --at;
        stealCandidates.insert (at, voice);

        // Released voices do not count towards the outer notes. With 48, 52 and 55 held, low is 48
        // and top is 55, so 52 is cut before either of them.
        if (!voice->isPlayingButReleased())
        {
            const auto n = voice->getCurrentlyPlayingNote();
            if (low == nullptr || n < low->getCurrentlyPlayingNote())
                low = voice;
            if (top == nullptr || n > top->getCurrentlyPlayingNote())
                top = voice;
        }
    }

    // With a single held pitch both point at the same voice. It stays protected as low, and the
    // last line can still return it.
    if (top == low)
        top = nullptr;

    for (auto* voice : stealCandidates)
        if (voice->getCurrentlyPlayingNote() == note)
            return voice;
    for (auto* voice : stealCandidates)
        if (voice != low && voice != top && voice->isPlayingButReleased())
            return voice;
    for (auto* voice : stealCandidates)
        if (voice != low && voice != top && !voice->isKeyDown())
            return voice;
    for (auto* voice : stealCandidates)
        if (voice != low && voice != top)
            return voice;

    // Only the outer notes are left, and the highest goes before the lowest. The result is null
    // just when no candidate was listed.
    return top != nullptr ? top : low;
}

// Moves the mono note to a voice of its own, and that voice becomes the active one. When no sound
// fits the key it returns before anything is faded.
void MarlumeSynthesiser::startMonoNote (const HeldNote& entry, bool retrigger) noexcept
{
    auto* sound = soundFor (entry.channel, entry.note);
    if (sound == nullptr)
        return;

    if (retrigger && isActive (activeMonoVoice) && !isFading (activeMonoVoice))
        static_cast<MarlumeVoice*> (activeMonoVoice)->beginVoiceStealFade();

    // Other voices that still sound, such as earlier tails, are faded too, so that one note is
    // left at full level. Those already fading are not started over.
    for (int i = 0; i < voices.size(); ++i)
    {
        auto* voice = voiceAt (i);
        if (voice != activeMonoVoice && voice->isVoiceActive() && !voice->isVoiceStealFadeActive())
            voice->beginVoiceStealFade();
    }

    auto* voice = findFreeVoice (sound, entry.channel, entry.note, isNoteStealingEnabled());
    if (voice == nullptr)
        return;

    static_cast<MarlumeVoice*> (voice)->setGlobalPitchWheelValue (globalPitchWheel);
    startVoice (voice, sound, entry.channel, entry.note, entry.velocity);
    activeMonoVoice = voice;
    activeMonoChannel = entry.channel;
    activeMonoNote = entry.note;
}

// Channel 0 and note -1 lie outside the MIDI ranges, so no incoming key can match them in noteOn
// or isActiveMonoNote.
void MarlumeSynthesiser::clearActiveMono() noexcept
{
    activeMonoVoice = nullptr;
    activeMonoChannel = 0;
    activeMonoNote = -1;
}

// Says nothing about whether the voice still sounds; callers that care ask isActive as well.
bool MarlumeSynthesiser::isActiveMonoNote (int channel, int note) const noexcept
{
    return activeMonoVoice != nullptr && channel == activeMonoChannel && note == activeMonoNote;
}

// Called once the active note has lost its key. The next key in the list takes over: under Latest,
// holding 60, then 64, and letting go of 64 brings back 60. With no key left the voice is released
// with the given velocity.
void MarlumeSynthesiser::retargetAfterChange (float velocity, bool allowTailOff) noexcept
{
    if (const auto* selected = selectHeldNote())
    {
        const auto entry = *selected;
        if (voiceMode == VoiceMode::Legato && isActive (activeMonoVoice) && entry.channel == activeMonoChannel)
        {
            // Clears the pedal mark that the previous key may have left on the voice.
            activeMonoVoice->setSustainPedalDown (false);
            static_cast<MarlumeVoice*> (activeMonoVoice)->legatoToNote (entry.note, entry.velocity, lastPitchWheel (activeMonoChannel));
            activeMonoChannel = entry.channel;
            activeMonoNote = entry.note;
        }
        else
            startMonoNote (entry, true);
        return;
    }

    if (isActive (activeMonoVoice))
    {
        // The marks are cleared before the voice is stopped because noteOn reads isKeyDown: a tail
        // that still looked held would make the next note count as legato.
        activeMonoVoice->setKeyDown (false);
        activeMonoVoice->setSustainPedalDown (false);
        stopVoice (activeMonoVoice, velocity, allowTailOff);
    }
    clearActiveMono();
}

void MarlumeSynthesiser::noteOff (int channel, int note, float velocity, bool allowTailOff)
{
    // Poly notes use the base class's own pedal state, which is why applySustainPedal passes the
    // pedal on to it in this mode.
    if (voiceMode == VoiceMode::Poly)
    {
        juce::Synthesiser::noteOff (channel, note, velocity, allowTailOff);
        return;
    }

    const juce::ScopedLock sl (lock);
    // With the pedal down nothing stops yet. The key stays listed as released and the voice is
    // marked as held by the pedal; applySustainPedal finishes the release when the pedal lifts.
    if (isSustainPedalActiveForChannel (channel))
    {
        markHeldNoteReleased (channel, note);
        if (isActive (activeMonoVoice) && isActiveMonoNote (channel, note))
        {
            activeMonoVoice->setKeyDown (false);
            activeMonoVoice->setSustainPedalDown (true);
        }
        return;
    }

    // The key leaves the list before the next one is chosen, or it could be selected again.
    // Letting go of a key that is not the sounding one changes the list and nothing else.
    removeHeldNote (channel, note);
    if (isActiveMonoNote (channel, note))
        retargetAfterChange (velocity, allowTailOff);
}

void MarlumeSynthesiser::allNotesOff (int channel, bool allowTailOff)
{
    const juce::ScopedLock sl (lock);
    // Zero or less means all channels. In MPE mode channel 1 does too, in keeping with its pedal
    // and wheel, which also act on all voices.
    const bool everyChannel = channel <= 0 || (mpeEnabled && channel == 1);

    if (everyChannel)
    {
        heldNoteCount = 0;
        clearActiveMono();
    }
    else
    {
        // Only this channel's keys: a note held on another channel stays tracked.
        removeHeldNotesOfChannel (channel);
        if (activeMonoChannel == channel)
            clearActiveMono();
    }
    // Cleared for every channel even when one channel's notes are stopped, as juce::Synthesiser
    // does with its own pedal state.
    sustainPedalDown.fill (false);

    juce::Synthesiser::allNotesOff (everyChannel ? 0 : channel, allowTailOff);
}

//==============================================================================
// Controllers, wheel and aftertouch

void MarlumeSynthesiser::handleController (int channel, int controller, int value)
{
    // Controller 64 is the sustain pedal, and values from 64 up mean down: 63 lifts it and 64
    // presses it. All other controllers go to the base class.
    if (controller != 64)
    {
        juce::Synthesiser::handleController (channel, controller, value);
        return;
    }

    const juce::ScopedLock sl (lock);
    applySustainPedal (channel, value >= 64, mpeEnabled);
}

void MarlumeSynthesiser::applySustainPedal (int channel, bool down, bool mpeRules) noexcept
{
    // Under MPE rules channel 1 moves the pedal for all 16 channels and pedal messages on the
    // others are ignored. The rules come in as an argument, not from mpeEnabled, so that
    // setMpeEnabled can lift pedals on its way from one mode to the other.
    if (channel < 1 || channel > 16 || (mpeRules && channel != 1))
        return;

    const int first = mpeRules ? 1 : channel;
    const int last = mpeRules ? 16 : channel;
    for (int c = first; c <= last; ++c)
        sustainPedalDown[(std::size_t) (c - 1)] = down;

    // In poly mode the base class holds and releases the notes, so it gets one message per
    // affected channel.
    if (voiceMode == VoiceMode::Poly)
    {
        for (int c = first; c <= last; ++c)
            juce::Synthesiser::handleController (c, 64, down ? 127 : 0);
        return;
    }

    for (auto* voice : voices)
        if (mpeRules || voice->isPlayingChannel (channel))
            voice->setSustainPedalDown (down);

    if (down)
        return;

    // The order matters. Keys held by the pedal alone leave the list first, so isHeld then tells
    // whether the active key is really down. If it is, the voice sounds on; if not, another held
    // key takes over or the voice is released.
    removeReleasedHeldNotes (channel);
    if (!isActive (activeMonoVoice))
        clearActiveMono();
    else if (isHeld (activeMonoChannel, activeMonoNote))
        activeMonoVoice->setSustainPedalDown (false);
    else
        retargetAfterChange (1.0f, true);
}

void MarlumeSynthesiser::handlePitchWheel (int channel, int value)
{
    // In MPE mode the wheel of channel 1 bends every voice through a separate global value, next
    // to the wheel of the voice's own channel. The value is clamped to the 14-bit range and
    // remembered for voices that start later.
    if (mpeEnabled && channel == 1)
    {
        const juce::ScopedLock sl (lock);
        globalPitchWheel = std::clamp (value, 0, 16383);
        for (int i = 0; i < voices.size(); ++i)
            voiceAt (i)->setGlobalPitchWheelValue (globalPitchWheel);
        return;
    }
    juce::Synthesiser::handlePitchWheel (channel, value);
}

void MarlumeSynthesiser::handleAftertouch (int channel, int note, int value)
{
    const juce::ScopedLock sl (lock);
    // legatoToNote may have moved the active voice to this key after it started on another, so the
    // voice is matched by the tracked note and not left to the base class's search.
    if (voiceMode != VoiceMode::Poly && isActive (activeMonoVoice) && isActiveMonoNote (channel, note))
    {
        activeMonoVoice->aftertouchChanged (value);
        return;
    }
    juce::Synthesiser::handleAftertouch (channel, note, value);
}
} // namespace marlume::synth

//==============================================================================
// Batched rendering

namespace marlume::synth
{
namespace
{
using Group = VoiceFilter::Group;
using LaneSamples = VoiceFilter::LaneSamples;

/** The lanes 0 and 1 of a voice's scratch, mixed in as the voice's own render would have added them. */
void addScratch (juce::AudioBuffer<float>& buffer, const float* left, const float* right, int start, int count) noexcept
{
    const auto numChannels = buffer.getNumChannels();
    auto* const* channels = buffer.getArrayOfWritePointers();
    for (int i = start; i < start + count; ++i)
        VoiceSignalPath::addToChannels (channels, numChannels, i, {left[i], right[i]});
}
} // namespace

// Gives each of 36 voices its own stretch of every array: lanesPerVoice lanes of floats, plus one
// filter setting and one stereo offset per sample. A size below 1 is raised to 1, and an unchanged
// size keeps the present storage. Pointers from deferredLane do not outlive a change of size.
void MarlumeSynthesiser::prepareVoiceFilterBatchRendering (int maximumBlockSize)
{
    const auto capacity = std::max (1, maximumBlockSize);
    if (capacity == deferredCapacity)
        return;

    const auto c = static_cast<std::size_t> (capacity);
    deferredLanes = common::UnclearedStorage<float> (36 * lanesPerVoice * c);
    deferredFilterParameters = common::UnclearedStorage<FilterParameters> (36 * c);
    deferredStereoOffsets = common::UnclearedStorage<FilterStereoModulationOffsets> (36 * c);
    deferredCapacity = capacity;
}

// A float whose bytes are all 0xff is a NaN, so a lane sample that is read before it has been
// written shows up in the output.
void MarlumeSynthesiser::poisonVoiceFilterBatchScratchForDebug() noexcept
{
    std::memset (deferredLanes.data(), 0xff, deferredLanes.size() * sizeof (float));
    std::memset (static_cast<void*> (deferredFilterParameters.data()), 0xff, deferredFilterParameters.size() * sizeof (FilterParameters));
    std::memset (static_cast<void*> (deferredStereoOffsets.data()), 0xff,
                 deferredStereoOffsets.size() * sizeof (FilterStereoModulationOffsets));
}

// When switched off, both renderVoices overloads call renderNextBlock on every voice and build no
// batch.
void MarlumeSynthesiser::setVoiceSimdBatchEnabledForDebug (bool enabled) noexcept
{
    const juce::ScopedLock sl (lock);
    voiceSimdBatchEnabled = enabled;
}

float* MarlumeSynthesiser::deferredLane (int voice, int lane) noexcept
{
    // Lanes of one voice lie next to each other. With 9 lanes per voice and a capacity of 512,
    // lane 3 of voice 2 starts at (2 * 9 + 3) * 512 = 10752.
    return deferredLanes.data() + static_cast<std::size_t> ((voice * lanesPerVoice + lane) * deferredCapacity);
}

// voiceState must not be null; both renderVoices overloads check that before calling. Counting is
// skipped when no statistics object is attached.
VoiceSimdBatch MarlumeSynthesiser::buildBatch() const noexcept
{
    const auto batch = VoiceSimdBatchBuilder::build (*voiceState, voices.size());
    if (batchStatistics != nullptr)
    {
        using S = VoiceSimdBatchRuntimeStats;
        batchStatistics->add (S::renderBuilds, 1);
        batchStatistics->add (S::vectorChecks, batch.vectorChecks);
        batchStatistics->add (S::scalarChecks, batch.scalarChecks);
        batchStatistics->add (S::emptyWords, batch.emptyWords);
        batchStatistics->add (S::activeVoices, batch.activeCount);
    }
    return batch;
}

// Takes one of three routes: every voice in turn when batching is off, the deferred route when at
// least four voices qualify, and otherwise the active voices one by one.
void MarlumeSynthesiser::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (!voiceSimdBatchEnabled || voiceState == nullptr)
    {
        for (int v = 0; v < voices.size(); ++v)
            voiceAt (v)->renderNextBlock (buffer, startSample, numSamples);
        return;
    }

    const auto batch = buildBatch();
    const auto sounding = static_cast<int> (batch.activeCount);

    // Voices that do not defer write to their lanes at the buffer's own positions, so the capacity
    // has to cover the end of the range and not just its length: 64 samples from 448 on need 512.
    if (deferredCapacity >= startSample + numSamples && sounding >= 4)
    {
        qualifyingCount = 0;
        for (int k = 0; k < sounding; ++k)
        {
            const auto v = batch.order[(std::size_t)k];
            auto* voice = voiceAt (v);
            auto& block = deferredBlocks[v];
            // The block is reset so that nothing from the previous render, such as its sample
            // count, is carried over. The dynamic test comes first, so a voice that passes both is
            // treated as dynamic.
            block = {};
            deferred[v] = false;
            if (voice->canUseDeferredDynamicFilterRender())
                block.dynamicFilter = true;
            else if (!voice->canUseDeferredStaticFilterRender())
                continue;
            deferred[v] = true;
            qualifying[(std::size_t)qualifyingCount++] = v;
        }

        // Fewer than four voices cannot fill one group, so nothing would be gained by deferring.
        // The marks set above then go unread, because the loop below passes no block to the
        // voices.
        if (qualifyingCount >= 4)
        {
            if (qualifyingCount < sounding && batchStatistics != nullptr)
            {
                using S = VoiceSimdBatchRuntimeStats;
                batchStatistics->add (S::mixedBlocks, 1);
                batchStatistics->add (S::mixedDeferredVoices, (std::uint64_t)qualifyingCount);
                batchStatistics->add (S::mixedFallbackVoices, (std::uint64_t) (sounding - qualifyingCount));
            }
            ++batchedSubBlocks;
            renderBatched (buffer, startSample, numSamples, batch);
            return;
        }
    }

    for (int k = 0; k < sounding; ++k)
    {
        auto* voice = voiceAt (batch.order[(std::size_t)k]);
        // The voice leaves its owed noise steps to catchUpSilentNoise, so the two belong together:
        // without the later call its generator would fall behind.
        voice->leaveSilentNoiseCatchUpToCaller();
        voice->renderNextBlockInternal (buffer, startSample, numSamples, nullptr);
    }
    catchUpSilentNoise (batch);
}

void MarlumeSynthesiser::catchUpSilentNoise (const VoiceSimdBatch& batch) noexcept
{
    // The silent noise of every voice that rendered, moved on side by side.
    std::array<NoiseGenerator*, 36> generators{};
    std::array<int, 36> owed{};
    int count = 0;
    // The number of owed steps is written to the next free slot, and the slot is kept only when a
    // generator comes back. That keeps both arrays packed and matched by index.
    for (std::uint64_t k = 0; k < batch.activeCount && k < batch.order.size(); ++k)
        if (auto* generator = voiceAt (batch.order[(std::size_t)k])->takeSilentNoiseCatchUp (owed[(std::size_t)count]))
            generators[(std::size_t)count++] = generator;
    NoiseGenerator::advanceSilentTogether (generators.data(), owed.data(), count);
}

void MarlumeSynthesiser::renderVoices (juce::AudioBuffer<double>& buffer, int startSample, int numSamples)
{
    if (!voiceSimdBatchEnabled || voiceState == nullptr)
    {
        for (auto* voice : voices)
            voice->renderNextBlock (buffer, startSample, numSamples);
        return;
    }

    // Doubles have no deferred route; here the batch only saves calling voices that are not
    // active.
    const auto batch = buildBatch();
    for (std::uint64_t k = 0; k < batch.activeCount; ++k)
        voices.getUnchecked (batch.order[(std::size_t)k])->renderNextBlock (buffer, startSample, numSamples);
}

void MarlumeSynthesiser::renderBatched (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, const VoiceSimdBatch& batch) noexcept
{
    const auto sounding = static_cast<int> (batch.activeCount);
    const auto c = static_cast<std::size_t> (deferredCapacity);

    // 1. Each voice renders: the qualifying ones up to filter 1 into their
    // blocks, the others whole into their own scratch.
    for (int k = 0; k < sounding; ++k)
    {
        const auto v = batch.order[(std::size_t)k];
        auto* voice = voiceAt (v);
        voice->leaveSilentNoiseCatchUpToCaller();
        if (deferred[v])
        {
            // Lanes 0 and 1 bring filter 1's input and later hold its output in place. Lanes 4 and
            // 5 are filter 2's own input, and 7 and 8, not handed to the voice, keep a copy of
            // filter 1's input for the mix.
            auto& block = deferredBlocks[v];
            block.filterLeft = deferredLane (v, 0);
            block.filterRight = deferredLane (v, 1);
            block.dryLeft = deferredLane (v, 2);
            block.dryRight = deferredLane (v, 3);
            block.filter2Left = deferredLane (v, 4);
            block.filter2Right = deferredLane (v, 5);
            block.gains = deferredLane (v, 6);
            block.filterParameters = deferredFilterParameters.data() + v * c;
            block.stereoOffsets = deferredStereoOffsets.data() + v * c;
            block.capacity = static_cast<std::uint32_t> (c);
            voice->renderNextBlockInternal (buffer, startSample, numSamples, &block);
        }
        else
        {
            float* scratch[2] = {deferredLane (v, 0), deferredLane (v, 1)};
            // The voice adds to what is in its buffer, so the range has to start from zero or old
            // lane contents would be heard.
            std::fill (scratch[0] + startSample, scratch[0] + startSample + numSamples, 0.0f);
            std::fill (scratch[1] + startSample, scratch[1] + startSample + numSamples, 0.0f);
            // Wraps the two lanes without copying. It starts at sample 0, so the voice sees the
            // same positions as in the real buffer.
            juce::AudioBuffer<float> own (scratch, 2, deferredCapacity);
            voice->renderNextBlockInternal (own, startSample, numSamples, nullptr);
        }
    }

    catchUpSilentNoise (batch);

    // 2. Filter 1 of the qualifying voices, four at a time (those mixed
    // below 1 keep their input for the mix), then filter 2 of those that
    // have it on.
    std::array<std::uint8_t, 36> mixed{};
    int mixedCount = 0;
    for (int k = 0; k < qualifyingCount; ++k)
    {
        const auto v = qualifying[(std::size_t)k];
        const auto& block = deferredBlocks[v];
        // Filtering overwrites the input, so a voice with its mix below 1 saves it first. At a mix
        // of 1 the dry share is 0 and no copy is needed.
        if (block.sampleCount == 0 || !(VoiceSignalPath::clampMix (block.filter1Mix) < 1.0f))
            continue;
        mixed[(std::size_t)mixedCount++] = v;
        std::copy (block.filterLeft, block.filterLeft + block.sampleCount, deferredLane (v, 7));
        std::copy (block.filterRight, block.filterRight + block.sampleCount, deferredLane (v, 8));
    }
    // The voices are cut into fours in list order, so nine of them make groups of 4, 4 and 1.
    filterDeferredSlot (FilterSlot::first, qualifying.data(), qualifyingCount, numSamples);
    for (int k = 0; k < mixedCount; ++k)
    {
        const auto v = mixed[(std::size_t)k];
        mixFilter1 (deferredBlocks[v], deferredLane (v, 7), deferredLane (v, 8));
    }

    // Filter 2 reads filter 1's finished output, so its groups (the voices
    // with filter 2 on, four at a time) form after filter 1's have run.
    std::array<std::uint8_t, 36> withFilter2{};
    int count = 0;
    for (int k = 0; k < qualifyingCount; ++k)
    {
        const auto v = qualifying[(std::size_t)k];
        if (deferredBlocks[v].filter2 && deferredBlocks[v].sampleCount > 0)
            withFilter2[(std::size_t)count++] = v;
    }
    filterDeferredSlot (FilterSlot::second, withFilter2.data(), count, numSamples);

    // 3. Everything into the output, in pool order.
    for (int k = 0; k < sounding; ++k)
    {
        // Float sums depend on their order. Mixing here, and not as each group finishes, keeps the
        // voices' order the same whichever of them were deferred.
        const auto v = batch.order[(std::size_t)k];
        if (deferred[v])
            voiceAt (v)->completeDeferredFilterRender (buffer, startSample, deferredBlocks[v]);
        else
            addScratch (buffer, deferredLane (v, 0), deferredLane (v, 1), startSample, numSamples);
    }
}

// Blends the saved input with the filtered lanes in place: at a mix of 0.25, an input of 1.0 and a
// filtered 0.4 give 0.75 * 1.0 + 0.25 * 0.4 = 0.85.
void MarlumeSynthesiser::mixFilter1 (DeferredBlock& block, const float* inputLeft, const float* inputRight) noexcept
{
    const auto m1 = VoiceSignalPath::clampMix (block.filter1Mix);
    const auto dry = 1.0f - m1;
    const auto n = static_cast<int> (block.sampleCount);
    float* const ys[2] = {block.filterLeft, block.filterRight};
    const float* const xs[2] = {inputLeft, inputRight};
    for (std::size_t c = 0; c < 2; ++c)
    {
        float* const y = ys[c];
        const float* const x = xs[c];
        int k = 0;
        // Unaligned loads and stores, since a lane may start at any multiple of the capacity. Ten
        // samples take two passes here and two single steps below, with the same formula.
        for (; k + 4 <= n; k += 4)
            _mm_storeu_ps (y + k, _mm_add_ps (_mm_mul_ps (_mm_set1_ps (dry), _mm_loadu_ps (x + k)), _mm_mul_ps (_mm_set1_ps (m1), _mm_loadu_ps (y + k))));
        for (; k < n; ++k)
            y[k] = dry * x[k] + m1 * y[k];
    }
}

// The parameter voices is a list of voice indices and hides the synthesiser's own voice array.
// Each group tries the routes from the most shared to the least, and a route that refuses must
// leave the lanes as they were, because the next one starts from the same input.
void MarlumeSynthesiser::filterDeferredSlot (FilterSlot slot, const std::uint8_t* voices, int count, int numSamples) noexcept
{
    // The groups share no state, so each runs its block on its own; two
    // neighbouring groups that take the same run on filters of one type run
    // side by side. A group that takes no run goes sample by sample.
    for (int g = 0; g < count; g += 4)
    {
        const auto* group = voices + g;
        const auto size = std::min (4, count - g);
        GroupRun runs[2];
        const auto kind = prepareGroupRun (slot, group, size, numSamples, runs[0]);
        int done = 0;
        if (kind != GroupRun::none)
        {
            // The bound makes sure that the second group is full. With 10 voices the groups at 0
            // and 4 may be paired, and the remaining two go on their own at g = 8.
            const bool paired = g + 8 <= count && prepareGroupRun (slot, group + 4, 4, numSamples, runs[1]) == kind
                                && runs[1].filters[0]->getCurrentType() == runs[0].filters[0]->getCurrentType();
            done = runGroups (runs, paired ? 2 : 1, kind, numSamples);
        }

        if (done == 0 && slot == FilterSlot::first && filterDynamicGroupRun (group, size, numSamples))
            done = 1;
        if (done == 0)
            for (int k = 0; k < numSamples; ++k)
            {
                if (slot == FilterSlot::first)
                    filterGroupSample (group, size, k);
                else
                    filter2GroupSample (group, size, k);
            }
        // Both groups are finished, so the second is skipped on top of the loop's own step.
        // Filtering it again would run its output through the filters a second time.
        if (done == 2)
            g += 4;
    }
}

MarlumeSynthesiser::GroupRun::Kind MarlumeSynthesiser::prepareGroupRun (FilterSlot slot, const std::uint8_t* group, int size, int numSamples,
                                                                       GroupRun& run) noexcept
{
    // What the sample-by-sample group would decide on each sample, decided
    // once: four voices present on every sample (static ones, for filter 1)
    // and settled filters of one type. Filter 1 then takes either the mono
    // batch (each qualifies, equal sides on every sample: nothing the mono
    // batch does changes either), or the stereo batch taken on the first
    // sample (it leaves no filter qualifying for the mono one, and changes
    // nothing the stereo one asks), so on every sample. Filter 2's inputs
    // are its own: it has the stereo one alone, decided on its first inputs.
    if (size != 4 || numSamples <= 0)
        return GroupRun::none;

    run.slot = slot;
    for (std::size_t j = 0; j < 4; ++j)
    {
        auto& block = deferredBlocks[group[j]];
        // A voice that stops early would be missing on the later samples, so the choice could not
        // be made once for the whole run.
        if ((slot == FilterSlot::first && block.dynamicFilter) || block.sampleCount < static_cast<std::uint32_t> (numSamples))
            return GroupRun::none;
        auto* voice = voiceAt (group[j]);
        run.blocks[j] = &block;
        run.filters[j] = slot == FilterSlot::first ? &voice->getDeferredFilter() : &voice->getDeferredFilter2();
        if (run.filters[j]->getCurrentType() != run.filters[0]->getCurrentType() || !run.filters[j]->isControlSettled())
            return GroupRun::none;
        // These point straight into the block, so filter 1 works in place. For filter 2,
        // stereoGroupRuns replaces lefts and rights with its own chunk buffers.
        run.inputs[j] = block.filterLeft;
        run.lefts[j] = block.filterLeft;
        run.rights[j] = block.filterRight;
    }
    if (slot == FilterSlot::second)
        return GroupRun::stereo;

    bool mono = true;
    // The cheaper question is asked first, since sidesEqual may read the whole run.
    for (std::size_t j = 0; j < 4 && mono; ++j)
        mono = run.filters[j]->qualifiesForSymmetricBatch() && sidesEqual (run.lefts[j], run.rights[j], numSamples);
    return mono ? GroupRun::mono : GroupRun::stereo;
}

// Returns how many groups were finished, which the caller uses to move on; 0 means that none was
// touched. Mono groups run in pairs for lowPass24 only, so for other types the second group is
// prepared again on the caller's next turn.
int MarlumeSynthesiser::runGroups (GroupRun* runs, int count, GroupRun::Kind kind, int numSamples) noexcept
{
    if (kind == GroupRun::mono)
    {
        if (count == 2 && runs[0].filters[0]->getCurrentType() == FilterType::lowPass24)
        {
            VoiceFilter::processCurrentSymmetricLadderBatchRuns (runs[0].filters, runs[0].inputs, runs[0].lefts, runs[1].filters, runs[1].inputs,
                                                                 runs[1].lefts, numSamples, eightLaneLadderRuns);
            finishMonoGroupRun (runs[0], numSamples);
            finishMonoGroupRun (runs[1], numSamples);
            return 2;
        }
        VoiceFilter::processCurrentSymmetricFilterBatchRun (runs[0].filters, runs[0].inputs, runs[0].lefts, numSamples);
        finishMonoGroupRun (runs[0], numSamples);
        return 1;
    }

    if (!stereoFilterRuns)
        return 0;
    return stereoGroupRuns (runs, count, numSamples);
}

int MarlumeSynthesiser::stereoGroupRuns (GroupRun* runs, int count, int numSamples) noexcept
{
    // Filter 1 runs in place. Filter 2 takes its inputs a chunk at a time,
    // then runs and mixes: what filter2Input and filter2Output give, four
    // samples to a register.
    const bool second = runs[0].slot == FilterSlot::second;
    // Four buffers of 2 groups, 4 voices and 64 samples take 8192 bytes of stack, whatever the
    // block size.
    constexpr int chunk = 64;
    alignas (16) float inLeft[2][4][chunk], inRight[2][4][chunk], outLeft[2][4][chunk], outRight[2][4][chunk];
    for (int start = 0; start < numSamples; start += chunk)
    {
        // Filter 1 takes the whole block in one pass and leaves the loop at its end. Filter 2 goes
        // in steps, so 150 samples run as 64, 64 and 22.
        const int n = second ? std::min (chunk, numSamples - start) : numSamples;
        for (int r = 0; r < count; ++r)
        {
            auto& run = runs[r];
            for (std::size_t j = 0; j < 4; ++j)
            {
                const auto& block = *run.blocks[j];
                if (!second)
                {
                    run.lefts[j] = block.filterLeft;
                    run.rights[j] = block.filterRight;
                    continue;
                }

                const bool serial = block.serialFilters;
                const float* sides[2][2] = {{block.filter2Left + start, block.filterLeft + start}, {block.filter2Right + start, block.filterRight + start}};
                float* const ins[2] = {inLeft[r][j], inRight[r][j]};
                float* const outs[2] = {outLeft[r][j], outRight[r][j]};
                for (std::size_t c = 0; c < 2; ++c)
                {
                    const float* own = sides[c][0];
                    const float* y1 = sides[c][1];
                    int k = 0;
                    for (; k + 4 <= n; k += 4)
                    {
                        // With serial filters, filter 1's output joins filter 2's own input; in
                        // parallel the own input stands alone. The value is stored twice because
                        // outs is filtered in place, while ins keeps the dry signal for the mix.
                        const auto x = serial ? _mm_add_ps (_mm_loadu_ps (own + k), _mm_loadu_ps (y1 + k)) : _mm_loadu_ps (own + k);
                        _mm_store_ps (ins[c] + k, x);
                        _mm_store_ps (outs[c] + k, x);
                    }
                    for (; k < n; ++k)
                        ins[c][k] = outs[c][k] = serial ? own[k] + y1[k] : own[k];
                }
                run.lefts[j] = outLeft[r][j];
                run.rights[j] = outRight[r][j];
            }
        }

        // The first sample decides; a second group that would not take the
        // stereo batch is left untouched, to go on its own.
        if (start == 0)
        {
            // Asked before any filter has run, so returning 0 leaves filter states and lanes as
            // they were. If only the second group refuses, count drops to 1 and the loops below
            // pass it by.
            if (!startsStereo (runs[0].filters, runs[0].lefts, runs[0].rights))
                return 0;
            if (count == 2 && !startsStereo (runs[1].filters, runs[1].lefts, runs[1].rights))
                count = 1;
        }
        if (count == 2)
            VoiceFilter::processCurrentStereoFilterBatchRuns (runs[0].filters, runs[0].lefts, runs[0].rights, runs[1].filters, runs[1].lefts,
                                                              runs[1].rights, n, avxFilterRuns);
        else
            VoiceFilter::processCurrentStereoFilterBatchRun (runs[0].filters, runs[0].lefts, runs[0].rights, n, avxFilterRuns);

        for (int r = 0; r < count && second; ++r)
            for (std::size_t j = 0; j < 4; ++j)
            {
                auto& block = *runs[r].blocks[j];
                const bool serial = block.serialFilters;
                const auto m2 = VoiceSignalPath::clampMix (block.filter2Mix);
                const auto dry = 1.0f - m2;
                float* const ys[2] = {block.filterLeft + start, block.filterRight + start};
                const float* const ins[2] = {inLeft[r][j], inRight[r][j]};
                const float* const outs[2] = {outLeft[r][j], outRight[r][j]};
                for (std::size_t c = 0; c < 2; ++c)
                {
                    float* const y = ys[c];
                    int k = 0;
                    for (; k + 4 <= n; k += 4)
                    {
                        // At a mix of 0.5, an input of 0.2 and a filtered 0.6 give a wet value of
                        // 0.4. With 0.3 from filter 1, serial filters replace it and end at 0.4,
                        // while parallel ones add up to 0.7.
                        const auto wet = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (dry), _mm_load_ps (ins[c] + k)), _mm_mul_ps (_mm_set1_ps (m2), _mm_load_ps (outs[c] + k)));
                        _mm_storeu_ps (y + k, serial ? wet : _mm_add_ps (_mm_loadu_ps (y + k), wet));
                    }
                    for (; k < n; ++k)
                    {
                        const auto wet = dry * ins[c][k] + m2 * outs[c][k];
                        y[k] = serial ? wet : y[k] + wet;
                    }
                }
            }
        if (!second)
            break;
    }
    // Counted per group, so two groups over 128 samples add 256.
    stereoFilterRunSamples += static_cast<std::uint64_t> (numSamples) * static_cast<std::uint64_t> (count);
    return count;
}

bool MarlumeSynthesiser::sidesEqual (const float* left, const float* right, int numSamples) noexcept
{
    // Float equality (a NaN side makes the sides unequal), four samples at a time.
    int k = 0;
    int equal = 0xf;
    // One bit per sample, so 0xf means that all four are equal; 0xb, for instance, means that the
    // third differs, and the loop ends there. Zeros of opposite sign count as equal.
    for (; k + 4 <= numSamples && equal == 0xf; k += 4)
        equal = _mm_movemask_ps (_mm_cmpeq_ps (_mm_loadu_ps (left + k), _mm_loadu_ps (right + k)));
    if (equal != 0xf)
        return false;
    // The last one to three samples, or all of them in a run shorter than four.
    for (; k < numSamples; ++k)
        if (!(left[k] == right[k]))
            return false;
    return true;
}

// The mono run fills the left lanes only. The sides were equal going in, so the result is copied
// to the right.
void MarlumeSynthesiser::finishMonoGroupRun (const GroupRun& run, int numSamples) noexcept
{
    filterRunSamples += static_cast<std::uint64_t> (numSamples);
    for (std::size_t j = 0; j < 4; ++j)
        std::copy (run.lefts[j], run.lefts[j] + numSamples, run.rights[j]);
}

// Looks at sample 0 alone and follows the order of filterGroupSample: when all four voices qualify
// for the mono batch, that one wins and this returns false.
bool MarlumeSynthesiser::startsStereo (const Group& filters, const std::array<float*, 4>& lefts, const std::array<float*, 4>& rights) noexcept
{
    // The first sample's choice: not the mono batch, and the stereo one.
    bool symmetric = true;
    for (std::size_t j = 0; j < 4 && symmetric; ++j)
        symmetric = lefts[j][0] == rights[j][0] && filters[j]->canProcessCurrentSymmetricFilterBatch (lefts[j][0], rights[j][0]);
    if (symmetric)
        return false;
    for (std::size_t j = 0; j < 4; ++j)
        if (!filters[j]->canProcessCurrentStereoFilterBatch())
            return false;
    return true;
}

void MarlumeSynthesiser::filter2GroupSample (const std::uint8_t* group, int size, int k) noexcept
{
    // What VoiceSignalPath::filter does after filter 1 with the mix of filter
    // 1 at full: filter 2's input, the filter, its mix and, side by side, the
    // sum with filter 1's output.
    const auto at = static_cast<std::size_t> (k);
    Group filters{};
    LaneSamples y1Left{}, y1Right{}, inLeft{}, inRight{}, outLeft{}, outRight{};
    std::array<DeferredBlock*, 4> blocks{};
    bool present = false;

    for (int j = 0; j < size; ++j)
    {
        auto& block = deferredBlocks[group[j]];
        // A voice whose block has ended keeps a null filter and zero input in its lane, and
        // nothing is written back for it.
        if (block.sampleCount <= static_cast<std::uint32_t> (k))
            continue;
        const auto lane = static_cast<std::size_t> (j);
        blocks[lane] = &block;
        filters[lane] = &voiceAt (group[j])->getDeferredFilter2();
        // Filter 1's output is kept aside because filter2Output still needs it after filtering,
        // and the result then overwrites the same lane.
        y1Left[lane] = block.filterLeft[at];
        y1Right[lane] = block.filterRight[at];
        const auto input = VoiceSignalPath::filter2Input (block.serialFilters, {block.filter2Left[at], block.filter2Right[at]},
                                                          {y1Left[lane], y1Right[lane]});
        inLeft[lane] = input.left;
        inRight[lane] = input.right;
        present = true;
    }
    if (!present)
        return;

    VoiceFilter::processDynamicFilterBatch (filters, inLeft, inRight, outLeft, outRight);

    for (std::size_t j = 0; j < 4; ++j)
        if (blocks[j] != nullptr)
        {
            auto& block = *blocks[j];
            const auto y = VoiceSignalPath::filter2Output (block.serialFilters, block.filter2Mix, {y1Left[j], y1Right[j]},
                                                           {inLeft[j], inRight[j]}, {outLeft[j], outRight[j]});
            block.filterLeft[at] = y.left;
            block.filterRight[at] = y.right;
        }
}

// Runs four dynamic voices over the whole block. It returns false before changing a filter or lane
// when the group is not full, or a voice is static or ends early, so the caller can go sample by
// sample from the start.
bool MarlumeSynthesiser::filterDynamicGroupRun (const std::uint8_t* group, int size, int numSamples) noexcept
{
    if (size != 4 || !dynamicGroupRuns)
        return false;
    Group filters{};
    std::array<DeferredBlock*, 4> blocks{};
    for (std::size_t j = 0; j < 4; ++j)
    {
        auto& block = deferredBlocks[group[j]];
        if (!block.dynamicFilter || block.sampleCount < static_cast<std::uint32_t> (numSamples))
            return false;
        blocks[j] = &block;
        filters[j] = &voiceAt (group[j])->getDeferredFilter();
    }

    // A chord's voices on one modulation source: one filter steps the control for all four.
    std::array<VoiceFilter::DynamicRun, 4> runs{};
    std::array<float*, 4> left{}, right{};
    bool forced = false;
    for (std::size_t j = 0; j < 4; ++j)
    {
        runs[j] = {blocks[j]->filterParameters, blocks[j]->stereoOffsets, blocks[j]->stereoSideMask};
        left[j] = blocks[j]->filterLeft;
        right[j] = blocks[j]->filterRight;
        forced = forced || blocks[j]->forcedFirstSample;
    }
    // The shared run is given no forced flag, so a block in which some voice must force its first
    // settings takes the loop below. That loop starts at sample 0, so it relies on a refused run
    // having processed nothing.
    if (!forced && VoiceFilter::processDynamicFormantRunInStep (filters, runs, left, right, numSamples))
        return true;

    for (int k = 0; k < numSamples; ++k)
    {
        const auto at = static_cast<std::size_t> (k);
        LaneSamples inLeft, inRight, outLeft, outRight;
        for (std::size_t j = 0; j < 4; ++j)
        {
            inLeft[j] = blocks[j]->filterLeft[at];
            inRight[j] = blocks[j]->filterRight[at];
        }
        for (std::size_t j = 0; j < 4; ++j)
        {
            const auto& block = *blocks[j];
            // Settings are forced on the first sample only. All four filters receive theirs before
            // the batch call, which then moves the group on together.
            const bool forced = k == 0 && block.forcedFirstSample;
            filters[j]->setParameters (block.filterParameters[at], forced);
            filters[j]->setActiveStereoModulationOffsets (block.stereoOffsets[at], block.stereoSideMask, forced);
        }
        if (filters[0]->getCurrentType() == FilterType::lowPass24)
            VoiceFilter::processDynamicLowpass24Batch (filters, inLeft, inRight, outLeft, outRight);
        else
            VoiceFilter::processDynamicFilterBatch (filters, inLeft, inRight, outLeft, outRight);
        for (std::size_t j = 0; j < 4; ++j)
        {
            blocks[j]->filterLeft[at] = outLeft[j];
            blocks[j]->filterRight[at] = outRight[j];
        }
    }
    return true;
}

// The last resort for sample k: it takes one to four voices in any mix of static and dynamic, and
// makes its choice afresh on each sample.
void MarlumeSynthesiser::filterGroupSample (const std::uint8_t* group, int size, int k) noexcept
{
    const auto at = static_cast<std::size_t> (k);
    Group filters{};
    LaneSamples inLeft{}, inRight{}, outLeft{}, outRight{};
    std::array<DeferredBlock*, 4> blocks{};
    int present = 0;
    bool anyDynamic = false;

    for (int j = 0; j < size; ++j)
    {
        auto& block = deferredBlocks[group[j]];
        if (block.sampleCount <= static_cast<std::uint32_t> (k))
            continue;
        const auto lane = static_cast<std::size_t> (j);
        blocks[lane] = &block;
        filters[lane] = &voiceAt (group[j])->getDeferredFilter();
        inLeft[lane] = block.filterLeft[at];
        inRight[lane] = block.filterRight[at];
        anyDynamic = anyDynamic || block.dynamicFilter;
        ++present;
    }
    if (present == 0)
        return;

    // The batch kernels are used with all four lanes present. With fewer, perVoice steps each
    // filter on its own, its control first and then the sample.
    const bool full = present == 4;
    const auto perVoice = [&]
    {
        for (std::size_t j = 0; j < 4; ++j)
            if (filters[j] != nullptr)
            {
                filters[j]->advanceControlState();
                const auto out = filters[j]->processStereoWithCurrentControl (inLeft[j], inRight[j]);
                outLeft[j] = out.left;
                outRight[j] = out.right;
            }
    };

    if (anyDynamic)
    {
        // This sample's filter 1 settings of each dynamic voice, as its own render would have set them.
        for (std::size_t j = 0; j < 4; ++j)
            if (blocks[j] != nullptr && blocks[j]->dynamicFilter)
            {
                // Static voices in a mixed group get no new settings here, but in a full group
                // they still go through the same dynamic kernel as the others.
                const auto& block = *blocks[j];
                const bool forced = k == 0 && block.forcedFirstSample;
                filters[j]->setParameters (block.filterParameters[at], forced);
                filters[j]->setActiveStereoModulationOffsets (block.stereoOffsets[at], block.stereoSideMask, forced);
            }

        if (!full)
            perVoice();
        else if (filters[0]->getCurrentType() == FilterType::lowPass24)
            VoiceFilter::processDynamicLowpass24Batch (filters, inLeft, inRight, outLeft, outRight);
        else
            VoiceFilter::processDynamicFilterBatch (filters, inLeft, inRight, outLeft, outRight);
    }
    else
    {
        // Static settings: the synthesiser picks the kernel itself for settled filters of one type.
        // The stereo test only matters when the mono one fails (both are pure).
        bool symmetric = full, stereo = false;
        if (full)
        {
            const auto type = filters[0]->getCurrentType();
            bool usable = true;
            // Both kernels need all four filters settled and of one type. Mono also needs equal
            // sides in every lane and is preferred; stereo is tried when that fails, and if
            // neither fits each voice runs alone.
            for (std::size_t j = 0; j < 4 && usable; ++j)
                usable = filters[j]->getCurrentType() == type && filters[j]->isControlSettled();
            for (std::size_t j = 0; j < 4 && symmetric; ++j)
                symmetric = usable && inLeft[j] == inRight[j] && filters[j]->canProcessCurrentSymmetricFilterBatch (inLeft[j], inRight[j]);
            stereo = usable && !symmetric;
            for (std::size_t j = 0; j < 4 && stereo; ++j)
                stereo = filters[j]->canProcessCurrentStereoFilterBatch();
        }

        if (symmetric || stereo)
        {
            // These kernels use the control values as they are, so the refresh countdown is kept
            // going here in place of the advanceControlState call that perVoice makes.
            for (auto* f : filters)
                f->countDownControlRefresh();
            const bool ladder = filters[0]->getCurrentType() == FilterType::lowPass24;
            if (symmetric)
            {
                if (ladder)
                    VoiceFilter::processCurrentSymmetricLowpass24Batch (filters, inLeft, outLeft);
                else
                    VoiceFilter::processCurrentSymmetricFilterBatch (filters, inLeft, outLeft);
                // Equal inputs give equal outputs, so one side is computed and copied.
                outRight = outLeft;
            }
            else if (ladder)
                VoiceFilter::processCurrentStereoLowpass24Batch (filters, inLeft, inRight, outLeft, outRight);
            else
                VoiceFilter::processCurrentStereoFilterBatch (filters, inLeft, inRight, outLeft, outRight);
        }
        else
            perVoice();
    }

    // Written back over the input. Lanes without a block are skipped, so nothing is stored past
    // the end of a voice's samples.
    for (std::size_t j = 0; j < 4; ++j)
        if (blocks[j] != nullptr)
        {
            blocks[j]->filterLeft[at] = outLeft[j];
            blocks[j]->filterRight[at] = outRight[j];
        }
}
} // namespace marlume::synth
