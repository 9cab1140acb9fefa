// The parameter object: construction, the command-line parser and the
// completion of the settings that depend on several options.
#include "core/input/teskparam.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "core/base/fatal.h"
#include "core/base/iubcodes.h"
#include "core/base/numparse.h"
#include "core/base/seqgroups.h"
#include "core/input/amplicons.h"
#include "core/input/qualtables.h"
#include "core/base/threads.h"

// The position of a name is its samTag value: parseTags and parse look a name up here and use the
// index straight into samTags. A new tag therefore needs its name at the same position as its
// enumerator.
const char *const samTagNames[SAM_TAG_COUNT] = {"AM", "AS", "BC", "CC", "CM", "CP", "CQ", "CS", "LB", "HI", "IH", "MC",
                                                "MD", "NH", "NM", "OQ", "PG", "PQ", "PU", "RG", "SA", "SM", "UQ", "ZB",
                                                "ZH", "ZL", "ZO", "ZP", "ZS", "Z3", "ZQ", "XM", "XO", "ZA", "YH", "YQ"};

namespace {

// Tags written unless turned off.
const samTag defaultTags[] = {TAG_AM, TAG_AS, TAG_CC, TAG_CM, TAG_CP, TAG_CQ, TAG_CS, TAG_LB, TAG_HI,
                              TAG_IH, TAG_MD, TAG_NH, TAG_NM, TAG_PG, TAG_PQ, TAG_PU, TAG_RG, TAG_SA,
                              TAG_SM, TAG_UQ, TAG_ZB, TAG_ZH, TAG_ZL, TAG_ZO, TAG_ZS, TAG_ZA};

// Used for --qBin without a list. It goes through buildQualityBins like a list from the user, so
// it has to stay strictly ascending with no value above 93.
const char *const defaultBins = "2,6,14,21,27,32,36";
// The built-in adapters stand in when -a is given without a sequence: complete() takes this one
// for single-end input and the two below for paired input.
const char *const adapterSingle = "TCGTATGCCGTCTTCTGCTTG";
const char *const adapterPair1 = "AGATCGGAAGAGCGGTTCAGCAGGAATGCCGAG";
const char *const adapterPair2 = "AGATCGGAAGAGCGTCGTGTAGGGAAAGAGTGTA";

constexpr int MAX_PRIMER_LENGTH = 950;
constexpr int MAX_QBIN_VALUE = 93;
// Longest fragment length a distribution tabulates: its 24 byte tables hold one
// entry per length, so far longer fragments would exhaust memory.
constexpr double MAX_FRAGMENT_EXTENT = 1.0e7;

bool hasNewline(const char *s) { return strchr(s, '\n') || strchr(s, '\r'); }

// Case-insensitive: is value a prefix of word?
bool prefixOf(const char *value, const char *word) {
    // An empty value counts as a prefix of any word, since zero characters compare equal. A value
    // longer than the word never matches, so the length is tested before the comparison.
    const size_t n = strlen(value);
    return n <= strlen(word) && strncasecmp(value, word, n) == 0;
}

}  // namespace

bool allASCII(const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
        if (*p & 0x80) return false;
    return true;
}

// Takes over the two distribution pointers from the caller when dists is given; the destructor
// does not delete them. With a null dists the members keep their initial values. The default tags
// are switched on here so that parsing can turn them off one by one.
teskparam::teskparam(fragdist **dists) {
    if (dists) {
        fragDist[0] = dists[0];
        fragDist[1] = dists[1];
    }
    for (samTag t : defaultTags) samTags[t] = true;
}

// The statistics are written here as a last resort, when nobody called writeIndelStats before; a
// result of false is dropped at this point. groupRegex comes from strdup, hence free and not
// delete.
teskparam::~teskparam() {
    if (!indelWritten_) writeIndelStats();
    free(groupRegex);
}

// The flag is set before the write is tried, so there is one attempt at most. A failed write is
// reported to the caller that made it, while later calls, the destructor's included, return true.
// True also covers the cases with nothing to write: another MPI rank, no --HPSTATS, or no file
// name.
bool teskparam::writeIndelStats() {
    if (indelWritten_) return true;
    indelWritten_ = true;
    if (mpiRank != 0 || !hpStats || indelFile.empty()) return true;
    return indels.write(indelFile, commandLine);
}

// ---------------------------------------------------------------- errors

void teskparam::vargError(const char *fmt, va_list ap) {
    fputs("Problem processing command line arguments: ", stderr);
    vfprintf(stderr, fmt, ap);
    // While options are being read argIndex points at the argument at fault. Once the parse loop
    // is done it equals argCount, so errors raised by complete() name no argument.
    if (argValues && argIndex < argCount)
        fprintf(stderr, " at arg[%d of %d] '%s'", argIndex, argCount, argValues[argIndex]);
    fputc('\n', stderr);
    if (optionValue && !allASCII(optionValue)) fputs("Non-ASCII (UTF-8?) characters detected.\n", stderr);
    fprintf(stderr, "For full list of options enter %s --help\n",
            argValues && argValues[0] ? argValues[0] : "teskalign");
    fflush(stderr);
    // The parsing code counts on this call not returning: after a failed check it goes on to use
    // the value as if the check had passed, for example a null pointer from value().
    teskExit(255);
}

// Same as fail(), except that a null format is accepted and does nothing.
void teskparam::argError(const char *fmt, ...) {
    if (!fmt) return;
    va_list ap;
    va_start(ap, fmt);
    vargError(fmt, ap);
}

void teskparam::fail(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vargError(fmt, ap);
}

// Unlike fail(), this returns to the caller. It prints the whole command line after the message,
// so the user can see which argument was passed over.
void teskparam::argIgnored(const char *message) {
    fprintf(stderr, "Command line argument ignored: %s at '%s'\n", message,
            argIndex < argCount ? argValues[argIndex] : "");
    for (int i = 0; i < argCount; i++) fprintf(stderr, "%s ", argValues[i]);
    fputc('\n', stderr);
}

void teskparam::barcodeArgError(const char *message) {
    fprintf(stderr, "teskbarcode: Problem processing command line arguments: %s", message);
    if (argValues && argIndex < argCount) fprintf(stderr, " at '%s'", argValues[argIndex]);
    fprintf(stderr, "\nteskbarcode: For full list of options enter %s --help\n",
            argValues && argValues[0] ? argValues[0] : "teskbarcode");
    teskExit(255);
}

// Finds the one word that value abbreviates, ignoring case: for -o, "SA" gives SAM, while "S" also
// fits Sync and fails as ambiguous. A full match returns at once, but only if the loop gets there
// before a second partial match, so a word must not be listed after two longer words that begin
// with it. The list ends at a null or an empty string.
int teskparam::matchKeyword(int letter, const char *value, const char *const *words) {
    int found = -1;
    if (value && words) {
        for (int i = 0; words[i] && words[i][0]; i++) {
            if (!prefixOf(value, words[i])) continue;
            if (strlen(value) == strlen(words[i])) return i;
            if (found >= 0) fail("Ambiguous -%c option.", letter);
            found = i;
        }
    }
    if (found < 0) fail("Unknown -%c option.", letter);
    return found;
}

