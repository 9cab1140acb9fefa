/*
 * Turns pileup columns into a polished FASTA or FASTQ stream, contig by contig. The caller moves
 * to a contig with AdvanceToReference, then passes its columns to Visit in ascending position;
 * _pos marks the next draft position to settle, and gaps before a column are filled from the
 * draft. Bases for draft positions go through acceptCall, which holds them in _pending during an N
 * run or sends them on to the output buffer. Advancing past the last wanted contig closes it, and
 * a final FlushOutput must follow. A failed read or write sets _failed, which stops further work.
 */
#include "longread/lrpolish.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "core/base/ioretry.h"
#include "core/base/iubcodes.h"

namespace {

// Base i of the record as a letter; code 0 is '=', "the reference base".
char queryBase(const bamrecord *r, int32_t i) {
    // Two bases share a byte, the even one in the high four bits: base 5 is the low half of byte
    // 2.
    const uint8_t packed = r->bytes()[r->seqOffset() + i / 2];
    return "=ACMGRSVTWYHKDBN"[(i % 2 ? packed : packed >> 4) & 15];
}

char upper(char c) { return char(toupper(static_cast<unsigned char>(c))); }

bool isPairedImproper(const bamrecord *r) { return (r->flag() & 0x1) && !(r->flag() & 0x2); }

// Output is written in pieces of about this size.
constexpr size_t kOutputChunk = 1 << 20;

}  // namespace

LRPolish::LRPolish(const std::vector<lrReference> &refs, FILE *out, const LRPolishSettings &settings, fastaref &fasta)
    : _refs(refs), _out(out), _settings(settings), _fasta(fasta) {
    _shortBase.SetPriors(0.001, 0.001);
    _longBase.SetPriors(0.01, 0.01);
    _shortIns.SetPrior(1e-4);
    _longIns.SetPrior(0.01);
    _pending.reserve(1000);
}

// Fetches the contig's draft on first use and keeps the pointer until closeContig clears it. A
// missing sequence or a position outside it sets _failed and leaves out untouched, so callers have
// to stop on false.
bool LRPolish::readBase(int32_t pos, char &out) {
    if (!_bases && _ref >= 0 && size_t(_ref) < _refs.size()) _bases = _fasta.sequence(_refs[size_t(_ref)].name);
    if (!_bases || pos < 0 || size_t(pos) >= _bases->size()) {
        fputs("bamtools pacbio ERROR: pileup conversion - could not read reference base from FASTA file\n", stderr);
        _failed = true;
        return false;
    }
    out = (*_bases)[size_t(pos)];
    return true;
}

int32_t LRPolish::contigEnd() const {
    if (_settings.regionGiven && _ref == _settings.region.rightRefId) return _settings.region.rightPos;
    return _refs[size_t(_ref)].length;
}

void LRPolish::AdvanceToReference(int32_t target) {
    // The first pass only opens the starting contig; each later one closes the current contig,
    // which moves _ref on by one. When closeContig fails, _ref stays put and _failed is what ends
    // the loop.
    while (!_failed && _ref < target) {
        if (_ref < 0) {
            const lrRegion &g = _settings.region;
            _ref = _settings.regionGiven ? std::max(0, g.leftRefId) : 0;
            _pos = _settings.regionGiven && _ref == g.leftRefId ? g.leftPos : 0;
            _written = 0;
            _deletionRun = 0;
        } else if (size_t(_ref) < _refs.size()) {
            closeContig();
        } else {
            break;
        }
    }
}

// The held-back N run is flushed before _ref moves, because writing it may still create the
// header, which takes its name from _ref. A contig without a single written base leaves no record
// and is not counted.
void LRPolish::closeContig() {
    if (!fillFromReference(contigEnd())) return;
    flushPending();
    _ref++;
    _bases = nullptr;
    endRecord();
    _stats.outBP += _written;
    _pos = 0;
    _written = 0;
    _deletionRun = 0;
    _recordOpen = false;
}

bool LRPolish::fillFromReference(int32_t end) {
    for (; _pos < end; _pos++) {
        if (!readBase(_pos, _refBase)) return false;
        // Quality 3 makes this a poor call for flushPending, so an uncovered N stays N.
        if (_refBase == 'N') acceptCall('N', 3);
        else acceptCall(_refBase, 10);
    }
    return true;
}

