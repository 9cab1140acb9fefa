// The search's stamp set against std::set: the same answers to every add and
// look-up through growth and clears, values spread over the whole 64-bit range
// and dense small codes alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

#include "align/stampset.h"

namespace {

TEST(StampSet, AnswersAsAnOrderedSetThroughGrowthAndClears) {
    struct rounds {
        uint64_t range;  // values drawn from [0, range), 0 for any 64-bit value
        int adds;        // adds between clears
    };
    const rounds cases[] = {{1 << 20, 40}, {64, 200}, {0, 3000}, {1 << 10, 5000}};
    std::mt19937_64 rng(19);
    for (const rounds &c : cases) {
        SCOPED_TRACE(testing::Message() << "range " << c.range << ", adds " << c.adds);
        stampset s(8);
        std::set<uint64_t> ref;
        for (int round = 0; round < 6; round++) {
            for (int i = 0; i < c.adds; i++) {
                const uint64_t v = c.range ? rng() % c.range : rng();
                ASSERT_EQ(s.add(v), ref.insert(v).second) << "value " << v;
                const uint64_t w = c.range ? rng() % c.range : rng();
                ASSERT_EQ(s.contains(w), ref.count(w) == 1) << "value " << w;
            }
            ASSERT_EQ(s.size(), ref.size());
            s.clear();
            ref.clear();
            EXPECT_TRUE(s.empty());
            EXPECT_FALSE(s.contains(c.range ? rng() % c.range : rng()));
        }
    }
}

}  // namespace
