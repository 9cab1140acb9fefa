#include "sort/samsort.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/helpers.h"
#include "core/base/fatal.h"
#include "core/base/threads.h"
#include "sort/baminputid.h"
#include "sort/mergetree.h"
#include "sort/rmdup.h"
#include "sort/rmdupaddtags.h"
#include "sort/sortopts.h"

namespace {

// The BAM file and its index are written under a temporary name and renamed
// into place at the end: a run that fails for good (or is interrupted) removes
// them and leaves no truncated BAM or empty index that looks like a result.
std::string g_partial[2];

void removePartial() {
    for (std::string &p : g_partial) {
        if (p.empty()) continue;
        unlink(p.c_str());
        keepOnFatalSignal(p.c_str());
        p.clear();
    }
}

void addPartial(int i, const std::string &path) {
    static bool registered = false;
    if (!registered) {
        atexit(removePartial);
        registered = true;
    }
    g_partial[i] = path;
    removeOnFatalSignal(path.c_str());
}

// Renames a finished partial file into place; a failure ends the run (the
// cleanup then removes what is left).
void finishPartial(int i, const std::string &to) {
    const std::string from = g_partial[i];
    if (from.empty()) return;
    if (rename(from.c_str(), to.c_str()) != 0)
        teskFatal("tesksort: Error: Unable to rename %s to %s: %s\n", from.c_str(), to.c_str(), strerror(errno));
    keepOnFatalSignal(from.c_str());
    g_partial[i].clear();
}

constexpr int64_t MIN_SORTBUF = 10485760;  // preferred smallest arena of a sort buffer
constexpr int64_t MIN_ARENA = 65536;       // smallest arena under a very small memory limit

bool isEndPair(const bamkey *id) { return id->refID == ENDID && id->pos == ENDID; }

// Loader job: fills free sort buffers from the inputs, one input at a time,
// and hands each filled buffer to the process-wide pool for sorting.
class loader : public TThreadPool::TJob {
public:
    explicit loader(samsort *s, sortphase *p) : _sort(s), _phase(p) {}
    void run(void *) override;

private:
    samsort *_sort;
    sortphase *_phase;
    std::unique_ptr<baminputID> _in;
    int32_t _bufno = 0;
    int64_t _records = 0;
};

void loader::run(void *) {
    for (;;) {
        if (!_in) {
            _in = _sort->takeinput();
            if (!_in) return;
            _bufno = 0;
            _records = 0;
        }
        bigbuffer *b = _phase->freebuffers.pop();
        _phase->taken(b);
        if (b->count() > 0) {
            if (sortcfg.delayflush) b->flush();
            b->pool.waitAll();
            b->reset();
        }
        b->key = segkey(_in->fileno, _bufno++);
        for (;;) {
            const bamkey *id = _in->nextid();
            if (isEndPair(id)) {
                fprintf(stderr, "# File %s, %ld alignment records\n", _in->filename(), static_cast<long>(_records));
                _in->close();
                _in.reset();
                break;
            }
            if (!b->add(_in.get())) break;  // the record stays current for the next buffer
            ++_records;
        }
        if (b->count() > 0) poolSubmit(&b->sorter);
        else _phase->freebuffers.push(b);
    }
}

// A merge source seen through the accessors of the name order.
struct sourceview {
    const mergeentry<bamio> &e;
    const char *name() const { return e.src->qname(); }
    uint16_t flag() const { return e.src->flag(); }
    uint64_t key() const { return e.key; }
    bool hi(int32_t *v) const { return e.src->inttag("HI", v); }
};

bool ended(const mergeentry<bamio> &e) { return !e.src || (e.key >> 32) == uint64_t(ENDID); }

// The last record a merge source gave, kept so that the next one can be checked
// against it: an input that claims an order it does not have (another tool's
// name order, say) is an error naming the file, not a merge out of order.
// Names are compared alone: records of one name may come in any order.
struct lastrecord {
    std::string name;
    uint64_t key = 0;
};

void remember(lastrecord &last, const mergeentry<bamio> &e) {
    last.key = e.key;
    if (sortcfg.namesort) last.name.assign(e.src->qname());
}

// Checks the source's new current record against the one it gave before.
void checkOrder(const lastrecord &last, const mergeentry<bamio> &e) {
    if (e.key == ENDKEY) return;
    const bool before = sortcfg.namesort ? strcmp(e.src->qname(), last.name.c_str()) < 0 : e.key < last.key;
    if (before)
        teskFatal("tesksort: Error: %s is not sorted by %s: record '%s' comes after a record it should precede.\n",
                  e.src->filename(), sortcfg.namesort ? "read name" : "coordinate", e.src->qname());
}

// Name order between merge sources: the left one (the earlier source) wins
// unless the right one is strictly before, so records that tie keep their
// input order whatever the number of sort buffers; exhausted sources and
// padding lose against everything.
bool nameWins(const mergeentry<bamio> &l, const mergeentry<bamio> &r) {
    if (ended(l)) return false;
    if (ended(r)) return true;
    return !namebefore(sourceview{r}, sourceview{l});
}

uint64_t keyOf(bamio *src) {
    const bamkey *id = src->nextid();
    return coordkey(id->refID, id->pos);
}

}  // namespace