// ---------------------------------------------------------------- values

const char *teskparam::value(const char *glued) {
    // Text attached to the option letter wins, as in -c8; otherwise the next argument is taken,
    // even if it starts with '-'. That lets -h take a negative number and -i take "-+". The result
    // is null when the command line has run out, and the callers have to deal with that.
    if (glued && *glued) return optionValue = glued;
    if (argIndex + 1 < argCount) {
        consume();
        return optionValue = argValues[argIndex];
    }
    return optionValue = nullptr;
}

// For values that may be left out: the next argument is taken unless it starts with '-', which
// marks the next option. When nothing is taken, argIndex and optionValue stay as they were.
const char *teskparam::optional() {
    if (argIndex + 1 < argCount && argValues[argIndex + 1][0] != '-') {
        consume();
        return optionValue = argValues[argIndex];
    }
    return nullptr;
}

int32_t teskparam::intValue(const char *v, const char *message) {
    int64_t n;
    if (!digitsValue(v, INT32_MAX, n)) fail("%s", message);
    return static_cast<int32_t>(n);
}

// ---------------------------------------------------------------- parser

int teskparam::parse(int argc, char **argv, bool warnAllLimit) {
    nameSuffix.clear();
    argValues = argv;
    argCount = argc;
    argIndex = 0;
    if (argc < 2) usage();

    // This is the default thread count, which -c replaces later. A result of 1 is checked against
    // the number of online processors, and as sysconf returns -1 on failure, the last test brings
    // the count back up to at least 1.
    threads = cpuCount();
    if (threads == 1) threads = static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN));
    if (threads < 1) threads = 1;

    // The arguments are joined by single blanks without quoting, so one that contains a blank
    // can't be told apart afterwards. The text ends up in the indel statistics file.
    commandLine.clear();
    for (int i = 0; i < argc; i++) {
        if (i) commandLine += ' ';
        commandLine += argv[i];
    }
    // A final argument "null" is left out of the parsing but stays in commandLine, which was built
    // from all of argv just above.
    if (strcmp(argv[argc - 1], "null") == 0) argCount--;

    // The option handlers move argIndex past the values they take, so each turn starts at the next
    // option. Anything here that does not start with '-' is a value nobody asked for, and an
    // error.
    for (argIndex = 1; argIndex < argCount; argIndex++) {
        const char *arg = argValues[argIndex];
        optionValue = nullptr;
        if (arg[0] != '-' || arg[1] == '\0') fail("Unrecognised option.");
        if (arg[1] == '-') {
            const char *word = arg + 2;
            // A lone "--" takes its word from the next argument, so "-- tags" works like "--tags".
            if (!*word) {
                if (argIndex + 1 >= argCount) fail("Expecting an option code.");
                consume();
                word = argValues[argIndex];
            }
            parseLong(word);
            continue;
        }
        optionChar = static_cast<unsigned char>(arg[1]);
        parseShort(optionChar, arg + 2);
    }

    // A tag copied from BAM input replaces the aligner's own tag of that name.
    for (const std::string &t : bamTags)
        for (int i = 0; i < SAM_TAG_COUNT; i++)
            if (t == samTagNames[i]) samTags[i] = false;

    // Cleared so that an error found by complete() is not followed by the non-ASCII hint for the
    // value of the last option.
    optionValue = nullptr;
    complete(warnAllLimit);
    return argIndex;
}