// Expects _refBase to hold the draft base of this position. While that is N the call is only
// queued, since later calls of the run decide its fate; the first other draft base ends the run,
// and the queue goes out ahead of it.
void LRPolish::acceptCall(char base, int32_t quality) {
    if (_refBase == 'N') {
        _pending.push_back({quality, base, false});
        return;
    }
    if (!_pending.empty()) flushPending();
    if (iub.recOf(_refBase).nbases < 2) {
        if (upper(_refBase) != upper(base)) _stats.basesCorrected++;
    } else {
        _stats.iupacsCorrected++;
    }
    emitBase(base, quality);
}

void LRPolish::flushPending() {
    // From the first to the last poor call the run stays N.
    const size_t n = _pending.size();
    // A quality of 9 or less is poor. Qualities 40, 5, 38, 3, 35 give first 1 and last 3, so the
    // output is a base, three N's and a base, and nsCorrected grows by 2. Inserted bases neither
    // set these limits nor count, but become N inside them. With no poor call, first stays n and
    // all bases are written as called.
    size_t first = n, last = 0;
    for (size_t k = 0; k < n; k++) {
        if (_pending[k].inserted || _pending[k].quality > 9) continue;
        if (first == n) first = k;
        last = k;
    }
    for (size_t k = 0; k < n; k++) {
        const pendingBase &p = _pending[k];
        if (first < n && k >= first && k <= last) {
            emitBase('N', 2);
        } else {
            emitBase(p.base, p.quality);
            if (!p.inserted) _stats.nsCorrected++;
        }
    }
    _pending.clear();
}

void LRPolish::emitBase(char base, int32_t quality) {
    if (!_recordOpen) {
        writeHeader();
        _recordOpen = true;
    }
    writeBase(base, quality);
}

bool LRPolish::FlushOutput() {
    if (_writeError) return false;
    if (!_buffer.empty() && !retryWrite(fileno(_out), _buffer.data(), _buffer.size())) {
        _writeError = errno ? errno : EIO;
        _failed = true;
        return false;
    }
    _buffer.clear();
    return true;
}

void LRPolish::writeHeader() {
    const lrReference &c = _refs[size_t(_ref)];
    _buffer += _settings.fastq ? '@' : '>';
    _buffer += c.name;
    if (!_settings.regionGiven) {
        _stats.inBP += c.length;
    } else {
        const lrRegion &g = _settings.region;
        const bool left = _ref == g.leftRefId, right = _ref == g.rightRefId;
        // The suffix is 1-based and inclusive: leftPos 99 and rightPos 200 on one contig give
        // '|100-200' and 101 input bases. A range that covers the whole contig gets no suffix.
        const int64_t start = left ? int64_t(g.leftPos) + 1 : 1;
        const int64_t end = right ? g.rightPos : c.length;
        if ((left && g.leftPos != 0) || (right && g.rightPos != c.length))
            _buffer += "|" + std::to_string(start) + "-" + std::to_string(end);
        _stats.inBP += end - start + 1;
    }
    _stats.contigs++;
    _quality.clear();
    _written = 0;
}

void LRPolish::writeBase(char base, int32_t quality) {
    // The newline goes before each group of 60, so the first one ends the header line and
    // endRecord supplies the last; a contig of exactly 60 bases gets no blank line.
    if (_written % 60 == 0) {
        if (_buffer.size() >= kOutputChunk) FlushOutput();
        _buffer += '\n';
    }
    _buffer += upper(base);
    // Qualities above 40 are written as 'I', the character for 40. They collect here because FASTQ
    // puts them after the whole sequence.
    _quality += quality <= 40 ? char(quality + 33) : 'I';
    _written++;
}

void LRPolish::endRecord() {
    if (_written > 0) _buffer += '\n';
    if (_settings.fastq && !_quality.empty()) {
        _buffer += "+\n";
        for (size_t at = 0; at < _quality.size(); at += 60) {
            _buffer.append(_quality, at, 60);
            _buffer += '\n';
        }
    }
    _quality.clear();
    if (_buffer.size() >= kOutputChunk) FlushOutput();
}

int32_t LRPolish::queryQuality(const bamrecord *r, int32_t i) const {
    const int32_t assumed = int32_t(std::min<uint32_t>(_settings.baseq, 60));
    if (i >= r->lSeq() || r->qual(i) == 0xFF) return assumed;
    return std::min<int32_t>(r->qual(i), 60);
}