samsort::samsort() = default;

samsort::~samsort() {
    for (auto &s : _sources)
        if (!dynamic_cast<bigbuffer *>(s.second)) delete s.second;
    _buffers.clear();
    _toSort.clear();  // the inputs no loader took
    _out.reset();
}

int32_t samsort::poolWorkers(int32_t t, bool dups) {
    // Duplicate handling adds two threads per input read and the marking on
    // the merge thread, so fewer workers leave cores for them.
    if (t > (dups ? 23 : 47)) return t - 2;
    if (t >= (dups ? 12 : 24)) return t - 1;
    return t;
}

void samsort::sizeBuffers(int32_t threads, int32_t loaders, int64_t memory, int64_t physical, int32_t &nbuf,
                          int64_t &bufsize) {
    int64_t usable = static_cast<int64_t>(static_cast<double>(memory) / 1.1);
    nbuf = loaders + threads;
    bufsize = usable / nbuf;
    if (bufsize < MIN_SORTBUF) {
        // Fewer, larger buffers rather than more memory than the limit allows.
        int64_t fit = usable / MIN_SORTBUF;
        if (fit < nbuf) nbuf = fit > 1 ? static_cast<int32_t>(fit) : 1;
        bufsize = usable / nbuf;
        if (bufsize < MIN_ARENA) bufsize = MIN_ARENA;
    }
    double cap = 0.8 * static_cast<double>(physical);
    if (static_cast<double>(nbuf) * static_cast<double>(bufsize) > cap) bufsize = static_cast<int64_t>(cap / nbuf);
}

std::unique_ptr<baminputID> samsort::takeinput() {
    std::lock_guard<std::mutex> g(_inputLock);
    if (_nextInput >= _toSort.size()) return nullptr;
    return std::move(_toSort[_nextInput++]);
}

void samsort::checkOutputIsNotInput() {
    struct stat os;
    if (sortcfg.output.empty() || stat(sortcfg.output.c_str(), &os) != 0) return;
    for (const std::string &p : sortcfg.inputs) {
        struct stat is;
        if (p == "-" || stat(p.c_str(), &is) != 0) continue;
        if (is.st_dev == os.st_dev && is.st_ino == os.st_ino)
            teskFatal("tesksort: Error: Output file %s is the same file as input %s.\n", sortcfg.output.c_str(),
                      p.c_str());
    }
}

