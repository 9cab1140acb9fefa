#include "util/teskutil.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <syslog.h>

#include "util/bgzf.h"

const utilcommand utilCommands[UC_COUNT] = {
    {"headers", "Print index of sequence headers and lengths."},
    {"sequence", "Extract sequence in fasta format."},
    {"n2mhdrs", "Extract Headers in format for tesk2maq."},
    {"exreads", "Extract fastq format reads (For Velvet) from a teskalign report."},
    {"kmers", "Report all k-mers and their frequency"},
    {"qfilter", "Filter SAM file based on minimum quality of pair"},
    {"extractsv", "Extract Offsets of Chimera pairs from a sam file"},
    {"tag", "Report locations of tag sequence"},
    {"genejunctions", "Create fasta file of exon/exon junctions"},
    {"index", "Report Index Details"},
    {"iupac", "Add SNPs to fasta as IUPAC ambiguous codes"},
    {"bgzf", "Multi-threaded Blocked GZIP compress stdin to stdout"},
    {"addns", "Add a few Ns to either end of a contig"},
    {"fafilt", "Filter short contigs from a fasta file"},
    {"man2bed", "Convert Illumina Trusight/Truseq manifest to BED format for teskalign --amplicons option."},
    {"alttags", "Add rl & rg tags to FASTA headers using NCBI assembly_regions&report. "},
    {"rename", "Change Chrom name in a BED or VCF file."},
    {"biseqstrandfixer", "Re-orient BiSeq SAM alignments to look like strand preserved alignments"},
};

namespace {
const int VERSION_MAJOR = 3;
const int VERSION_MINOR = 9;
const char *const VERSION_BUILD = "04";

bool isWord(const char *s, const char *a, const char *b, const char *c) {
    return strcmp(s, a) == 0 || strcmp(s, b) == 0 || strcmp(s, c) == 0;
}

int notAvailable(const char *word) {
    fprintf(stderr, "teskutil: Error: the %s sub-command is not available in this build.\n", word);
    return -1;
}
}  // namespace

int selectCommand(const char *word) {
    size_t n = strlen(word);
    int found = -1;
    for (int i = 0; i < UC_COUNT; ++i) {
        if (strncasecmp(word, utilCommands[i].name, n) != 0) continue;
        if (found >= 0) return -2;
        found = i;
    }
    return found;
}

void utilUsage() {
    printf("\nUsage:\n    teskutil utility options\nUtility codes");
    for (const utilcommand &c : utilCommands) printf("\n\t%s\t%s", c.name, c.description);
    printf("\n");
}

int teskutilMain(int argc, char **argv) {
    if (argc == 2 && isWord(argv[1], "version", "-version", "--version")) {
        printf("V%d.%2.2d.%s\n", VERSION_MAJOR, VERSION_MINOR, VERSION_BUILD);
        return 0;
    }
    fprintf(stderr, "# %s %s (V%d.%2.2d.%s) - Build %s @ %s\n", "teskutil", argc > 1 ? argv[1] : "", VERSION_MAJOR,
            VERSION_MINOR, VERSION_BUILD, __DATE__, __TIME__);
    if (argc == 2 && isWord(argv[1], "-h", "-help", "--help")) {
        utilUsage();
        return 0;
    }
    if (argc < 2) {
        fprintf(stderr, "teskutil: Missing options.\n");
        fprintf(stderr, "teskutil: For Usage information enter: %s --help\n", argv[0]);
        return 1;
    }
    openlog("teskutils", LOG_PID, LOG_USER);

    int cmd = selectCommand(argv[1]);
    if (cmd < 0) {
        utilUsage();
        return 1;
    }
    const bool help = argc > 2 && strcmp(argv[2], "--help") == 0;
    int rc = 0;
    switch (cmd) {
    case UC_BGZF: {
        teskbgzf bgzf;
        rc = help ? (bgzf.usage(), 0) : bgzf.main(argv[0], argc - 1, argv + 1);
        break;
    }
    default:
        rc = notAvailable(utilCommands[cmd].name);
        break;
    }
    closelog();
    fflush(stdout);
    return rc;
}
