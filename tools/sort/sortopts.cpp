/*
 * Builds one complete sortsettings from the machine, the environment and the command line, or
 * reports why it cannot. parseSortArgs writes the defaults first and then lets each option
 * overwrite its own field, so when an option is repeated the last one wins. Memory, buffer size
 * and thread count are pulled into a usable range, while malformed values go to argError, which
 * prints a message and ends the process. The parse helpers write straight into the settings or
 * return a code that the option loop turns into a message. The program name is shared state: it is
 * set at the start of parsing, and every closing hint reads it.
 */
#include "sort/sortopts.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

#include "core/base/fatal.h"
#include "core/base/helpers.h"
#include "core/base/numparse.h"

// Holds the member defaults of the header until it is assigned. The parser writes only to the
// object it is given, so code reading this global sees parsed values only if this object was
// passed in.
sortsettings sortcfg;

// Multiplies the page count by the page size. Both the default sort memory (half of the result)
// and the ceiling for -m (80% of it) rest on this number.
int64_t physicalMemory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pagesize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 when it cannot tell. 1 GiB then stands in, so callers get a positive
    // size: the default memory becomes 512 MiB and the -m ceiling about 819 MiB.
    if (pages <= 0 || pagesize <= 0) return int64_t(1) << 30;
    // Widened before the multiplication, so the product does not overflow where long has 32 bits.
    return static_cast<int64_t>(pages) * pagesize;
}