int samsort::run(int argc, char **argv) {
    fprintf(stderr, "# %s", argv[0]);
    printCommandLine(argc, argv, stderr);
    fputc('\n', stderr);
    if (parseSortArgs(sortcfg, argc, argv) != parseresult::RUN) return -1;
    const int32_t T = sortcfg.threads;
    if (!isAccessible(sortcfg.tmpdir.c_str()))
        teskFatal("tesksort: Error: No create permissions on folder '%s' for temporary files.\n",
                  sortcfg.tmpdir.c_str());
    if (T > 1) widenAffinity(T);

    const bool dups = sortcfg.markdups || sortcfg.removedups;
    if (sortcfg.namesort && sortcfg.index) {
        fprintf(stderr,
                "tesksort: Warning: Tesksort can't index a name sorted BAM file. Indexing has been turned Off.\n");
        sortcfg.index = false;
    }
    if (sortcfg.namesort && dups)
        teskFatal("tesksort: Error: Remove/Mark Duplicates can't be used when namesorting.\n");
    if (sortcfg.index && sortcfg.output.empty())
        teskFatal("tesksort: Error: -i option without a -o option so we can't generate an index filename.\n");
    checkOutputIsNotInput();
    std::string partial;
    if (!sortcfg.output.empty()) {
        partial = sortcfg.output + ".tmpXXXXXX";
        int fd = mkstemp(partial.data());
        if (fd < 0) teskFatal("tesksort: Error: Unable to open %s for write.\n", sortcfg.output.c_str());
        addPartial(0, partial);
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        close(fd);
        if (!freopen(partial.c_str(), "wb", stdout))
            teskFatal("tesksort: Error: Unable to open %s for write.\n", sortcfg.output.c_str());
    }
    if (sortcfg.index) {
        addPartial(1, partial + ".bai");
        if (!_index.open(partial))
            teskFatal("tesksort: Error: Unable to open %s.bai for write.\n", sortcfg.output.c_str());
    }
    if (dups) _out = std::make_unique<rmdup>();
    else _out = std::make_unique<bamoutput>();

    _loaders = static_cast<int32_t>(std::ceil(0.5f * static_cast<float>(T)));
    fprintf(stderr, "# Worker Threads: %d\n", T);
    poolCreate(static_cast<uint32_t>(poolWorkers(T, dups)));

    fprintf(stderr, "# Process Headers..\n");
    idregistry rgreg, pgreg;
    bool stdinUsed = false;
    for (size_t k = 0; k < sortcfg.inputs.size(); ++k)
        headerphase(static_cast<int32_t>(k), sortcfg.inputs[k], rgreg, pgreg, stdinUsed);

    _out->open(stdout, sortcfg.index ? &_index : nullptr, T, sortcfg.output.empty() ? "stdout" : sortcfg.output,
               sortcfg.level);
    _out->writeheader();

    if (!_toSort.empty()) sortphase_run();
    // The pool is kept as it is for the merge: the inputs that go straight to
    // the merge are already reading ahead and submitting inflate jobs to it.

    fprintf(stderr, "# Merge Phase...\n");
    mergephase();
    finishPartial(0, sortcfg.output);
    finishPartial(1, sortcfg.output + ".bai");
    fprintf(stderr, "# Done.\n");
    return 0;
}

