/*
 * Checks that parameter values survive being stored and being shown as text. One test writes
 * random values, passes the state through XML into a second processor and compares. The other two
 * cover text: arbitrary input must still yield a value inside the range, and displayed text must
 * read back to nearly the value it came from. Random values use fixed seeds, so a failure can be
 * repeated.
 */
#include "tests/plugin/ProcessorParameters.h"

namespace marlume::test
{
using ParameterStateTest = ProcessorParametersTest;

TEST_F (ParameterStateTest, EveryValueSurvivesAStateRoundTripThroughXml)
{
    juce::Random random (0x4d41524c);
    auto& source = *processor;
    const auto& list = source.getParameters();

    std::vector<float> written;
    written.reserve ((size_t) list.size());

    for (auto* p : list)
    {
        p->setValueNotifyingHost (random.nextFloat());
        // Records what the parameter kept, not the random number, because choices, switches and
        // stepped ranges may round it.
        written.push_back (p->getValue());
    }

    const auto xml = source.getParameterState().copyState().createXml();
    ASSERT_NE (xml, nullptr);
    const auto restored = juce::ValueTree::fromXml (xml->toString());

    // A fresh processor starts without the random values, so a value that was not restored shows
    // up as a difference.
    MARLUMEAudioProcessor destination;
    destination.getParameterState().replaceState (restored);

    const auto& restoredList = destination.getParameters();
    ASSERT_EQ (restoredList.size(), list.size());

    for (int i = 0; i < list.size(); ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (restoredList[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), idAt (i));
        // Compare in the parameter's own units: that is what the state stores.
        const auto expected = p->convertFrom0to1 (written[(size_t) i]);
        const auto actual = p->convertFrom0to1 (p->getValue());
        // The tolerance is relative above 1 and absolute below: 20000 may differ by 0.02, but 0.5
        // only by 0.000001.
        EXPECT_NEAR (actual, expected, 1.0e-6f * std::max (1.0f, std::abs (expected))) << p->getParameterID();
    }

    // Returns the fixture's processor to its defaults so the random values don't outlast this
    // test.
    for (auto* p : list)
        p->setValueNotifyingHost (p->getDefaultValue());
}

TEST_F (ParameterStateTest, AnyTextGivesAValueInsideTheRange)
{
    // Covers spelled-out non-finite numbers and overflow at two levels: "1e39" is too large for a
    // float, "1e400" even for a double.
    const juce::StringArray texts { "",     "garbage", "nan",  "NaN",  "-nan", "inf",   "-inf",       "Infinity",
                                    "1e39", "-1e39",   "1e400", "%",   "  ",   "12abc", "-99999999",  "99999999",
                                    "0x10", "1,5",     "--3",  "\t7",  "NUVRA ARP", "On" };

    for (auto* host : hostParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (host);
        ASSERT_NE (p, nullptr);
        const auto& range = p->getNormalisableRange();

        for (const auto& text : texts)
        {
            const auto normalised = p->getValueForText (text);
            // Finiteness is checked first so that a NaN is reported as such rather than as a
            // failed comparison.
            ASSERT_TRUE (std::isfinite (normalised)) << p->getParameterID() << " '" << text << "'";
            ASSERT_GE (normalised, 0.0f) << p->getParameterID() << " '" << text << "'";
            ASSERT_LE (normalised, 1.0f) << p->getParameterID() << " '" << text << "'";

            // Checked again in real units, since a curve or rounding could push an end position
            // just past the range.
            const auto value = p->convertFrom0to1 (normalised);
            ASSERT_GE (value, range.start) << p->getParameterID() << " '" << text << "'";
            ASSERT_LE (value, range.end) << p->getParameterID() << " '" << text << "'";
        }
    }
}

TEST_F (ParameterStateTest, DisplayedTextReadsBackToTheSameValue)
{
    // What the host shows must parse back to (nearly) the same value, for every parameter.
    juce::Random random (7);

    for (auto* host : hostParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (host);
        const auto normalised = random.nextFloat();
        const auto value = p->convertFrom0to1 (normalised);
        const auto text = p->getText (normalised, 0);
        const auto readBack = p->convertFrom0to1 (p->getValueForText (text));
        const auto span = p->getNormalisableRange().end - p->getNormalisableRange().start;
        const auto shownResolution = p->getParameterID() == "osc1_pm_amount" ? 0.05f : 0.0f; // one decimal shown
        // The widest allowance wins. 0.006 covers two-decimal rounding, which loses up to 0.005,
        // and the span term covers wide ranges: a filter cutoff from 8 to 20000 may differ by
        // about 2.
        EXPECT_NEAR (readBack, value, std::max ({ 0.006f, 1.0e-4f * span, shownResolution })) << p->getParameterID() << " '" << text << "'";
    }
}
} // namespace marlume::test
