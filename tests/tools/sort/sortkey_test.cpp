/*
 * Checks the record ordering (coordinate keys, the optional strand fold, name order) and the merge
 * tree that joins sorted runs. The sort tests build raw BAM records, pair each with its key and
 * compare record pointers with an expected order, so two records with equal keys can still be told
 * apart. The merge tests drive the tree by hand: load one key per source, build, then repeat
 * winner, take, refill and replay until the winner holds ENDKEY. The random data has fixed seeds,
 * so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sort/mergetree.h"
#include "sort/sortkey.h"

namespace {

// A minimal BAM record (length word first): name, flag, position, no CIGAR,
// sequence or qualities, then the given raw tag bytes.
std::vector<uint8_t> makeRecord(const std::string &name, uint16_t flag, int32_t refid, int32_t pos,
                                const std::string &tags = "") {
    // 36 bytes are the length word plus the 32-byte fixed part of a BAM record; fields not set
    // below stay zero.
    std::vector<uint8_t> r(36, 0);
    // Captures r by reference and asks for data() on each call, so it still works after the
    // inserts below have moved the storage.
    auto put32 = [&](int off, int32_t v) { memcpy(r.data() + off, &v, 4); };
    put32(4, refid);
    put32(8, pos);
    // The stored name length counts the closing NUL.
    r[12] = static_cast<uint8_t>(name.size() + 1);
    memcpy(r.data() + 18, &flag, 2);
    put32(24, -1);
    put32(28, -1);
    r.insert(r.end(), name.begin(), name.end());
    r.push_back(0);
    r.insert(r.end(), tags.begin(), tags.end());
    // Must come last, as the length covers name and tags but not itself: "r1" without tags makes
    // 36 + 3 = 39 bytes and stores 35.
    put32(0, static_cast<int32_t>(r.size() - 4));
    return r;
}

std::string hiTag(int32_t v) {
    std::string t = "HIi";
    // The length is given because the value's bytes may include zeros, which would end a C string
    // early.
    t.append(reinterpret_cast<const char *>(&v), 4);
    return t;
}

}  // namespace

TEST(SortKeys, CoordinateSortIsStableAndPutsUnmappedLast) {
    std::mt19937 rng(7);
    std::vector<sortkey> keys;
    // Sized in advance: the keys point into these records, which must stay put until the checks
    // are done.
    std::vector<std::vector<uint8_t>> recs(5000);
    for (size_t i = 0; i < recs.size(); ++i) {
        int32_t ref = static_cast<int32_t>(rng() % 4) - 1;  // -1 .. 2
        // At most 3 * 50 + 1 = 151 distinct keys for 5000 records, so ties are certain and
        // stability is really tested.
        int32_t pos = ref < 0 ? -1 : static_cast<int32_t>(rng() % 50);
        recs[i] = makeRecord("r" + std::to_string(i), 0, ref, pos);
        keys.push_back({coordkey(ref, pos), recs[i].data()});
    }
    auto expect = keys;
    std::stable_sort(expect.begin(), expect.end(), [](const sortkey &a, const sortkey &b) { return a.key < b.key; });
    coordsort(keys.data(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(keys[i].rec, expect[i].rec) << i;
    EXPECT_EQ(keys.back().record()->refID(), -1);
}

// With the last argument of poshalf false, flag 0x10 has no effect on the key. With it true,
// reverse follows forward at the same position but still precedes the next position. The last
// check places reference -1 after a real one.
TEST(SortKeys, StrandFoldsForwardBeforeReverse) {
    EXPECT_LT(coordkey(0, poshalf(10, 0x10, false)), coordkey(0, poshalf(11, 0, false)));
    EXPECT_EQ(coordkey(0, poshalf(10, 0x10, false)), coordkey(0, poshalf(10, 0, false)));
    EXPECT_LT(coordkey(0, poshalf(10, 0, true)), coordkey(0, poshalf(10, 0x10, true)));
    EXPECT_LT(coordkey(0, poshalf(10, 0x10, true)), coordkey(0, poshalf(11, 0, true)));
    EXPECT_LT(coordkey(5, 100), coordkey(-1, -1));
}

// HI outranks both read number and position: HI 1 on a second read precedes HI 2 on a first read,
// and HI -3 on reference 1 precedes HI 5 on reference 0. Names compare as bytes, not as numbers,
// so "r10" comes before "r2".
TEST(SortKeys, NameOrder) {
    // Expected order, from first to last.
    std::vector<std::vector<uint8_t>> recs = {
        makeRecord("r1", 0x2 | 0x40, 0, 5),
        makeRecord("r1", 0x2 | 0x80, 0, 1),
        makeRecord("r1", 0x2 | 0x100 | 0x80, 0, 1, hiTag(1)),  // secondaries: HI first
        makeRecord("r1", 0x2 | 0x100 | 0x40, 0, 0, hiTag(2)),
        makeRecord("r1", 0x40, 0, 9),  // not proper: after the proper ones
        makeRecord("r1", 0x40 | 0x100, 0, 3),
        makeRecord("r1", 0x80, 1, 0, hiTag(-3) + std::string("XAZabc", 7)),  // same flags: HI decides
        makeRecord("r1", 0x80, 0, 0, hiTag(5)),
        makeRecord("r10", 0, 0, 0),
        makeRecord("r2", 0, 0, 0),
        makeRecord("r\xe9", 0, 0, 0),  // bytes compare unsigned
    };
    std::vector<sortkey> keys;
    for (auto &r : recs)
        keys.push_back({coordkey(bamrecord::at(r.data())->refID(), bamrecord::at(r.data())->pos()), r.data()});
    // Testing both directions shows that the order is strict, which sorting relies on.
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        EXPECT_TRUE(namecmp(keys[i], keys[i + 1])) << i;
        EXPECT_FALSE(namecmp(keys[i + 1], keys[i])) << i;
    }
    // Reversed input starts with each neighbouring pair the wrong way round.
    std::vector<sortkey> shuffled(keys.rbegin(), keys.rend());
    namesort(shuffled.data(), shuffled.size());
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(shuffled[i].rec, keys[i].rec) << i;
}

namespace {
// A sorted run of keys for the merge tree.
struct run {
    std::vector<uint64_t> keys;
    size_t at = 0;
    int id = 0;
    // An exhausted run keeps answering ENDKEY, so it can be asked again without harm.
    uint64_t next() { return at < keys.size() ? keys[at++] : ENDKEY; }
};
}  // namespace

TEST(MergeTree, MergesBeyond32768SourcesAndKeepsSourceOrderOnTies) {
    const size_t n = 40000;
    // Never resized after this, since srcs and the tree hold pointers to its elements.
    std::vector<run> runs(n);
    std::vector<run *> srcs;
    std::mt19937 rng(3);
    for (size_t i = 0; i < n; ++i) {
        runs[i].id = static_cast<int>(i);
        // Lengths of 0 to 2 leave many runs empty, so their first key is already ENDKEY.
        size_t len = rng() % 3;
        for (size_t j = 0; j < len; ++j) runs[i].keys.push_back(coordkey(0, static_cast<int32_t>(rng() % 1000)));
        std::sort(runs[i].keys.begin(), runs[i].keys.end());
        srcs.push_back(&runs[i]);
    }
    mergetree<run, bool (*)(const mergeentry<run> &, const mergeentry<run> &)> tree(srcs, coordWins<run>);
    // Each entry needs its first key before build() plays the sources against each other.
    for (size_t i = 0; i < n; ++i) tree.at(i).key = runs[i].next();
    tree.build();
    std::vector<std::pair<uint64_t, int>> out;
    for (;;) {
        uint32_t w = tree.winner();
        auto &e = tree.at(w);
        if (e.key == ENDKEY) break;
        out.emplace_back(e.key, e.src->id);
        e.key = e.src->next();
        // Only the winner's key has changed, so only w is replayed.
        tree.replay(w);
    }
    std::vector<std::pair<uint64_t, int>> expect;
    for (auto &r : runs)
        for (auto k : r.keys) expect.emplace_back(k, r.id);
    // The pairs were added run by run, so a stable sort on the key alone leaves equal keys in
    // source order.
    std::stable_sort(expect.begin(), expect.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    ASSERT_EQ(out.size(), expect.size());
    EXPECT_TRUE(out == expect);
}

TEST(MergeTree, OneSourceAndNoSource) {
    run r;
    r.keys = {1, 2, 3};
    std::vector<run *> one = {&r};
    mergetree<run, bool (*)(const mergeentry<run> &, const mergeentry<run> &)> tree(one, coordWins<run>);
    tree.at(0).key = r.next();
    tree.build();
    std::vector<uint64_t> got;
    while (tree.at(tree.winner()).key != ENDKEY) {
        got.push_back(tree.at(0).key);
        tree.at(0).key = r.next();
        tree.replay(0);
    }
    EXPECT_EQ(got, r.keys);
    // Even without sources, winner() must name an entry that can be read and holds ENDKEY, so the
    // usual loop ends at once.
    mergetree<run, bool (*)(const mergeentry<run> &, const mergeentry<run> &)> empty({}, coordWins<run>);
    empty.build();
    EXPECT_EQ(empty.at(empty.winner()).key, ENDKEY);
}
