// The pileup engine of the long-read tools: it turns coordinate-sorted
// alignments into one column per reference position and hands each column to
// its visitors. A column lists, for every alignment covering the position, the
// query base there (or that the position is deleted) and the CIGAR facts
// around it. The engine keeps a window of the alignments that can still cover
// the current position, drops them by their cached end position, and moves an
// incremental cursor kept in each record instead of walking whole CIGARs.
#pragma once

#include <cstdint>
#include <vector>

#include "longread/lralignment.h"

// One alignment's entry in a column.
struct PileupAlignment {
    // The window record; valid only while the column is visited.
    const lrAlignment *Alignment = nullptr;
    // Index of the query base at the position; for a deleted position the
    // index of the first query base after the deletion.
    int32_t QueryPosition = -1;
    bool IsDeletion = false;
    // Set only at the last reference position of an operation followed by a
    // D or an I, with that operation's length.
    bool IsNextDeletion = false;
    bool IsNextInsertion = false;
    int32_t NextDeletionLength = 0;
    int32_t NextInsertionLength = 0;
    // The first position parsed after the start or after an N operation.
    bool IsSegmentBegin = false;
    // The last reference position of a segment.
    bool IsSegmentEnd = false;
    // The base lies next to a soft clip.
    bool IsSoftClipEdge = false;

    // Fills the entry for the 0-based reference position from the record's
    // CIGAR, moving the record's cursor. True when the record has a base or a
    // deletion there. Positions must rise between calls (a smaller one
    // restarts the cursor).
    bool ParseCigar(lrAlignment &record, int32_t position);
};

struct PileupColumn {
    int32_t RefId = -1;
    int32_t Position = -1;  // 0-based
    std::vector<PileupAlignment> Entries;
};

class PileupVisitor {
public:
    virtual ~PileupVisitor() = default;
    virtual void Visit(const PileupColumn &column) = 0;
};

class PileupEngine {
public:
    // Visitors are called in the order added; they are not owned.
    void AddVisitor(PileupVisitor *visitor) { _visitors.push_back(visitor); }

    // Takes a copy of the record (with its read class). Records come sorted
    // by reference, then position; the columns before the record's position
    // are visited first. A record out of order is refused with "Pileup::Run()
    // : Data not sorted correctly!" on standard error and false; later ones
    // are still taken.
    bool AddAlignment(const lrAlignment &record);

    // Visits every remaining position while the window holds records.
    void Flush();

    int32_t currentRefId() const { return _refId; }
    int32_t currentPosition() const { return _pos; }

private:
    void columnStep();
    void prune();
    void append(const lrAlignment &record);

    int32_t _refId = -1;
    int32_t _pos = -1;
    bool _first = true;
    std::vector<lrAlignment> _window;
    std::vector<lrAlignment> _spare;  // pruned records whose storage is reused
    PileupColumn _column;
    std::vector<PileupVisitor *> _visitors;
};
