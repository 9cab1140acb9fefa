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