// glued is the text behind the option letter and is an empty string, not null, when there is none,
// so *glued can be read without a test. Options that need a value call value(). Those with an
// optional one use glued if present and otherwise optional(), so that they don't swallow the
// option that follows.
void teskparam::parseShort(int letter, const char *glued) {
    const char *v;
    int64_t n;
    switch (letter) {
    case 'd':
        v = value(glued);
        if (!v) fail("Expecting filename for -d option.");
        indexPath = v;
        break;

    case 'f':
        v = value(glued);
        if (!v) fail("Expecting a filename for -f option.");
        readFile[0] = v;
        if ((v = optional())) {
            readFile[1] = v;
            paired = true;
        }
        break;

    case 'F': {
        v = value(glued);
        if (!v) fail("Expecting a read file format code.");
        static const char *const words[] = {"FA",   "SLXFQ",  "STDFQ", "PRB",   "PRBnSEQ", "ILMFQ",
                                            "QSEQ", "ILM1.8", "BAMSE", "BAMPE", "BAM",     "TSV"};
        // Runs parallel to words: entry i is the code for word i, so both lists have to change
        // together.
        static const int codes[] = {FMT_FA,   FMT_SLXFQ, FMT_STDFQ, FMT_PRB,   FMT_PRBNSEQ, FMT_ILMFQ,
                                    FMT_QSEQ, FMT_ILM18, FMT_BAMSE, FMT_BAMPE, FMT_BAM,     FMT_TSV};
        int code = -1, matches = 0;
        if (strcasecmp(v, "FASTA") == 0) code = FMT_FA;  // the name the usage text offers
        for (size_t i = 0; code < 0 && i < sizeof(codes) / sizeof(codes[0]); i++) {
            if (!prefixOf(v, words[i])) continue;
            if (strlen(v) == strlen(words[i])) {
                code = codes[i];
                matches = 1;
                break;
            }
            // Partial matches are only counted here and judged after the loop, because "BAM" first
            // fits BAMSE and BAMPE before its own entry is reached. n holds the code of the last
            // partial match and is used when there was exactly one. "ILM" fits both ILMFQ and
            // ILM1.8 and is rejected.
            matches++;
            n = codes[i];
        }
        if (code < 0) {
            if (matches > 1) fail("Ambiguous -F option.");
            if (matches == 0 || !*v) fail("Unknown -F option.");
            code = static_cast<int>(n);
        }
        readFormat = code;
        if (code == FMT_BAMPE || code == FMT_BAM || code == FMT_TSV) paired = true;
        if (isBamFormat(code) && (v = optional())) {
            std::vector<std::string> tags;
            const char *p = v;
            // Each turn checks one tag, a letter and then a letter or digit, and the character
            // behind it. With "BC,RX" the first turn stores BC and moves on three characters, and
            // the second stores RX and stops at the end of the string. A trailing comma fails, as
            // the next turn finds no letter.
            for (;;) {
                if (!isalpha(static_cast<unsigned char>(p[0])) || !isalnum(static_cast<unsigned char>(p[1])) ||
                    (p[2] != ',' && p[2] != '\0'))
                    fail("Error: -F BAM [tags] option must specify a comma separated list of 2 character SAM tags.\n");
                tags.emplace_back(p, 2);
                if (p[2] == '\0') break;
                p += 3;
            }
            // These tags switch off the aligner's own tags of the same name after the whole
            // command line has been read, so a --tags option placed later can't bring those back.
            for (auto &t : tags) bamTags.push_back(t);
            commentTags = true;
        }
        break;
    }

    case '#': {
        v = value(glued);
        if (!v) fail("Expecting numeric value for -# option.");
        // This text is handed to fail() as the format itself, so "%%" comes out as a single
        // percent sign.
        static const char *const formatMsg = "Expecting numeric value for -# option in format 999[KM], 99.9%% or 9:99";
        // The characters used decide the form, tested in this order: "5" and "5k" are read counts
        // (5 and 5000), "5%" and "5.0" are percentages, and "2:10" is a skip and a step. Plain
        // digits fit all three sets, so the count has to be tested first.
        if (onlyChars(v, "0123456789kKmM")) {
            const char *p = v;
            int64_t count = 0;
            while (isdigit(static_cast<unsigned char>(*p))) {
                const int d = *p++ - '0';
                // Tests before multiplying whether count * 10 + d would still fit, since signed
                // overflow is undefined. The same is done for the K or M factor below by dividing
                // the limit by mult.
                if (count > (INT64_MAX - d) / 10) fail(formatMsg);
                count = count * 10 + d;
            }
            int64_t mult = 1;
            if (*p == 'k' || *p == 'K') mult = 1000, p++;
            else if (*p == 'm' || *p == 'M') mult = 1000000, p++;
            if (p == v || *p || count > INT64_MAX / mult) fail(formatMsg);
            readLimit = count * mult;
        } else if (onlyChars(v, "0123456789.%")) {
            char *end;
            const double pct = strtod(v, &end);
            if (end == v || (*end && strcmp(end, "%") != 0) || !(pct > 0.0)) fail(formatMsg);
            sampleFraction = pct / 100.0;
            sampleSkip = 0;
            sampleStep = 1;
        } else if (onlyChars(v, "0123456789:")) {
            const char *colon = strchr(v, ':');
            int64_t skip, step;
            if (!colon || colon == v || !digitsValue(std::string(v, colon).c_str(), INT32_MAX, skip) || !colon[1] ||
                !digitsValue(colon + 1, INT32_MAX, step) || step < 1)
                fail(formatMsg);
            // The skip may be 0, but the step must be at least 1, so "0:1" is the smallest pair
            // accepted. The percentage form above resets skip and step to 0 and 1, so the last -#
            // on the command line decides all three fields.
            sampleFraction = 1.1;
            sampleSkip = static_cast<int32_t>(skip);
            sampleStep = static_cast<int32_t>(step);
        } else {
            fail(formatMsg);
        }
        break;
    }

    case 't': {
        v = value(glued);
        if (!v || !onlyChars(v, "0123456789,.") || !*v)
            fail("Expecting format -t 99 or -t 99,9.9 for alignment score threshold.");
        // A plain number is a fixed threshold, kept negated: "30" and "30.7" both give -30, as
        // digits after the point are dropped. With a comma the value is an offset and a slope, so
        // "20,3.5" sets 20 and 3.5 and leaves threshold alone. thresholdMode tells the two forms
        // apart.
        if (!strchr(v, ',')) {
            int64_t t;
            const char *dot = strchr(v, '.');
            if (!digitsValue(std::string(v, dot ? dot : v + strlen(v)).c_str(), INT32_MAX, t))
                fail("Expecting format -t 99 or -t 99,9.9 for alignment score threshold.");
            thresholdMode = 1;
            threshold = -t;
        } else {
            int a;
            float b;
            if (sscanf(v, "%d,%f", &a, &b) != 2)
                fail("Expecting format -t 99 or -t 99,999 for alignment score threshold.");
            if (a < 0 || b < 0.0f)
                fail("Expecting format -t 99 or -t 99,999 for alignment score threshold with positive values");
            if (b > 6.0f) fail("Threshold increment should be less than penalty for an N (6).");
            thresholdOffset = a;
            thresholdSlope = b;
            thresholdMode = 2;
        }
        break;
    }

    case 'g':
        // The field has 8 bits, so larger values are held at 255; a plain conversion would turn
        // 300 into 44.
        gapOpen = static_cast<uint8_t>(
            std::min<int64_t>(bigValue(value(glued), "Expecting integer value for -g option."), 255));
        break;

    case 'x': {
        const int64_t x = bigValue(value(glued), "Expecting integer value for gap extend penalty (-x option).");
        // Held between 1 and 255: a request for 0 becomes 1, so gap extension is never free.
        gapExtend = static_cast<uint8_t>(x > 254 ? 255 : (x == 0 ? 1 : x));
        break;
    }

    case 'u':
        unconvertedPenalty = static_cast<uint8_t>(
            bigValue(value(glued), "Expecting integer value for unconverted cytosine penalty.") & 0xFF);
        break;

    case 'b':
        v = value(glued);
        if (!v) break;  // no value: ignored
        if (!digitsValue(v, INT32_MAX, n)) fail("Expecting integer value for bisulphite mode.");
        if (n == 2) bisulphiteMask = 9;
        else if (n == 4) bisulphiteMask = 15;
        else fail("Valid values for -b option are '2' or '4'.");
        break;

    case 'v': {
        v = value(glued);
        if (!v || !isDigits(v)) fail("Expecting integer value for structural variation penalty.");
        auto penalty = [](const char *s) {
            const long x = labs(strtol(s, nullptr, 10));
            return static_cast<int32_t>(std::min(x, 500L));
        };
        const int32_t p1 =
            std::min<int64_t>(bigValue(v, "Expecting integer value for structural variation penalty."), 500);
        // The number of values that follow selects the form. "-v 10" uses 10 throughout; "-v 10
        // 20" uses 10 within a group or a sequence and 20 otherwise; "-v 10 20 30 regex" sets
        // group 10, sequence 20 and other 30. The smallest and largest are kept alongside, and
        // each value is capped at 500.
        const char *v2 = optional();
        const char *v3 = v2 ? optional() : nullptr;
        if (!v2) {
            svForm = 0;
            svPenaltyOther = svPenaltySequence = svPenaltyGroup = svPenaltyMin = svPenaltyMax = p1;
        } else if (!v3) {
            const int32_t p2 = penalty(v2);
            svForm = 1;
            svPenaltySequence = svPenaltyGroup = p1;
            svPenaltyOther = p2;
            svPenaltyMin = std::min(p1, p2);
            svPenaltyMax = std::max(p1, p2);
        } else {
            const int32_t p2 = penalty(v2), p3 = penalty(v3);
            svForm = 2;
            svPenaltyGroup = p1;
            svPenaltySequence = p2;
            svPenaltyOther = p3;
            svPenaltyMin = std::min({p1, p2, p3});
            svPenaltyMax = std::max({p1, p2, p3});
            // The three-value form can't do without its expression, so this is value() and not
            // optional(), and the expression may begin with '-'.
            const char *re = value(nullptr);
            if (!re) fail("Expecting regular expression for sequence groups.");
            // Releases the copy of an earlier -v before it is replaced; the destructor frees the
            // last one.
            free(groupRegex);
            groupRegex = strdup(re);
            if (!groupRegex) fail("Expecting regular expression for sequence groups.");
        }
        break;
    }

    case 'M': svScoreWindow = intValue(value(glued), "Expecting integer value for -M option."); break;

    case 'R': repeatDifference = intValue(value(glued), "Expecting integer value for -R option."); break;

    case 'r': {
        v = value(glued);
        if (!v) fail("Expecting a repeat reporting option code.");
        // QUF may stand alone or come before a reporting mode, as in "-r QUF All 10". Alone it
        // leaves repeatMode unchanged, and complete() picks the default if no other -r sets it.
        if (prefixOf(v, "QUF")) {
            qufMode = true;
            v = optional();
            if (!v) break;
        }
        static const char *const words[] = {"None", "Random", "All", "Exhaustive"};
        int found = -1;
        for (int i = 0; i < 4; i++) {
            if (!prefixOf(v, words[i])) continue;
            if (strlen(v) == strlen(words[i])) {
                found = i;
                break;
            }
            if (found >= 0) fail("Ambiguous -r option.");
            found = i;
        }
        if (found < 0) fail("Expecting Repeat reporting option.");
        // The index in words is stored directly as the mode, so the order of the words has to
        // follow the REPEAT_ constants. A limit is looked for after All and Exhaustive alone;
        // behind None or Random a number would be taken for an unknown option.
        repeatMode = found;
        if ((found == REPEAT_ALL || found == REPEAT_EXHAUSTIVE) && (v = optional()))
            reportLimit = intValue(v, "Expecting integer value for report limit.");
        break;
    }

    case 'e': alignLimit = intValue(value(glued), "Expecting integer value."); break;

    case 'o': {
        v = value(glued);
        if (!v) fail("Expecting a report option id.");
        static const char *const words[] = {"Native",   "Pairwise", "SAM",    "Extended", "Sync",
                                            "SoftClip", "FullNW",   "Header", "IUBMatch", ""};
        const int k = matchKeyword('o', v, words);
        switch (k) {
        // The first four words are stored by index as the output format, so their order has to
        // follow the OUT_ constants.
        case 0:
        case 1:
        case 2:
        case 3: outputFormat = k; break;
        case 4: syncOutput = true; break;
        case 5:
            // softClipGiven keeps complete() from replacing this choice with the default of the
            // output format. That way the order of "-o SoftClip" and "-o SAM" on the command line
            // does not matter.
            softClip = true;
            clip5Penalty = clip3Penalty = 0;
            softClipGiven = true;
            break;
        case 6:
            softClip = false;
            clip5Penalty = clip3Penalty = 99999;
            softClipGiven = true;
            break;
        case 7: {
            const char *h = value(nullptr);
            // A line break would split every read header of the report.
            if (!h || h[0] == '-' || hasNewline(h)) fail("Expecting text field for Header option.");
            headerText = h;
            break;
        }
        case 8: iubMatch = true; break;
        }
        // The read group is an optional extra of the SAM format and is looked for after no other
        // word.
        if (k == OUT_SAM && (v = optional())) parseReadGroup(v);
        break;
    }

    case 'q':
        qualityDecimals = intValue(value(glued), "Expecting integer value for -q option.");
        samTags[TAG_ZQ] = true;
        break;

    case 'C':
        if (*glued) fail("Unrecognised option.");
        commentTags = true;
        break;

    case 'l': minInformation = intValue(value(glued), "Expecting integer value for -l option."); break;

    case 'n': maxReadLength = intValue(value(glued), "Expecting integer value for -n option."); break;

    case 'N': unrepresentedBases = bigValue(value(glued), "Expecting integer value for -N option."); break;

    case 'S': seedLimit = intValue(value(glued), "Expecting integer value for seed limit."); break;

    case 's':
        v = *glued ? value(glued) : optional();
        trimStep = v ? intValue(v, "Expecting integer value for trimming step size.") : 2;
        break;

    case 'h': {
        v = value(glued);
        if (!v || !*v || !onlyChars(v, "-0123456789")) fail("Expecting integer value for -h option.");
        homopolymerFilter = signedValue(v, "Expecting integer value for -h option.");
        if (argIndex + 1 < argCount) {
            const char *next = argValues[argIndex + 1];
            // A '-' followed by digits is read as a negative threshold and not as an option. So
            // "-h 20 -1" sets both filters, while in "-h 20 -c 4" the second one keeps its value.
            if (next[0] != '-' || (next[1] && isDigits(next + 1))) {
                consume();
                optionValue = next;
                if (!*next || !onlyChars(next, "-0123456789"))
                    fail("Expecting an integer value for the  dinucleotide filter threshold.");
                dinucleotideFilter =
                    signedValue(next, "Expecting an integer value for the  dinucleotide filter threshold.");
            }
        }
        break;
    }

    case 'm':
        v = *glued ? value(glued) : optional();
        // complete() clears this again when the input turns out to be paired, which can't be known
        // here because -f may still follow.
        mirna = true;
        mirnaDistance = v ? intValue(v, "Expecting integer value for miRNA precursor hairpin length.") : 50;
        // the partner windows are tabulated like fragment lengths, one byte per position and table
        if (mirnaDistance >= MAX_FRAGMENT_EXTENT)
            fail("The miRNA precursor hairpin length must be less than %.0f.", MAX_FRAGMENT_EXTENT);
        break;

    case 'H':
        // The defaults are stored first and then overwritten by up to two values: "-H" gives
        // quality 2 and margin 30, "-H 20" changes the quality alone, and "-H 20 10" sets both.
        hardClip = true;
        hardClipQuality = 2;
        hardClipMargin = 30;
        v = *glued ? value(glued) : optional();
        if (v) {
            hardClipQuality = intValue(v, "Expecting integer value for -H option.");
            if ((v = optional())) hardClipMargin = intValue(v, "Expecting integer value for -H margin.");
        }
        break;

    case 'p': {
        v = value(glued);
        if (!v || !onlyChars(v, "-0123456789,")) fail("Expecting a pair of integers values with the -p option.");
        float count;
        int qual;
        // The quality is optional in the first pair: "8,10" sets both fields, and "8" leaves
        // polyQuality as it was. The second pair has to be complete, for example "0.5,10".
        const int got = sscanf(v, "%f,%d", &count, &qual);
        if (got < 1) fail("Expecting a pair of integers values with the -p option.");
        polyCount = count;
        if (got == 2) polyQuality = qual;
        if ((v = optional())) {
            if (!onlyChars(v, "-.0123456789,")) fail("Expecting a second pair of numeric values with the -p option.");
            float frac;
            if (sscanf(v, "%f,%d", &frac, &qual) != 2) fail("Expecting a second pair of values with the -p option.");
            if (frac > 1.0f)
                fail("Overall read limit should be entered as a fraction of the read length. e.g. -p 8,10 0.5,10");
            polyFraction = frac;
            polyFractionQuality = qual;
        } else {
            // Without a second pair these fields are set back explicitly, so a repeated -p does
            // not keep the pair of the earlier one.
            polyFraction = -1.0f;
            polyFractionQuality = 15;
        }
        break;
    }

    case 'a':
        // -1 records that adapters were asked for but not named. Which built-in sequences to use
        // depends on whether the input is paired, so complete() decides it once all options are
        // known.
        adapterCount = -1;
        v = *glued ? value(glued) : optional();
        if (v) {
            if (!*v || !onlyChars(v, "ACGTNacgtn")) fail("Expecting ACGTN sequence for adapter.");
            if (strlen(v) > MAX_ADAPTER_LENGTH)
                fail("Expecting ACGTN sequence of at most %d bases for adapter.", MAX_ADAPTER_LENGTH);
            adapter[0] = v;
            adapterCount = 1;
            if ((v = optional())) {
                if (!*v || !onlyChars(v, "ACGTNacgtn")) fail("Expecting ACGTN sequence for adapter2.");
                if (strlen(v) > MAX_ADAPTER_LENGTH)
                    fail("Expecting ACGTN sequence of at most %d bases for adapter2.", MAX_ADAPTER_LENGTH);
                adapter[1] = v;
                adapterCount = 2;
            }
        }
        break;

    case '5':
        v = value(glued);
        if (!v) fail("Expecting PCR adapter sequence.");
        primerClip = true;
        parsePrimer(v, primer[0]);
        // With one primer given, both reads use the same sequence and the same minimum trim.
        if ((v = optional())) parsePrimer(v, primer[1]);
        else primer[1] = primer[0];
        break;

    case 'i': parsePairs(glued); break;

    case 'c':
        v = value(glued);
        if (!v) break;  // no value: ignored
        threads = intValue(v, "Expecting integer value for number of threads.");
        if (threads < 1) fail("Expecting a thread count of at least 1 for -c option.");
        break;

    case 'k':
        calibrate = true;
        v = *glued ? value(glued) : optional();
        // With a file name the calibration is read from it; without one it has to be collected
        // during the run. -K below always switches collecting on and leaves calibrate alone, its
        // file name being the output.
        if (v) calibrationIn = v;
        else collectCalibration = true;
        break;

    case 'K':
        collectCalibration = true;
        v = *glued ? value(glued) : optional();
        if (v) calibrationOut = v;
        break;

    case '!': {
        // The first weight may be attached to the option and the other three are separate
        // arguments. They may start with '-', since value() does not stop there. Each has to be a
        // number to its last character.
        float w[4];
        for (int i = 0; i < 4; i++) {
            v = value(i == 0 ? glued : nullptr);
            char *end = nullptr;
            if (v) w[i] = strtof(v, &end);
            if (!v || end == v || *end) fail("Expecting four numeric seed plan weights for -! option.");
        }
        planWeightsSet = true;
        for (int i = 0; i < 4; i++) planWeights[i] = w[i];
        break;
    }

    case '~':
        if (*glued) fail("Unrecognised option.");
        validateIndex = false;
        break;

    // No break is needed as fail() does not come back; the same goes for the default case.
    case 'Q': fail("The -Q option has been retracted in version 3.0");

    default: fail("Unrecognised option.");
    }
}

