/*
 * Holds output groups back until their report rows are due, and does the option parsing, table
 * loading and sequence tests for classes built on asmrename. The steps depend on each other:
 * parseArgs fills files, original and id, loadTables reads the first two files, and findColumns
 * turns column names into the indexes that findRow and excisedRow use. In heldGroups, start opens
 * a group and add fills it; store, run by the next start or by finish, decides whether it is
 * written or kept.
 */
#include "util/asmrename.h"

#include <algorithm>
#include <cstdio>
#include <getopt.h>

#include "core/base/fatal.h"
#include "core/base/helpers.h"

void heldGroups::store() {
    if (_current < 0) return;
    int row = _current;
    _current = -1;
    if (_done.count(row)) {
        fprintf(stderr, "# Warning: %s appears again after its report row was written; it is written at once.\n",
                _group.label.c_str());
        _out.put(_group.text);
    } else if (auto it = _held.find(row); it != _held.end()) {
        fprintf(stderr, "# Warning: %s appears again apart from its earlier lines; it joins them.\n",
                _group.label.c_str());
        it->second.text += _group.text;
    } else {
        _held.emplace(row, std::move(_group));
    }
    // The move above leaves text and label unspecified and the other branches leave them filled,
    // so the next group has to begin from a new one.
    _group = group();
    // _written counts the groups written in turn, so it is also the next row due. If rows arrive
    // as 1, 0, 2, row 1 is held, row 0 goes out and lets row 1 follow, and row 2 is written at
    // once. A row that does not come keeps the later ones held until finish.
    while (!_held.empty() && _held.begin()->first <= _written) {
        _out.put(_held.begin()->second.text);
        _done.insert(_held.begin()->first);
        _held.erase(_held.begin());
        ++_written;
    }
}

void heldGroups::start(int row, std::string_view label) {
    // The old group goes first, because store still needs its row and label.
    store();
    _current = row;
    _group.label.assign(label);
}

void heldGroups::add(std::string_view line) {
    _group.text.append(line);
    _group.text += '\n';
}

void heldGroups::finish() {
    store();
    for (auto &[row, g] : _held) {
        _out.put(g.text);
        _done.insert(row);
    }
    _held.clear();
}

namespace {
// Values from 1000 up can't be taken for a character such as the '?' that getopt_long returns for
// an unknown option.
enum { OPT_ORIGINAL = 1000, OPT_ID, OPT_EXCISE, OPT_REORDER, OPT_HELP };
const struct option longopts[] = {{"original", required_argument, nullptr, OPT_ORIGINAL},
                                  {"id", required_argument, nullptr, OPT_ID},
                                  {"excise", required_argument, nullptr, OPT_EXCISE},
                                  {"reorder", no_argument, nullptr, OPT_REORDER},
                                  {"help", no_argument, nullptr, OPT_HELP},
                                  {nullptr, 0, nullptr, 0}};
}  // namespace

bool asmrename::parseArgs(int argc, char **argv, const std::vector<std::string> &types, const char *argsMessage) {
    lowerLongOptions(argc, argv);
    // With glibc, 0 makes getopt start over completely, whatever an earlier scan left behind.
    optind = 0;
    int c;
    while ((c = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
        switch (c) {
        case OPT_ORIGINAL: original = optarg; break;
        case OPT_ID: id = optarg; break;
        case OPT_EXCISE:
            if (std::find(types.begin(), types.end(), optarg) == types.end())
                teskFatal("Error: %s isn't a valid option for --excise <type>.\n", optarg);
            _excise.insert(optarg);
            break;
        case OPT_REORDER: reorder = true; break;
        case OPT_HELP: usage(); return false;
        default:
            fprintf(stderr, "teskutil: For full list of options enter teskutil %s --help\n", argv[0]);
            return false;
        }
    }
    files.assign(argv + optind, argv + argc);
    if (files.size() != 3) teskFatal("%s", argsMessage);
    // Done after the loop, so that --original counts wherever it stands on the command line.
    if (id.empty()) id = original;
    return true;
}

void asmrename::loadTables() {
    report.load(files[0]);
    if (report.columns() != 10)
        teskFatal("Error: Expecting 10 columns in the assembly report file, got %d.\n", report.columns());
    regions.load(files[1]);
    if (regions.columns() != 8)
        teskFatal("Error: Expecting 8 columns in the assembly regions file, got %d.\n", regions.columns());
}

void asmrename::findColumns(bool withRefseq) {
    cOriginal = report.column(original.c_str());
    if (withRefseq) cRefseq = report.column("RefSeq-Accn");
    cUcsc = report.column("UCSC-style-name");
    cId = report.column(id.c_str());
    cSeqName = report.column("Sequence-Name");
    cRole = report.column("Sequence-Role");
    cMolecule = report.column("Assigned-Molecule");
    cLocType = report.column("Assigned-Molecule-Location/Type");
    rScaffold = regions.column("Scaffold-RefSeq-Accn");
    rScafRole = regions.column("Scaffold-Role");
    rStart = regions.column("Chromosome-Start");
    rStop = regions.column("Chromosome-Stop");
}

// Tries the name as it stands before cutting the prefix: CHR_HSCHR1_CTG1 is then looked up as
// HSCHR1_CTG1. findColumns must have run.
int asmrename::findRow(std::string_view name) {
    int row = report.lookup(cOriginal, name, false);
    if (row < 0 && cOriginal == cSeqName && name.substr(0, 4) == "CHR_")
        row = report.lookup(cOriginal, name.substr(4), false);
    return row;
}

bool asmrename::excisedByName(std::string_view name) const {
    return (excise("HLA") && name.substr(0, 3) == "HLA") ||
           (excise("decoy") && name.find("_decoy") != std::string_view::npos);
}

// The row must be one that findRow found, not its -1.
bool asmrename::excisedRow(int row) const {
    const std::string &role = report.field(row, cRole);
    return report.field(row, cUcsc) == "na" || (excise("MT") && report.field(row, cLocType) == "Mitochondrion") ||
           (excise("unlocalised") && role == "unlocalized-scaffold") ||
           (excise("unplaced") && role == "unplaced-scaffold") || (excise("alt-scaffold") && role == "alt-scaffold");
}
