#include "util/fastafilters.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "core/base/fatal.h"

namespace {
constexpr int kWidth = 60;

// Reads the one numeric option (its leading digits) and leaves optind at the
// first file; false on any other option or when no file is named.
bool numberOptionAndFiles(int argc, char **argv, const char *optstring, int64_t &value) {
    optind = 1;
    int c;
    while ((c = getopt(argc, argv, optstring)) != -1) {
        if (c != optstring[0]) return false;
        value = atol(optarg);
    }
    return optind < argc;
}

// Opens each file in turn and hands every line to fn(text, cr); an unopenable
// file ends the program after what was written before it is flushed.
template <typename Fn> void eachFastaLine(int argc, char **argv, int first, textOut &out, Fn fn) {
    fprintf(stderr, "Processing FASTA files...\n");
    std::string text;
    bool cr = false;
    for (int i = first; i < argc; ++i) {
        lineReader in;
        if (!in.open(argv[i])) {
            out.flush();
            teskFatal("Error opening fasta file '%s'\n", argv[i]);
        }
        while (readLine(in, text, cr)) fn(text, cr);
    }
}
}  // namespace

// ---------------------------------------------------------------- addns

int addns::usage() {
    printf(
        "\nUsage:   teskutil addns [-n 99] fastafiles... \n\nDescription:    Add Ns to both ends of contigs.\n"
        "Where:\n    -n  99      Number of Ns to add. default 50.\n"
        "    fastafiles  is one or more fasta files to be processed.\n"
        "                Input files may be compressed with gzip or bzip.\n\nOutput:\n"
        "    A single concatenated fasta file is written to stdout.\n    An log is written to stderr.\n\n");
    return -1;
}

void addns::wrapped(char c) {
    _out->put(c);
    if (++_column == kWidth) {
        _out->put('\n');
        _column = 0;
    }
}

void addns::pads(int64_t n) {
    for (int64_t i = 0; i < n; ++i) wrapped('N');
}

void addns::closeContig() {
    _added -= _pending;
    pads(_n);
    _added += _n;
    if (_column != 0) _out->put('\n');
    _column = 0;
}

int addns::main(const char * /*progname*/, int argc, char **argv) {
    if (!numberOptionAndFiles(argc, argv, "n:", _n)) return usage();
    textOut out;
    _out = &out;
    eachFastaLine(argc, argv, optind, out, [&](const std::string &text, bool) {
        if (text.empty()) return;
        if (text[0] == '>') {
            ++_headers;
            if (_phase != NONE) closeContig();
            _added += _n;
            out.line(text);
            _pending = _n;
            _column = 0;
            _phase = LEADING;
            return;
        }
        for (char ch : text) {
            if (ch == 'N') {
                if (_phase == LEADING) {
                    --_added;
                } else {
                    ++_pending;
                    _phase = INSIDE;
                }
                continue;
            }
            pads(_pending);
            _pending = 0;
            wrapped(ch);
            _phase = INSIDE;
        }
    });
    if (_phase != NONE) closeContig();
    out.finish();
    fprintf(stderr, "Sequences..... %10ld\nN's added..... %10ld\nAvg. N's/End.. %4.1f\nDone.\n",
            static_cast<long>(_headers), static_cast<long>(_added),
            _headers > 0 ? static_cast<float>(_added) / static_cast<float>(2 * _headers) : 0.0f);
    return 0;
}

// ---------------------------------------------------------------- fafilt

int fafilt::usage() {
    printf(
        "\nUsage:   teskutil fafilt [-l 99] fastafiles... \n\n"
        "Description:    Remove short contigs from an Abyss contig/scaffold fa file\n"
        "Where:\n    -l  999     Length limit, default 150.\n"
        "    fastafiles  is one or more fasta files to be processed.\n"
        "                Input files may be compressed with gzip or bzip.\n\nOutput:\n"
        "    A single concatenated fasta file is written to stdout.\n    An log is written to stderr.\n\n");
    return -1;
}

void fafilt::end() {
    if (_inContig && _released) ++kept;
    _held.clear();
    _inContig = _released = false;
}

void fafilt::line(const std::string &text, bool cr) {
    if (!text.empty() && text[0] == '>') {
        end();
        ++in;
        _inContig = true;
        _length = 0;
        _held.assign(text);
        if (cr) _held += '\r';
        _held += '\n';
    } else if (!_inContig || _released) {
        // Text before the first header is always kept; a long contig streams.
        out->line(text, cr);
        return;
    } else {
        _length += static_cast<int64_t>(text.size());
        _held += text;
        if (cr) _held += '\r';
        _held += '\n';
    }
    // A contig is written as soon as it is known to be long enough, so only a
    // short contig's text is ever held and nothing written is taken back.
    if (_length >= limit) {
        out->put(_held);
        _held.clear();
        _released = true;
    }
}

int fafilt::main(const char * /*progname*/, int argc, char **argv) {
    if (!numberOptionAndFiles(argc, argv, "l:", limit)) return usage();
    textOut o;
    out = &o;
    eachFastaLine(argc, argv, optind, o, [&](const std::string &text, bool cr) { line(text, cr); });
    end();
    o.finish();
    fprintf(stderr, "In..... %10ld\nOut.... %10ld\nShort.. %10ld\nDone.\n", static_cast<long>(in),
            static_cast<long>(kept), static_cast<long>(in - kept));
    return 0;
}
