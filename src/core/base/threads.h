// Thread layer: thread wrapper, thread pool with jobs, the process-wide pool,
// processor placement and the timer. Every background task is a pool job.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/time.h>

#include "core/base/sll.h"

// How TThread::create starts the thread.
struct threadOptions {
    bool detached = false;     // not joinable
    bool systemScope = false;  // contends for the processor with every thread of the system
    size_t stackSize = 0;      // 0: the system default; else at least 16 KiB
};

class TThread {
public:
    explicit TThread(int32_t number = 0);
    TThread(const TThread &) = delete;
    TThread &operator=(const TThread &) = delete;
    virtual ~TThread();
    virtual void run() = 0;

    void create(const threadOptions &opt = {});
    void detach();
    void join();
    void cancel();
    void exitSelf();
    void sleepFor(double seconds);
    void setNumber(int32_t n) { _number = n; }
    int32_t number() const { return _number; }
    bool isRunning() const { return _running; }
    pthread_t handle() const { return _thread; }

    // Blocks until the thread has left its body (its run lock is free).
    void waitFinished();

private:
    static void *entry(void *arg);

    pthread_t _thread{};
    pthread_attr_t _attr{};
    bool _attrInit = false;
    std::atomic<bool> _running{false};
    int32_t _number;
    pthread_mutexattr_t _runAttr{};
    pthread_mutex_t _runLock{};
};

class TPoolThr;

class TThreadPool {
public:
    class TJob {
    public:
        TJob();
        TJob(const TJob &) = delete;
        TJob &operator=(const TJob &) = delete;
        virtual ~TJob();
        virtual void run(void *arg) = 0;

        int32_t tag = -1;

        // Busy lock: taken by the submitting thread, released by the worker,
        // so it is a flag with a condition variable rather than a mutex.
        void lockBusy();
        void unlockBusy();
        void waitIdle();
        bool isBusy();

    private:
        pthread_mutexattr_t _attr{};
        pthread_mutex_t _mutex{};
        pthread_cond_t _cond{};
        bool _busy = false;
    };

    TThreadPool(uint32_t n, size_t stackSize = 0);
    TThreadPool(const TThreadPool &) = delete;
    TThreadPool &operator=(const TThreadPool &) = delete;
    ~TThreadPool();

    void submit(TJob *job, void *arg = nullptr, bool deleteAfterRun = false);
    void waitJob(TJob *job);
    void waitAll();
    TPoolThr *takeIdle();
    void putIdle(TPoolThr *worker);
    uint32_t maxThreads() const { return _max; }

private:
    friend class TPoolThr;
    uint32_t _max;
    TPoolThr **_workers = nullptr;
    sll<TPoolThr *> _idle;
    pthread_mutexattr_t _attr{};
    pthread_mutex_t _mutex{};
    pthread_cond_t _cond{};
};

class TPoolThr : public TThread {
public:
    TPoolThr(TThreadPool *pool, int32_t number);
    ~TPoolThr() override;
    void run() override;

private:
    friend class TThreadPool;
    TThreadPool *_pool;
    TThreadPool::TJob *_job = nullptr;
    void *_arg = nullptr;
    bool _deleteAfterRun = false;
    pthread_mutexattr_t _attr{};
    pthread_mutex_t _mutex{};
    pthread_cond_t _cond{};
    bool _end = false;
};

// The process-wide pool used by alignment jobs and BAM inflate jobs.
void poolCreate(uint32_t n, size_t stackSize = 0);
void poolSubmit(TThreadPool::TJob *job, void *arg = nullptr, bool deleteAfterRun = false);
void poolWaitJob(TThreadPool::TJob *job);
void poolWaitAll();
void poolDestroy();
TThreadPool *poolGlobal();

// Online processors that are in the process's affinity mask.
int cpuCount();
// When fewer than n online processors are allowed, allow every online one too.
void widenAffinity(int n);

class TTimer {
public:
    enum { WALL = 0, PROCESS = 1, USER = 2, SYSTEM = 3, THREAD = 4 };
    explicit TTimer(int32_t type = WALL) : type(type) {}
    double system_time();
    void start_timer() {
        start = system_time();
        latest = start;
    }
    double elapsed() {
        latest = system_time();
        return latest - start;
    }

    double start = 0.0;
    double latest = 0.0;
    int32_t type;

private:
    struct timeval _tv {};
    struct rusage _ru {};
};
