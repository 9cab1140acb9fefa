/*
 * Turns a tab-separated manifest into two BED files. main reads the probe rows first, keeping the
 * lengths of both probe sequences, and sorts them by target ID; each target row then finds its
 * probe by binary search and becomes an amplicon whose thick part is the insert between the
 * probes. The amplicons are written in bedByEnd order, and their inserts are merged into regions
 * for the second file. The probe section has to come before the targets, as the input is read once
 * from front to back.
 */
#include "util/man2bed.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/fatal.h"
#include "core/base/fileio.h"
#include "util/bedfile.h"
#include "util/textio.h"

namespace {
// Column of each heading (the later one when a heading occurs twice); the
// first missing heading ends the run.
void findColumns(const std::string &row, const char *const *names, int n, int *cols, const char *section) {
    for (int k = 0; k < n; ++k) {
        cols[k] = -1;
        size_t pos = 0;
        for (int i = 0;; ++i) {
            size_t tab = row.find('\t', pos);
            // The whole cell has to equal the heading. In the last cell there is no tab, and a
            // length of npos makes compare run to the end of the row.
            if (row.compare(pos, tab == std::string::npos ? std::string::npos : tab - pos, names[k]) == 0) cols[k] = i;
            if (tab == std::string::npos) break;
            pos = tab + 1;
        }
        if (cols[k] < 0) teskFatal("Error: [%s] section missing required column '%s'\n", section, names[k]);
    }
}

// Makes an own copy, since the text of the row is replaced by the next readLine.
std::string cell(const std::string &row, int col) { return std::string(tabField(row, col)); }
long number(const std::string &row, int col) { return leadingLong(tabField(row, col)); }
}  // namespace

int man2bed::usage() {
    printf(
        "\nUsage:   teskutil man2bed manifestfilename\n\nDescription:\n"
        "     Illumina amplicon manifest file is processed to create an amplicon\n"
        "     bed file for teskaligns  --amplicons option and a target region\n"
        "     bed file that can be used for filtering vcf files.\n"
        "     The [Probes] section of manifest must be before [Targets] section.\n\n"
        "     Output bed file names are created from the manifest file name by\n"
        "     removing any '.txt' suffix and then adding '.amplicons.bed' or\n"
        "    '.regions.bed'.\n");
    return -1;
}

std::string man2bed::basename(const std::string &path) {
    // The length test comes first so that size() - 4 cannot wrap below zero. "run1.txt" gives
    // "run1"; a path without the suffix is returned unchanged.
    if (path.size() > 3 && path.compare(path.size() - 4, 4, ".txt") == 0) return path.substr(0, path.size() - 4);
    return path;
}