void samsort::headerphase(int32_t k, const std::string &path, idregistry &rgreg, idregistry &pgreg, bool &stdinUsed) {
    fprintf(stderr, "# File %s\n", path.c_str());
    if (path == "-") {
        if (stdinUsed) teskFatal("tesksort: Error: stdin (-) can't be specified twice.\n");
        stdinUsed = true;
    }
    baminputID *in = nullptr;
    if (sortcfg.markdups || sortcfg.removedups) in = new rmdupAddTags();
    else in = new baminputID();
    in->fileno = k;
    int32_t jobs = sortcfg.threads / static_cast<int32_t>(sortcfg.inputs.size()) + 2;
    in->openFile(path, sortcfg.bufsize, jobs < 4 ? 4 : jobs);

    std::vector<std::string> lines;
    while (const char *l = in->nexthdr()) lines.emplace_back(l);
    for (const std::string &l : lines) {
        if (l.compare(0, 4, "@PG\t") == 0) {
            uniqueheaderid(pgreg, l, in->pgmap);
        } else if (l.compare(0, 4, "@RG\t") == 0) {
            std::string id;
            if (!sortcfg.rgGiven) uniqueheaderid(rgreg, l, in->rgmap);
            else if (headerField(l, "\tID:", id)) in->rgmap.pairs.emplace_back(id, sortcfg.rg.id);
        }
    }
    in->nmaps = (in->pgmap.empty() ? 0 : 1) + (in->rgmap.empty() ? 0 : 1);

    size_t first = 0;
    const bool hasHD = !lines.empty() && lines[0].compare(0, 4, "@HD\t") == 0;
    if (k == 0) {
        _out->puthdr(hasHD ? hdLine(lines[0], sortcfg.namesort).c_str() : defaultHdLine(sortcfg.namesort).c_str());
        if (sortcfg.rgGiven) _out->puthdr(sortcfg.rg.line.c_str());
    }
    if (hasHD) first = 1;
    for (size_t i = first; i < lines.size(); ++i) {
        std::string &l = lines[i];
        const bool isRG = l.compare(0, 4, "@RG\t") == 0, isPG = l.compare(0, 4, "@PG\t") == 0;
        if (isRG && sortcfg.rgGiven) continue;
        if (isRG) in->rgmap.rewrite(l);
        if (isPG) in->pgmap.rewrite(l);
        _out->puthdr(l.c_str());
    }
    in->mapSQ(_out.get());
    if (sortcfg.rgGiven) in->tagtext = sortcfg.rg.tag;

    const bool sorted = in->issorted(sortcfg.namesort);
    // An input that goes straight to the merge is read as it is: its records
    // must carry the duplicate tags from an earlier run with --keeptags.
    auto *tagging = dynamic_cast<rmdupAddTags *>(in);
    if (sortcfg.assumesorted) {
        fprintf(stderr, sorted ? "#         is already sorted.\n" : "#         is assumed sorted.\n");
        if (tagging) tagging->passthrough = true;
        _sources[segkey(k, 0)] = in;
    } else if (sorted && !sortcfg.forcesort) {
        fprintf(stderr, "#         is already sorted.\n");
        if (tagging) tagging->passthrough = true;
        _sources[segkey(k, 0)] = in;
    } else {
        if (sorted) fprintf(stderr, "#         is already sorted, force sort.\n");
        _toSort.emplace_back(in);
    }
}

void samsort::sortphase_run() {
    fprintf(stderr, "# Sort Phase..\n");
    const int32_t T = sortcfg.threads;
    int32_t L = _loaders;
    if (L > static_cast<int32_t>(_toSort.size())) L = static_cast<int32_t>(_toSort.size());
    sizeBuffers(T, L, sortcfg.memory, physicalMemory(), _nbuffers, _bufsize);
    fprintf(stderr, "#   Sort Buffers: %d\n", _nbuffers);
    _phase.fresh = _nbuffers;
    for (int32_t i = 0; i < _nbuffers; ++i) {
        _buffers.push_back(std::make_unique<bigbuffer>(&_phase, _bufsize));
        _phase.freebuffers.push(_buffers.back().get());
    }
    {
        TThreadPool loaders(static_cast<uint32_t>(L));
        std::vector<std::unique_ptr<loader>> jobs;
        for (int32_t i = 0; i < L; ++i) {
            jobs.emplace_back(new loader(this, &_phase));
            loaders.submit(jobs.back().get());
        }
        loaders.waitAll();
    }
    // Keep the last sorted runs in memory when the sort buffers are large next
    // to the file buffers the merge of temporary segments would need.
    const double sortmem = static_cast<double>(_nbuffers) * static_cast<double>(_bufsize);
    const double filemem = static_cast<double>(T + _phase.segments.count()) * static_cast<double>(sortcfg.bufsize);
    if (sortcfg.delayflush || sortmem * 0.22 > filemem) _phase.inmemory = true;

    poolWaitAll();
    for (auto &b : _buffers) b->pool.waitAll();
    for (int32_t i = 0; i < _nbuffers; ++i) {
        bigbuffer *b = _phase.freebuffers.pop();
        if (b->count() > 0) b->flush();
        _phase.freebuffers.push(b);
    }
    poolWaitAll();
    for (auto &b : _buffers) b->syncfile();
    if (!_phase.inmemory)
        for (auto &b : _buffers) b->release();
}

