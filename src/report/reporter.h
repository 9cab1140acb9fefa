// Report writer interface: turns what an alignment job's search object holds
// for one read or read pair into report text, counts the read in the run
// statistics and writes the run log (header, index lines, summary).
//
// A run has one main reporter, which writes the run log to `hdrfile`, and one
// reporter per alignment job, which only builds `text`; the job hands that
// text to the ordered writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "align/alignmentrpt.h"
#include "core/input/alignstats.h"
#include "core/input/indelstats.h"
#include "report/rptformat.h"

class wmsearch;
class nawm;
class teskparam;
class ksindex;
struct seqrec;

typedef int32_t t_side;

class reporter {
public:
    // Main reporter: run log on standard output.
    reporter(ksindex *idx, teskparam *param, alignstats *stats);
    // Job reporter: no run log; index, parameters, statistics and program
    // name taken from the main reporter.
    explicit reporter(const reporter &main);
    reporter &operator=(const reporter &) = delete;
    virtual ~reporter();

    virtual void rptheader(int argc, char **argv, int major, int minor, const char *progname);
    // The index lines: those of standard output (indexlines), then the log's.
    void rptindexinfo();
    // The index lines the report writes on standard output before any record
    // (none by default). Reads only the index and the parameters, so another
    // thread may build them while the jobs align.
    virtual void indexlines(std::string &out);
    // True when building indexlines takes real work (a checksum of the reference).
    virtual bool slowindexlines();
    // The index lines of the run log.
    void rptindexlog();
    virtual void rptinputformat(const char *format);
    virtual void countpair();
    virtual void rptlowquality(wmsearch *s, t_side side);
    virtual void rptpolyclonal(wmsearch *s, t_side side);
    virtual void rpthomopolymer(wmsearch *s, t_side side);
    virtual void rptnomapping(wmsearch *s, t_side side);
    virtual void rptsingle(wmsearch *s, t_side side);
    virtual void rptpair(wmsearch *s);
    virtual void rptsummary();

    // printf-style append to `text`; long lines grow the format buffer.
    void rptprintf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // Loads the members that describe `algnloc` before a writer formats it.
    void getdetails();

    // With --hpstats: adds this reporter's indel counts to the run's record
    // and zeroes its own. The caller serialises the calls (the input lock).
    void mergeindels();
    // Flow-cell position (indelStats::readxy) of each side's read name, set by
    // the job with the read.
    uint32_t flowcell[2] = {0, 0};

    // Set by rptsummary when the amplicon BED file could not be written.
    bool bedFailed = false;
    teskparam *param = nullptr;
    ksindex *idx = nullptr;
    wmsearch *srch = nullptr;
    nawm *wm = nullptr;
    nawm *fwdwm = nullptr;
    FILE *hdrfile = nullptr;
    std::string text;
    char *fmtbuf = nullptr;
    int32_t fmtsize = 0;
    double pairq = 0;
    double quality = 0;
    // The counts this reporter adds to, without atomics: a job's reporter
    // counts into the job's own block.
    alignstats *stats = nullptr;
    const char *progname = "";
    alignmentrpt *algnloc = nullptr;
    alignmentrpt noalign;
    std::string al;
    int32_t allen = 0;
    const char *tgt = nullptr;
    const char *qry = nullptr;
    const seqrec *refseq = nullptr;
    int32_t nalign = 0;

protected:
    // Counting shared by every writer's rptsingle; returns the side's hit count.
    int64_t countsingle(wmsearch *s, t_side side);
    // Counting of a pair aligned as a pair; false when the pair was not.
    bool countpairalign(wmsearch *s);
    // The no-alignment dispatch by read status of the side.
    void dispatchstatus(wmsearch *s, t_side side);
    // Sets `algnloc` to `noalign` for the side, adds 1 to the counter and lets
    // the writer write the read's line (`rptunaligned`).
    void setnoalign(wmsearch *s, t_side side, int64_t &counter, int why);
    // Why a read has no alignment, for `rptunaligned`.
    enum { NOALIGN_LOWQUALITY, NOALIGN_POLYCLONAL, NOALIGN_HOMOPOLYMER, NOALIGN_NOMAPPING };
    // Writes the line(s) of a read without alignment (`algnloc` is `noalign`
    // with its side set); the base writes nothing.
    virtual void rptunaligned(int why) { (void)why; }
    // With --hpstats: counts the current alignment (after getdetails), the
    // first one reported for its read, in this reporter's own record.
    void countindels();
    // This reporter's indel counts (with --hpstats only).
    std::unique_ptr<indelStats> indelcounts;
    // The current alignment's transcript with its rows and bounds.
    rptTranscript transcript() const;
    // Writes run-log text to `hdrfile` (nothing for job reporters).
    void logtext(const std::string &t);
    // The program name kept for the run (owned copy).
    std::string prognameText;
};

// Exchanges the two parts of a pair record, which then describes the mate:
// the template length changes sign and the record's side flips.
void rptturn(alignmentrpt &r);

// The command-line words from argv[1] on, each after a blank, quoted where needed.
std::string commandLineText(int argc, char **argv);
