// A BAM input made to fit the merged output: reference ids translated to the
// output dictionary, renamed @RG/@PG IDs rewritten in RG:Z and PG:Z tags, and
// the --rg read group set on every record. Also reads the sorted segments of
// the temporary files back for the merge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/baminput.h"
#include "sort/headermerge.h"

class bamoutput;

class baminputID : public baminput {
public:
    baminputID() { pgmap.pg = true; }

    // Opens an input file from its start.
    void openFile(const std::string &path, int64_t bufsize, int inflators);
    // Opens the segment of a temporary file that starts at `offset`; the
    // descriptor is shared with the other readers of the file under `lock`.
    void openSegment(const std::string &path, int64_t bufsize, int inflators, int fd, int64_t offset,
                     pthread_mutex_t *lock);

    // Key of the current record (translated, with --strand the strand folded
    // into the position half); the record itself is rewritten as needed.
    const bamkey *nextid() override;
    // In coordinate order an input whose references had to be reordered is
    // never taken as sorted.
    bool issorted(bool byName) override;

    // Reads the reference list and maps it onto the output's dictionary
    // (with no output: a segment's empty list).
    void mapSQ(bamoutput *out);

    int32_t fileno = 0;  // position among the input files
    int32_t nmaps = 0;   // ID maps in use
    idmap pgmap, rgmap;
    std::string tagtext;          // "RGZ" + ID of the --rg read group, or empty
    std::vector<int32_t> refmap;  // input reference -> output reference; empty: same
    bool reordered = false;

private:
    void rewriteTags(bamrecord *r);
    void replaceValue(int64_t at, int64_t oldLen, const std::string &value);
    void appendTag(const std::string &entry);
    [[noreturn]] void badRecord(const char *why);

    bamkey _idkey = BAM_END_KEY;
    int32_t _nref = 0;        // references of the input file
    bool _checkrefs = false;  // input files: reference ids must be in the list
};