// For values that may exceed 32 bits. Callers with narrower fields reduce the result themselves,
// as -g does with its limit of 255.
int64_t teskparam::bigValue(const char *v, const char *message) {
    int64_t n;
    if (!digitsValue(v, INT64_MAX / 2, n)) fail("%s", message);
    return n;
}

int32_t teskparam::signedValue(const char *v, const char *message) {
    char *end;
    // strtol sets errno on overflow but never clears it, so an old value would be mistaken for an
    // error. The comparison with the 32-bit limits is needed as well because long has 64 bits on
    // common Unix systems.
    errno = 0;
    const long x = strtol(v, &end, 10);
    if (errno == ERANGE || x < INT32_MIN || x > INT32_MAX) fail("%s", message);
    return static_cast<int32_t>(x);
}

void teskparam::parseReadGroup(const char *v) {
    optionValue = v;
    if (strncmp(v, "@RG", 3) != 0 || hasNewline(v)) fail("Expecting @RG record with -o SAM option.");
    std::string line;
    // A shell usually passes \t on as two characters, so these are turned into a real tab here.
    // Other backslashes are copied unchanged, and tabs that are already real stay as they are.
    for (const char *p = v; *p; p++) {
        if (p[0] == '\\' && p[1] == 't') {
            line += '\t';
            p++;
        } else {
            line += *p;
        }
    }
    // Returns whether the tag was found and the text up to the next tab or the end of the line.
    // The leading tab is part of the search, so "ID:" inside another field's value is not taken
    // for the tag. For "@RG\tID:a\tPU:b" the ID is "a". A missing PU or LB gives an empty string,
    // while a missing ID is an error.
    auto field = [&line](const char *tag) -> std::pair<bool, std::string> {
        const size_t at = line.find(tag);
        if (at == std::string::npos) return {false, std::string()};
        const size_t from = at + strlen(tag);
        const size_t to = line.find('\t', from);
        return {true, line.substr(from, to == std::string::npos ? std::string::npos : to - from)};
    };
    auto id = field("\tID:");
    if (!id.first) fail("Expecting ID: tag on @RG record.");
    readGroup.line = line;
    readGroup.id = id.second;
    readGroup.platformUnit = field("\tPU:").second;
    readGroup.library = field("\tLB:").second;
}