int man2bed::main(int argc, char **argv) {
    if (argc != 2) return usage();
    const std::string path = argv[1];
    fprintf(stderr, "# teskutil man2bed 'Convert Manifest to bed files.'\n");
    lineReader in;
    if (!in.open(path)) teskFatal("Error: Open manifest file '%s' failed.\n", path.c_str());
    std::string line;
    bool cr = false;
    bool found = false;
    while (readLine(in, line, cr))
        if (line.compare(0, 8, "[Probes]") == 0) {
            found = true;
            break;
        }
    // The line after the section tag is taken as the row of column headings.
    if (!found || !readLine(in, line, cr))
        teskFatal("Error: [Probes] section not present in Manifest '%s'\n", path.c_str());
    static const char *const probeNames[] = {"Target ID",    "Chromosome",    "Start Position",
                                             "End Position", "ULSO Sequence", "DLSO Sequence"};
    int pc[6];
    findColumns(line, probeNames, 6, pc, "Probes");
    int32_t maxUlso = 0, maxDlso = 0;
    // From here found means that line holds a section tag that has not been dealt with yet; if the
    // file ends within the probe rows it stays false.
    found = false;
    while (readLine(in, line, cr)) {
        if (!line.empty() && line[0] == '[') {
            found = true;
            break;
        }
        manprobe p;
        p.targetId = cell(line, pc[0]);
        p.chrom = cell(line, pc[1]);
        p.start = number(line, pc[2]);
        p.end = number(line, pc[3]);
        p.ulsoLength = static_cast<int32_t>(tabField(line, pc[4]).size());
        p.dlsoLength = static_cast<int32_t>(tabField(line, pc[5]).size());
        maxUlso = std::max(maxUlso, p.ulsoLength);
        maxDlso = std::max(maxDlso, p.dlsoLength);
        probes.push_back(std::move(p));
    }
    // The lower_bound lookup for the targets depends on this order by targetId.
    std::sort(probes.begin(), probes.end(),
              [](const manprobe &a, const manprobe &b) { return a.targetId < b.targetId; });

    // From the line that ended the probe rows on.
    while (found && line.compare(0, 9, "[Targets]") != 0) found = readLine(in, line, cr);
    if (!found || !readLine(in, line, cr))
        teskFatal("Error: [Targets] section not present in Manifest '%s'\n", path.c_str());
    static const char *const targetNames[] = {"TargetA", "Chromosome", "Start Position", "End Position",
                                              "Probe Strand"};
    int tc[5];
    findColumns(line, targetNames, 5, tc, "Targets");
    bedfile amplicons;
    long shortest = 999999, longest = 0;
    while (readLine(in, line, cr)) {
        if (!line.empty() && line[0] == '[') break;
        std::string target = cell(line, tc[0]);
        auto it = std::lower_bound(probes.begin(), probes.end(), target,
                                   [](const manprobe &p, const std::string &t) { return p.targetId < t; });
        // lower_bound yields the first probe not below the target, which may be a different one,
        // so equality is checked too. A target without a probe is reported and left out, and the
        // run goes on.
        if (it == probes.end() || it->targetId != target) {
            fprintf(stderr, "Error: No Probes found for target '%s'\n", target.c_str());
            continue;
        }
        long s = number(line, tc[2]), e = number(line, tc[3]);
        std::string_view strand = tabField(line, tc[4]);
        char sc = strand.empty() ? '\0' : strand[0];
        long thickStart, thickEnd;
        // BED starts count from 0 and ends are exclusive, hence s - 1 with e unchanged. The insert
        // is what remains once the probe lengths are cut off, and the strand decides which probe
        // lies at the low end. For 101 to 300 with a DLSO of 25 and a ULSO of 27, '+' gives 125 to
        // 273; any other strand, even an empty one, gives 127 to 275.
        if (sc == '+') {
            thickStart = s - 1 + it->dlsoLength;
            thickEnd = e - it->ulsoLength;
        } else {
            thickStart = s - 1 + it->ulsoLength;
            thickEnd = e - it->dlsoLength;
        }
        amplicons.add(cell(line, tc[1]), static_cast<uint32_t>(s - 1), static_cast<uint32_t>(e), target, 0, sc,
                      static_cast<uint32_t>(thickStart), static_cast<uint32_t>(thickEnd));
        // Both ends belong to the fragment, so 101 to 300 counts as 200 bases.
        long frag = labs(e - s) + 1;
        shortest = std::min(shortest, frag);
        longest = std::max(longest, frag);
    }
    in.close();

    const std::string base = basename(path);
    const std::string ampPath = base + ".amplicons.bed", regPath = base + ".regions.bed";
    std::stable_sort(amplicons.records.begin(), amplicons.records.end(), bedByEnd);
    // Returns before either file is written; shortest would also still hold its starting value of
    // 999999.
    if (amplicons.count() == 0) {
        fprintf(stderr, "Error: No Amplicons were created.\n");
        return -1;
    }
    amplicons.write(ampPath);
    fprintf(stderr, "# Saved %s\n", ampPath.c_str());

    // Regions: the inserts (thick start to thick end) merged where they overlap
    // or touch, in order of their starts.
    std::vector<const bedrecord *> byInsert;
    // Holds pointers into amplicons.records, so that container must not be changed or sorted again
    // until the regions are built.
    for (const bedrecord &r : amplicons.records) byInsert.push_back(&r);
    // Merging in a single pass needs the inserts of a chromosome side by side and ordered by
    // start.
    std::stable_sort(byInsert.begin(), byInsert.end(), [](const bedrecord *x, const bedrecord *y) {
        int c = x->chrom.compare(y->chrom);
        return c != 0 ? c < 0 : x->thickStart < y->thickStart;
    });
    bedfile regions;
    // Each round starts a region at insert i and takes in followers while they start at or before
    // the current end. Inserts 125-273, 260-400 and 500-600 give 125-400 and 500-600. Taking the
    // maximum keeps the end in place when an insert lies wholly inside the region.
    for (size_t i = 0; i < byInsert.size();) {
        const bedrecord &first = *byInsert[i];
        uint32_t end = first.thickEnd;
        size_t j = i + 1;
        for (; j < byInsert.size() && byInsert[j]->chrom == first.chrom && byInsert[j]->thickStart <= end; ++j)
            end = std::max(end, byInsert[j]->thickEnd);
        // The region is named after its first insert, cut before "_tile_"; without that marker
        // find returns npos and substr keeps the full name.
        regions.add(first.chrom, first.thickStart, end, first.name.substr(0, first.name.find("_tile_")));
        i = j;
    }
    regions.write(regPath);
    fprintf(stderr, "# Saved %s\n", regPath.c_str());
    // The primer dimer figure adds the longest ULSO and the longest DLSO, which may come from
    // different probes.
    fprintf(
        stderr,
        "# Longest Primer Dimer %dbp\n# Shortest Amplicon Fragment %ldbp\n# Longest Amplicon Fragment %ldbp\n# Done\n",
        maxUlso + maxDlso, shortest, longest);
    return 0;
}
