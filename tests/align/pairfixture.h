// Fixture of the pair tests: a fixture index, a learning fragment-length
// distribution and a search object in paired mode with both sides bound to
// prepared Phred-30 reads.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "align/fragdist.h"
#include "align/wmsearch.h"
#include "core/input/nawm.h"
#include "core/input/teskparam.h"
#include "searchfixture.h"
#include "seedtestread.h"

struct pairfixture : ::testing::Test {
    fragdist fd;
    fragdist *fds[2] = {&fd, nullptr};
    std::unique_ptr<teskparam> param;
    std::unique_ptr<wmsearch> srch;
    std::unique_ptr<fixtureSide> side0, side1;

    // Parameters over an index of the sequences, fragments of mean +- sd.
    void makeparam(const std::vector<std::string> &seqs, float mean, float sd) {
        fd.setup(false, 100, 10, mean, sd);
        param = std::make_unique<teskparam>(fds);
        loadFixtureIndex(*param, seqs, 10, 2);
        setFixtureSearch(*param);
    }
    // A new search object in paired mode with r0 and r1 as its two sides.
    void makesearch(const std::string &r0, const std::string &r1) {
        srch = std::make_unique<wmsearch>(param.get(), fds);
        side0 = std::make_unique<fixtureSide>(r0);
        side1 = std::make_unique<fixtureSide>(r1);
        side0->bind(*srch, 0);
        side1->bind(*srch, 1);
        srch->resetplans(0);
        srch->resetplans(1);
        srch->paired = true;
    }
};

// The pair driver on read objects loaded from FASTQ text (Phred 40), over an
// 8000-base sequence with fragments of 300 +- 30.
struct pairdriver : ::testing::Test {
    fragdist fd[2];
    fragdist *fds[2] = {&fd[0], &fd[1]};
    std::unique_ptr<teskparam> param;
    std::unique_ptr<wmsearch> srch;
    std::string genome = randomBases(8000, 3);
    int64_t start = 0;
    std::string qual;

    void SetUp() override {
        fd[0].setup(false, 100, 10, 300.0f, 30.0f);
        param = std::make_unique<teskparam>(fds);
        loadFixtureIndex(*param, {genome}, 10, 2);
        setFixtureSearch(*param);
        param->readFormat = FMT_STDFQ;
        param->paired = true;
        param->splitMinLength = 10;
        param->fragLog4 = 4;
        start = (int64_t)param->index.seq(0).start;
        srch = std::make_unique<wmsearch>(param.get(), fds);
    }
    void align(const std::string &r0, const std::string &r1) {
        const std::string *r[2] = {&r0, &r1};
        for (int s = 0; s < 2; s++) {
            nawm &w = *srch->getwm(s, wmsearch::FWD);
            w.name = s ? "@p/2" : "@p/1";
            qual.assign(r[s]->size(), 'I');  // into the capacity it has grown to
            w.setreadFASTQ(*r[s], qual, 33);
        }
        srch->alignpair();
    }
    std::string fwd(int at, int len = 100) const { return genome.substr((size_t)at, (size_t)len); }
    std::string rev(int at, int len = 100) const { return reverseComplement(fwd(at, len)); }
};
