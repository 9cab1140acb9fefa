// teskalign: the short-read aligner's entry point. Opens the run (options,
// reads, report header, index), checks the index for the nucleotide engine,
// aligns the reads in batches of job_wmsearch (report/batchdriver.h) and
// finishes the run with the summary.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "align/wmsearch.h"
#include "core/base/fatal.h"
#include "report/batchdriver.h"

namespace {

// A closed standard output would hand descriptor 1 to the next file opened
// (an index or read file), and the report would go there. Holding it with a
// read-only descriptor makes every report write fail with a clear message.
void guardStdout() {
    if (fcntl(1, F_GETFD) == -1 && errno == EBADF) {
        int fd = open("/dev/null", O_RDONLY);
        if (fd >= 0 && fd != 1) {
            dup2(fd, 1);
            close(fd);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 &&
        (strcmp(argv[1], "version") == 0 || strcmp(argv[1], "-version") == 0 || strcmp(argv[1], "--version") == 0)) {
        printf("V%d.%2.2d.%s\n", TESK_VERSION_MAJOR, TESK_VERSION_MINOR, TESK_VERSION_BUILD);
        return fflush(stdout) == 0 ? 0 : 255;
    }
    guardStdout();
    installFatalHandler();

    alignrun run;
    run.open(argc, argv, "teskalign");
    if (run.par.index.isColour()) {
        fprintf(stderr, "Teskalign cannot use a Teskindex built with -c option.\n");
        return -1;
    }
    run.attachCalibration();
    wmsearch::checkindex(run.par.index);
    run.start();
    runBatches(run, [&run](int32_t) { return std::make_unique<job_wmsearch>(run); });
    // A result file that could not be written fails the run.
    return run.finish() ? 0 : 255;
}
