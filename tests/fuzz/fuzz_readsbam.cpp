// Fuzz harness: the read source on unaligned BAM (-F BAM).
#include "fuzz/readsource_harness.h"

int main(int argc, char **argv) { return runReadSource(argc, argv, FMT_BAM); }
