// teskutil: one program, eighteen sub-commands chosen by a unique,
// case-insensitive prefix of their name.
#pragma once

#include <cstddef>

struct utilcommand {
    const char *name;
    const char *description;
};

enum utilcode {
    UC_HEADERS,
    UC_SEQUENCE,
    UC_N2MHDRS,
    UC_EXREADS,
    UC_KMERS,
    UC_QFILTER,
    UC_EXTRACTSV,
    UC_TAG,
    UC_GENEJUNCTIONS,
    UC_INDEX,
    UC_IUPAC,
    UC_BGZF,
    UC_ADDNS,
    UC_FAFILT,
    UC_MAN2BED,
    UC_ALTTAGS,
    UC_RENAME,
    UC_BISEQSTRANDFIXER,
    UC_COUNT
};

extern const utilcommand utilCommands[UC_COUNT];

// Table index of the sub-command that word selects; -1 when none matches,
// -2 when the prefix matches more than one name.
int selectCommand(const char *word);

// Prints the general usage on standard output.
void utilUsage();

// The whole program; returns the exit status.
int teskutilMain(int argc, char **argv);
