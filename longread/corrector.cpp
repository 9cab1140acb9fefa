/*
 * Rewrites long reads from pileup columns of the alignments on them, one read at a time in
 * reference order. advanceToReference opens and closes reads, and Visit turns each column into a
 * called letter, a deletion or inserted bases, with skipped stretches filled from the read itself.
 * A letter passes through acceptCall, which holds back calls over N, and emitBase, which decides
 * on record splits, before writeBase prints it. The current read, position, reference base and
 * pair count are shared by all of these steps. Columns must therefore come in rising position,
 * after advanceToReference has reached their read, and a last call with the number of reads closes
 * the final one.
 */
#include "longread/corrector.h"

#include <algorithm>
#include <cctype>

#include "core/base/fatal.h"
#include "core/base/iubcodes.h"
#include "longread/fastaref.h"
#include "longread/lrtags.h"

namespace {

// Sequence and quality lines are wrapped at this same width.
constexpr int32_t kLineBases = 60;
// Inserted bases are written only above this call quality.
constexpr int32_t kInsertQuality = 10;

// toupper is undefined for negative values, so the character goes through unsigned char.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

// Gives how many of the n ranked entries vote. With n = 21 and use = 0.5 the share is 10.5, so 10
// are kept; atLeast = 12 raises that to 12, and with n = 3 and atLeast = 5 all 3 stay.
int32_t keptCount(size_t n, float use, uint32_t atLeast, uint32_t atMost) {
    int64_t k;
    const float share = static_cast<float>(n) * use;
    if (n < atLeast) k = static_cast<int64_t>(n);
    else if (static_cast<float>(atLeast) > share) k = atLeast;
    else if (share >= static_cast<float>(n))
        k = static_cast<int64_t>(n);  // a fraction above 1 keeps every entry, no more
    else k = static_cast<int64_t>(share);
    // The upper limit is applied last and so wins over atLeast.
    k = std::min<int64_t>({k, atMost, static_cast<int64_t>(n)});
    return static_cast<int32_t>(k);
}

// Only the caller for aligned bases gets a prior. The one for inserted bases starts each letter
// from zero penalties, since an insertion has no reference base to favour.
lrCorrector::lrCorrector(const std::vector<lrReference> &refs, FILE *out, const lrCorrectorSettings &settings,
                         fastaref &fasta)
    : _refs(refs),
      _out(out),
      _settings(settings),
      _fullLength(settings.fullLR || settings.uncorrectedLR),
      _fasta(fasta) {
    // The limit keeps the value, and the sum of 5 and the prior in Reset, within an int32_t.
    _call.SetPrior(static_cast<int32_t>(std::min<uint32_t>(settings.baseq, 1000000)));
    _pending.reserve(1000);
    _split.reserve(20000);
}

// A region cuts only the read it starts in, and readEnd does the same for the read it ends in.
// Reads between them run from 0 to their full length, and the end is exclusive.
int32_t lrCorrector::readStart() const {
    const lrRegion &r = _settings.region;
    return _settings.haveRegion && _ref == r.leftRefId ? r.leftPos : 0;
}

int32_t lrCorrector::readEnd() const {
    const lrRegion &r = _settings.region;
    return _settings.haveRegion && _ref == r.rightRefId ? r.rightPos : _refs[size_t(_ref)].length;
}

// _ref must already name the new read, because readStart depends on it. Clearing _bases makes
// referenceBase load the new sequence on first use.
void lrCorrector::openRead() {
    _bases = nullptr;
    _pos = readStart();
    _state = 0;
    _recordOpen = false;
    _written = 0;
    _deletionRun = 0;
    _pairs = 0;
    _pending.clear();
    _split.clear();
}

// Finishes the reads before target and leaves target itself open. It may be at most the number of
// reads, the value that closes the last one.
void lrCorrector::advanceToReference(int32_t target) {
    while (_ref < target) {
        if (_ref < 0) {
            _ref = _settings.haveRegion ? std::max(_settings.region.leftRefId, 0) : 0;
            openRead();
        } else if (_pos == readStart() && !_settings.uncorrectedLR) {
            _ref++;  // nothing visited: the read is left out
            if (_ref < int32_t(_refs.size())) openRead();
        } else {
            closeRead();
        }
    }
}

// The order matters: filling can add held-back N calls, and flushing those can add bases to
// _split, so each store is emptied after the step that feeds it. Without full length, the
// uncovered tail is only counted as clipped.
void lrCorrector::closeRead() {
    const int32_t end = readEnd();
    if (_fullLength) fillFromReference(end);
    else if (end > _pos) _stats.clippedBP += end - _pos;
    flushPending();
    // Bases held back at a possible split point belong to the read's last
    // record when the whole read is written.
    for (const pendingBase &b : _split) writeBase(b.base, b.quality);
    _split.clear();
    endRecord();
    _ref++;
    if (_ref < int32_t(_refs.size())) openRead();
}

char lrCorrector::referenceBase(int32_t pos) {
    // The read's bases are loaded at its first use; a read that cannot be
    // loaded, or a position outside it, ends the run.
    if (!_bases) _bases = _fasta.sequence(_refs[size_t(_ref)].name);
    if (!_bases || pos < 0 || size_t(pos) >= _bases->size())
        teskFatal("bamtools pacbio ERROR: pileup conversion - could not read reference base from FASTA file\n");
    return (*_bases)[size_t(pos)];
}

void lrCorrector::fillFromReference(int32_t end) {
    // Taken once before the loop, because _pos moves inside it. If the first column lies at 40 of
    // a read starting at 0, all 40 bases are clipped unless full length is set; a later gap is
    // filled from the read in either mode.
    const bool atStart = _pos == readStart();
    for (; _pos < end; _pos++) {
        if (!_fullLength && atStart) {
            _stats.clippedBP++;
            continue;
        }
        // acceptCall judges the call by _refBase, so it has to follow the position being filled.
        _refBase = referenceBase(_pos);
        // Quality 3 lies below the limit in flushPending, so an unvisited N is written as N.
        if (upper(_refBase) == 'N') acceptCall('N', 3);
        else acceptCall(_refBase, 10);
    }
}

// Whether a call over N stands depends on the calls after it, so it waits in _pending. The first
// position with another reference letter releases the run ahead of its own base, which keeps the
// output in order. _refBase must belong to the position being called.
void lrCorrector::acceptCall(char base, int32_t quality) {
    if (upper(_refBase) == 'N') {
        _pending.push_back({quality, base, _pairs, false});
        return;
    }
    flushPending();
    if (iub.recOf(_refBase).nbases < 2) {
        if (upper(_refBase) != upper(base)) _stats.basesCorrected++;
    } else {
        _stats.iupacsCorrected++;
    }
    emitBase(base, quality, _pairs);
}

// Everything from the first weak call (quality 9 or less) to the last is written as N, strong
// calls between them included; inserted bases keep their letter. Qualities 20, 5, 30, 8, 15 give
// the first call, three N and the last call, and count two corrected N.
void lrCorrector::flushPending() {
    if (_pending.empty()) return;
    const size_t n = _pending.size();
    // These starting values form an empty range, so a run without a weak call is kept whole.
    size_t first = n, last = 0;
    for (size_t i = 0; i < n; i++) {
        if (_pending[i].inserted || _pending[i].quality > 9) continue;
        if (first == n) first = i;
        last = i;
    }
    for (size_t i = 0; i < n; i++) {
        const pendingBase &b = _pending[i];
        if (b.inserted) {
            emitBase(b.base, b.quality, b.pairs);
        } else if (first <= i && i <= last) {
            emitBase('N', 2, b.pairs);
        } else {
            _stats.nsCorrected++;
            emitBase(b.base, b.quality, b.pairs);
        }
    }
    _pending.clear();
}

// With svSplit a read is cut where no proper pair spans it. State 0 means no spanning pair has
// been met yet, 1 means inside a spanned stretch, and 2 means after one, waiting for the next
// pair. The pairs argument is the count recorded when the base was called, which for held-back
// bases can differ from the present _pairs.
void lrCorrector::emitBase(char base, int32_t quality, int32_t pairs) {
    if (!_settings.svSplit) {
        if (_state == 0) {
            writeHeader(0);
            _state = 1;
        }
        writeBase(base, quality);
        return;
    }
    const bool full = _fullLength;
    switch (_state) {
    case 0:
        if (full) {
            // State 0 can last for many bases, so _recordOpen keeps the header from being written
            // again.
            if (!_recordOpen) writeHeader(0);
            writeBase(base, quality);
            if (pairs != 0) _state = 1;
        } else if (pairs != 0) {
            writeHeader(0);
            _state = 1;
            writeBase(base, quality);
        }
        return;
    case 1:
        // The base at which the count drops to 0 still belongs to the record; the gap starts with
        // the one after it.
        writeBase(base, quality);
        if (pairs == 0) _state = 2;
        return;
    default:
        // Unspanned bases are held in full-length mode, as the next pair decides which record they
        // join; otherwise they are dropped.
        if (pairs == 0) {
            if (full) _split.push_back({quality, base, 0, false});
            return;
        }
        if (full) {
            // The held bases go half to each side; the new record is named
            // after the position of its first base.
            const size_t half = _split.size() / 2;
            // With 5 bases held and _pos at 1000, 2 go to the old record and 3 open the new one,
            // whose name ends in ";997".
            for (size_t i = 0; i < half; i++) writeBase(_split[i].base, _split[i].quality);
            endRecord();
            writeHeader(_pos - int32_t(_split.size() - half));
            for (size_t i = half; i < _split.size(); i++) writeBase(_split[i].base, _split[i].quality);
            _split.clear();
        } else {
            endRecord();
            writeHeader(_pos);
        }
        _state = 1;
        writeBase(base, quality);
        return;
    }
}

// Part 0 marks a read's first record, the one that adds to the read count and input length, so
// split reads are counted once. No line end is written here: writeBase puts one before its first
// base.
void lrCorrector::writeHeader(int32_t part) {
    const lrReference &r = _refs[size_t(_ref)];
    fputc(_settings.fastq ? '@' : '>', _out);
    fputs(r.name.c_str(), _out);
    if (part != 0) {
        fprintf(_out, ";%d", part);
    } else {
        _stats.reads++;
        _stats.inBP += r.length;
    }
    _recordOpen = true;
    _quality.clear();
    _written = 0;
}

// The line break precedes bases 0, 60, 120 and so on, which also ends the header line. Qualities
// are limited to 40, so the highest character is 'I'.
void lrCorrector::writeBase(char base, int32_t quality) {
    if (_written % kLineBases == 0) fputc('\n', _out);
    fputc(upper(base), _out);
    _quality.push_back(static_cast<char>(std::min(quality, 40) + 33));
    _written++;
}

// Clearing the count and qualities makes a second call without new bases write nothing.
void lrCorrector::endRecord() {
    if (_written > 0) fputc('\n', _out);
    if (_settings.fastq && !_quality.empty()) {
        fputs("+\n", _out);
        for (size_t i = 0; i < _quality.size(); i += kLineBases) {
            fwrite(_quality.data() + i, 1, std::min<size_t>(kLineBases, _quality.size() - i), _out);
            fputc('\n', _out);
        }
    }
    _stats.outBP += _written;
    _quality.clear();
    _written = 0;
}

// Called at the first kept position after a run, with _refBase already set to it. Only runs of 1
// to 10 are counted, and entry 0 is the part of entry 1 that matched; at either edge of the read a
// missing neighbour counts as a match.
void lrCorrector::endDeletionRun(int32_t pos) {
    const int32_t run = _deletionRun;
    _deletionRun = 0;
    if (run < 1 || run > 10) return;
    _stats.delLen[run]++;
    if (run != 1) return;
    // A single deleted base that matches a neighbour of this position.
    const char here = upper(_refBase);
    bool adjacent = pos == 0 || upper(referenceBase(pos - 1)) == here;
    if (!adjacent) adjacent = pos + 1 >= _refs[size_t(_ref)].length || upper(referenceBase(pos + 1)) == here;
    if (adjacent) _stats.delLen[0]++;
}

// Offset 0 is the base aligned to the column, and offset j the j-th inserted base after it.
void lrCorrector::addObservation(HaploidCall &call, const PileupAlignment &e, int32_t offset) {
    const bamrecord *r = e.Alignment->record();
    const int64_t i = int64_t(e.QueryPosition) + offset;
    if (e.QueryPosition < 0 || i >= r->lSeq()) return;  // no base stored there
    // Two bases share a byte, the even index in the high half: base 5 is the low half of byte 2.
    // Code 0 is '=', same as the reference, so the reference base takes its place.
    const uint8_t packed = r->bytes()[r->seqOffset() + i / 2];
    const int code = (i & 1) ? (packed & 15) : (packed >> 4);
    const char base = code == 0 ? _refBase : "=ACMGRSVTWYHKDBN"[code];
    // A record stored without qualities counts with the assumed quality.
    const uint32_t q = std::min<uint32_t>(r->qual(int(i)) == 0xFF ? _settings.baseq : r->qual(int(i)), 60);
    call.AddBase(int32_t(std::min<uint32_t>(_settings.baseq, 60)), base, char(q + 33));
}

void lrCorrector::Visit(const PileupColumn &column) {
    const int32_t refId = column.RefId, pos = column.Position;
    const PileupAlignment *entries = column.Entries.data();
    const size_t n = column.Entries.size();
    if (n == 0 || refId != _ref || _ref < 0 || _ref >= int32_t(_refs.size())) return;
    // Columns outside the region, or behind what has already been written, are ignored.
    if (pos < readStart() || pos >= readEnd() || pos < _pos) return;

    // The gap is filled before this column's pairs are counted, so its bases carry the earlier
    // count. Filling also overwrites _refBase, which is why that is set afterwards.
    fillFromReference(pos);
    _refBase = referenceBase(pos);
    _call.Reset(_refBase);

    // Rank every entry: alignment score, single-end penalty, and a penalty for
    // lying within ten bases of either end of the alignment.
    _ranks.resize(n);
    for (size_t i = 0; i < n; i++) {
        const PileupAlignment &e = entries[i];
        const bamrecord *r = e.Alignment->record();
        uint32_t as = 0;
        // Lower scores rank first, and a record without the tag counts as 0.
        if (!unsignedTag(r, "AS", as)) as = 0;
        int64_t score = as;
        const bool proper = r->flag() & 0x2;
        if (!proper) score += _settings.sePenalty;
        const int64_t d = std::min<int64_t>(int64_t(pos) - r->pos(), int64_t(e.Alignment->EndPosition) - pos);
        // An entry at the very end of its alignment (d = 0) gets 100 added, one at d = 9 gets 10,
        // and from d = 10 on nothing is added.
        if (d <= 9) score += (10 - d) * 10;
        // A pair opens at the start of its left mate and closes at the end of its right mate, so
        // _pairs follows how many span the position. Every entry is looked at here, not just the
        // ones kept for voting.
        if (proper) {
            if (e.IsSegmentBegin && r->tlen() > 0) _pairs++;
            if (e.IsSegmentEnd && r->tlen() < 0) _pairs--;
        }
        _ranks[i] = {score, int32_t(i)};
    }
    // std::sort is not stable, so the index breaks ties and makes the kept set repeatable.
    std::sort(_ranks.begin(), _ranks.end(),
              [](const rank &a, const rank &b) { return a.score != b.score ? a.score < b.score : a.index < b.index; });

    const int32_t k = keptCount(n, _settings.use, _settings.atLeast, _settings.atMost);
    // Requiring k >= 1 matters when minCover is 0: it keeps a column with no kept entries from
    // counting as evidence.
    const bool enough = k >= 1 && int64_t(k) >= int64_t(_settings.minCover);
    int32_t insertions = 0, deletions = 0;
    if (enough) {
        for (int32_t r = 0; r < k; r++) {
            const PileupAlignment &e = entries[_ranks[size_t(r)].index];
            if (e.IsNextInsertion) insertions++;
            if (e.IsDeletion) deletions++;
            else addObservation(_call, e, 0);
        }
    }
    int32_t quality = 0;
    // Without enough entries only the prior speaks. With a prior of 30 a plain reference base wins
    // with quality 30, while over N the four states tie at quality 1, so flushPending writes N
    // again.
    const char letter = _call.Call(quality);

    // This takes a strict majority: 4 of 6 or 4 of 7. The position is then left out of the output
    // and not counted as covered.
    if (enough && deletions > k / 2) {
        _deletionRun++;
    } else {
        endDeletionRun(pos);
        if (int64_t(k) >= int64_t(_settings.minCover)) _stats.coveredBP++;
        acceptCall(letter, quality);
    }
    _pos++;

    if (!enough || insertions <= k / 2) return;
    const char here = upper(_refBase);
    int32_t written = 0;
    bool matches = false;
    // Calls one inserted base per round from the entries whose insertion reaches j, and goes on
    // while more than half of k reach further. With k = 5 and lengths 3, 2, 2, 0, 0, three go past
    // the first base but only one past the second, so two rounds run.
    for (int32_t j = 1;; j++) {
        _insert.ClearCounts();
        int32_t longer = 0;
        for (int32_t r = 0; r < k; r++) {
            const PileupAlignment &e = entries[_ranks[size_t(r)].index];
            if (!e.IsNextInsertion || j > e.NextInsertionLength) continue;
            if (j < e.NextInsertionLength) longer++;
            addObservation(_insert, e, j);
        }
        int32_t q = 0;
        const char l = _insert.Call(q);
        // A weak letter is skipped without ending the insertion, so written can be smaller than
        // the number of rounds.
        if (q > kInsertQuality) {
            if (++written == 1)
                matches = l == here || (j == 1 && pos + 1 < readEnd() && l == upper(referenceBase(pos + 1)));
            // Behind held-back bases an inserted base waits its turn.
            if (_pending.empty()) emitBase(l, q, _pairs);
            else _pending.push_back({q, l, _pairs, true});
        }
        if (longer <= k / 2) break;
    }
    if (written >= 1 && written <= 10) _stats.insLen[written]++;
    if (written == 1 && matches) _stats.insLen[0]++;
}

void lrCorrector::printStatistics(FILE *to) const {
    const lrCorrectorStats &s = _stats;
    fprintf(to, "# N's Corrected       %10d\n", s.nsCorrected);
    fprintf(to, "# Bases Corrected     %10d\n", s.basesCorrected);
    fprintf(to, "# IUPACs Corrected    %10d\n", s.iupacsCorrected);
    fprintf(to, "# In BP               %10ld\n", long(s.inBP));
    fprintf(to, "# Out BP              %10ld\n", long(s.outBP));
    fprintf(to, "# Covered BP          %10ld (Bases with enough reads to call consensus base). \n", long(s.coveredBP));
    fprintf(to, "# Clipped BP          %10ld\n", long(s.clippedBP));
    fprintf(to, "# Reads               %10d\n", s.reads);
    fprintf(to, "# Len    Deletes    Inserts\n");
    // Entry 0 is a subset of the length 1 row below, not an addition to it.
    fprintf(to, "#  1M %10d %10d (that match adjacent base) \n", s.delLen[0], s.insLen[0]);
    for (int i = 1; i <= 10; i++) fprintf(to, "# %3d %10d %10d\n", i, s.delLen[i], s.insLen[i]);
}
