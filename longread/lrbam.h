// The BAM input of the long-read tools: the header's references and read
// groups, then the records in file order, from the start or, for a range,
// from the first place "<bam>.bai" gives for it. Reading from the index gives
// the same records as reading the whole file wherever they overlap the range,
// so the tools' own range filters see the same input either way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/baminput.h"
#include "longread/region.h"

struct lrReadGroup {
    std::string id;
    std::string library;
};

class lrBamSource {
public:
    // Opens the file ("stdin", "-" or "" for standard input) and reads its
    // header and references. False, with "bamtools Pileup ERROR: could not
    // open input BAM file: NAME", when the file cannot be opened; a file that
    // is not BAM ends the program.
    bool open(const std::string &name);

    const std::vector<lrReference> &references() const { return _refs; }
    // The @RG lines of the header: ID and LB (empty when absent).
    const std::vector<lrReadGroup> &readGroups() const { return _groups; }

    // True when "<bam>.bai" exists next to a BAM file (not standard input).
    bool hasIndex() const;
    // Starts reading at the first record the index gives for the range (a
    // 0-based left position); reads nothing when no record of the index
    // overlaps it. An index older than the file is not used (a warning says
    // so). False with a message when the index cannot be read or does not
    // belong to the file.
    bool seekTo(const lrRegion &region);

    // The next record, checked by the reader; null at the end.
    const bamrecord *next();

private:
    std::string _name;
    std::string _path;  // what the reader opens ("-" for standard input)
    std::unique_ptr<baminput> _in;
    std::vector<lrReference> _refs;
    std::vector<lrReadGroup> _groups;
    bool _done = false;
};