int32_t LRPolish::gapQuality(const bamrecord *r, int32_t i) const {
    const int32_t assumed = int32_t(std::min<uint32_t>(_settings.baseq, 60));
    if (i >= r->lSeq() || r->qual(i) == 0xFF || (i > 0 && r->qual(i - 1) == 0xFF)) return assumed;
    const int32_t q = i > 0 ? std::min(r->qual(i), r->qual(i - 1)) : r->qual(i);
    return std::min(q, 60);
}

void LRPolish::Visit(const PileupColumn &column) {
    if (_failed || column.Entries.empty() || column.RefId != _ref || size_t(_ref) >= _refs.size()) return;
    const int32_t pos = column.Position;
    if (_settings.regionGiven) {
        const lrRegion &g = _settings.region;
        if (column.RefId == g.leftRefId && pos < g.leftPos) return;
        if (column.RefId == g.rightRefId && pos >= g.rightPos) return;
    }
    // Alignments that run past the contig's end, or a column already
    // written, have nothing to add.
    if (pos < _pos || pos >= _refs[size_t(_ref)].length) return;
    if (!fillFromReference(pos)) return;
    if (!readBase(pos, _refBase)) return;

    // Base or deletion.
    _shortBase.Reset();
    _longBase.Reset();
    _used.clear();
    bool insertion = false;
    for (const PileupAlignment &e : column.Entries) {
        const bamrecord *r = e.Alignment->record();
        // A record stored without its bases has nothing to say.
        if (isPairedImproper(r) || !e.Alignment->hasSequence()) continue;
        if (!e.IsDeletion && e.QueryPosition >= r->lSeq()) continue;
        // These pointers refer into column.Entries and are used again by callInsertion, so they
        // hold only during this Visit.
        _used.push_back(&e);
        insertion |= e.IsNextInsertion;
        // Only class 0 feeds the short-read model; an unset class of -1 goes with the long reads.
        BaseDeletionCall &call = e.Alignment->ReadClass == 0 ? _shortBase : _longBase;
        if (e.IsDeletion) {
            call.AddDeletion(std::min<int32_t>(r->mapq(), gapQuality(r, e.QueryPosition)));
        } else {
            char b = queryBase(r, e.QueryPosition);
            if (b == '=') b = _refBase;
            call.AddBase(r->mapq(), b, char(queryQuality(r, e.QueryPosition) + 33));
        }
    }
    const int32_t shortQ = _shortBase.Call(), longQ = _longBase.Call();
    const BaseDeletionCall &winner = longQ > shortQ ? _longBase : _shortBase;
    const int32_t q = std::max(shortQ, longQ);
    const bool confident = int64_t(q) > int64_t(_settings.minq);
    const char *name = _refs[size_t(_ref)].name.c_str();
    // State 4 is the deletion. A confident one writes no base, only the log line; a doubtful one
    // keeps the draft's base with the low quality.
    if (winner.CalledState() == 4) {
        if (confident) {
            fprintf(stderr, "%s\t%d\t%c\t\t%d\n", name, pos + 1, _refBase, q);
            _deletionRun++;
        } else {
            acceptCall(_refBase, q);
        }
    } else {
        const char called = winner.CalledBase();
        if (confident) {
            if (called != _refBase) fprintf(stderr, "%s\t%d\t%c\t%c\t%d\n", name, pos + 1, _refBase, called, q);
            acceptCall(called, q);
        } else {
            acceptCall(_refBase, q);
        }
        // A called base ends the run of confident deletions, which is tallied by length; runs
        // above 10 are left out of the table.
        if (_deletionRun >= 1 && _deletionRun <= 10) _stats.delLen[_deletionRun]++;
        if (_deletionRun == 1) {
            // A single deleted base that matches a neighbour of this one (a
            // neighbour outside the contig counts as matching).
            const int32_t length = _refs[size_t(_ref)].length;
            char before = _refBase, after = _refBase;
            if (pos > 0 && !readBase(pos - 1, before)) return;
            if (pos + 1 < length && !readBase(pos + 1, after)) return;
            if (upper(before) == upper(_refBase) || upper(after) == upper(_refBase)) _stats.delLen[0]++;
        }
        _deletionRun = 0;
    }
    _pos++;
    if (insertion) callInsertion(column);
}

