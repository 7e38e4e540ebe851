#include "parameters/Layout.h"

#include <gtest/gtest.h>

namespace marlume::test
{
TEST (ParameterIdentity, VersionHintRulesApplyInOrder)
{
    using parameters::building::makeParameterID;

    struct Case
    {
        const char* id;
        int hint;
    };

    const Case cases[] = {
        { "voice_mode", 1 },
        { "osc1_pm_amount", 1477 },
        { "fx_slot_08_shimmer_mix", 378 },
        { "fx_slot_09_shimmer_mix", 1478 },
        { "fx_slot_03_output_gain", 1480 },  // output-gain rule before the frozen table and slot rules
        { "fx_slot_16_output_gain", 1480 },
        { "arp_mode", 1479 },
        { "classic_arp_rate", 1479 },
        { "classic_arp_unknown", 1479 },
        { "voice_mode_extra", 1478 },        // same prefix as a frozen id, different length
        { "voice_modf", 1478 },              // same length, different bytes
        { "fx_slot_ab_shimmer_mix", 1478 },
        { "", 1478 },
    };

    for (const auto& c : cases)
    {
        const auto id = makeParameterID (c.id);
        EXPECT_EQ (id.getParamID(), c.id);
        EXPECT_EQ (id.getVersionHint(), c.hint) << c.id;
    }
}
} // namespace marlume::test
