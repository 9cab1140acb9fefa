// The option parser of teskbarcode.
#include "barcode/barcodeopts.h"

#include <strings.h>

#include <climits>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/fatal.h"
#include "core/base/numparse.h"
#include "core/input/readformats.h"
#include "core/input/teskparam.h"

namespace {

// The -F formats in the order their keywords are searched.
const int FORMATS[] = {FMT_FA,   FMT_SLXFQ, FMT_STDFQ, FMT_PRB,   FMT_PRBNSEQ, FMT_ILMFQ,
                       FMT_QSEQ, FMT_ILM18, FMT_BAMSE, FMT_BAMPE, FMT_BAM,     FMT_TSV};

// The bound given to digitsValue for -l, whose result is then narrowed to int32_t.
constexpr int64_t MAX_READ_TAG_LENGTH = 950;

// Finds the format whose keyword begins with v, ignoring case, so a keyword may be shortened as
// long as only one matches. Like the rest of the parser it counts on barcodeArgError not
// returning.
int formatCode(teskparam &P, const char *v) {
    const size_t n = std::strlen(v);
    int found = 0;
    bool matched = false;
    for (int code : FORMATS) {
        const char *word = readFormatName(code);
        // Compares only the n characters typed; an empty v therefore counts as a prefix of any
        // keyword.
        if (strncasecmp(v, word, n) != 0) continue;
        if (matched) P.barcodeArgError("Ambiguous -F option.");
        matched = true;
        found = code;
        // A keyword typed in full ends the search, so later, longer keywords that begin with it
        // are not tried.
        if (std::strlen(word) == n) break;
    }
    if (!matched) P.barcodeArgError("Unknown -F option.");
    return found;
}

}  // namespace

// Walks the arguments once, filling P and o, and checks for the required files only after the
// loop, so options may come in any order. A value may be glued to its letter or be the next
// argument: "-l8" and "-l 8" are the same. The position and the current option are kept in P
// during the walk.
int barcodeParse(teskparam &P, barcodeopts &o, int argc, char **argv) {
    P.gapOpen = 255;
    P.argValues = argv;
    // A final argument "null" is dropped before parsing and is not counted in P.argCount.
    if (argc > 1 && !std::strcmp(argv[argc - 1], "null")) argc--;
    P.argCount = argc;
    for (P.argIndex = 1; P.argIndex < argc; P.argIndex++) {
        // A reference, so each step of i below also advances the loop.
        int &i = P.argIndex;
        const char *a = argv[i];
        // Tested before the switch, where the second dash would make "help" an option code.
        if (!std::strcmp(a, "--help")) barcodeUsage();
        if (a[0] != '-') P.barcodeArgError("Unrecognised option.");
        const int letter = static_cast<unsigned char>(a[1]);
        P.optionChar = letter;
        // For a lone "-" the letter is the closing NUL, so glued stays on it instead of stepping
        // past the end of the string.
        const char *glued = letter ? a + 2 : a + 1;
        const bool last = i + 1 >= argc;
        // Null only when nothing is glued on and no argument follows; the cases that need a value
        // test for that before using it.
        const char *v = *glued ? glued : last ? nullptr : argv[i + 1];
        // Remembers that the value is a separate argument, which is stepped over only after the
        // switch has accepted it.
        const bool fromNext = !*glued && !last;
        P.optionValue = v;
        switch (letter) {
        case 'b':
            if (!v) P.barcodeArgError("Expecting a filename for -b option.");
            o.tagFile = v;
            break;
        case 'd':
            if (!v) P.barcodeArgError("Expecting a folder name for -d option.");
            // The slash is added here so that file names can be appended directly: "out" becomes
            // "out/".
            o.folder = std::string(v) + "/";
            break;
        case 'i':
            if (!v) P.barcodeArgError("Expecting a filename for -i option.");
            o.indexFile = v;
            break;
        case 'f':
            if (!v) P.barcodeArgError("Expecting a filename for -f option.");
            P.readFile[0] = v;
            break;
        case 'F':
            if (!v) P.barcodeArgError("Expecting a read file format code.");
            P.readFormat = formatCode(P, v);
            break;
        case 'l': {
            int64_t n = 0;
            if (!v || !digitsValue(v, MAX_READ_TAG_LENGTH, n))
                P.barcodeArgError("Expecting integer value for the bar code read length.");
            o.readTagLength = int32_t(n);
            break;
        }
        case 't': {
            if (!v || !onlyChars(v, "-0123456789")) P.barcodeArgError("Expecting integer value for score threshold.");
            const long long t = std::strtoll(v, nullptr, 10);
            // The sign is dropped, so -30 and 30 mean the same. LLONG_MIN has no positive
            // counterpart and becomes LLONG_MAX, since negating it would overflow.
            o.threshold = t == LLONG_MIN ? LLONG_MAX : t < 0 ? -t : t;
            break;
        }
        case 'a':
            // Marks the built-in adapter as wanted; a sequence that follows replaces this with
            // SET.
            o.adapter = adapterMode::DEFAULT;
            // The value is optional, so text starting with a dash is taken as the next option and
            // not as a sequence.
            if (v && v[0] != '-') {
                if (!onlyChars(v, "ACGTacgt")) P.barcodeArgError("Expecting ACGT sequence for adapter.");
                o.adapterText = v;
                o.adapter = adapterMode::SET;
            } else {
                // Continues the for loop, skipping the step over the value below, so that the next
                // argument is parsed as an option.
                continue;  // no value: the next argument is not taken
            }
            break;
        // Long codes arrive here with v just past the two dashes. They must be given in full,
        // unlike the -F keywords, but their case does not matter.
        case '-':
            if (!v) P.barcodeArgError("Expecting an option code.");
            if (!strcasecmp(v, "ILQ_USE")) P.ilqMode = 0;
            else if (!strcasecmp(v, "ILQ_SKIP")) P.ilqMode = 1;
            else if (!strcasecmp(v, "ILQ_QC")) P.ilqMode = 2;
            else if (!strcasecmp(v, "NC_OFF")) o.ncOutput = false;
            else if (!strcasecmp(v, "GZIP")) o.gzip = true;
            else if (!strcasecmp(v, "QSEQ_OUT")) o.qseqOut = true;
            else P.barcodeArgError("Unrecognised option code.");
            break;
        default: P.barcodeArgError("Unknown option.");
        }
        if (fromNext) i++;
        // Only -f can take a second value, and only if it does not start with a dash. In "-f a.fq
        // b.fq -d out" i goes from 1 to 2 for the first file and to 3 for the second, and the loop
        // then moves on to -d at 4.
        if (letter == 'f' && i + 1 < argc && argv[i + 1][0] != '-') {
            P.readFile[1] = argv[++i];
            P.paired = true;
        }
    }
    // Settled after the loop, so the last -a decides; from here on the mode is never DEFAULT.
    if (o.adapter == adapterMode::DEFAULT) {
        o.adapterText = DEFAULT_ADAPTER;
        o.adapter = adapterMode::SET;
    }
    P.adapterCount = 0;
    P.maxReadLength = MAX_READ_LENGTH;
    if (o.tagFile.empty()) P.barcodeArgError("A barcode tag file must be specified using the -b option.");
    if (P.readFile[0].empty())
        P.barcodeArgError("A sequencing read file, or pair of files, must be specified using the -f option.");
    // Equals P.argCount here, as the loop steps over a value only when that argument exists.
    return P.argIndex;
}

