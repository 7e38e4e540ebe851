/*
 * Sorts finished parameters by their id text into a main run and four held-back runs, and picks
 * version hints by closely related id tests. Hints are chosen before a parameter exists, runs
 * afterwards, so the two decisions share the helper predicates and have to stay in step. finish()
 * then joins the runs into the one layout that the host sees.
 */
#include "parameters/Layout.h"

#include "parameters/FrozenParameterIdentities.h"

#include <cstring>
#include <string_view>

namespace marlume::parameters::building
{
namespace
{
    constexpr std::int32_t lateSlotHint = 1478;
    constexpr std::int32_t arpeggiatorHint = 1479;
    constexpr std::int32_t outputGainHint = 1480;
    constexpr std::int32_t outputAndMacroHint = 1475;

    constexpr std::string_view fxSlotPrefix = "fx_slot_";
    constexpr std::string_view outputGainSuffix = "_output_gain";
    constexpr std::string_view classicArpPrefix = "classic_arp_";
    constexpr int lastMainRunSlot = 8;

    bool isSlotOutputGain (std::string_view id) noexcept
    {
        // The length test keeps prefix and suffix from sharing characters and keeps the
        // subtraction below from wrapping. "fx_slot_output_gain" has 19 characters where 8 + 12 =
        // 20 are needed, so it is refused although it starts and ends correctly.
        return id.size() >= fxSlotPrefix.size() + outputGainSuffix.size()
            && id.substr (0, fxSlotPrefix.size()) == fxSlotPrefix
            && id.substr (id.size() - outputGainSuffix.size()) == outputGainSuffix;
    }

    bool isArpeggiatorParameter (std::string_view id) noexcept
    {
        return id == "arp_mode" || id.substr (0, classicArpPrefix.size()) == classicArpPrefix;
    }

    /** The two characters after "fx_slot_" read as a decimal number; a non-digit reads as 0. */
    bool isLateSlotParameter (std::string_view id) noexcept
    {
        if (id.size() < fxSlotPrefix.size() + 2 || id.substr (0, fxSlotPrefix.size()) != fxSlotPrefix)
            return false;

        auto digit = [] (char c) { return c >= '0' && c <= '9' ? c - '0' : 0; };
        // "fx_slot_08_x" gives 0 * 10 + 8 = 8 and stays out of the late run, "fx_slot_09_x" gives
        // 9 and joins it. The number must be zero-padded to two digits: "fx_slot_1_x" would read
        // as 10.
        const auto slot = digit (id[fxSlotPrefix.size()]) * 10 + digit (id[fxSlotPrefix.size() + 1]);
        return slot > lastMainRunSlot;
    }
} // namespace

juce::ParameterID makeParameterID (const char* id)
{
    const std::string_view text (id);

    if (isSlotOutputGain (text))
        return { id, outputGainHint };

    if (isArpeggiatorParameter (text))
        return { id, arpeggiatorHint };

    // A hint of zero or less means that the table does not list the id, which then falls through
    // to the late-slot hint.
    if (const auto hint = automation::findFrozenVersionHint (id, text.size()); hint > 0)
        return { id, hint };

    return { id, lateSlotHint };
}

Layout::~Layout() = default;

juce::ParameterID Layout::makeParameterID (const char* id) const
{
    const std::string_view text (id);
    // Output gains and arpeggiators are excluded before the rule is asked, so they keep 1480 and
    // 1479 even if the rule would hold for them. file() tests in the same order.
    if (rules.outputOrMacro != nullptr && ! isSlotOutputGain (text) && ! isArpeggiatorParameter (text)
        && rules.outputOrMacro (juce::String (id)))
        return { id, outputAndMacroHint };

    return building::makeParameterID (id);
}

void Layout::add (std::unique_ptr<juce::AudioParameterFloat> parameter) { file (std::move (parameter)); }
void Layout::add (std::unique_ptr<juce::AudioParameterInt> parameter) { file (std::move (parameter)); }
void Layout::add (std::unique_ptr<juce::AudioParameterBool> parameter) { file (std::move (parameter)); }
void Layout::add (std::unique_ptr<juce::AudioParameterChoice> parameter) { file (std::move (parameter)); }

// The template can stay in this source file because the four add overloads above are what
// instantiate it. A further parameter type needs an overload of its own.
template <typename Parameter>
void Layout::file (std::unique_ptr<Parameter> parameter)
{
    jassert (parameter != nullptr);
    const auto juceId = parameter->getParameterID();
    const auto id = juceId.toStdString();
    const auto supported = rules.supports == nullptr || rules.supports (juceId);

    // A parameter the rules refuse is destroyed here, when `parameter` goes.
    if (isSlotOutputGain (id))
        outputGainRun.push_back (std::move (parameter));
    else if (isArpeggiatorParameter (id))
    {
        if (supported)
            arpeggiatorRun.push_back (std::move (parameter));
    }
    else if (isLateSlotParameter (id))
    {
        if (supported)
            lateSlotRun.push_back (std::move (parameter));
    }
    else if (rules.outputOrMacro != nullptr && rules.outputOrMacro (juceId))
        outputAndMacroRun.push_back (std::move (parameter));
    else if (supported)
        mainRun.add (std::move (parameter));
}

juce::AudioProcessorValueTreeState::ParameterLayout Layout::finish()
{
    // The order of this list is the host order of the held-back runs.
    for (auto* run : { &outputAndMacroRun, &lateSlotRun, &arpeggiatorRun, &outputGainRun })
    {
        for (auto& parameter : *run)
            mainRun.add (std::move (parameter));

        // The moved-from entries are null pointers by now, so they are dropped.
        run->clear();
    }

    // A member is not moved out implicitly, hence the std::move. It leaves mainRun in a moved-from
    // state, so finish() ends the use of this Layout.
    return std::move (mainRun);
}
} // namespace marlume::parameters::building
