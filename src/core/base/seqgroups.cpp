/*
 * Runs the compiled expression over each header of the index once, in the constructor, and keeps
 * one record per sequence. Sorting a list of indices then brings equal names together, so that a
 * run of them can share the group number of its first entry. The accessors only read the finished
 * table.
 */
#include "core/base/seqgroups.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/fatal.h"
#include "core/base/ksindex.h"

bool grouprec_less(const grouprec &a, const grouprec &b) {
    int c = strcmp(a.name.c_str(), b.name.c_str());
    if (c != 0) return c < 0;
    return a.end < b.end;
}

seqgroups::seqgroups(const char *expression, const ksindex *index) : expr(expression), idx(index) {
    int c = regcomp(&re, expression, REG_EXTENDED);
    if (c != 0) {
        teskFatal("Error: Regular expression '%s' parsing error %d.\n", expression, c);
    }
    if (re.re_nsub != 1) {
        regfree(&re);
        teskFatal(
            "Error: Regular expression '%s' returned %d fields, it should return exactly one field for grouping "
            "sequences.\n",
            expression, static_cast<int>(re.re_nsub));
    }
    const int64_t n = idx->nsequences();
    recs.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const char *hdr = idx->getheader(static_cast<int>(i));
        regmatch_t m[2];
        grouprec r;
        r.end = idx->seq(static_cast<int>(i)).start + idx->seq(static_cast<int>(i)).length;
        r.group = static_cast<int32_t>(i);
        // A match can leave an optional capture group unused (rm_so is -1), as "a|(b)" does on
        // "a"; the whole header text is then the name, as when nothing matches.
        if (regexec(&re, hdr, 2, m, 0) == 0 && m[1].rm_so >= 0)
            r.name.assign(hdr + m[1].rm_so, static_cast<size_t>(m[1].rm_eo - m[1].rm_so));
        else r.name = hdr;
        recs.push_back(std::move(r));
    }
    // Number the groups in name order; then put record i back at sequence i
    // (the order by end, also where an empty sequence shares its end).
    std::vector<int32_t> order(recs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return grouprec_less(recs[a], recs[b]); });
    // Each entry copies from a neighbour that is already settled, so the first number spreads
    // along the run: equal names at sequences 1, 4 and 6 all get group 1.
    for (size_t i = 1; i < order.size(); ++i)
        if (recs[order[i]].name == recs[order[i - 1]].name) recs[order[i]].group = recs[order[i - 1]].group;
}

seqgroups::~seqgroups() { regfree(&re); }
