#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sort/samsort.h"
#include "sort/sortbuffer.h"
#include "sort/sortopts.h"

TEST(SortBuffers, SizingStaysWithinTheMemoryLimit) {
    const int64_t GiB = int64_t(1) << 30, MiB = int64_t(1) << 20;
    struct {
        int32_t threads, loaders;
        int64_t memory, physical;
        int32_t nbuf;
    } cases[] = {
        {8, 4, 1 * MiB, 16 * GiB, 1},    // tiny limit: one buffer below 10 MiB
        {8, 4, 50 * MiB, 16 * GiB, 4},   // fewer buffers of at least 10 MiB
        {4, 2, 512 * MiB, 16 * GiB, 6},  // L + T buffers
        {2, 1, 1 * GiB, 100 * MiB, 3},   // capped at 0.8 of the machine's memory
    };
    for (auto &c : cases) {
        int32_t nbuf = 0;
        int64_t size = 0;
        samsort::sizeBuffers(c.threads, c.loaders, c.memory, c.physical, nbuf, size);
        EXPECT_EQ(nbuf, c.nbuf) << c.memory;
        EXPECT_LE(static_cast<double>(nbuf) * static_cast<double>(size), static_cast<double>(c.memory) / 1.1)
            << c.memory;
        EXPECT_LE(static_cast<double>(nbuf) * static_cast<double>(size), 0.8 * static_cast<double>(c.physical));
        EXPECT_GT(size, 0);
    }
}

namespace {

// A record source over in-memory records of the given lengths (positions descending).
class fakesource : public bamio {
public:
    explicit fakesource(std::vector<int32_t> lengths) {
        int32_t pos = 1000;
        for (int32_t len : lengths) {
            std::vector<uint8_t> r(static_cast<size_t>(len), 0);
            int32_t bs = len - 4, ref = 0, mref = -1;
            memcpy(r.data(), &bs, 4);
            memcpy(r.data() + 4, &ref, 4);
            memcpy(r.data() + 8, &pos, 4);
            r[12] = 2;  // name "q"
            memcpy(r.data() + 24, &mref, 4);
            r[36] = 'q';
            recs.push_back(r);
            pos -= 10;
        }
    }
    const bamkey *nextid() override {
        if (taken) {
            taken = false;
            ++at;
        }
        if (at >= recs.size()) return &BAM_END_KEY;
        key = bamkey{0, bamrecord::at(recs[at].data())->pos()};
        return &key;
    }
    void getbam(void *dst) override {
        memcpy(dst, recs[at].data(), recs[at].size());
        taken = true;
    }
    int32_t bamsize() override { return static_cast<int32_t>(recs[at].size()); }

    std::vector<std::vector<uint8_t>> recs;
    size_t at = 0;
    bool taken = false;
    bamkey key{};
};

}  // namespace

TEST(SortBuffers, ARecordLargerThanTheArenaGetsAnEmptyBufferOfItsOwn) {
    sortcfg = sortsettings();
    sortphase phase;
    bigbuffer b(&phase, 4096);
    fakesource src({100, 100, 10000, 60});
    src.nextid();
    ASSERT_TRUE(b.add(&src));
    src.nextid();
    ASSERT_TRUE(b.add(&src));
    src.nextid();
    EXPECT_FALSE(b.add(&src));  // does not fit what is left: stays current in the source
    EXPECT_EQ(b.count(), 2);
    EXPECT_FALSE(b.sorted());  // positions came in descending order
    b.sort();
    EXPECT_LT(b.keys()[0].key, b.keys()[1].key);
    b.reset();
    ASSERT_TRUE(b.add(&src));  // an empty buffer grows for it
    EXPECT_GE(b.arenaSize(), 10000);
    EXPECT_EQ(b.count(), 1);
    src.nextid();
    EXPECT_FALSE(b.add(&src));
    // Read back as a source.
    const bamkey *k = b.nextid();
    EXPECT_EQ(k->pos, 980);
    EXPECT_EQ(b.bamsize(), 10000);
    std::vector<uint8_t> copy(10000);
    b.getbam(copy.data());
    EXPECT_EQ(copy, src.recs[2]);
    k = b.nextid();
    EXPECT_EQ(k->refID, BAM_END_KEY.refID);
}
