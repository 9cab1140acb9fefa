// What alttags and rename share: their options, the assembly report and
// regions tables with the columns they read, the lookup of a sequence name in
// the report, the tests that leave a sequence out, and the groups of output
// held back to write them in report order (--reorder).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/textio.h"
#include "util/tsvtable.h"

// Output groups keyed by report row, written in ascending row order as soon
// as every earlier row's group was written (or at the end). A group that comes
// again is never lost: while its row is still held it joins the held lines,
// after its row was written it is written at once; either way with a
// "# Warning: " line on standard error.
class heldGroups {
public:
    explicit heldGroups(textOut &out) : _out(out) {}
    // Stores the current group, then starts collecting one for the row.
    void start(int row, std::string_view label);
    void add(std::string_view line);
    int current() const { return _current; }
    // Stores the current group and writes every held one.
    void finish();

private:
    struct group {
        std::string text;
        std::string label;
    };
    void store();

    textOut &_out;
    std::map<int, group> _held;
    std::set<int> _done;
    int _current = -1;
    group _group;
    int64_t _written = 0;
};

class asmrename {
public:
    virtual ~asmrename() = default;
    // Writes the usage on standard output; returns -1.
    virtual int usage() = 0;

protected:
    // Parses the options (long options only, names in any case) and leaves the
    // three file arguments in files. Returns false after the usage or an
    // unknown option (the caller returns -1); an unknown --excise type or
    // another number of files ends the program.
    bool parseArgs(int argc, char **argv, const std::vector<std::string> &types, const char *argsMessage);
    // Loads both tables and checks their column counts.
    void loadTables();
    // Looks up the columns, the report's RefSeq-Accn too when withRefseq.
    void findColumns(bool withRefseq);
    // The report row of a name: in the --original column, or without a "CHR_"
    // prefix when that column is Sequence-Name; -1 when absent.
    int findRow(std::string_view name);
    // Left out by its name alone (HLA, decoy), found or not.
    bool excisedByName(std::string_view name) const;
    // Left out by its report row (UCSC-style-name "na" or an --excise type).
    bool excisedRow(int row) const;
    bool excise(const char *type) const { return _excise.count(type) != 0; }

    tsvtable regions;
    tsvtable report;
    std::string original = "RefSeq-Accn";
    std::string id;
    bool reorder = false;
    std::vector<std::string> files;

    int cOriginal = -1, cRefseq = -1, cUcsc = -1, cId = -1, cSeqName = -1, cRole = -1, cMolecule = -1, cLocType = -1;
    int rScaffold = -1, rScafRole = -1, rStart = -1, rStop = -1;

private:
    std::set<std::string> _excise;
};
