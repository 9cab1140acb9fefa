// The aligner's parameter object: every setting of a run with its start value,
// the values derived after parsing and after the index is loaded, the loaded
// reference index and links to the run-wide objects the settings govern.
// One per process; alignment jobs read it through a pointer.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/input/indelstats.h"
#include "core/input/pairmode.h"
#include "core/base/ksindex.h"
#include "tesk_version.h"

class fragdist;
class prbcalibrate;
class seqgroups;
class amplicons;
class alignstats;

struct rgrecord {
    std::string line;
    std::string id;
    std::string library;
    std::string platformUnit;
};

struct primerrec {
    std::string sequence;
    int32_t minTrim = 0;
};

// SAM optional-field tags; flag i of teskparam::samTags belongs to tag i.
enum samTag {
    TAG_AM,
    TAG_AS,
    TAG_BC,
    TAG_CC,
    TAG_CM,
    TAG_CP,
    TAG_CQ,
    TAG_CS,
    TAG_LB,
    TAG_HI,
    TAG_IH,
    TAG_MC,
    TAG_MD,
    TAG_NH,
    TAG_NM,
    TAG_OQ,
    TAG_PG,
    TAG_PQ,
    TAG_PU,
    TAG_RG,
    TAG_SA,
    TAG_SM,
    TAG_UQ,
    TAG_ZB,
    TAG_ZH,
    TAG_ZL,
    TAG_ZO,
    TAG_ZP,
    TAG_ZS,
    TAG_Z3,
    TAG_ZQ,
    TAG_XM,
    TAG_XO,
    TAG_ZA,
    TAG_YH,
    TAG_YQ,
    SAM_TAG_COUNT
};
extern const char *const samTagNames[SAM_TAG_COUNT];

// Read-format codes of -F.
enum readFormatCode {
    FMT_DETECT = 0,
    FMT_FA = 2,
    FMT_FAQUAL = 3,
    FMT_SLXFQ = 4,
    FMT_STDFQ = 8,
    FMT_PRB = 16,
    FMT_PRBNSEQ = 17,
    FMT_SYMPRB = 32,
    FMT_SYMPRBNSEQ = 33,
    FMT_ILMFQ = 64,
    FMT_QSEQ = 128,
    FMT_ILM18 = 256,
    FMT_BAMSE = 512,
    FMT_BAMPE = 1024,
    FMT_BAM = 2048,
    FMT_TSV = 4096
};
// One of the BAM input formats.
inline bool isBamFormat(int code) { return code == FMT_BAMSE || code == FMT_BAMPE || code == FMT_BAM; }

// Report formats of -o.
enum outputFormatCode { OUT_NATIVE = 0, OUT_PAIRWISE = 1, OUT_SAM = 2, OUT_EXTENDED = 3 };

// Repeat strategies of -r (REPEAT_UNSET until the completion resolves it).
enum repeatModeCode { REPEAT_NONE = 0, REPEAT_RANDOM = 1, REPEAT_ALL = 2, REPEAT_EXHAUSTIVE = 3, REPEAT_UNSET = 5 };

constexpr int MAX_READ_LENGTH = 950;
constexpr int MAX_ADAPTER_LENGTH = 255;

class teskparam {
public:
    explicit teskparam(fragdist **dists);
    ~teskparam();
    teskparam(const teskparam &) = delete;
    teskparam &operator=(const teskparam &) = delete;