void samsort::mergephase() {
    const int32_t T = sortcfg.threads;
    // Buffers that never held records and have no temporary file are not needed.
    while (_phase.freebuffers.count() > 0) _phase.freebuffers.pop();
    std::map<segkey, segment> segs = _phase.segments.takeAll();
    const int32_t nsegs = static_cast<int32_t>(segs.size());
    int32_t jobs = 4;
    if (sortcfg.tmplevel != 0) {
        jobs = T / (nsegs + 1) + 3;
        if (jobs < 4) jobs = 4;
    }
    int64_t fbuf = sortcfg.bufsize;
    if (!_phase.inmemory && nsegs > 0) {
        const int64_t X = static_cast<int64_t>(static_cast<double>(_nbuffers) * static_cast<double>(_bufsize) * 1.2);
        const int64_t S = nsegs;
        if (2 * fbuf * S > X) {
            if (S * 16384 >= X) {
                fbuf = 65536;
            } else {
                int64_t c = 4096;
                do c *= 2;
                while (4 * c * S < X);
                fbuf = c < 65536 ? 65536 : c;
            }
            fprintf(stderr, "# Merge Buffer Size %ldK\n", static_cast<long>(fbuf / 1024));
        }
    }
    int32_t nmem = 0, ntemp = 0;
    for (auto &kv : segs) {
        const segment &s = kv.second;
        if (_phase.inmemory && s.owner->key == s.key) {
            s.owner->pool.waitAll();
            s.owner->rewind();
            _sources[s.key] = s.owner;
            ++nmem;
        } else {
            auto *in = new baminputID();
            in->fileno = s.key.first;
            in->openSegment(s.path, fbuf, jobs, s.owner->fd(), s.start, &s.owner->filelock);
            if (s.start == 0) in->mapSQ(nullptr);
            _sources[s.key] = in;
            ++ntemp;
        }
    }
    if (nmem) fprintf(stderr, "# %d memory buffers\n", nmem);
    if (ntemp) fprintf(stderr, "# %d temporary segments\n", ntemp);

    std::vector<bamio *> srcs;
    for (auto &kv : _sources) srcs.push_back(kv.second);
    using wins_t = bool (*)(const mergeentry<bamio> &, const mergeentry<bamio> &);
    mergetree<bamio, wins_t> tree(srcs, sortcfg.namesort ? nameWins : coordWins<bamio>);
    for (size_t i = 0; i < srcs.size(); ++i) tree.at(i).key = keyOf(srcs[i]);
    tree.build();
    if (auto *dup = dynamic_cast<rmdup *>(_out.get())) dup->setmode(sortcfg.markdups, !sortcfg.keeptags);
    int64_t merged = 0;
    std::vector<lastrecord> last(srcs.size());
    for (;;) {
        uint32_t w = tree.winner();
        mergeentry<bamio> &e = tree.at(w);
        if (e.key == ENDKEY) break;
        remember(last[w], e);
        _out->putbam(e.src);
        ++merged;
        e.key = keyOf(e.src);
        checkOrder(last[w], e);
        tree.replay(w);
    }
    // Records without a reference sort after the end key: source after source.
    for (size_t i = 0; i < srcs.size(); ++i) {
        mergeentry<bamio> &e = tree.at(i);
        while (e.key != ENDKEY) {
            remember(last[i], e);
            _out->putbam(e.src);
            ++merged;
            e.key = keyOf(e.src);
            checkOrder(last[i], e);
        }
    }
    fprintf(stderr, "#  %ld alignments merged.\n", static_cast<long>(merged));
    _out->close();
    poolWaitAll();
    for (auto &kv : _sources) {
        if (dynamic_cast<bigbuffer *>(kv.second)) continue;
        kv.second->close();
        delete kv.second;
    }
    _sources.clear();
    _buffers.clear();
    poolWaitAll();
    poolDestroy();
    // The duplicate marker reports its metrics as it goes.
    if (dynamic_cast<rmdup *>(_out.get())) _out.reset();
}
