// Formatting of one detailed alignment into the text items of the reports:
// CIGAR and MD with edit counts, the Native mismatch column, the three rows of
// the Pairwise block, and the read-name and header-tag helpers. Every result is
// appended to a growing string; nothing is cut at a fixed size.
#pragma once

#include <cstdint>
#include <string>

// The transcript of a detailed alignment with its rows and bounds: one
// character per column, '+' a read base without reference base, '-' a
// reference base without read base, anything else an aligned column.
struct rptTranscript {
    const char *al = nullptr;   // transcript
    int allen = 0;              // its length
    const char *qry = nullptr;  // read row (bases in the alignment's orientation), NUL-terminated
    const char *tgt = nullptr;  // reference letters of every column that is not '+', NUL-terminated
    int tstart = 0;             // first reported column
    int tend = 0;               // column after the last reported one
    int qstart = 0;             // read offset of the first column (-1 counts as 0)
    int qend = -1;              // read offset after the last aligned base (-1 = none)
    int readlen = 0;            // read length
};

// A mismatch column: a blank or a penalty class above 3.
inline bool rptMismatchColumn(char c) { return c == ' ' || c > '3'; }

// Edit description of one alignment in SAM terms.
struct samEdit {
    std::string cigar;
    std::string md;
    uint32_t nm = 0;         // mismatches plus inserted and deleted bases
    uint32_t nmismatch = 0;  // mismatches
    uint32_t ngapopen = 0;   // insertion and deletion runs
};

// Appends s, or `none` when s is empty (without a copy of s).
inline void appendOr(std::string &out, const std::string &s, const char *none) {
    if (s.empty()) out += none;
    else out += s;
}

// CIGAR (with h5/h3 hard clips), MD, NM, mismatch and gap-opening counts.
void samCigarMd(const rptTranscript &t, int h5, int h3, samEdit &out);

// The Native mismatch column (empty when there is nothing to list). `bsconv` is
// -1 outside bisulphite mode, else the index conversion (0 CT, 1 GA).
void nativeMismatch(const rptTranscript &t, int bsconv, bool iubmatch, std::string &out);

// The three rows of a Pairwise alignment block: query, match marks, reference.
// `refpos` is the 1-based position of the aligned span's first reference base.
void blastRows(const rptTranscript &t, int strand, int64_t refpos, std::string &out);

// QNAME of a SAM record from the header line (with its leading '@' or '>').
// For a paired read `mate` is the mate's header line: the common part of both
// names (a trailing '/' dropped), "." when there is none.
void samQname(const std::string &hdr, const std::string *mate, std::string &out);
// True when the n bytes can stand as a SAM QNAME: 1 to 254 characters from '!'
// to '~', the first not '@' (a line beginning with '@' is a header line).
bool samQnameValid(const char *name, size_t n);

// Copies the header tag `tag` ("AS", "rg", ...) of a sequence header line into
// `out` as "\t" + tag:value, or under `rename` when given. False when absent.
bool copyHeaderTag(const std::string &hdrline, const char *tag, const char *rename, std::string &out);

// Start of the SAM fields written in a read header's comment, or npos.
size_t headerTagStart(const std::string &hdr);

// The barcode of a Casava 1.8 comment ("1:N:0:ACGT" gives ACGT); empty otherwise.
std::string casavaBarcode(const std::string &hdr);
