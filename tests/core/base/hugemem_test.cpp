/*
 * Checks that hugeLength rounds sizes up to whole 2 MiB units and that hugeAlloc returns aligned,
 * zeroed blocks usable up to that rounded length.
 */
#include "core/base/hugemem.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

namespace {

TEST(HugeMem, LengthRoundsUpToTwoMebibytes) {
    constexpr size_t MiB = size_t(1) << 20;
    const struct {
        size_t n, len;
    } cases[] = {{1, 2 * MiB}, {2 * MiB - 1, 2 * MiB}, {2 * MiB, 2 * MiB}, {2 * MiB + 1, 4 * MiB}, {7 * MiB, 8 * MiB}};
    for (const auto &c : cases) EXPECT_EQ(hugeLength(c.n), c.len) << c.n;
}

TEST(HugeMem, BlocksAreAlignedZeroedAndWritableToTheirLength) {
    // Neither size is a multiple of 2 MiB, so both blocks have a tail beyond n: 3 MiB, for
    // example, becomes 4 MiB.
    for (size_t n : {size_t(1000), size_t(3) << 20}) {
        SCOPED_TRACE(n);
        auto *p = static_cast<unsigned char *>(hugeAlloc(n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (uintptr_t(2) << 20), 0u);
        const size_t len = hugeLength(n);
        // zero at both ends and in between, and every byte writable
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[len / 2], 0);
        EXPECT_EQ(p[len - 1], 0);
        std::memset(p, 0x5a, len);
        EXPECT_EQ(p[len - 1], 0x5a);
        // hugeFree takes the size that was asked for, not the rounded one.
        hugeFree(p, n);
    }
    hugeFree(nullptr, 10);  // nothing to give back
}

}  // namespace
