/*
 * Tests a buffer that hands the newest value from a writer to a reader, and a variant that drops a
 * publication equal to the one before. Both report through their return values: take says whether
 * something new arrived, publish on the variant says whether the value was sent.
 */
#include <gtest/gtest.h>

#include "common/TripleBuffer.h"
#include "tests/support/ExchangeStress.h"

namespace
{
using marlume::dsp::ChangeOnlyTripleBuffer;
using marlume::dsp::TripleBuffer;

struct Settings
{
    int value = 7;
    float amount = 0.5f;
    bool operator== (const Settings&) const = default;
};

TEST (TripleBuffer, ReaderTakesOnlyTheNewestPublication)
{
    TripleBuffer<Settings> buffer;
    Settings taken { -1, -1.0f };

    EXPECT_FALSE (buffer.take (taken));
    EXPECT_EQ (taken.value, -1);

    buffer.publish ({ 1, 0.1f });
    buffer.publish ({ 2, 0.2f });
    ASSERT_TRUE (buffer.take (taken));
    EXPECT_EQ (taken, (Settings { 2, 0.2f }));
    EXPECT_FALSE (buffer.take (taken));

    // Seven publish and take rounds outnumber the three buffers, so each has to be reused without
    // bringing back an old value.
    for (int i = 3; i < 10; ++i)
    {
        buffer.publish ({ i, 0.0f });
        ASSERT_TRUE (buffer.take (taken));
        EXPECT_EQ (taken.value, i);
    }
}

TEST (TripleBuffer, ChangeOnlyBufferSkipsEqualValuesButAlwaysSendsTheFirst)
{
    ChangeOnlyTripleBuffer<Settings> buffer { Settings {} };
    Settings taken { 0, 0.0f };

    EXPECT_TRUE (buffer.publish (Settings {}));   // equal to the defaults, still the first
    ASSERT_TRUE (buffer.take (taken));
    EXPECT_EQ (taken, Settings {});

    EXPECT_FALSE (buffer.publish (Settings {}));
    EXPECT_FALSE (buffer.take (taken));

    EXPECT_TRUE (buffer.publish ({ 8, 0.5f }));
    // The value 8 has not been taken yet, so the comparison is with the last publication, not with
    // what the reader last received.
    EXPECT_FALSE (buffer.publish ({ 8, 0.5f }));
    ASSERT_TRUE (buffer.take (taken));
    EXPECT_EQ (taken.value, 8);
    EXPECT_FALSE (buffer.take (taken));
}

TEST (TripleBuffer, TwoThreadStressNeverTearsOrGoesBack)
{
    for (std::uint32_t seed : { 1u, 2u, 3u })
        EXPECT_EQ (marlume::test::stressTripleBuffer (seed, 20000), "") << "seed " << seed;
}
} // namespace
