// teskbarcode: classifies reads by their barcode tags into one folder per tag.
#pragma once

// The whole run; returns the exit status (errors end the process with 255).
int teskbarcodeMain(int argc, char **argv);
