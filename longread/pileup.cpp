/*
 * Steps through reference positions and builds one column for each. AddAlignment visits the
 * columns before a new record's start and only then adds it to the window; Flush visits what
 * remains. Each step prunes the window, asks its mapped records for an entry through ParseCigar
 * and calls the visitors. _pos is the next position to visit, so a record starting there still
 * gets into its first column.
 */
#include "longread/pileup.h"

#include <cstdio>
#include <utility>

bool PileupAlignment::ParseCigar(lrAlignment &a, int32_t p) {
    Alignment = &a;
    const bamrecord *r = a.record();
    // A negative index marks a cursor not yet placed. CursorRefPosition is the start of the
    // operation under the cursor, and the walk only goes forward, so an earlier p needs a restart.
    if (a.CursorOpIndex < 0 || p < a.CursorRefPosition) {
        a.CursorQueryOffset = 0;
        a.CursorSegmentBegin = true;
        a.CursorAfterSoftClip = false;
        a.CursorOpIndex = 0;
        a.CursorRefPosition = r->pos();
        a.CursorOpCount = r->nCigar();
    }
    // Walk to the operation holding p.
    uint32_t op = 0;
    int32_t len = 0;
    // The index stays on the operation found, and the next call resumes there. With 5S10M2D8M at
    // position 100, p = 103 gives query 5 + 3 = 8; p = 110 lies in the deletion and gives 15, the
    // first base after it, and so does p = 112.
    for (;; a.CursorOpIndex++) {
        if (a.CursorOpIndex >= a.CursorOpCount) return false;
        op = r->cigar(a.CursorOpIndex) & 15;
        len = int32_t(r->cigar(a.CursorOpIndex) >> 4);
        const bool inside = p < a.CursorRefPosition + len;
        if (op == CIGAR_M || op == CIGAR_EQ || op == CIGAR_X) {
            if (inside) break;
            a.CursorQueryOffset += len;
            a.CursorRefPosition += len;
            a.CursorAfterSoftClip = false;
            a.CursorSegmentBegin = false;
        } else if (op == CIGAR_D) {
            if (inside) break;
            a.CursorRefPosition += len;
        } else if (op == CIGAR_N) {
            // Inside a skipped stretch the record has no entry; the cursor waits on the N until p
            // is past it.
            if (inside) return false;
            a.CursorRefPosition += len;
            a.CursorSegmentBegin = true;
        } else if (op == CIGAR_S) {
            a.CursorAfterSoftClip = true;
            a.CursorQueryOffset += len;
        } else if (op == CIGAR_I) {
            a.CursorQueryOffset += len;
        }
        // H, P and any other code consume neither query nor reference.
    }

    IsSoftClipEdge = a.CursorAfterSoftClip;
    IsSegmentBegin = a.CursorSegmentBegin;
    // Both marks go to a single entry, the first one parsed after the clip or skip, and are then
    // used up.
    a.CursorAfterSoftClip = false;
    a.CursorSegmentBegin = false;
    if (op == CIGAR_D) {
        IsDeletion = true;
        QueryPosition = a.CursorQueryOffset;
    } else {
        QueryPosition = a.CursorQueryOffset + (p - a.CursorRefPosition);
    }
    // For 10M at position 100 this returns up to 108; only 109 looks at the next operation.
    if (p < a.CursorRefPosition + len - 1) return true;

    // The last reference position of the operation: what follows it.
    const int32_t k = a.CursorOpIndex;
    if (k + 1 >= a.CursorOpCount) {
        IsSegmentEnd = true;
        return true;
    }
    const uint32_t next = r->cigar(k + 1) & 15;
    const int32_t nextLen = int32_t(r->cigar(k + 1) >> 4);
    switch (next) {
    case CIGAR_M: return true;
    case CIGAR_D:
        IsNextDeletion = true;
        NextDeletionLength = nextLen;
        break;
    case CIGAR_I:
        IsNextInsertion = true;
        NextInsertionLength = nextLen;
        break;
    case CIGAR_N:
    case CIGAR_H: IsSegmentEnd = true; return true;
    case CIGAR_S:
        IsSegmentEnd = true;
        IsSoftClipEdge = true;
        return true;
    default: break;
    }
    // After an insertion or deletion, the operation behind it decides whether the segment ends: in
    // 10M2I5S the last M position has both a next insertion and a segment end.
    if (k + 2 >= a.CursorOpCount) {
        IsSegmentEnd = true;
    } else {
        const uint32_t after = r->cigar(k + 2) & 15;
        IsSegmentEnd = after == CIGAR_H || after == CIGAR_N || after == CIGAR_S;
    }
    return true;
}

bool PileupEngine::AddAlignment(const lrAlignment &record) {
    const int32_t ref = record.record()->refID(), pos = record.record()->pos();
    if (_first) {
        _refId = ref;
        _pos = pos;
        append(record);
        _first = false;
        return true;
    }
    if (ref < _refId || (ref == _refId && pos < _pos)) {
        fputs("Pileup::Run() : Data not sorted correctly!\n", stderr);
        return false;
    }
    if (ref == _refId) {
        // A gap between records on one reference is stepped through too, so visitors get columns
        // without entries there.
        while (_pos < pos) {
            columnStep();
            _pos++;
        }
    } else {
        // The rest of the previous reference, as far as its records reach.
        while (!_window.empty()) {
            columnStep();
            _pos++;
        }
        _refId = ref;
        _pos = pos;
    }
    append(record);
    return true;
}

void PileupEngine::Flush() {
    // Pruning opens each step, so the step that empties the window still calls the visitors once,
    // with no entries.
    while (!_window.empty()) {
        columnStep();
        _pos++;
    }
}

void PileupEngine::append(const lrAlignment &record) {
    if (_spare.empty()) {
        _window.push_back(record);
        return;
    }
    // Reuse the storage of a pruned record.
    lrAlignment a = std::move(_spare.back());
    _spare.pop_back();
    a = record;
    _window.push_back(std::move(a));
}

// Kept records move forward in their order, so a column lists its entries in the order the records
// were added. The dropped ones gather at the end and go to _spare.
void PileupEngine::prune() {
    size_t kept = 0;
    for (size_t i = 0; i < _window.size(); i++) {
        if (_window[i].EndPosition < _pos) continue;
        if (kept != i) std::swap(_window[kept], _window[i]);
        kept++;
    }
    for (size_t i = kept; i < _window.size(); i++) _spare.push_back(std::move(_window[i]));
    _window.resize(kept);
}

void PileupEngine::columnStep() {
    prune();
    _column.RefId = _refId;
    _column.Position = _pos;
    _column.Entries.clear();
    for (lrAlignment &a : _window) {
        // Unmapped records stay in the window until pruned but never give an entry.
        if (a.record()->flag() & 0x4) continue;
        PileupAlignment e;
        if (e.ParseCigar(a, _pos)) _column.Entries.push_back(e);
    }
    for (PileupVisitor *v : _visitors) v->Visit(_column);
}