void teskparam::parsePrimer(const char *v, primerrec &rec) {
    static const char *const letters = "XACGTYRWSKMDVHBNacgtyrwskmdvhbn";
    // The sequence reaches to the first character that is no base code. In "ACGT,5" it is the
    // first 4 characters, and the 5 behind the comma becomes minTrim. Any other character there is
    // an error, and without a comma minTrim is 0.
    const size_t n = strspn(v, letters);
    if (n == 0) fail("Expecting PCR adapter sequence.");
    if (n > MAX_PRIMER_LENGTH) fail("Expecting PCR adapter sequence of at most %d bases.", MAX_PRIMER_LENGTH);
    rec.sequence.assign(v, n);
    rec.minTrim = 0;
    const char *p = v + n;
    if (*p == ',') {
        int64_t t;
        if (!p[1] || !digitsValue(p + 1, INT32_MAX, t)) fail("Formatting error on -5 option");
        rec.minTrim = static_cast<int32_t>(t);
    } else if (*p) {
        fail("Formatting error on -5 option");
    }
}

// Reads "a,b" or "a-b" into mean and second; returns the number of fields.
int teskparam::readPair(const char *v, float &mean, float &second, bool &range, const char *message) {
    // A '-' between the numbers makes second the end of a range, a comma makes it a standard
    // deviation: "200-500" sets range, "300,50" does not. A single number returns 1 and leaves
    // second untouched, so the caller has to fetch it. sscanf gives a negative result for an empty
    // string, which is returned as 0.
    if (!onlyChars(v, "0123456789,-") || v[0] == '-') fail("%s", message);
    range = strchr(v, '-') != nullptr;
    const int got = sscanf(v, range ? "%f-%f" : "%f,%f", &mean, &second);
    return got < 0 ? 0 : got;
}

