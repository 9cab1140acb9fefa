// The batch loop's re-estimation between batches: fragment-length tables that
// a re-estimation replaced are freed before the next batch starts, never while
// a job of the batch may still read them.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/input/nawm.h"
#include "report/batchdriver.h"
#include "support/scratch.h"

namespace {

// Reads its share of the batch and counts a fragment of 330 for every read, as
// an alignment job feeds the distribution; notes how many replaced tables
// are still held when it starts and at its last read.
class countingJob : public TThreadPool::TJob {
public:
    countingJob(alignrun &run, std::vector<size_t> &atStart, std::vector<size_t> &atEnd)
        : run_(run), atStart_(atStart), atEnd_(atEnd) {}
    void run(void *) override {
        atStart_.push_back(run_.dists[0].retiredCount());
        std::unique_lock<std::mutex> held(run_.inputLock);
        while (run_.nextRead(side_[0], side_[1])) {
            run_.dists[0].add(330);
            run_.reestimateWithin(run_.input->readCount());
        }
        atEnd_.push_back(run_.dists[0].retiredCount());
    }

private:
    alignrun &run_;
    std::vector<size_t> &atStart_, &atEnd_;
    nawm side_[2];
};

using BatchDriver = scratchTest;

TEST_F(BatchDriver, ReplacedTablesAreFreedBetweenBatches) {
    std::string fastq;
    for (int i = 0; i < 2600; i++) fastq += "@r" + std::to_string(i) + "\nACGTACGTAC\n+\n5555555555\n";
    const std::string reads = write("reads.fq", fastq);

    for (const bool nonConcordant : {false, true}) {
        SCOPED_TRACE(nonConcordant ? "--NonC" : "batches");
        alignrun run;
        run.dists[0].setup(false, 100, 10, 300.0f, 30.0f);
        run.par.nonConcordant = nonConcordant;
        run.input = std::make_unique<queryinput>(&run.par);
        run.input->setfiles(reads, "");
        ASSERT_TRUE(run.input->open());
        const size_t fromSetup = run.dists[0].retiredCount();

        std::vector<size_t> atStart, atEnd;
        runBatches(run, [&](int32_t) { return std::make_unique<countingJob>(run, atStart, atEnd); });

        EXPECT_EQ(run.input->readCount(), 2600);
        EXPECT_GT(run.dists[0].mean, 310.0);  // re-estimated from the counted fragments
        EXPECT_EQ(run.dists[0].retiredCount(), 0u);
        if (!nonConcordant) {
            // Batches end at reads 1000, 1500, 2250 and the end of the file.
            ASSERT_EQ(atStart.size(), 4u);
            EXPECT_EQ(atStart[0], fromSetup);
            for (size_t b = 1; b < atStart.size(); b++) EXPECT_EQ(atStart[b], 0u) << b;
        } else {
            // One batch: the estimates at reads 1001, 1501 and 2251 retire tables
            // that stay until the batch is over.
            ASSERT_GE(atEnd.size(), 1u);
            EXPECT_EQ(atEnd[0], fromSetup + 3);
        }
    }
}

// Notes the thread that made it and the thread that ran it, and reads its
// share of the batch.
class placedJob : public TThreadPool::TJob {
public:
    placedJob(alignrun &run, std::thread::id &ranOn, int64_t &reads) : run_(run), ranOn_(ranOn), reads_(reads) {}
    void run(void *) override {
        ranOn_ = std::this_thread::get_id();
        std::unique_lock<std::mutex> held(run_.inputLock);
        while (run_.nextRead(side_[0], side_[1])) reads_++;
    }

private:
    alignrun &run_;
    std::thread::id &ranOn_;
    int64_t &reads_;
    nawm side_[2];
};

TEST_F(BatchDriver, JobsAfterTheFirstAreMadeByTheirWorkers) {
    std::string fastq;
    for (int i = 0; i < 300; i++) fastq += "@r" + std::to_string(i) + "\nACGTACGTAC\n+\n5555555555\n";
    const std::string reads = write("reads.fq", fastq);

    constexpr int threads = 4;
    alignrun run;
    run.threads = threads;
    poolCreate(threads);
    run.input = std::make_unique<queryinput>(&run.par);
    run.input->setfiles(reads, "");
    ASSERT_TRUE(run.input->open());

    std::mutex noted;
    std::thread::id madeOn[threads], ranOn[threads];
    int64_t taken[threads] = {};
    int made[threads] = {};
    runBatches(run, [&](int32_t j) {
        std::lock_guard<std::mutex> held(noted);
        made[j]++;
        madeOn[j] = std::this_thread::get_id();
        return std::make_unique<placedJob>(run, ranOn[j], taken[j]);
    });

    int64_t total = 0;
    for (int j = 0; j < threads; j++) {
        SCOPED_TRACE(j);
        EXPECT_EQ(made[j], 1);
        // the first on the calling thread, so that a failing set-up ends the
        // run before any read; every other on the worker that runs it
        if (j == 0) EXPECT_EQ(madeOn[j], std::this_thread::get_id());
        else EXPECT_EQ(madeOn[j], ranOn[j]);
        EXPECT_NE(ranOn[j], std::this_thread::get_id());
        total += taken[j];
    }
    EXPECT_EQ(total, 300);
}

}  // namespace
