/*
 * Copies a fasta file in one pass, rewriting the headers of sequences found in the assembly report
 * and leaving out the excised ones. The tables are loaded before the genome is opened, and each
 * header line then sets two flags, excised and found, that decide what happens to the sequence
 * lines up to the next header. Output goes straight to the writer, except that with reordering the
 * sequences found in the report are collected by report row and finished after the last line.
 */
#include "util/alttags.h"

#include <cstdio>
#include <map>

#include "core/base/fatal.h"

// Returns -1, the value main gives for refused arguments, so a caller can pass it on as the
// status.
int alttags::usage() {
    printf(
        "\nUsage:\n\n"
        "    teskutil alttags [options] assembly_report.txt  assembly_regions.txt genome.fa >outfile.fa\n\n"
        "Description:\n"
        "    Using NCBI assembly_report and Assembly_region files for the genome, add the rl & rg \n"
        "    alt_scaffold tags to the fasta headers.\n"
        "    Input files can be gzip'd or bzip2'd. Output fasta is not compressed.\n"
        "    Any sequences which have a UCSC-style-name of 'na' in the assembly_report.txt file are\n"
        "    not copied to the output fasta file. This will be ones with Scaffold-Role of either\n"
        "    fix-patch or novel-patch\n"
        "Options:\n"
        "    --original     Assembly Report column name that is originally in the fasta header.\n"
        "             Choose from:\n"
        "                 Sequence-Name, GenBank-Accn, RefSeq-Accn, UCSC-style-name\n"
        "             Default is 'RefSeq-Accn'\n"
        "             If fasta header does not match this column then we try after removing CHR_ prefix.\n"
        "             If still not found the header is output unchanged. \n\n"
        "    --id     Report or Region column name to replace original name.\n"
        "             Choose from assembly_report columns:\n"
        "                 Sequence-Name, GenBank-Accn, RefSeq-Accn, UCSC-style-name\n"
        "             Default is not to change the name.\n"
        "    --excise <type>  Exclude some sequence types from output fasta\n"
        "             Where <type> is one of MT, HLA, decoy, unplaced, unlocalised, or alt-scaffold\n"
        "             Any sequence with a UCSC-Style-Name of 'na' is also excised from the fasta file.\n"
        "    --reorder  Reorder sequences to match assembly_report.txt order.\n\n");
    return -1;
}

int alttags::main(int argc, char **argv) {
    if (!parseArgs(argc, argv, {"MT", "HLA", "decoy", "unplaced", "unlocalised", "alt-scaffold"},
                   "Error: Expecting 3 arguments for assembly_report.txt  assembly_regions.txt genome.fa\n"))
        return -1;
    loadTables();
    fprintf(stderr, "#\n# Processing %s\n", files[2].c_str());
    lineReader in;
    if (!in.open(files[2])) teskFatal("Error: Opening reference genome '%s'.\n", files[2].c_str());
    findColumns(true);

    textOut out;
    heldGroups held(out);
    std::map<std::string, int64_t> roles;
    int notFound = 0;
    // Both start false, so lines ahead of the first header are copied through.
    bool excised = false, found = false;
    std::string line, header;
    bool cr = false;
    while (readLine(in, line, cr)) {
        if (line.empty() || line[0] != '>') {
            if (excised) continue;
            // Sequences without a report row have no place in the new order, so their lines are
            // written at once even when reordering.
            if (reorder && found) held.add(line);
            else out.line(line);
            continue;
        }
        // For ">chr1 text" the space is at 5, so 4 characters are taken: "chr1". Without a space
        // the count is huge and substr stops at the end of the line. The view points into line and
        // is valid only until the next read.
        std::string_view name = std::string_view(line).substr(1, line.find(' ') - 1);
        int row = findRow(name);
        excised = excisedByName(name);
        found = row >= 0;
        if (!found) {
            // Counted before the excision test, so the final figure includes excised names.
            ++notFound;
            if (!excised) out.line(line);
            continue;
        }
        // A miss is acceptable here and the result is tested against 0 below. The parent lookups
        // pass true instead and use their result directly.
        int region = regions.lookup(rScaffold, report.field(row, cRefseq), false);
        excised = excised || excisedRow(row);
        // Counted before the excision check, so the totals cover dropped sequences too.
        ++roles[report.field(row, cRole)];
        if (excised) continue;
        // The header is built anew, so any text after the name in the original line is lost.
        header = ">" + report.field(row, cId);
        const std::string &role = report.field(row, cRole);
        if (region >= 0 && regions.field(region, rScafRole) == "alt-scaffold") {
            int parent = report.lookup(cSeqName, report.field(row, cMolecule), true);
            // Gives, for example, " rg:chr1:100-200 rl:alt-scaffold". This branch comes first, so
            // an alt-scaffold region takes precedence over the role in the report.
            header += " rg:" + report.field(parent, cId) + ":" + regions.field(region, rStart) + "-" +
                      regions.field(region, rStop) + " rl:alt-scaffold";
        } else if (role == "unlocalized-scaffold") {
            int parent = report.lookup(cSeqName, report.field(row, cMolecule), true);
            header += " rg:" + report.field(parent, cId) + " rl:unlocalized";
        } else if (role == "unplaced-scaffold") {
            header += " rl:unplaced";
        }
        if (report.field(row, cLocType) == "Mitochondrion") header += " tp:circular";
        if (reorder) {
            // Opens the group for this row, which must precede the header and the sequence lines
            // added to it.
            held.start(row, name);
            held.add(header);
        } else {
            out.line(header);
        }
    }
    // Held groups go through the same writer, so they must be finished before it is.
    if (reorder) held.finish();
    out.finish();
    // The map lists the roles in sorted order, on standard error and apart from the fasta.
    for (const auto &[role, n] : roles) fprintf(stderr, "# %9ld %s's\n", static_cast<long>(n), role.c_str());
    fprintf(stderr, "# %9d with name not in %s column.\n", notFound, original.c_str());
    return 0;
}