// The meaning of second depends on range: the end of the range may equal its start, but a standard
// deviation must be above 0. Both forms share the final limit, so for a range the sum uses its
// end: 200-500 counts as 200 + 6 * 500 = 3200.
void teskparam::checkPair(float mean, float second, bool range) {
    if (range) {
        if (second < mean)
            fail("Expecting a fragment length range with its end not below its start with the -i option.");
    } else if (second <= 0.0f) {
        fail("Expecting a standard deviation above 0 with the -i option.");
    }
    if (static_cast<double>(mean) + 6.0 * second >= MAX_FRAGMENT_EXTENT)
        fail("Mean + 6 * Std Dev must be less than %.0f.", MAX_FRAGMENT_EXTENT);
}

void teskparam::parsePairs(const char *glued) {
    const char *v = value(glued);
    if (!v) fail("Expected mode and integer fragment lengths with the -i option.");
    // An orientation has none of the digits in a length, so the characters tell whether one was
    // given. "-i 300 50" goes straight to the lengths with the paired-end default, and "-i MP
    // 3000,300" sets the mode first and then fetches the lengths.
    if (*v && onlyChars(v, "mpeMPE+-")) {
        if (strcmp(v, "++") == 0) pairMode = pairOrientation::SAME_STRAND;
        else if (strcmp(v, "-+") == 0 || strcasecmp(v, "MP") == 0) pairMode = pairOrientation::MATE_PAIR;
        else if (strcasecmp(v, "PE") == 0 || strcmp(v, "+-") == 0) pairMode = pairOrientation::PAIRED_END;
        else fail("Pair orientation is not recognised.");
        v = value(nullptr);
        if (!v || v[0] == '-') fail("Expecting an integer mean fragment length value with the -i option.");
    } else {
        pairMode = pairOrientation::PAIRED_END;
    }
    float mean = 0.0f, second = 0.0f;
    bool range = false;
    const int got =
        readPair(v, mean, second, range, "Expecting an integer mean fragment length value with the -i option.");
    if (got == 0) fail("Expecting a pair of integers values with the -i option.");
    // Here the mean stood alone, as in "-i 300 50", and the standard deviation is the next
    // argument.
    if (got == 1) {
        v = value(nullptr);
        int64_t sd;
        if (!v || !digitsValue(v, INT32_MAX, sd))
            fail("Expecting an integer standard deviation of fragment length distribution with the -i option.");
        second = static_cast<float>(sd);
    }
    checkPair(mean, second, range);
    fragMean[0] = mean;
    fragSD[0] = second;
    fragRange[0] = range;
    // Mate-pair libraries may add the lengths of the short fragments, as in "-i MP 3000,300
    // 250,50". This is looked for only if the first two numbers came in one argument. The second
    // pair goes to index 1 and changes the mode, and both sums then have to stay within 65500,
    // here 4800 and 550.
    if (got == 2 && pairMode == pairOrientation::MATE_PAIR && (v = optional())) {
        float mean2 = 0.0f, second2 = 0.0f;
        bool range2 = false;
        if (readPair(v, mean2, second2, range2, "Expecting a second pair of integers values with the -i option.") != 2)
            fail("Expecting a second pair of integers values with the -i option.");
        checkPair(mean2, second2, range2);
        fragMean[1] = mean2;
        fragSD[1] = second2;
        fragRange[1] = range2;
        pairMode = pairOrientation::MATE_PAIR_PE;
        if (fragMean[0] + 6.0 * fragSD[0] > 65500.0 || fragMean[1] + 6.0 * fragSD[1] > 65500.0)
            fail("Mean + 6 * Std Dev must be less than 64k for split end mode.");
    }
}

// The entries take effect from left to right, so later ones override earlier ones: "all-,NM,MD"
// turns every tag off and then NM and MD on. "all" is recognised in any case, while tag names have
// to match exactly.
void teskparam::parseTags(const char *list) {
    const char *p = list;
    while (*p) {
        int first, last;
        if (strncasecmp(p, "all", 3) == 0) {
            first = 0;
            last = SAM_TAG_COUNT - 1;
            p += 3;
        } else {
            int found = -1;
            // The test of p[0] and p[1] keeps a single leftover character from being read as a tag
            // together with the end of the string.
            for (int i = 0; i < SAM_TAG_COUNT && p[0] && p[1]; i++)
                if (p[0] == samTagNames[i][0] && p[1] == samTagNames[i][1]) found = i;
            if (found < 0) fail("Error: %.2s is not a recognised SAM Tag.", p);
            first = last = found;
            p += 2;
        }
        bool on = true;
        if (*p == '-') {
            on = false;
            p++;
        }
        for (int i = first; i <= last; i++) samTags[i] = on;
        if (*p == ',') p++;
        else if (*p) fail("Error: Parsing --tags at %s. Expect ',' or space.", p);
    }
}

// Fills a table indexed by quality character that gives the character of the nearest bin. The list
// is checked first: each bin must be larger than the one before, because the fill below moves
// upwards once and never returns.
void teskparam::buildQualityBins(const char *list) {
    std::vector<int> bins;
    const char *p = list;
    for (;;) {
        int64_t b;
        const char *comma = strchr(p, ',');
        const std::string item = comma ? std::string(p, comma) : std::string(p);
        if (item.empty() || !digitsValue(item.c_str(), INT32_MAX, b))
            fail("Expecting a list of bin values for --qbin option.");
        // The table maps quality characters; a bin above 93 has no printable character.
        if (b > MAX_QBIN_VALUE) fail("Expecting quality bin values from 0 to %d for --qbin option.", MAX_QBIN_VALUE);
        if (!bins.empty() && b <= bins.back())
            fail("Expecting a ascending list of quality bin values for --qbin option.");
        bins.push_back(static_cast<int>(b));
        if (!comma) break;
        p = comma + 1;
    }
    int from = 0;
    for (size_t i = 0; i + 1 < bins.size(); i++) {
        // m is the midpoint rounded up, the first quality that goes to the higher bin. For bins 6
        // and 14 it is 10, so characters up to 42, which is quality 9, get bin 6, and quality 10
        // already gets 14. from carries on between turns, so no entry is written twice.
        const int m = (bins[i] + bins[i + 1] + 1) / 2;
        for (; from <= m + 32 && from < 256; from++) qbinTable[from] = static_cast<uint8_t>(bins[i] + 33);
    }
    // What lies above the last midpoint takes the highest bin. A list with a single bin skips the
    // loop above and fills the whole table here.
    for (; from < 256; from++) qbinTable[from] = static_cast<uint8_t>(bins.back() + 33);
    qualityBinning = true;
}

