// Sequence groups: a POSIX extended regular expression with one capture group
// is applied to every header text; sequences whose captured text is equal form
// one group, numbered by the lowest sequence index in it.
#pragma once

#include <cstdint>
#include <regex.h>
#include <string>
#include <vector>

class ksindex;

struct grouprec {
    uint64_t end;      // genome position just after the sequence's last base
    int32_t group;     // sequence index of the group's first sequence
    std::string name;  // captured text, or the whole header text
};

// Order used while numbering: by name (byte-wise), then by end.
bool grouprec_less(const grouprec &a, const grouprec &b);

class seqgroups {
public:
    // Builds the table; a bad expression ends the process with status 255.
    seqgroups(const char *expression, const ksindex *index);
    ~seqgroups();
    seqgroups(const seqgroups &) = delete;
    seqgroups &operator=(const seqgroups &) = delete;

    std::string groupname(int i) const { return recs[static_cast<size_t>(i)].name; }
    int32_t group(int i) const { return recs[static_cast<size_t>(i)].group; }
    uint64_t end(int i) const { return recs[static_cast<size_t>(i)].end; }
    size_t size() const { return recs.size(); }

private:
    std::string expr;
    const ksindex *idx;
    regex_t re;
    std::vector<grouprec> recs;
};
