/*
 * Command-line front end that picks a sub-command by its word, runs it and turns the result into
 * the exit status. teskutilMain answers version and help requests first, then resolves the word
 * with selectCommand, whose result is both a position in utilCommands and a case of the switch.
 * The index commands share one ksindex, the SAM filters get their reader and writer from here, and
 * the others parse their own arguments. After the switch standard output is flushed and closed,
 * and a failure there replaces the status of the command.
 */
#include "util/teskutil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include "core/base/fatal.h"
#include "core/base/ksindex.h"
#include "tesk_version.h"
#include "util/alttags.h"
#include "util/bgzf.h"
#include "util/exreads.h"
#include "util/biseqfix.h"
#include "util/chromrename.h"
#include "util/fastafilters.h"
#include "util/genejunctions.h"
#include "util/indexquery.h"
#include "util/iupac.h"
#include "util/man2bed.h"
#include "util/samfilters.h"

// The order has to follow the UC_ constants, because selectCommand returns a position in this
// table and the switch compares it with them.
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

bool isWord(const char *s, const char *a, const char *b, const char *c) {
    return strcmp(s, a) == 0 || strcmp(s, b) == 0 || strcmp(s, c) == 0;
}

// Missing arguments of an index or SAM sub-command: fatal, status 255.
[[noreturn]] void insufficient(const char *function, const char *prog, const char *word) {
    teskFatal(
        "teskutil: Error: Insufficient arguments for %s function\n"
        "teskutil: For usage enter %s %s --help\n",
        function, prog, word);
}

// The aligner's complete loader checks (records, checksum): a damaged index is
// refused here rather than read out of bounds or printed wrong.
void loadIndex(ksindex &idx, const char *path) { idx.load("Teskutil", path, {.validate = true, .useMmap = true}); }

}  // namespace

