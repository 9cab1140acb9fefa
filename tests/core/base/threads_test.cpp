/*
 * Exercises the list, blocking queue, thread pool, processor affinity and timer with real threads.
 * Small job types carry the evidence out of the workers: shared atomics count runs and deletions,
 * and a vector records the processors a worker may use. The tests read these results only after a
 * wait, a join or the end of the pool, since until then a worker may still be writing them. Tests
 * that narrow the affinity mask put it back through a guard.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <sched.h>
#include <unistd.h>
#include <vector>

#include "core/base/threads.h"

namespace {

// Adds the int that arg points to, or 1 when arg is null, so the total shows which argument
// reached run. The short sleep makes it likely that jobs are still unfinished when the test starts
// to wait.
struct CountJob : TThreadPool::TJob {
    std::atomic<int> *counter;
    explicit CountJob(std::atomic<int> *c) : counter(c) {}
    void run(void *arg) override {
        usleep(1000);
        counter->fetch_add(arg ? *static_cast<int *>(arg) : 1);
    }
};

struct DeleteProbeJob : TThreadPool::TJob {
    std::atomic<int> *deleted;
    explicit DeleteProbeJob(std::atomic<int> *d) : deleted(d) {}
    ~DeleteProbeJob() override { deleted->fetch_add(1); }
    void run(void *) override {}
};

// Reads the mask from inside run, so it is the worker's own and not the submitter's. Processors
// are added in ascending order, and a second run would append to the first run's list.
struct AffinityJob : TThreadPool::TJob {
    std::vector<int> cpus;
    void run(void *) override {
        cpu_set_t set;
        CPU_ZERO(&set);
        pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpus.push_back(c);
    }
};

// Restores the process's affinity mask when a test changes it.
struct MaskGuard {
    // Pid 0 means the calling thread. The guard has to be built before the mask is changed; its
    // destructor then also covers the early return of GTEST_SKIP.
    cpu_set_t saved;
    MaskGuard() { sched_getaffinity(0, sizeof(saved), &saved); }
    ~MaskGuard() { sched_setaffinity(0, sizeof(saved), &saved); }
};

}  // namespace

TEST(Sll, FifoOrderAndCount) {
    sll<int> l;
    for (int i = 0; i < 5; ++i) l.append(i);
    EXPECT_EQ(l.count(), 5);
    EXPECT_EQ(l.first_item(), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(l.behead(), i);
    EXPECT_TRUE(l.empty());
    // Appending after the list has run empty checks that removing the last item left it usable.
    l.append(7);
    EXPECT_EQ(l.behead(), 7);
}

TEST(SyncQueue, NullIsAnItemAndPopBlocksUntilPush) {
    syncQueue<int *> q;
    int x = 3;
    // Starts as a non-null address, so a popped null can be told apart from no pop at all.
    std::atomic<int *> got{&x};
    struct Popper : TThread {
        syncQueue<int *> *q;
        std::atomic<int *> *out;
        void run() override { *out = q->pop(); }
    } popper;
    popper.q = &q;
    popper.out = &got;
    popper.create();
    usleep(20000);
    EXPECT_EQ(got.load(), &x);  // still waiting
    q.push(nullptr);
    popper.join();
    EXPECT_EQ(got.load(), nullptr);
}

TEST(ThreadPool, RunsEveryJobAndWaits) {
    std::atomic<int> counter{0};
    TThreadPool pool(3);
    // The vector keeps ownership, as these jobs are submitted without the delete flag. It is
    // destroyed before the pool, so the waits below must finish first.
    std::vector<std::unique_ptr<CountJob>> jobs;
    int two = 2;
    for (int i = 0; i < 20; ++i) {
        jobs.emplace_back(new CountJob(&counter));
        pool.submit(jobs.back().get(), i % 2 ? &two : nullptr);
        // A job may be resubmitted only after it finished.
    }
    pool.waitAll();
    // Even i passes null and adds 1, odd i passes &two and adds 2: 10 + 20 = 30. The resubmitted
    // job then brings it to 31.
    EXPECT_EQ(counter.load(), 10 * 1 + 10 * 2);
    pool.submit(jobs[0].get());
    pool.waitJob(jobs[0].get());
    EXPECT_EQ(counter.load(), 31);
    pool.submit(nullptr);  // ignored
    pool.waitJob(nullptr);
}

TEST(ThreadPool, DeleteAfterRunFreesTheJob) {
    std::atomic<int> deleted{0};
    {
        TThreadPool pool(2);
        // The third argument hands the job to the pool, which deletes it after run; no pointer is
        // kept here.
        for (int i = 0; i < 4; ++i) pool.submit(new DeleteProbeJob(&deleted), nullptr, true);
        pool.waitAll();
    }
    EXPECT_EQ(deleted.load(), 4);
}

TEST(ThreadPool, ProcessWidePool) {
    poolWaitAll();  // no pool: returns at once
    poolDestroy();
    std::atomic<int> counter{0};
    poolCreate(2);
    // These jobs live on the stack, so they must be finished before the test returns.
    CountJob a(&counter), b(&counter);
    poolSubmit(&a);
    poolSubmit(&b);
    poolSubmit(nullptr);
    poolWaitJob(&a);
    poolWaitAll();
    EXPECT_EQ(counter.load(), 2);
    poolCreate(1);  // replaces the old pool
    poolSubmit(&a);
    poolWaitAll();
    poolDestroy();
    EXPECT_EQ(counter.load(), 3);
    EXPECT_EQ(poolGlobal(), nullptr);
}

TEST(ThreadPool, JobDestroyedWhileBusyIsReported) {
    testing::internal::CaptureStderr();
    {
        struct Idle : TThreadPool::TJob {
            void run(void *) override {}
        } job;
        job.lockBusy();
        job.unlockBusy();
        // Leaves the job locked when the scope closes, so its destructor finds it busy and writes
        // the message captured above.
        job.lockBusy();  // as if handed to a worker that never finished
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(TJob) destructor : job is still running!"),
              std::string::npos);
}

TEST(ThreadPool, PlacementOnAllowedProcessors) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online < 2) GTEST_SKIP() << "needs two processors";
    MaskGuard guard;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(1, &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0) GTEST_SKIP() << "affinity is fixed here";
    // The count follows the allowed mask, not the number of processors online, which is at least
    // two here.
    EXPECT_EQ(cpuCount(), 1);
    {
        // One worker on one allowed processor: pinned to it.
        TThreadPool pool(1);
        AffinityJob job;
        pool.submit(&job);
        pool.waitJob(&job);
        EXPECT_EQ(job.cpus, std::vector<int>{1});
    }
    {
        // Two workers, one processor allowed: the process widens to every online
        // processor; workers are pinned one each only when that makes as many as workers.
        TThreadPool pool(2);
        AffinityJob a, b;
        pool.submit(&a);
        pool.submit(&b);
        pool.waitAll();
        EXPECT_EQ(cpuCount(), online);
        if (online == 2) {
            // Sorted because either worker may have taken either job.
            std::vector<int> seen{a.cpus.at(0), b.cpus.at(0)};
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(a.cpus.size(), 1u);
            EXPECT_EQ(seen, (std::vector<int>{0, 1}));
        } else {
            EXPECT_EQ(static_cast<long>(a.cpus.size()), online);
        }
    }
}

TEST(Affinity, WidenOnlyWhenFewerAllowed) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online < 2) GTEST_SKIP() << "needs two processors";
    MaskGuard guard;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0) GTEST_SKIP() << "affinity is fixed here";
    widenAffinity(1);
    EXPECT_EQ(cpuCount(), 1);
    // One allowed processor is too few for two, so the mask grows to all those online, not just to
    // two: with four online, the count goes from 1 to 4.
    widenAffinity(2);
    EXPECT_EQ(cpuCount(), online);
}

TEST(Timer, TypesAndSleep) {
    TTimer wall(TTimer::WALL);
    double t0 = wall.system_time();
    struct Sleeper : TThread {
        double secs;
        void run() override { sleepFor(secs); }
    } s;
    s.secs = 0.3;
    s.create();
    s.join();
    // The bound is 10 ms under the 0.3 seconds asked for, as a margin for the clock.
    EXPECT_GE(wall.system_time() - t0, 0.29);

    // A negative time must return at once rather than sleep for two seconds.
    s.secs = -2;
    t0 = wall.system_time();
    s.create();
    s.join();
    EXPECT_LT(wall.system_time() - t0, 0.2);

    TTimer cpu(TTimer::PROCESS);
    EXPECT_GE(cpu.system_time(), 0.0);
    TTimer bad(7);
    testing::internal::CaptureStderr();
    EXPECT_EQ(bad.system_time(), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TTimer::system_time : unsupported type of time\n");
}