// Long options have to be written out in full, in any case; abbreviations are not accepted. The
// enumerators and names below are matched by position, so a new option goes into both lists at the
// same place, before L_COUNT.
void teskparam::parseLong(const char *word) {
    enum {
        L_HELP,
        L_LOCKIDX,
        L_MMAPOFF,
        L_HUGEPAGE,
        L_RNMORI,
        L_ROQ,
        L_3PRIME,
        L_NONC,
        L_TAGS,
        L_INTERLEAVED,
        L_PECHIMERA,
        L_QBIN,
        L_ALT,
        L_MCPU,
        L_MATCHREWARD,
        L_CLIPREWARD,
        L_MM,
        L_Q2OFF,
        L_TRIM3HP,
        L_SOFTCLIP,
        L_HDRHD,
        L_HLIMIT,
        L_HPSTATS,
        L_AMPLICONS,
        L_ILQUSE,
        L_ILQSKIP,
        L_ILQQC,
        L_WCBOTH,
        L_COUNT
    };
    static const char *const names[L_COUNT] = {
        "help",        "LockIdx",    "mmapOff",     "hugePage",  "rNMOri",   "rOQ",      "3Prime",
        "NonC",        "tags",       "interleaved", "pechimera", "qBin",     "alt",      "mCPU",
        "matchReward", "clipReward", "mm",          "Q2Off",     "trim3HP",  "softclip", "HdrHD",
        "hlimit",      "HPSTATS",    "amplicons",   "ILQ_USE",   "ILQ_SKIP", "ILQ_QC",   "WCBoth"};
    int opt = -1;
    for (int i = 0; i < L_COUNT && opt < 0; i++)
        if (strcasecmp(word, names[i]) == 0) opt = i;
    if (opt < 0) fail("Unrecognised option.");
    optionChar = '-';

    // Numeric value of the long options that need one: the next argument, not an option.
    auto numeric = [&](const char *allowed, bool penalty) -> const char * {
        const char *v = nullptr;
        // Unlike value(), this leaves an argument that starts with '-' alone, so a forgotten
        // number is reported for this option and the next option is not eaten.
        if (argIndex + 1 < argCount && argValues[argIndex + 1][0] != '-') {
            consume();
            v = optionValue = argValues[argIndex];
        }
        if (!v || !*v || !onlyChars(v, allowed)) {
            if (penalty) fail("Expecting a numerical penalty for --%s option.", word);
            fail("Expecting a numerical value for --%s option.", word);
        }
        return v;
    };
    auto numericInt = [&](bool penalty) -> int64_t {
        const char *v = numeric("0123456789", penalty);
        int64_t n;
        if (!digitsValue(v, INT32_MAX, n)) {
            if (penalty) fail("Expecting a numerical penalty for --%s option.", word);
            fail("Expecting a numerical value for --%s option.", word);
        }
        return n;
    };

    const char *v;
    switch (opt) {
    // Without a break, this case counts on help() not returning; otherwise control would run on
    // into the next one.
    case L_HELP: help();
    case L_LOCKIDX: lockIndex = true; break;
    case L_MMAPOFF: mmapIndex = false; break;
    case L_HUGEPAGE:
        mmapIndex = false;
        hugePages = true;
        break;
    case L_RNMORI: unmappedOriginal = true; break;
    case L_ROQ: samTags[TAG_OQ] = true; break;
    case L_3PRIME: samTags[TAG_Z3] = true; break;
    case L_NONC: nonConcordant = true; break;
    case L_TAGS: {
        int lists = 0;
        // Several lists may follow as separate arguments, and they are applied in turn until the
        // next option.
        while ((v = optional())) {
            parseTags(v);
            lists++;
        }
        if (!lists) fail("Expecting a list of SAM tags for --tags option.");
        break;
    }
    case L_INTERLEAVED:
        // One file holds both reads of each pair, so the input is paired without a second -f file;
        // complete() rejects the combination with one.
        paired = true;
        interleaved = true;
        break;
    case L_PECHIMERA: peChimera = true; break;
    case L_QBIN:
        v = optional();
        if (v && !onlyChars(v, "0123456789,")) fail("Expecting a list of bin values for --qbin option.");
        buildQualityBins(v ? v : defaultBins);
        break;
    case L_ALT: altMode = 1; break;
    case L_MCPU: masterCpus = static_cast<int32_t>(numericInt(false)); break;
    case L_MATCHREWARD: matchReward = static_cast<uint8_t>(numericInt(true) & 0xFF); break;
    case L_CLIPREWARD: clipReward = static_cast<int32_t>(numericInt(true)); break;
    case L_MM: {
        // Values outside 10 to 60 are moved to the nearer limit, so 5 becomes 10. The tables are
        // rebuilt at once, and complete() adjusts their entries for quality 2 afterwards.
        const int64_t mm = std::clamp<int64_t>(numericInt(true), 10, 60);
        maxBasePenalty = static_cast<uint8_t>(mm);
        initQualityTables(qualityTables, static_cast<int>(mm));
        break;
    }
    case L_Q2OFF: q2Indicator = false; break;
    case L_TRIM3HP: trim3Homopolymer = true; break;
    case L_SOFTCLIP: {
        v = numeric("0123456789,", true);
        int a, b;
        // "10,20" sets the 5' penalty to 10 and the 3' penalty to 20; "10" sets the 5' penalty
        // alone and makes the 3' one 0. Either form counts as an explicit choice that complete()
        // leaves alone.
        if (strchr(v, ',')) {
            if (sscanf(v, "%d,%d", &a, &b) != 2 || a < 0 || b < 0)
                fail("Expecting format --softclip 99 or --softclip 99,99.");
            clip5Penalty = a;
            clip3Penalty = b;
        } else {
            clip5Penalty = intValue(v, "Expecting format --softclip 99 or --softclip 99,99.");
            clip3Penalty = 0;
        }
        softClip = true;
        softClipGiven = true;
        break;
    }
    case L_HDRHD:
        v = value(nullptr);
        if (v && strcasecmp(v, "Off") == 0) headerDistance = -1;
        else headerDistance = intValue(v, "Expecting a Hamming Distance or 'Off' for --HdrHD option.");
        break;
    case L_HLIMIT:
        hlimit = true;
        if ((v = optional())) hlimitFactor = intValue(v, "Expecting integer value for --hlimit option.");
        break;
    case L_HPSTATS:
        hpStats = true;
        if ((v = optional())) indelFile = v;
        break;
    case L_AMPLICONS:
        v = optional();
        if (!v) fail("Expecting BED file name with --amplicons option.");
        ampliconBed = v;
        if ((v = optional())) {
            // A single digit is the delta, and anything else is the output file. So "a.bed 5
            // out.bed" sets both, "a.bed out.bed" sets the file alone, and an output file named by
            // one digit has to be preceded by a delta.
            if (isdigit(static_cast<unsigned char>(v[0])) && v[1] == '\0') {
                ampliconDelta = v[0] - '0';
                if ((v = optional())) ampliconOut = v;
            } else {
                ampliconOut = v;
            }
        }
        break;
    case L_ILQUSE: ilqMode = 0; break;
    case L_ILQSKIP: ilqMode = 1; break;
    case L_ILQQC: ilqMode = 2; break;
    case L_WCBOTH: wcBoth = true; break;
    }
}

