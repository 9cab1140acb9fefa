// Questions about a reference index: sequence headers, sequences and regions
// as FASTA, k-mer counts, tag loci and the header report.
#pragma once

#include <cstdio>

class ksindex;

int listheaders(const ksindex &idx);
int listn2mheaders(const ksindex &idx);
// Every k-mer of length k with its count of indexed positions; -1 (after a
// message) when k is out of range for the index.
int listkmers(const ksindex &idx, long k);
// Prints every locus of the tag; returns the count, or -1 after a message.
long findtag(const ksindex &idx, const char *tag, int shift);
// Index of the sequence whose name equals text; -1 when none or several.
int findheader(const ksindex &idx, const char *text);
// findheader, falling back to a substring search of the whole header texts.
int matchheader(const ksindex &idx, const char *text);
// args: index name, sequence id, optional from, optional to (n of them).
int extractsequence(const ksindex &idx, int n, char **args);
int extractgenome(const ksindex &idx);
// The header report of a mapped (unchecked) index image.
int indexstatus(const ksindex &idx, FILE *out);

extern const char *const usageHeaders;
extern const char *const usageN2mhdrs;
extern const char *const usageSequence;
extern const char *const usageKmers;
extern const char *const usageTag;
// Takes the program name and the sub-command word.
extern const char *const usageIndexFmt;
