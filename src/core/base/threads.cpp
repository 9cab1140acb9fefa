/*
 * Runs jobs on a fixed set of detached worker threads and waits for them. A submit takes a worker
 * off the idle list, marks the job busy and stores it in the worker under that worker's lock; the
 * worker runs it, clears the busy flag, empties its slot and lists itself idle again. Waiting for
 * one job watches its busy flag, while waiting for all compares the idle count with the pool size.
 * Processors are assigned while the pool is built. poolSubmit needs an earlier poolCreate; the
 * timer stands apart from the rest.
 */
#include "core/base/threads.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <unistd.h>

#include "core/base/fatal.h"

namespace {

constexpr int kMaxCpus = 1024;  // processors numbered 1024 or higher are never used

int onlineCpus() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which counts as one processor here.
    if (n < 1) n = 1;
    // A glibc cpu_set_t holds 1024 processors, so this clamp keeps the indexes of the mask loops
    // inside the set.
    if (n > kMaxCpus) n = kMaxCpus;
    return static_cast<int>(n);
}

bool processMask(cpu_set_t &mask) {
    CPU_ZERO(&mask);
    return sched_getaffinity(0, sizeof(mask), &mask) == 0;
}

int countAllowed(const cpu_set_t &mask, int online) {
    int allowed = 0;
    for (int c = 0; c < online; ++c)
        if (CPU_ISSET(c, &mask)) ++allowed;
    return allowed;
}

// A plain pointer without a lock: poolCreate and poolDestroy must not run while another thread
// uses the process-wide functions.
TThreadPool *g_pool = nullptr;

}  // namespace

// ---------------------------------------------------------------- TThread

TThread::TThread(int32_t number) : _number(number) {
    pthread_mutexattr_init(&_runAttr);
    pthread_mutex_init(&_runLock, &_runAttr);
}

TThread::~TThread() {
    if (_running) {
        int rc = pthread_cancel(_thread);
        if (rc) fprintf(stderr, "(TThread) cancel : pthread_cancel ( %s )\n", strerror(rc));
    }
    if (_attrInit) pthread_attr_destroy(&_attr);
    pthread_mutex_destroy(&_runLock);
    pthread_mutexattr_destroy(&_runAttr);
}

void *TThread::entry(void *arg) {
    if (!arg) return nullptr;
    TThread *t = static_cast<TThread *>(arg);
    // Held for the whole of run(), which is what lets waitFinished block until the body is done.
    pthread_mutex_lock(&t->_runLock);
    t->run();
    t->_running = false;
    // Last use of the object here: the pool's destructor deletes the worker once it has obtained
    // this lock.
    pthread_mutex_unlock(&t->_runLock);
    return nullptr;
}

void TThread::create(const threadOptions &opt) {
    const bool detached = opt.detached, systemScope = opt.systemScope;
    const size_t stackSize = opt.stackSize;
    if (_running) {
        teskFatal("(TThread) create : thread is already running\n");
    }
    int rc;
    // The attributes of an earlier create are kept after its thread ends, so they are released
    // before being initialised again.
    if (_attrInit) {
        pthread_attr_destroy(&_attr);
        _attrInit = false;
    }
    if ((rc = pthread_attr_init(&_attr)) != 0) {
        teskFatal("(TThread) create : pthread_attr_init ( %s )\n", strerror(rc));
    }
    _attrInit = true;
    if (stackSize) pthread_attr_setstacksize(&_attr, stackSize < 16384 ? 16384 : stackSize);
    if (detached && (rc = pthread_attr_setdetachstate(&_attr, PTHREAD_CREATE_DETACHED)) != 0) {
        teskFatal("(TThread) create : pthread_attr_setdetachstate ( %s )\n", strerror(rc));
    }
    if (systemScope && (rc = pthread_attr_setscope(&_attr, PTHREAD_SCOPE_SYSTEM)) != 0) {
        teskFatal("(TThread) create : pthread_attr_setscope ( %s )\n", strerror(rc));
    }
    // Set before the thread starts: the thread clears it when run() returns.
    _running = true;
    if ((rc = pthread_create(&_thread, &_attr, entry, this)) != 0) {
        _running = false;
        teskFatal("(TThread) create : pthread_create ( %s )\n", strerror(rc));
    }
}

void TThread::detach() {
    if (!_running) return;
    int rc = pthread_detach(_thread);
    if (rc) fprintf(stderr, "(TThread) detach : pthread_detach ( %s )\n", strerror(rc));
}