// ---------------------------------------------------------------- completion

void teskparam::complete(bool warnAllLimit) {
    if (threads > 1) widenAffinity(threads);

    // The default depends on the final output format, so it has to wait until all options are
    // read: SAM clips without penalty, the other formats align the whole read.
    if (!softClipGiven) {
        if (outputFormat == OUT_SAM) {
            softClip = true;
            clip5Penalty = clip3Penalty = 0;
        } else {
            softClip = false;
            clip5Penalty = clip3Penalty = 99999;
        }
    }

    // Has to come before the repeat mode is chosen below; otherwise -m on paired input would still
    // select REPEAT_ALL.
    if (paired) mirna = false;

    // The unset mode is used here and replaced on the next line. In the opposite order the limit
    // of 1000 would never be chosen.
    if (alignLimit == -1) alignLimit = repeatMode == REPEAT_UNSET ? 1000 : 0;
    if (repeatMode == REPEAT_UNSET) repeatMode = mirna ? REPEAT_ALL : REPEAT_NONE;

    if (interleaved && !readFile[1].empty())
        fail("Exception: When using --interleaved only a single FASTQ file can be specified.\n");

    if (repeatMode == REPEAT_EXHAUSTIVE) {
        // For pairs each read gets half of the pair's threshold: -120 becomes -60.
        exhaustiveThreshold = threshold / (paired ? 2 : 1);
        // Exhaustive mode has its own default of 0, which has to be set before the general default
        // of 5 is filled in further down.
        if (repeatDifference == -1) repeatDifference = 0;
        if (thresholdMode != 1 && thresholdMode != 2)
            fail("Exception: A threshold (-t option) should be set with the -r Exhaustive option.\n");
        if (reportLimit < 0)
            fail("Exception: A reporting limit ( -r Ex limit )should be set with the -r Exhaustive option.\n");
    }

    if (repeatDifference == -1) repeatDifference = 5;

    if (repeatMode == REPEAT_ALL) {
        if (reportLimit < 0) {
            if (warnAllLimit)
                fputs(
                    "Warning: A reporting limit ( -r All limit )should be set with the -r All option. Defaulting to "
                    "999.\n",
                    stderr);
            reportLimit = 999;
        }
    } else if (repeatMode == REPEAT_RANDOM) {
        // Random is carried out as All with a limit of one alignment, so REPEAT_RANDOM does not
        // survive this function. The order of the branches keeps it from raising the warning about
        // a missing limit.
        repeatMode = REPEAT_ALL;
        reportLimit = 1;
    } else if (repeatMode == REPEAT_NONE) {
        reportLimit = 1;
    }
    // Catches an explicit limit of 0, as from "-r All 0": at least one alignment is reported.
    if (reportLimit <= 0) reportLimit = 1;

    // The limit covers the threshold plus the repeat difference, and is twice as high for pairs.
    // For single reads with the default difference of 5, 1519 is the largest threshold accepted,
    // since 1520 + 5 exceeds 1524. The message shows the limit with the difference already taken
    // off.
    const int64_t bound = paired ? 3048 : 1524;
    if (thresholdMode == 1 && -threshold + repeatDifference > bound)
        fail("Exception: The threshold is over program design limits. Try values in range 0 to %ld.\n",
             static_cast<long>(bound - repeatDifference));

    // A length outside the valid range is replaced by the maximum without a message.
    if (maxReadLength < 1 || maxReadLength > MAX_READ_LENGTH) maxReadLength = MAX_READ_LENGTH;

    if (!indexPath) fail("Error: Missing reference database name (-d option).\n");

    // Pair information term (the fragment-length distributions themselves are
    // set up by setupFragDists, which lives with them in the alignment library).
    if (!mirna && paired) {
        // x is the number of places a mate may lie: the end of the range, which fragSD holds in
        // that case, or twice the mean. Its logarithm to base 4 is the number of bases needed to
        // tell them apart, rounded down. A mean of 250 gives x = 500, 4.48 and so 4, and a
        // splitMinLength of 10. A zero x would have no logarithm and counts as 0.
        const double x = fragRange[0] ? fragSD[0] : 2.0 * fragMean[0];
        const double l4 = x > 0.0 ? std::log(x) / std::log(4.0) : 0.0;
        fragLog4 = std::max(0, static_cast<int32_t>(l4));
        splitMinLength = fragLog4 + 6;
    }

    // Settles the adapters now that paired is final: the built-in ones if -a named none, and a
    // single named one used for both reads of a pair.
    if (adapterCount == -1) {
        if (paired) {
            adapterCount = 2;
            adapter[0] = adapterPair1;
            adapter[1] = adapterPair2;
        } else {
            adapterCount = 1;
            adapter[0] = adapterSingle;
        }
    } else if (paired && adapterCount == 1) {
        adapter[1] = adapter[0];
        adapterCount = 2;
    }
    // Encoded last, after the built-in or copied sequences are in place.
    for (int i = 0; i < adapterCount && i < 2; i++) {
        adapterCodes[i].clear();
        for (char c : adapter[i]) adapterCodes[i] += static_cast<char>(iub.codeOf(c));
    }

    // Match and mismatch cost the same at quality 2, so such a base says nothing for or against an
    // alignment. This has to follow the options, because --mm fills the tables anew; --Q2Off
    // leaves the ordinary values in place.
    if (q2Indicator) {
        qualityTables.phredMatch[2] = 6;
        qualityTables.phredMismatch[2] = 6;
    }
}
