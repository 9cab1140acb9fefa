// SAM writer: header lines and one record per reported alignment, an unaligned
// record for a read without one, mate columns and supplementary records of
// split alignments for pairs, and the optional fields selected by --tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/reporter.h"

class rptSAM : public reporter {
public:
    // The run's SAM reporter: run log on standard error, "@" lines on standard output.
    rptSAM(ksindex *idx, teskparam *param, alignstats *stats);
    // A job's reporter.
    explicit rptSAM(const reporter &main);
    ~rptSAM() override = default;

    void rptheader(int argc, char **argv, int major, int minor, const char *progname) override;
    void indexlines(std::string &out) override;
    // True when a sequence's title holds no M5 tag, so its MD5 must be computed.
    bool slowindexlines() override;
    void rptunaligned(int why) override;
    void rptsingle(wmsearch *s, t_side side) override;
    void rptpair(wmsearch *s) override;

    enum matemode { MATE_COMPARE, MATE_NAME, MATE_EQUAL };

    void rptalign(const char *status, int nhits, t_side side);
    void rptNM(const char *status, int nhits);
    void rptqname();
    void rptcigar();
    void rptpairlocn();
    int64_t rptmate(matemode mode);
    void rptmateunpaired();
    void rptsprintf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    void rptbarcode();
    void rpttags();

    int32_t ialign = 0;
    int32_t hinum = 1;
    int32_t mateidx[2] = {0, 0};
    std::string cigar;
    std::string matecigar[2];
    std::vector<uint64_t> mcpos[2];
    std::string md;
    // Working strings of the next record's CIGAR and MD: exchanged with cigar
    // and md, so both pairs keep their room from record to record.
    samEdit edit;
    std::string satext;
    std::string rname;
    uint32_t nm = 0;
    uint32_t nmismatch = 0;
    uint32_t ngapopen = 0;
    int32_t flag = 0;

private:
    bool tag(int t) const;
    void optionalaligned(const char *status, t_side side);
    void optionalunaligned(const char *status, int a);
    void readgroupfields();
    void hardclipfields(bool quals);
    void barcodefields();
    void buildsa();
    bool notproper(const alignmentrpt &r) const;
    // Index of the sequence holding a part's reported start.
    int seqof(const alignpart &p) const;
    // 1-based position of a part's reported start within its sequence.
    int64_t posof(const alignpart &p) const;
    bool za(double &value, t_side side);
    void sqline(int i, std::string &out);
};