namespace {

// Points at argv[0] once parsing has begun and is not a copy, so argv must outlive every use of
// it.
const char *progname = "tesksort";

// The message is treated as a format only when arg is given. Otherwise fputs prints it verbatim,
// so a percent sign needs no doubling, and an empty message leaves just the hint line. Callers
// rely on this never returning: they use the checked value right after the call.
[[noreturn]] void argError(const char *fmt, const char *arg = nullptr) {
    if (arg) fprintf(stderr, fmt, arg);
    else fputs(fmt, stderr);
    fprintf(stderr, "tesksort: For full list of options enter %s --help\n", progname);
    teskExit(255);
}

// Codes of the long options that have no short letter.
enum {
    // Starting at 256 keeps these codes clear of the character codes that getopt_long returns for
    // short options, so one switch can serve both kinds.
    OPT_RD = 256,
    OPT_MD,
    OPT_PCRFREE,
    OPT_OPTICALONLY,
    OPT_KEEPTAGS,
    OPT_XS,
    OPT_ISE,
    OPT_SS,
    OPT_RNR,
    OPT_ODD,
    OPT_BH,
    OPT_U15OFF,
    OPT_DF,
    OPT_COMPRESSION
};

// Aliases share one code, so the option loop never learns which spelling was used. The names are
// all lower case and getopt_long compares case exactly, which is why argv goes through
// lowerLongOptions first. The all-null entry ends the table and must stay last.
const struct option longopts[] = {
    {"threads", required_argument, nullptr, 'c'},
    {"tmpdir", required_argument, nullptr, 't'},
    {"tmp", required_argument, nullptr, 't'},
    {"ram", required_argument, nullptr, 'm'},
    {"rg", required_argument, nullptr, 'r'},
    {"strand", no_argument, nullptr, 's'},
    {"forcesort", no_argument, nullptr, 'f'},
    {"assumesorted", no_argument, nullptr, 'a'},
    {"compression", required_argument, nullptr, OPT_COMPRESSION},
    {"tmpcompression", required_argument, nullptr, 'x'},
    {"output", required_argument, nullptr, 'o'},
    {"index", no_argument, nullptr, 'i'},
    {"namesort", no_argument, nullptr, 'n'},
    {"removeduplicates", no_argument, nullptr, OPT_RD},
    {"rd", no_argument, nullptr, OPT_RD},
    {"markduplicates", no_argument, nullptr, OPT_MD},
    {"md", no_argument, nullptr, OPT_MD},
    {"pcrfree", no_argument, nullptr, OPT_PCRFREE},
    {"opticalonly", no_argument, nullptr, OPT_OPTICALONLY},
    {"uniquetags", required_argument, nullptr, 'u'},
    {"ut", required_argument, nullptr, 'u'},
    {"keeptags", no_argument, nullptr, OPT_KEEPTAGS},
    {"kt", no_argument, nullptr, OPT_KEEPTAGS},
    {"excludesecondary", no_argument, nullptr, OPT_XS},
    {"xs", no_argument, nullptr, OPT_XS},
    {"includese", no_argument, nullptr, OPT_ISE},
    {"ise", no_argument, nullptr, OPT_ISE},
    {"strandspecific", no_argument, nullptr, OPT_SS},
    {"ss", no_argument, nullptr, OPT_SS},
    {"readnameregex", required_argument, nullptr, OPT_RNR},
    {"rnr", required_argument, nullptr, OPT_RNR},
    {"opticalduplicatedistance", required_argument, nullptr, OPT_ODD},
    {"odd", required_argument, nullptr, OPT_ODD},
    {"bufsize", required_argument, nullptr, 'b'},
    {"bowtiehack", no_argument, nullptr, OPT_BH},
    {"bh", no_argument, nullptr, OPT_BH},
    {"u15off", no_argument, nullptr, OPT_U15OFF},
    {"delayflush", no_argument, nullptr, OPT_DF},
    {"df", no_argument, nullptr, OPT_DF},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// A compression level argument: one leading digit; a longer number is out of range.
// Returns the level, -1 for "out of range", -2 for "not a level".
int parseLevel(const char *s) {
    // An empty string stops here because its terminator is not a digit, so s[1] is read only when
    // it exists. "7" gives 7, "12" gives -1 and "x" gives -2. The casts keep negative char values
    // out of isdigit, where they are undefined.
    if (!isdigit(static_cast<unsigned char>(s[0]))) return -2;
    if (isdigit(static_cast<unsigned char>(s[1]))) return -1;
    return s[0] - '0';
}

// Reads a decimal number with an optional K, M or G in powers of 1024 and stores whole bytes.
// "1.5G" becomes 1.5 x 1073741824 = 1610612736, provided that stays under the ceiling.
void parseRam(sortsettings &cfg, const char *arg) {
    if (!(isdigit(static_cast<unsigned char>(arg[0])) || arg[0] == '.'))
        argError("tesksort: Error: -m option must have a numeric argument\n");
    double v = strtod(arg, nullptr);
    // The suffix is whatever follows the leading run of digits and dots, so for "1.5g" p stops at
    // the g.
    const char *p = arg;
    while (isdigit(static_cast<unsigned char>(*p)) || *p == '.') ++p;
    // Either letter case works. Any other character, including the end of the string, leaves the
    // number as plain bytes.
    switch (toupper(static_cast<unsigned char>(*p))) {
    case 'K': v *= 1024.0; break;
    case 'M': v *= 1048576.0; break;
    case 'G': v *= 1073741824.0; break;
    default: break;
    }
    // On a machine with 16 GiB, a request for 64G is cut to 12.8 GiB without a message.
    double cap = 0.8 * static_cast<double>(physicalMemory());
    if (!(v <= cap)) v = cap;  // also catches values too large to convert
    cfg.memory = static_cast<int64_t>(v);
}

// The stored size is a multiple of 4096 from 65536 up to 4 GiB. "70000" is rounded down to 17 x
// 4096 = 69632, while "10K" is 10240, rounds down to 8192 and is then raised to 65536.
void parseBufsize(sortsettings &cfg, const char *arg) {
    if (!isdigit(static_cast<unsigned char>(arg[0])))
        argError("tesksort: Error: --bufsize option must have a numeric argument\n");
    char *end = nullptr;
    // The check above demands a leading digit, so v cannot be negative. A number too large for the
    // type comes back as the largest long long and is cut by the limit below.
    long long v = strtoll(arg, &end, 10);
    int shift = 0;
    switch (toupper(static_cast<unsigned char>(*end))) {
    case 'K': shift = 10; break;
    case 'M': shift = 20; break;
    default: break;
    }
    // Larger than any file buffer worth having: keep the shift from overflowing.
    const long long maxsize = 1LL << 32;
    // The limit is shifted down instead of v being shifted up, so the comparison itself cannot
    // overflow. With M the largest v is 4096, and 4096 << 20 is exactly maxsize.
    if (v > (maxsize >> shift)) v = maxsize >> shift;
    v <<= shift;
    // Clears the low 12 bits, which rounds down to a multiple of 4096. The minimum applied next is
    // such a multiple itself, so the alignment survives it.
    v &= ~4095LL;
    if (v < 65536) v = 65536;
    cfg.bufsize = v;
}

// Splits the list at commas and accepts pieces of exactly two characters, a letter followed by a
// letter or digit. "RX,BC" yields two tags, while "RX," fails because the piece after the comma is
// empty. The vector is cleared first, so a repeated option replaces the earlier list. After a
// false return it may hold the tags read before the bad one.
bool validTags(const char *arg, std::vector<std::string> &tags) {
    tags.clear();
    const char *p = arg;
    for (;;) {
        const char *e = strchr(p, ',');
        size_t n = e ? static_cast<size_t>(e - p) : strlen(p);
        // The length is tested first, so p[0] and p[1] are read only when both belong to the
        // piece.
        if (n != 2 || !isalpha(static_cast<unsigned char>(p[0])) || !isalnum(static_cast<unsigned char>(p[1])))
            return false;
        tags.emplace_back(p, 2);
        if (!e) break;
        p = e + 1;
    }
    // Keeps the number of tags within 16 unsigned bits. Repeated tags are kept and counted
    // separately.
    return tags.size() <= 65535;
}

// Takes the code of an option that came last on the command line without its argument. The cases
// need no break because argError does not return. An argument that is present but empty does not
// come here; the option loop checks for that itself.
[[noreturn]] void missingArgument(int opt) {
    switch (opt) {
    case 'c': argError("tesksort: Error: -c 9 option must have a numeric argument\n");
    case 'm': argError("tesksort: Error: -m option must have a numeric argument\n");
    case 'b': argError("tesksort: Error: --bufsize option must have a numeric argument\n");
    case 'o': argError("tesksort: Error: -o option must specify a filename\n");
    case 't': argError("tesksort: Error: -t option must specify a folder for temporary files.\n");
    case 'r': argError("tesksort: Error: -r option must have an argument.\n");
    case 'u':
        argError("tesksort: Error: --uniqueTags option must specify a comma separated list of 2 character SAM tags.\n");
    case 'x': argError("tesksort: Error: -x 9 option must have an argument in range 0-9\n");
    case OPT_COMPRESSION: argError("tesksort: Error: -z 9 option must have an argument in range 0-9\n");
    case OPT_RNR: argError("tesksort: Error: --readnameregex option must have an argument.\n");
    case OPT_ODD: argError("tesksort: Error: --opticalDuplicateDistance option must have a numeric argument.\n");
    // Prints only the hint line, for a code without a message of its own.
    default: argError("");
    }
}

}  // namespace

// The order of the steps matters: defaults, lower-casing of argv, the option loop, implied
// settings, then the input names. Bad values end the process inside the loop, so a caller sees
// only RUN or STOP, and RUN means at least one input is present.
parseresult parseSortArgs(sortsettings &cfg, int argc, char **argv) {
    progname = argv[0];
    // Discards everything from an earlier parse, including the appended inputs, so the same object
    // can be parsed into again.
    cfg = sortsettings();
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // Falls back to one thread when the processor count is unavailable (-1).
    cfg.threads = online > 0 ? static_cast<int32_t>(online) : 1;
    cfg.memory = static_cast<int64_t>(static_cast<double>(physicalMemory()) * 0.5);
    const char *tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. Since this runs before the option loop, -t overrides it.
    if (tmp && *tmp) cfg.tmpdir = tmp;

    lowerLongOptions(argc, argv);
    optind = 0;  // full re-initialisation of the parser
    // Silences getopt_long's own messages; the ':' and default cases below print theirs instead.
    opterr = 0;
    int opt;
    // The leading colon makes a missing argument come back as ':' instead of '?', which separates
    // it from an unknown option. Each digit is an option without an argument, so "-19" sets the
    // level to 1 and then to 9.
    while ((opt = getopt_long(argc, argv, ":ab:c:fhim:no:r:st:0123456789u:x:", longopts, nullptr)) != -1) {
        switch (opt) {
        case 'c': {
            int64_t n = 0;
            if (!digitsValue(optarg, 1 << 20, n))
                argError("tesksort: Error: -c 9 option must have a numeric argument\n");
            // No threads would leave every pool without workers: run on one.
            cfg.threads = n < 1 ? 1 : static_cast<int32_t>(n);
            break;
        }
        case 't':
            // Catches an argument that is present but empty, as in -t "".
            if (!*optarg) argError("tesksort: Error: -t option must specify a folder for temporary files.\n");
            cfg.tmpdir = optarg;
            break;
        case 'm': parseRam(cfg, optarg); break;
        case 'r': {
            // A null result means the record was accepted; otherwise it is the text of the error,
            // printed here with the offending argument. The empty argError call then adds the hint
            // and ends the process.
            const char *err = parseRG(cfg.rg, optarg);
            if (err) {
                fprintf(stderr, "tesksort: Error: %s '%s'", err, optarg);
                fputc('\n', stderr);
                argError("");
            }
            cfg.rgGiven = true;
            break;
        }
        case 's': cfg.strand = true; break;
        case 'f': cfg.forcesort = true; break;
        case 'a': cfg.assumesorted = true; break;
        case OPT_COMPRESSION: {
            // The two negative codes exist only to choose between the messages. Past both checks l
            // is 0 to 9.
            int l = parseLevel(optarg);
            if (l == -1) argError("tesksort: Error: Compression levels must be in range 0-9\n");
            if (l == -2) argError("tesksort: Error: -z 9 option must have an argument in range 0-9\n");
            cfg.level = l;
            break;
        }
        case 'x': {
            int l = parseLevel(optarg);
            if (l == -1) argError("tesksort: Error: Temporary file compression levels must be in range 0-9\n");
            if (l == -2) argError("tesksort: Error: -x 9 option must have an argument in range 0-9\n");
            cfg.tmplevel = l;
            break;
        }
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        // The character code gives the level directly, '7' - '0' being 7. This is the same field
        // that --compression sets, so whichever comes later decides.
        case '9': cfg.level = opt - '0'; break;
        case 'o':
            if (!*optarg) argError("tesksort: Error: -o option must specify a filename\n");
            cfg.output = optarg;
            break;
        case 'i': cfg.index = true; break;
        case 'n': cfg.namesort = true; break;
        case OPT_RD: cfg.removedups = true; break;
        case OPT_MD: cfg.markdups = true; break;
        case OPT_PCRFREE: cfg.pcrfree = true; break;
        case OPT_OPTICALONLY: cfg.opticalonly = true; break;
        case 'u':
            if (!validTags(optarg, cfg.uniquetags))
                argError(
                    "tesksort: Error: --uniqueTags option must specify a comma separated list of 2 character SAM "
                    "tags.\n");
            break;
        case OPT_KEEPTAGS: cfg.keeptags = true; break;
        case OPT_XS: cfg.excludesecondary = true; break;
        case OPT_ISE: cfg.includese = true; break;
        case OPT_SS: cfg.strandspecific = true; break;
        case OPT_RNR:
            if (!*optarg) argError("tesksort: Error: --readnameregex option must have an argument.\n");
            // Only emptiness is checked here; the expression is stored as text.
            cfg.readnameregex = optarg;
            break;
        case OPT_ODD: {
            int64_t n = 0;
            // INT32_MAX is passed as the bound because the value ends up in a 32-bit field.
            if (!digitsValue(optarg, INT32_MAX, n))
                argError("tesksort: Error: --opticalDuplicateDistance option must have a numeric argument.\n");
            cfg.opticaldistance = static_cast<int32_t>(n);
            break;
        }
        case 'b': parseBufsize(cfg, optarg); break;
        case OPT_BH: cfg.bowtiehack = true; break;
        case OPT_U15OFF: cfg.u15off = true; break;
        case OPT_DF: cfg.delayflush = true; break;
        // Stops at once, so options after --help are not looked at.
        case 'h': sortusage(cfg); return parseresult::STOP;
        // optopt holds the code of the option that lacks its argument, for long options the value
        // from the table. The call does not return, so control cannot fall into the default case.
        case ':': missingArgument(optopt);
        // Reached for '?', such as an unknown option. Unlike a bad value this returns to the
        // caller instead of ending the process.
        default:
            fprintf(stderr, "tesksort: For full list of options enter %s --help\n", progname);
            return parseresult::STOP;
        }
    }
    // Done after the loop so that the implication holds wherever --opticalOnly stood on the
    // command line.
    if (cfg.opticalonly) cfg.pcrfree = true;
    // getopt_long has moved the operands behind the options, keeping their order, so file names
    // may be mixed with options. A lone "-" counts as an operand and is kept as an input.
    for (int i = optind; i < argc; ++i) cfg.inputs.emplace_back(argv[i]);
    if (cfg.inputs.empty()) {
        fprintf(stderr, "tesksort: Error no input files were specified.\n");
        fprintf(stderr, "tesksort: For full list of options enter %s --help\n", progname);
        return parseresult::STOP;
    }
    return parseresult::RUN;
}

// The regular expression and the optical distance are printed from cfg as it stands at the call.
// The other defaults, such as /tmp, level 3 and 2M, are literals, so a changed member default must
// be repeated here by hand.
void sortusage(const sortsettings &cfg) {
    // The arguments at the end must follow the order of the placeholders: folder, two tags,
    // expression, distance. The text is a format, so a literal percent sign is written twice.
    printf(
        "\n"
        "Usage:   tesksort [options] [-|in1.bam] [in2.bam..] >out.bam 2>log.txt \n"
        "\n"
        "Description:    Multithreaded BAM sort/merge.\n"
        "\n"
        "Options:\n"
        "    [--threads|-c] 9               Sets the number of processor cores to use.\n"
        "                                   Defaults to number of cores on the server.\n"
        "\n"
        "    [--tmpdir|-t] tmpfolder        Sets the folder to be used for temporary files.\n"
        "                                   Defaults to $TMPDIR if set or %s\n"
        "\n"
        "    [--ram|-m] 99[K|M|G]           Sets memory to be used for sort buffer. Defaults to\n"
        "                                   50%% of RAM on the server.\n"
        "\n"
        "    [--rg|-r] \"@RG\\tID:...\"     Defines an @RG record to add or replace existing @RGs\n"
        "\n"
        "    [--strand|-s]                  Use strand as part of sort key.\n"
        "\n"
        "    [--forcesort|-f]               Sort even if @HD indicates reads are already coordinate\n"
        "                                   sorted.\n"
        "\n"
        "    [--assumesorted|-a]            Assume input files are already sorted even if @HD doesn't\n"
        "                                   show coordinate sorted.\n"
        "\n"
        "    [--compression|-][0-9]         Set compression level for final BAM in range 0-9,\n"
        "                                   otherwise default as per zlib (6).\n"
        "\n"
        "    [--tmpcompression|-x][0-9]     Set compression level for temporary BAM in range 0-9.\n"
        "                                   Defaults to 3. Higher compression levels reduce temporary\n"
        "                                   file size and hence IO time at the expense of CPU time.\n"
        "    [--output|-o] filename         Specifies name of bam file for sorted output. This should\n"
        "                                   be used if you want an index file created.\n"
        "    [--index|-i]                   Create a bam index file. Requires use of -o option.\n"
        "                                   Only valid for coordinate sort order.\n"
        "    [--namesort|-n]                Sort on read name rather than alignment coordinate.\n"
        "    [--removeDuplicates|--rd]      Remove Alignments for duplicate reads.\n"
        "    [--markDuplicates|--md]        Mark Alignments for duplicate reads.\n"
        "    [--pcrFree]                    All libraries are PCR free. Only checks for Optical and \"Same Tile\" "
        "duplicates.\n"
        "    [--opticalOnly]                Only checks for Optical duplicates.\n"
        "    [--uniqueTags|--ut] tag[,tag]  List of SAM tags identifying unique molecules.\n"
        "    [--u15off]                     Turn off the use of 15bp of unmapped reads in paired read signature.\n"
        "    [--keepTags|--kt]              Keep SAM tags added for duplicate detection :-  %s & %s.\n"
        "    [--excludeSecondaries|--xs]    Secondary alignments are not subject to duplicate removal.\n"
        "    [--includeSE|--ise]            Single end reads are also subject to duplicate removal.\n"
        "    [--strandSpecific|--ss]        Paired end duplicate detection is strand specific.\n"
        "    [--readNameRegex|--rnr] regex  A regular expression for parsing Lane, Tile, X & Y\n"
        "                                   coordinates from a read name. Default is %s\n"
        "    [--opticalDuplicateDistance|--odd] 9  \n"
        "                                   Sets X/Y distance for duplicate reads to be counted \n"
        "                                   as optical duplicates. Set to 0 (zero) to disable \n"
        "                                   optical duplicate detection. Default %d\n"
        "    [--bufsize|-b] 99[K|M]         Sets file buffer size. Larger buffers may improve \n"
        "                                   performance on some file systems. The size \n"
        "                                   should be a multiple of 4096. Default 2M\n"
        "    [--bowtiehack|--bh]            Avoid Mate Not Found error on Bowtie alignments due to\n"
        "                                   incorrect setting of strand flags.\n"
        "    [--delayflush]                 Sorted buffers will not be flushed to temporary files until\n"
        "                                   they are needed for additional reads. This can reduce total IO\n"
        "                                   load if sort is (mostly) memory contained but will increase the\n"
        "                                   total time for sort if it is not memory contained.\n",
        "/tmp", "Z5", "Zq", cfg.readnameregex.c_str(), cfg.opticaldistance);
}
