/*
 * Streams a BED or VCF file and replaces its sequence names by looking them up in the assembly
 * report. main parses the options, loads the tables and resolves the columns before reading any
 * line, since the lookups depend on them. Header lines are written at once; a data line is
 * dropped, copied, renamed or, when reordering, handed to held, which is finished after the last
 * line.
 */
#include "util/chromrename.h"

#include <cstdio>

#include "core/base/fatal.h"

int chromrename::usage() {
    printf(
        "\nUsage:\n\n"
        "teskutil rename [options] assembly_report.txt  assembly_regions.txt <bed/vcf file> > outputfile\n\n"
        "Description:\n"
        "    Using NCBI assembly_report and Assembly_region files for the genome, rename BED/VCF entries.\n"
        "    Input files can be gzip'd or bzip2'd. Output is not compressed.\n"
        "    Any entries which have a UCSC-style-name of 'na' in the assembly_report.txt file are\n"
        "    not copied to the output file. This will be ones with Scaffold-Role of either\n"
        "    fix-patch or novel-patch\n"
        "    Any lines where Chrom does not match an entry in original column are output verbatim.\n"
        "Options:\n"
        "    --original     Assembly Report column name originally in the Chrom attribute.\n"
        "             Choose from:\n"
        "                 Sequence-Name, GenBank-Accn, RefSeq-Accn, UCSC-style-name\n"
        "             Default is 'RefSeq-Accn'\n\n"
        "    --id     Report or Region column name to replace the Chrom attribute.\n"
        "             Choose from assembly_report columns:\n"
        "                 Sequence-Name, GenBank-Accn, RefSeq-Accn, UCSC-style-name\n\n"
        "             Default is not to change the name.\n"
        "    --excise <type>  Exclude some sequence types from output file\n"
        "             Where <type> is one of MT, HLA, unplaced, unlocalised, or alt-scaffold\n"
        "             Any sequence with a UCSC-Style-Name of 'na' is also excised from the file.\n"
        "    --reorder  Reorder sequences (Chrom) to match assembly_report.txt order.\n"
        "              Assumes lines are grouped by Chrom attribute. If not sort before using this function.\n\n");
    return -1;
}

int chromrename::main(int argc, char **argv) {
    if (!parseArgs(argc, argv, {"MT", "unlocalised", "unplaced", "alt-scaffold", "HLA"},
                   "Error: Expecting 3 arguments for assembly_report.txt  assembly_regions.txt <bed/vcf file>\n"))
        return -1;
    loadTables();
    fprintf(stderr, "#\n# Processing %s\n", files[2].c_str());
    lineReader in;
    if (!in.open(files[2])) teskFatal("Error: Opening input file '%s'.\n", files[2].c_str());
    findColumns(false);

    static constexpr std::string_view contig = "##contig=<ID=";
    textOut out;
    heldGroups held(out);
    std::string line, renamed;
    bool cr = false;
    // The last name looked up and its row: the lines of one chromosome come together.
    std::string lastName;
    int lastRow = -1;
    // Needed because lastName starts out empty: without it an empty first name would look like a
    // repeat and get -1 without a lookup.
    bool hasLast = false;
    auto rowOf = [&](std::string_view name) {
        if (!hasLast || name != lastName) {
            lastName.assign(name);
            // A failed lookup is remembered too, so a run of lines with the same unknown name
            // searches the table once.
            lastRow = findRow(name);
            hasLast = true;
        }
        return lastRow;
    };
    while (readLine(in, line, cr)) {
        std::string_view text(line);
        if (!text.empty() && text[0] == '#') {
            // The ID lies between the 13-character prefix and the next comma: in
            // "##contig=<ID=NC_000001.11,length=9>" it is the 12 characters from offset 13 up to
            // the comma at 25. A contig line without a comma leaves row at -1 and is copied
            // unchanged.
            size_t comma = text.find(',', contig.size());
            int row = -1;
            if (text.substr(0, contig.size()) == contig && comma != std::string_view::npos)
                row = findRow(text.substr(contig.size(), comma - contig.size()));
            if (row < 0) {
                out.line(text);
                continue;
            }
            out.put(contig);
            out.put(report.field(row, cId));
            out.line(text.substr(comma));
            continue;
        }
        size_t tab = text.find('\t');
        std::string_view name = text.substr(0, tab);
        // Tested on the name's prefix before the lookup, so HLA lines are dropped even when the
        // report has no row for them.
        if (excise("HLA") && name.substr(0, 3) == "HLA") continue;
        int row = rowOf(name);
        // Unknown names are written immediately, also when reordering; they do not enter a held
        // group.
        if (row < 0) {
            out.line(text);
            continue;
        }
        if (excisedRow(row)) continue;
        renamed = report.field(row, cId);
        // The tail starts at the tab itself, so the separator is kept. A line that is just a name
        // has no tail.
        if (tab != std::string_view::npos) renamed.append(text.substr(tab));
        if (!reorder) {
            out.line(renamed);
            continue;
        }
        // A change of row opens a new group, which is why the input must be grouped by chromosome.
        // Lines with unknown names in between leave the current group open.
        if (row != held.current()) held.start(row, name);
        held.add(renamed);
    }
    // held writes through out, so it has to be finished before out is.
    if (reorder) held.finish();
    out.finish();
    return 0;
}