// Accepts any unambiguous start of a name, in either case: "seq" selects sequence, while "ex" fits
// both exreads and extractsv and gives -2. No match gives -1, and an empty word fits everything,
// so it is ambiguous too. An exact match gets no preference, so a new name must not be the
// beginning of another one or it could not be selected.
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
    // Comes before the banner, so the version is the only thing printed.
    if (argc == 2 && isWord(argv[1], "version", "-version", "--version")) {
        printf("V%d.%2.2d.%s\n", TESK_VERSION_MAJOR, TESK_VERSION_MINOR, TESK_VERSION_BUILD);
        return 0;
    }
    // Goes to standard error to keep it out of the sequence or SAM data on standard output.
    fprintf(stderr, "# %s %s (V%d.%2.2d.%s) - Build %s @ %s\n", "teskutil", argc > 1 ? argv[1] : "", TESK_VERSION_MAJOR,
            TESK_VERSION_MINOR, TESK_VERSION_BUILD, __DATE__, __TIME__);
    if (argc == 2 && isWord(argv[1], "-h", "-help", "--help")) {
        utilUsage();
        return 0;
    }
    if (argc < 2) {
        fprintf(stderr, "teskutil: Missing options.\n");
        fprintf(stderr, "teskutil: For Usage information enter: %s --help\n", argv[0]);
        return 1;
    }
    installFatalHandler(kFatalPlain);
    openlog("teskutils", LOG_PID, LOG_USER);

    int cmd = selectCommand(argv[1]);
    // An unknown and an ambiguous word are treated alike.
    if (cmd < 0) {
        utilUsage();
        return 1;
    }
    const char *prog = argv[0];
    const char *word = argv[1];
    const int nargs = argc - 2;  // arguments after the sub-command word
    // Recognised only directly after the sub-command word.
    const bool help = nargs > 0 && strcmp(argv[2], "--help") == 0;
    auto usageText = [](const char *text) {
        printf("%s\n", text);
        return 0;
    };
    ksindex idx;
    int rc = 0;
    switch (cmd) {
    case UC_HEADERS:
    case UC_N2MHDRS:
        // "--help" itself counts as an argument, so this test does not stand in its way.
        if (nargs < 1) insufficient(cmd == UC_HEADERS ? "header" : "n2mhdrs", prog, word);
        if (help) {
            rc = usageText(cmd == UC_HEADERS ? usageHeaders : usageN2mhdrs);
            break;
        }
        loadIndex(idx, argv[2]);
        rc = cmd == UC_HEADERS ? listheaders(idx) : listn2mheaders(idx);
        break;
    case UC_SEQUENCE: {
        if (nargs < 1) insufficient("sequence", prog, word);
        if (help) {
            rc = usageText(usageSequence);
            break;
        }
        loadIndex(idx, argv[2]);
        // The index alone, with no sequence named, extracts everything.
        if (nargs == 1) {
            rc = extractgenome(idx);
            break;
        }
        // Declared outside the if below because args may point into its buffer until
        // extractsequence returns.
        std::string region;
        char *args[4] = {argv[2], argv[3], nullptr, nullptr};
        // At most four arguments are passed on; further ones are ignored. nargs is at least 2
        // here, so argv[3] exists.
        int n = nargs >= 4 ? 4 : nargs;
        for (int i = 2; i < n; ++i) args[i] = argv[i + 2];
        if (nargs == 2 && strchr(argv[3], ':')) {
            // seqid:from-to
            region = argv[3];
            char *p = region.data();
            // The copy is cut in place at the colon and at the first '-' after it, so a '-' in the
            // sequence name does no harm. "chr2:100-200" becomes "chr2", "100" and "200" with n =
            // 4; "chr2:100" has no end and gives n = 3; "chr2:100--10" passes "-10" as the last
            // argument.
            char *colon = strchr(p, ':');
            *colon = '\0';
            args[1] = p;
            args[2] = colon + 1;
            char *dash = strchr(colon + 1, '-');
            n = 3;
            if (dash) {
                *dash = '\0';
                // "from--10": the second '-' is the sign of a length.
                args[3] = dash + 1;
                n = 4;
            }
        }
        rc = extractsequence(idx, n, args);
        break;
    }
    case UC_KMERS:
    case UC_TAG:
        // Help is tested first here: "--help" alone is one argument and would fail the check for
        // two.
        if (help) {
            rc = usageText(cmd == UC_KMERS ? usageKmers : usageTag);
            break;
        }
        if (nargs < 2) insufficient(cmd == UC_KMERS ? "kmer" : "tag", prog, word);
        loadIndex(idx, argv[2]);
        if (cmd == UC_KMERS) {
            rc = listkmers(idx, strtol(argv[3], nullptr, 10));
        } else {
            long found = findtag(idx, argv[3], 0);
            // A negative result is a failure; otherwise it is the number of hits, and zero hits
            // still count as success.
            if (found < 0) {
                rc = -1;
            } else {
                fprintf(stderr, "Found %ld occurrences of %s.\n", found, argv[3]);
                rc = 0;
            }
        }
        break;
    case UC_INDEX:
        if (help) {
            printf(usageIndexFmt, prog, word);
            rc = 0;
            break;
        }
        if (nargs < 1) insufficient("index", prog, word);
        // Unlike loadIndex this does not ask load to validate. The separate validate call returns
        // a code, so a bad file can be reported with its number and the break skips the report.
        idx.load("Teskutil", argv[2], {.returnAfterLoad = true, .useMmap = true});
        {
            // The report reads the header and folds the whole file; a file too
            // short or too inconsistent to be an index is refused instead.
            int v = idx.validate(false);
            if (v < 0) {
                fprintf(stderr, "Error: %s does not appear to be a valid teskindex. Code %d\n", argv[2], -v);
                rc = -1;
                break;
            }
        }
        rc = indexstatus(idx, stdout);
        break;
    // The sub-command sees its own word as argv[0]. There is no help branch here, so "--help" is
    // passed on to extractreads.
    case UC_EXREADS: rc = extractreads(argc - 1, argv + 1); break;
    case UC_QFILTER:
    case UC_EXTRACTSV: {
        // extractsv needs no arguments, as its records come from standard input.
        if (cmd == UC_QFILTER && nargs < 1) insufficient("qfilter", prog, word);
        if (help) {
            rc = usageText(cmd == UC_QFILTER ? usageQfilter : usageExtractsv);
            break;
        }
        lineReader in;
        if (!in.open("-")) teskFatal("teskutil: Error: cannot read standard input\n");
        textOut out;
        rc = cmd == UC_QFILTER ? qualityfilter(strtol(argv[2], nullptr, 10), in, out) : extractchimeras(in, out);
        // Has to run before the final check below, so that buffered text has been handed over by
        // then.
        out.finish();
        break;
    }
    case UC_BGZF: {
        teskbgzf bgzf;
        // The comma operator drops what usage() returns, so a request for help ends with status 0.
        // The cases below follow the same pattern.
        rc = help ? (bgzf.usage(), 0) : bgzf.main(prog, argc - 1, argv + 1);
        break;
    }
    case UC_ADDNS: {
        addns filter;
        rc = help ? (filter.usage(), 0) : filter.main(prog, argc - 1, argv + 1);
        break;
    }
    case UC_FAFILT: {
        fafilt filter;
        rc = help ? (filter.usage(), 0) : filter.main(prog, argc - 1, argv + 1);
        break;
    }
    case UC_ALTTAGS: {
        alttags tagger;
        rc = help ? (tagger.usage(), 0) : tagger.main(argc - 1, argv + 1);
        break;
    }
    case UC_RENAME: {
        chromrename renamer;
        rc = help ? (renamer.usage(), 0) : renamer.main(argc - 1, argv + 1);
        break;
    }
    case UC_BISEQSTRANDFIXER: {
        biseqstrandfixer fixer;
        rc = help ? (fixer.usage(), 0) : fixer.main(argc - 1, argv + 1);
        break;
    }
    case UC_GENEJUNCTIONS: {
        genejunctions g;
        rc = help ? (g.usage(), 0) : g.main(argc - 1, argv + 1);
        break;
    }
    case UC_IUPAC: {
        iupac m;
        // iupac::usage returns -1, which is right for bad arguments but is discarded when help was
        // asked for.
        rc = help ? (m.usage(), 0) : m.main(argc - 1, argv + 1);
        break;
    }
    case UC_MAN2BED: {
        man2bed m;
        rc = help ? (m.usage(), 0) : m.main(argc - 1, argv + 1);
        break;
    }
    default: break;
    }
    closelog();
    // Every sub-command's output is complete only once it reached the file:
    // a failed flush or close (a full disk) fails the run. A sub-command that
    // wrote through its own checked writer has closed the descriptor already.
    errno = 0;
    // ferror also catches a write that failed earlier, even if this flush has nothing left to do.
    bool written = fflush(stdout) == 0 && !ferror(stdout);
    int err = errno;
    // EBADF is accepted because the descriptor may already be closed, and EINTR is not counted as
    // a failed write. Nothing may be printed to standard output after this point.
    if (written && close(fileno(stdout)) != 0 && errno != EINTR && errno != EBADF) {
        written = false;
        err = errno;
    }
    if (!written) {
        // An error remembered by the stream may leave errno at 0; EIO then supplies the message.
        fprintf(stderr, "teskutil: Error writing output: %s\n", strerror(err ? err : EIO));
        return -1;
    }
    return rc;
}
