// teskbarcode: demultiplexes reads by barcode tag into one folder per tag.
#include "barcode/barcoderun.h"

int main(int argc, char **argv) { return teskbarcodeMain(argc, argv); }
