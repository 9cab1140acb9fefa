// Fuzz harness: the read source on tab-separated reads (-F TSV).
#include "fuzz/readsource_harness.h"

int main(int argc, char **argv) { return runReadSource(argc, argv, FMT_TSV); }
