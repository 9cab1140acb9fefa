// Soft-clip scoring of transcripts (scoretranscript) against its plain form:
// every column scored and accounted one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/input/nawm.h"
#include "core/input/teskparam.h"

namespace {

// The scoring column by column: each column's change, then a score at or
// below the threshold starts a new segment after it, and a score at or above
// the best so far makes the segment up to it the best one.
int plainscore(const nawm &read, const char *transcript, cliprecord &clip, const teskparam &param) {
    const int n = int(std::strlen(transcript));
    const int g = param.gapOpen, x = param.gapExtend, e = x < 3 ? x : 3;
    const int m = param.clipReward >= 0 ? param.clipReward : (param.matchReward ? param.matchReward : 6);
    const float h = float(m) / 30.0f;
    const int r5 = param.clip5Penalty, r3 = param.clip3Penalty;
    float threshold = -float(read.strand == 0 ? r5 : r3);
    const float bonus = float(read.strand == 0 ? r3 : r5);
    float s = 0, best = 0;
    int segStart = 0, segRef = 0, ref = 0, p = 0, run = 0, bestFirst = 0, bestEnd = 0, bestRef = 0;
    char runKind = 0;
    for (int col = 0; col < n; col++) {
        const char t = transcript[col];
        const int sp = int(read.stat(p).subpen);
        if (t == '+' || t == '-') {
            if (runKind != t) {
                run = 0;
                runKind = t;
                s -= float(g);
            }
            s -= float(run <= 3 ? x : run <= 5 ? e : 1);
            run++;
        } else {
            runKind = 0;
            if (t == '|') s += float(sp) * h;
            else if (t == '1') s += 1;
            else if (t != '2') s -= float(sp);
        }
        if (t != '-') p++;
        if (t != '+') ref++;
        if (s <= threshold) {
            s = 0;
            threshold = 0;
            segStart = col + 1;
            segRef = ref;
        } else if (s >= best) {
            best = s;
            bestFirst = segStart;
            bestEnd = col + 1;
            bestRef = segRef;
        }
    }
    clip = cliprecord();
    if (best == 0) {
        clip.end = uint16_t(n);
        return 0;
    }
    clip.first = uint16_t(bestFirst);
    clip.refOffset = uint16_t(bestRef);
    if (best > s && s + bonus > best) {
        clip.end = uint16_t(n);
        return int(s);
    }
    clip.end = uint16_t(bestEnd);
    clip.dropped = uint16_t(n - bestEnd);
    return int(best);
}

// Random transcripts (long match runs broken by mismatches, special columns
// and gap runs) over random base shares, some zero or negative, under several
// rewards and end penalties, on both strands.
TEST(SoftClipScore, EqualsColumnByColumnScoring) {
    uint32_t x = 7;
    auto rnd = [&](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    auto P = std::make_unique<teskparam>(nullptr);
    auto r = std::make_unique<nawm>();
    r->param = P.get();
    const int rewards[][2] = {{-1, 0}, {-1, 3}, {0, 0}, {6, 0}, {45, 0}};
    const int ends[] = {0, 5, 40, 99999};
    int clipped = 0;
    for (int trial = 0; trial < 3000; trial++) {
        P->clipReward = rewards[trial % 5][0];
        P->matchReward = uint8_t(rewards[trial % 5][1]);
        P->clip5Penalty = ends[rnd(4)];
        P->clip3Penalty = ends[rnd(4)];
        r->strand = int(rnd(2));
        const int kind = trial % 4;  // shares: mixed, all zero, some negative, large
        for (int i = 0; i < 400; i++)
            r->stat(i).subpen = kind == 1   ? 0
                                : kind == 2 ? int64_t(rnd(30)) - 3
                                : kind == 3 ? int64_t(rnd(200))
                                            : int64_t(rnd(4) == 0 ? 0 : rnd(40));
        std::string t;
        const int len = 1 + int(rnd(300));
        while ((int)t.size() < len) {
            switch (rnd(6)) {
            case 0: t.append(1 + rnd(3), "+-"[rnd(2)]); break;
            case 1: t += " 123456789"[rnd(10)]; break;
            default: t.append(1 + rnd(60), '|'); break;
            }
        }
        cliprecord want, got;
        const int ws = plainscore(*r, t.c_str(), want, *P);
        const int gs = scoretranscript(*r, t.c_str(), got, *P);
        ASSERT_EQ(gs, ws) << "trial " << trial << " " << t;
        ASSERT_EQ(got.first, want.first) << "trial " << trial << " " << t;
        ASSERT_EQ(got.end, want.end) << "trial " << trial << " " << t;
        ASSERT_EQ(got.refOffset, want.refOffset) << "trial " << trial << " " << t;
        ASSERT_EQ(got.dropped, want.dropped) << "trial " << trial << " " << t;
        clipped += got.first > 0 || got.end < t.size();
    }
    // the cases clip often enough to mean something
    EXPECT_GT(clipped, 300);
}

}  // namespace