void TThread::join() {
    if (!_running) return;
    int rc = pthread_join(_thread, nullptr);
    _running = false;
    if (rc) fprintf(stderr, "(TThread) join : pthread_join ( %s )\n", strerror(rc));
}

void TThread::cancel() {
    if (!_running) return;
    int rc = pthread_cancel(_thread);
    if (rc) fprintf(stderr, "(TThread) cancel : pthread_cancel ( %s )\n", strerror(rc));
}

void TThread::exitSelf() {
    // Has an effect only on the thread this object started; a call from another thread returns
    // normally.
    if (_running && pthread_equal(pthread_self(), _thread)) {
        _running = false;
        // pthread_exit does not return to entry, so the lock taken there is released here;
        // otherwise waitFinished would block for good.
        pthread_mutex_unlock(&_runLock);
        pthread_exit(nullptr);
    }
}

void TThread::sleepFor(double seconds) {
    if (!_running) return;
    // Written as a negated test so that nan becomes 0 along with negative values.
    if (!(seconds > 0)) seconds = 0;
    struct timespec ts;
    double whole = std::floor(seconds);
    ts.tv_sec = static_cast<time_t>(whole);
    // The fraction is below 1, so this stays below the 1e9 nanosleep accepts: 2.25 gives 2 s and
    // 250000000 ns.
    ts.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
    // An interrupted nanosleep writes the time left back into ts, so the next turn sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// A free lock alone does not prove the thread is done: create sets _running before the new thread
// has taken the lock. Callers that need certainty also test isRunning, as the pool's destructor
// does.
void TThread::waitFinished() {
    pthread_mutex_lock(&_runLock);
    pthread_mutex_unlock(&_runLock);
}

// ---------------------------------------------------------------- TJob

TThreadPool::TJob::TJob() {
    pthread_mutexattr_init(&_attr);
    pthread_mutex_init(&_mutex, &_attr);
    pthread_cond_init(&_cond, nullptr);
}

TThreadPool::TJob::~TJob() {
    if (isBusy()) fprintf(stderr, "(TJob) destructor : job is still running!\n");
    pthread_cond_destroy(&_cond);
    pthread_mutex_destroy(&_mutex);
    pthread_mutexattr_destroy(&_attr);
}

// Waits out an earlier submission of the same job, then claims it under the same lock, so two
// submitters cannot both claim it and one job object does not run on two workers at once.
void TThreadPool::TJob::lockBusy() {
    pthread_mutex_lock(&_mutex);
    while (_busy) pthread_cond_wait(&_cond, &_mutex);
    _busy = true;
    pthread_mutex_unlock(&_mutex);
}

void TThreadPool::TJob::unlockBusy() {
    pthread_mutex_lock(&_mutex);
    _busy = false;
    // waitIdle and lockBusy callers share this condition, so all are woken; a single signal could
    // reach just one of several waiters.
    pthread_cond_broadcast(&_cond);
    pthread_mutex_unlock(&_mutex);
}

void TThreadPool::TJob::waitIdle() {
    pthread_mutex_lock(&_mutex);
    while (_busy) pthread_cond_wait(&_cond, &_mutex);
    pthread_mutex_unlock(&_mutex);
}

bool TThreadPool::TJob::isBusy() {
    pthread_mutex_lock(&_mutex);
    bool b = _busy;
    pthread_mutex_unlock(&_mutex);
    return b;
}

// ---------------------------------------------------------------- TPoolThr

TPoolThr::TPoolThr(TThreadPool *pool, int32_t number) : TThread(number), _pool(pool) {
    pthread_mutexattr_init(&_attr);
    pthread_mutex_init(&_mutex, &_attr);
    pthread_cond_init(&_cond, nullptr);
}

TPoolThr::~TPoolThr() {
    pthread_cond_destroy(&_cond);
    pthread_mutex_destroy(&_mutex);
    pthread_mutexattr_destroy(&_attr);
}

void TPoolThr::run() {
    for (;;) {
        pthread_mutex_lock(&_mutex);
        // Tested before listing, so a worker told to end does not enter the idle list again.
        bool end = _end;
        pthread_mutex_unlock(&_mutex);
        if (end) return;

        // From here a submit may fill _job before this thread reaches the wait below. The wait
        // tests _job and _end under the lock first, so an early signal is not lost.
        _pool->putIdle(this);

        pthread_mutex_lock(&_mutex);
        while (!_job && !_end) pthread_cond_wait(&_cond, &_mutex);
        // Copied under the lock so that the job runs without holding it.
        TThreadPool::TJob *job = _job;
        void *arg = _arg;
        bool del = _deleteAfterRun;
        pthread_mutex_unlock(&_mutex);
        // No job means the wake-up was for _end; the next turn sees it and returns.
        if (!job) continue;

        job->run(arg);
        // Must precede the delete: waiters are released here, and the job's destructor complains
        // about a job that is still busy.
        job->unlockBusy();
        if (del) delete job;

        // The slot is emptied before putIdle runs on the next turn. In the other order a newly
        // submitted job could be wiped out.
        pthread_mutex_lock(&_mutex);
        _job = nullptr;
        _arg = nullptr;
        pthread_mutex_unlock(&_mutex);
    }
}

// ---------------------------------------------------------------- TThreadPool

TThreadPool::TThreadPool(uint32_t n, size_t stackSize) : _max(n) {
    pthread_mutexattr_init(&_attr);
    pthread_mutex_init(&_mutex, &_attr);
    pthread_cond_init(&_cond, nullptr);
    _workers = new (std::nothrow) TPoolThr *[n ? n : 1];
    if (!_workers) {
        teskFatal("(TThreadPool) TThreadPool : could not allocate thread\n");
    }

    int online = onlineCpus();
    cpu_set_t mask;
    bool haveMask = processMask(mask);
    int allowed = haveMask ? countAllowed(mask, online) : online;
    if (!haveMask) {
        CPU_ZERO(&mask);
        for (int c = 0; c < online; ++c) CPU_SET(c, &mask);
    }
    // With 4 of 8 online processors allowed and n = 6, the mask is widened to all 8 before the
    // workers start.
    if (static_cast<int64_t>(n) > allowed) {
        cpu_set_t all;
        CPU_ZERO(&all);
        for (int c = 0; c < online; ++c) CPU_SET(c, &all);
        // A cgroup may forbid widening; the workers then share what is allowed.
        if (sched_setaffinity(0, sizeof(all), &all) == 0) {
            mask = all;
            allowed = online;
        }
    }

    int cpu = -1;
    for (uint32_t k = 0; k < n; ++k) {
        TPoolThr *w = new TPoolThr(this, static_cast<int32_t>(k));
        _workers[k] = w;
        w->create({.detached = true, .systemScope = true, .stackSize = stackSize});
        // Each worker gets a processor of its own only when the counts match; otherwise all share
        // the whole mask, as with 6 workers on 8 processors.
        if (static_cast<int64_t>(allowed) == static_cast<int64_t>(n)) {
            for (int step = 0; step < online; ++step) {
                // The search resumes after the last processor given out. With 2, 3, 6 and 7
                // allowed out of 8, workers 0 to 3 get 2, 3, 6 and 7.
                int c = (cpu + 1 + step) % online;
                if (CPU_ISSET(c, &mask)) {
                    cpu = c;
                    break;
                }
            }
            cpu_set_t one;
            CPU_ZERO(&one);
            if (cpu >= 0) CPU_SET(cpu, &one);
            pthread_setaffinity_np(w->handle(), sizeof(one), &one);
        } else {
            pthread_setaffinity_np(w->handle(), sizeof(mask), &mask);
        }
    }
}

TThreadPool::~TThreadPool() {
    // Once every worker is idle no slot holds an unfinished job, so clearing the slots below drops
    // nothing.
    waitAll();
    for (uint32_t k = 0; k < _max; ++k) {
        TPoolThr *w = _workers[k];
        pthread_mutex_lock(&w->_mutex);
        // Set under the worker's lock, so a worker between listing itself and waiting still sees
        // it.
        w->_end = true;
        w->_job = nullptr;
        w->_arg = nullptr;
        pthread_cond_signal(&w->_cond);
        pthread_mutex_unlock(&w->_mutex);
    }
    for (uint32_t k = 0; k < _max; ++k) {
        TPoolThr *w = _workers[k];
        // The worker sets running = false before releasing its run lock; wait for both.
        while (w->isRunning()) w->waitFinished();
        w->waitFinished();
        delete w;
    }
    delete[] _workers;
    pthread_cond_destroy(&_cond);
    pthread_mutex_destroy(&_mutex);
    pthread_mutexattr_destroy(&_attr);
}

// Blocks while all workers are occupied, which limits submitted jobs to one per worker; there is
// no job queue.
TPoolThr *TThreadPool::takeIdle() {
    pthread_mutex_lock(&_mutex);
    while (_idle.empty()) pthread_cond_wait(&_cond, &_mutex);
    TPoolThr *w = _idle.behead();
    pthread_mutex_unlock(&_mutex);
    return w;
}

void TThreadPool::putIdle(TPoolThr *worker) {
    pthread_mutex_lock(&_mutex);
    // waitAll counts list entries, so a worker listed twice would make the pool look idle too
    // early.
    if (!_idle.contains(worker)) {
        _idle.append(worker);
        // takeIdle and waitAll wait on the same condition; a single signal could wake a waitAll
        // caller and leave a submitter asleep.
        pthread_cond_broadcast(&_cond);
    }
    pthread_mutex_unlock(&_mutex);
}

void TThreadPool::submit(TJob *job, void *arg, bool deleteAfterRun) {
    if (!job) return;
    TPoolThr *w = takeIdle();
    // The job is busy before submit returns, so a waitJob right afterwards cannot slip past it.
    // With deleteAfterRun the caller must not touch the job after submitting it.
    job->lockBusy();
    pthread_mutex_lock(&w->_mutex);
    w->_job = job;
    w->_arg = arg;
    w->_deleteAfterRun = deleteAfterRun;
    pthread_cond_signal(&w->_cond);
    pthread_mutex_unlock(&w->_mutex);
}

void TThreadPool::waitJob(TJob *job) {
    if (!job) return;
    job->waitIdle();
}

// Stronger than waitJob: a job turns idle before its worker is back on the list.
void TThreadPool::waitAll() {
    pthread_mutex_lock(&_mutex);
    while (static_cast<uint32_t>(_idle.count()) < _max) pthread_cond_wait(&_cond, &_mutex);
    pthread_mutex_unlock(&_mutex);
}

// ---------------------------------------------------------------- process-wide pool

void poolCreate(uint32_t n, size_t stackSize) {
    // An existing pool finishes its jobs and is removed first, so two process-wide pools never
    // coexist.
    poolDestroy();
    g_pool = new TThreadPool(n, stackSize);
}

void poolSubmit(TThreadPool::TJob *job, void *arg, bool deleteAfterRun) {
    if (!job) return;
    TESK_ABORT_UNLESS(g_pool != nullptr);
    g_pool->submit(job, arg, deleteAfterRun);
}

void poolWaitJob(TThreadPool::TJob *job) {
    if (job) job->waitIdle();
}

void poolWaitAll() {
    if (g_pool) g_pool->waitAll();
}

void poolDestroy() {
    // The pointer is cleared after the destructor returns, so jobs finishing during its waitAll
    // can still reach the pool through poolGlobal.
    delete g_pool;
    g_pool = nullptr;
}

TThreadPool *poolGlobal() { return g_pool; }

// ---------------------------------------------------------------- processors

int cpuCount() {
    int online = onlineCpus();
    cpu_set_t mask;
    if (!processMask(mask)) return online;
    int n = countAllowed(mask, online);
    // Never 0, so the result can serve directly as a thread count.
    return n > 0 ? n : 1;
}

// Changes the calling thread's mask, which threads it creates later inherit; call it before
// starting them.
void widenAffinity(int n) {
    int online = onlineCpus();
    cpu_set_t mask;
    if (!processMask(mask)) return;
    if (countAllowed(mask, online) >= n) return;
    for (int c = 0; c < online; ++c) CPU_SET(c, &mask);
    sched_setaffinity(0, sizeof(mask), &mask);  // refused by a cgroup: keep what we have
}

// ---------------------------------------------------------------- TTimer

double TTimer::system_time() {
    switch (type) {
    case WALL:
        gettimeofday(&_tv, nullptr);
        return static_cast<double>(_tv.tv_sec) + static_cast<double>(_tv.tv_usec) * 1e-6;
    case PROCESS:
    case USER:
    case SYSTEM:
    case THREAD: {
        // THREAD measures the calling thread alone, so start and elapsed must be called from the
        // same thread; the other types cover the whole process.
        getrusage(type == THREAD ? RUSAGE_THREAD : RUSAGE_SELF, &_ru);
        double user = static_cast<double>(_ru.ru_utime.tv_sec) + static_cast<double>(_ru.ru_utime.tv_usec) * 1e-6;
        double sys = static_cast<double>(_ru.ru_stime.tv_sec) + static_cast<double>(_ru.ru_stime.tv_usec) * 1e-6;
        if (type == USER) return user;
        if (type == SYSTEM) return sys;
        // PROCESS and THREAD: 1.5 s user and 0.25 s system give 1.75.
        return user + sys;
    }
    default: fprintf(stderr, "TTimer::system_time : unsupported type of time\n"); return 0.0;
    }
}
