// FASTA filters: `addns` pads both ends of every contig with a fixed number of
// Ns (its own end Ns trimmed, bases rewrapped at 60); `fafilt` drops contigs
// shorter than a length limit. Both stream their FASTA files, plain, gzip or
// bzip2, to standard output as one file and log on standard error.
#pragma once

#include <cstdint>
#include <string>

#include "util/textio.h"

class addns {
public:
    // argv[0] is the sub-command word; options, then the FASTA files.
    // 0 after a run, -1 after the usage.
    int main(const char *progname, int argc, char **argv);
    int usage();

private:
    void wrapped(char c);
    void pads(int64_t n);
    void closeContig();

    textOut *_out = nullptr;
    int64_t _n = 50;
    int _column = 0;
    int64_t _pending = 0;
    enum { NONE, LEADING, INSIDE } _phase = NONE;
    int64_t _headers = 0;
    int64_t _added = 0;
};

class fafilt {
public:
    int main(const char *progname, int argc, char **argv);
    int usage();

    // The filter over one line at a time (cr: the line ended in "\r\n"), then end().
    void line(const std::string &text, bool cr);
    void end();

    textOut *out = nullptr;
    int64_t limit = 150;
    int64_t in = 0;
    int64_t kept = 0;

private:
    bool _inContig = false;
    bool _released = false;  // the current contig reached the limit and is being written
    int64_t _length = 0;
    std::string _held;  // the current contig's text while it is shorter than the limit
};