    // Command line: fills the settings and runs the post-parse completion.
    // Problems end the process with status 255; no arguments or --help print
    // their text and end it with status 0.
    int parse(int argc, char **argv, bool warnAllLimit);
    // Reports a command-line problem and ends the process with status 255
    // (a null format returns at once).
    void argError(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void argIgnored(const char *message);
    int matchKeyword(int letter, const char *value, const char *const *words);

    // Loads the index and completes the settings that depend on it.
    void finish(const char *progName, bool validate);
    // Attaches the two calibration tables (one per read side), gives them their
    // prior values and loads the -k file into them.
    void setCalibration(prbcalibrate *first, prbcalibrate *second);
    // Writes the -K file; false, after a message, when it could not be written.
    bool saveCalibration();

    void printBanner() const;
    [[noreturn]] void usage();
    [[noreturn]] void help();
    [[noreturn]] void barcodeArgError(const char *message);

    // Writes the --hpstats file once (the destructor writes it when nobody did).
    // False, after a message, when it could not be written completely.
    bool writeIndelStats();

    // Embedded objects and links.
    std::string nameSuffix;
    ksindex index;
    indelStats indels;
    alignstats *stats = nullptr;
    fragdist *fragDist[2] = {nullptr, nullptr};
    prbcalibrate *calibration[2] = {nullptr, nullptr};
    std::unique_ptr<seqgroups> groups;
    std::unique_ptr<class amplicons> amplicons;
    rgrecord readGroup;
    std::vector<std::string> bamTags;
    std::string commandLine;

    // Index loading.
    const char *indexPath = nullptr;
    bool validateIndex = true;
    bool mmapIndex = true;
    bool lockIndex = false;
    bool hugePages = false;
    int32_t altMode = 0;

    // Read input.
    std::string readFile[2];
    bool paired = false;
    bool interleaved = false;
    int32_t readFormat = FMT_DETECT;
    int64_t readLimit = INT64_MAX;
    double sampleFraction = 1.1;
    int32_t sampleSkip = 0;
    int32_t sampleStep = 1;
    int32_t ilqMode = 1;
    int32_t headerDistance = 1;
    bool q2Indicator = true;
    bool qualityBinning = false;
    uint8_t qbinTable[256] = {};
    int64_t batchLimit = 0;
    int64_t reestimateAt = 0;

    // Read preparation and filters.
    int32_t maxReadLength = MAX_READ_LENGTH;
    int32_t minInformation = -1;
    float polyCount = -1.0f;
    int32_t polyQuality = 15;
    float polyFraction = -1.0f;
    int32_t polyFractionQuality = 15;
    int32_t homopolymerFilter = -4321;
    int32_t dinucleotideFilter = 20;
    bool hardClip = false;
    int32_t hardClipQuality = 2;
    int32_t hardClipMargin = 30;
    bool trim3Homopolymer = false;
    int32_t trimStep = 0;
    std::string adapter[2];
    std::string adapterCodes[2];
    int32_t adapterCount = 0;
    primerrec primer[2];
    bool primerClip = false;
    bool mirna = false;
    int32_t mirnaDistance = -1;

    // Scoring.
    uint8_t gapOpen = 40;
    uint8_t gapExtend = 6;
    uint8_t matchReward = 0;
    int32_t clipReward = -1;
    uint8_t maxBasePenalty = 30;
    bool softClip = false;
    int32_t clip5Penalty = 99999;
    int32_t clip3Penalty = 99999;
    uint8_t unconvertedPenalty = 0;
    int32_t bisulphiteMask = 0;
    bool wcBoth = false;
    int32_t thresholdMode = 0;
    int64_t threshold = 0;
    int32_t thresholdOffset = 0;
    float thresholdSlope = 0.0f;
    int64_t exhaustiveThreshold = 0;
    bool hlimit = false;
    int32_t hlimitFactor = 8;
    int64_t unrepresentedBases = -1;
    float bitsPerBase = 1.9f;
    int32_t seedLimit = 100000000;
    bool planWeightsSet = false;
    float planWeights[4] = {0.0f, 0.0f, 0.0f, 0.0f};

    // Repeats and reporting.
    int32_t repeatMode = REPEAT_UNSET;
    bool qufMode = false;
    int32_t reportLimit = -1;
    int64_t repeatDifference = -1;
    int32_t alignLimit = -1;
    int32_t outputFormat = OUT_NATIVE;
    bool syncOutput = false;
    bool iubMatch = false;
    std::string headerText;
    bool unmappedOriginal = false;
    bool commentTags = false;
    bool samTags[SAM_TAG_COUNT] = {};
    int32_t qualityDecimals = 0;
    bool peChimera = false;
    bool nonConcordant = false;

    // Pairs and structural variants.
    pairOrientation pairMode = pairOrientation::PAIRED_END;
    float fragMean[2] = {250.0f, 0.0f};
    float fragSD[2] = {150.0f, 0.0f};
    bool fragRange[2] = {false, false};
    int32_t fragLog4 = 0;
    int32_t splitMinLength = 6;
    int32_t svForm = 0;
    int32_t svPenaltyOther = 70;
    int32_t svPenaltySequence = 70;
    int32_t svPenaltyGroup = 70;
    int32_t svPenaltyMin = 70;
    int32_t svPenaltyMax = 70;
    char *groupRegex = nullptr;
    int32_t svScoreWindow = 70;

    // Calibration, statistics and the rest.
    bool calibrate = false;
    bool collectCalibration = false;
    std::string calibrationIn;
    std::string calibrationOut;
    bool hpStats = false;
    std::string indelFile = "indels.tsv";
    std::string ampliconBed;
    std::string ampliconOut;
    int32_t ampliconDelta = 0;
    int32_t threads = 1;
    int32_t masterCpus = -1;
    int32_t mpiRank = 0;

    // Parser state, for the position in error messages.
    int32_t argIndex = 0;
    int32_t optionChar = 0;
    const char *optionValue = nullptr;
    int32_t argCount = 0;
    char **argValues = nullptr;

    // Whether soft clipping was set on the command line (-o SoftClip/FullNW, --softclip).
    bool softClipGiven = false;

private:
    [[noreturn]] void vargError(const char *fmt, va_list ap);
    [[noreturn]] void fail(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void parseShort(int letter, const char *glued);
    void parseLong(const char *word);
    void parsePairs(const char *glued);
    int readPair(const char *v, float &mean, float &second, bool &range, const char *message);
    void checkPair(float mean, float second, bool range);
    void parseReadGroup(const char *v);
    void parsePrimer(const char *v, primerrec &rec);
    void buildQualityBins(const char *list);
    void parseTags(const char *list);
    void complete(bool warnAllLimit);

    // The value of the current option: glued text or the next argument (null when none).
    const char *value(const char *glued);
    // The next argument when it does not begin with '-' (an optional or further value).
    const char *optional();
    void consume() { argIndex++; }
    // Digits values; anything else (or a value too large) fails with the message.
    int32_t intValue(const char *v, const char *message);
    int64_t bigValue(const char *v, const char *message);
    int32_t signedValue(const char *v, const char *message);

    bool indelWritten_ = false;
};

// True when no byte of the text has its top bit set.
bool allASCII(const char *text);