void LRPolish::callInsertion(const PileupColumn &column) {
    const int32_t pos = column.Position;
    const char *name = _refs[size_t(_ref)].name.c_str();
    const char here = upper(_refBase);
    char next = 0;
    if (pos + 1 < _refs[size_t(_ref)].length && !readBase(pos + 1, next)) return;
    next = upper(next);
    int32_t written = 0;
    bool matches = false;
    // Round j votes on the j-th inserted base. Reads with insertions of 1, 1 and 3 bases can all
    // offer a base at j = 1; at j = 2 the first two count as gaps. The loop ends when the gap wins
    // or no read has an insertion longer than j.
    for (int32_t j = 1;; j++) {
        _shortIns.Reset();
        _longIns.Reset();
        int32_t longer = 0;
        for (const PileupAlignment *e : _used) {
            const lrAlignment &a = *e->Alignment;
            const bamrecord *r = a.record();
            InsertionCall &call = a.ReadClass == 0 ? _shortIns : _longIns;
            if (e->IsNextInsertion && j <= e->NextInsertionLength) {
                if (j < e->NextInsertionLength) longer++;
                const int32_t i = e->QueryPosition + j;
                if (i < r->lSeq()) call.AddBase(r->mapq(), queryBase(r, i), char(queryQuality(r, i) + 33));
            } else {
                // No base here: no insertion at all, or a shorter one that
                // has ended (which says as much against a j-th base).
                int32_t cap = r->mapq();
                if (a.ReadClass == 0) {
                    // Short reads near either end say little about a gap.
                    const int32_t d = std::min(pos + 1 - r->pos(), a.EndPosition - pos - 1);
                    if (d <= 9) cap *= d / 10;
                }
                // First base behind the gap: with QueryPosition 20 and a 2-base insertion, bases
                // 21 and 22 are inserted and after is 23, so gapQuality weighs bases 22 and 23.
                const int32_t after =
                    e->IsNextInsertion ? e->QueryPosition + e->NextInsertionLength + 1 : e->QueryPosition;
                call.AddGap(std::min(cap, gapQuality(r, after)));
            }
        }
        const int32_t shortQ = _shortIns.Call(), longQ = _longIns.Call();
        const InsertionCall &winner = longQ >= shortQ ? _longIns : _shortIns;
        const int32_t q = std::max(shortQ, longQ);
        if (winner.CalledState() == 4) break;
        if (int64_t(q) > int64_t(_settings.minq)) {
            const char letter = winner.CalledBase();
            written++;
            // The log names the 1-based position behind the insertion: bases inserted after
            // 0-based position 99 are logged at 101.
            fprintf(stderr, "%s\t%d\t\t%c\t%d\n", name, pos + 2, letter, q);
            // Inside a held-back N run the base waits behind it, keeping the
            // order of the output.
            if (_pending.empty()) emitBase(letter, q);
            else _pending.push_back({q, letter, true});
            if (written == 1) matches = letter == here || (j == 1 && letter == next);
        }
        if (longer == 0) break;
    }
    if (written >= 1 && written <= 10) _stats.insLen[written]++;
    if (written == 1 && matches) _stats.insLen[0]++;
}

void LRPolish::PrintStatistics() const {
    fprintf(stderr, "# N's Corrected       %10d\n", _stats.nsCorrected);
    fprintf(stderr, "# Bases Corrected     %10d\n", _stats.basesCorrected);
    fprintf(stderr, "# IUPACs Corrected    %10d\n", _stats.iupacsCorrected);
    fprintf(stderr, "# In BP               %10lld\n", static_cast<long long>(_stats.inBP));
    fprintf(stderr, "# Out BP              %10lld\n", static_cast<long long>(_stats.outBP));
    fprintf(stderr, "# Contigs             %10d\n", _stats.contigs);
    fprintf(stderr, "# Len    Deletes    Inserts\n");
    // Row 1M is the part of row 1 whose single base matched a neighbour, so the two must not be
    // added.
    fprintf(stderr, "#  1M %10d %10d (that match adjacent base) \n", _stats.delLen[0], _stats.insLen[0]);
    for (int i = 1; i <= 10; i++) fprintf(stderr, "# %3d %10d %10d\n", i, _stats.delLen[i], _stats.insLen[i]);
}
