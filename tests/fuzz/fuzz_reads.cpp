// Fuzz harness: the read source on a file whose format is detected (FASTA,
// FASTQ variants, qseq, prb), every read prepared as for single-end alignment.
#include "fuzz/readsource_harness.h"

int main(int argc, char **argv) { return runReadSource(argc, argv, 0); }