// Prints the help to stdout and ends the process with status 255, even when it was asked for with
// --help.
void barcodeUsage() {
    static const char *const lines[] = {
        "",
        "Usage:",
        "    Teskbarcode options",
        "",
        "Options:",
        " -b tagfile          Specifies the bar code tag file.",
        " -d folder           Sets folder name for demux'd reads. Default ./",
        " -f file1 [file2]    Specifies read file(s). Two filenames if paired end.",
        " -i filename         Specifies the qseq format file for the index tag reads.",
        " -F format [option]  Specifies a read file format, refer to manual for full list of options.",
        "                     For Fastq '_sequence.txt' files from Illumina",
        "                       CASAVA 1.3 to 1.7 use -F ILMFQ.",
        "                       CASAVA 1.8 and later use -F ILM1.8",
        "                       Pre 1.3 use -F SLXFQ",
        "                     QSEQ & ILM1.8 files include reads that have been flagged as low quality by the",
        "                     base caller. Specify how these are processed with the following options:",
        " --ILQ_USE           Ignore QC flag and classify the reads.",
        " --ILQ_SKIP          Write reads to NC folder",
        " --ILQ_QC            ditto",
        (" --QSEQ_OUT          Write qseq format output files if input is qseq. Without this the output may be in "
         "fastq format."),
        "",
        " -l 9                Sets bar code read length if different from tag length.",
        " -t 99               Specifies a minimum tag alignment score difference between best tag and next best tag.",
        "",
        "                     If difference is less than this reads are written to the catch all file.",
        "                     Default is 30 * Distance/2",
        " -a [3' adapter sequence]",
        "                     Enables adapter stripping from 3' end of reads before checking for a 3' index tag.",
    };
    for (const char *l : lines) std::printf("%s\n", l);
    // Kept out of the table because the adapter text is filled in from DEFAULT_ADAPTER.
    std::printf("                     Default adapter sequence is %s.\n", DEFAULT_ADAPTER);
    // Pushes the text out before teskExit, so that it does not depend on how the process ends.
    std::fflush(stdout);
    teskExit(255);
}

// Echoes the arguments from index 1 after a fixed program name, so the path in argv[0] is not
// shown. Both lines start with '#'.
void printBanner(int argc, char **argv) {
    std::printf("# %s (%s) - Tagged Read Classifier.\n", "teskbarcode", BARCODE_VERSION);
    std::printf("#  %s ", "teskbarcode");
    for (int i = 1; i < argc; i++) std::printf("%s ", argv[i]);
    std::printf("\n");
}
