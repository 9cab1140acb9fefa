#include "align/matchclip.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>

#include "core/input/nawm.h"
#include "core/input/teskparam.h"

namespace {

// Transcripts of matching columns only, over random shares (penalty bytes,
// with runs of zero shares at the read's start), under several rewards and
// end penalties on both strands: the first column kept is scoretranscript's,
// which keeps every column to the end.
TEST(MatchOnlyClip, EqualsScoring) {
    std::mt19937 rng(23);
    const auto P = std::make_unique<teskparam>(nullptr);
    const auto read = std::make_unique<nawm>();
    read->param = P.get();
    // (clipReward, matchReward) and clip penalties at the read's ends
    const std::pair<int, int> rewards[] = {{-1, 0}, {-1, 3}, {0, 0}, {6, 0}, {45, 0}};
    const int penalties[] = {0, 5, 99999};
    int clipped = 0;
    for (int trial = 0; trial < 2000; trial++) {
        std::tie(P->clipReward, P->matchReward) = std::pair<int, uint8_t>(rewards[trial % 5]);
        P->clip5Penalty = penalties[rng() % 3];
        P->clip3Penalty = penalties[rng() % 3];
        read->strand = int(rng() % 2);
        const int len = 1 + int(rng() % 300);
        const int zeros = trial % 3 == 0 ? int(rng() % (len + 1)) : 0;  // leading zero shares
        for (int i = 0; i < len; i++) {
            const bool zero = i < zeros || trial % 7 == 0 || rng() % 4 == 0;
            read->stat(i).subpen = zero ? 0 : int64_t(rng() % 256);
        }
        const std::string t(len, '|');
        cliprecord want;
        scoretranscript(*read, t.c_str(), want, *P);
        int first = -1;
        ASSERT_TRUE(matchonlyclip(*read, t, *P, first)) << "trial " << trial;
        ASSERT_EQ(first, want.first) << "trial " << trial;
        ASSERT_EQ(want.end, len) << "trial " << trial;
        clipped += first > 0;
    }
    EXPECT_GT(clipped, 100);  // leading zero shares are clipped often
}

// Other transcripts, negative clip settings and reads longer than the tables
// are left to the scoring.
TEST(MatchOnlyClip, DeclinesOtherCases) {
    auto P = std::make_unique<teskparam>(nullptr);
    auto r = std::make_unique<nawm>();
    r->param = P.get();
    P->clip5Penalty = P->clip3Penalty = 0;
    int first = 0;
    for (const char *t : {"", "|||1|||", "||||||||||||||||||||+", " ", "-|||"})
        EXPECT_FALSE(matchonlyclip(*r, t, *P, first)) << "'" << t << "'";
    EXPECT_FALSE(matchonlyclip(*r, std::string(nawm::TABLE - nawm::MARGIN + 1, '|'), *P, first));
    P->clip5Penalty = -1;
    EXPECT_FALSE(matchonlyclip(*r, "||||", *P, first));
}

}  // namespace
