// tesksort: multi-threaded BAM sort and merge.
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "core/base/fatal.h"
#include "core/base/threads.h"
#include "sort/samsort.h"
#include "tesk_version.h"

int main(int argc, char **argv) {
    char version[32];
    snprintf(version, sizeof version, "V%d.%2.2d.%s", TESKSORT_VERSION_MAJOR, TESKSORT_VERSION_MINOR,
             TESKSORT_VERSION_BUILD);
    // The version request counts only as the sole argument; otherwise the arguments go to the
    // sorter.
    if (argc == 2 && (!strcmp(argv[1], "version") || !strcmp(argv[1], "-version") || !strcmp(argv[1], "--version"))) {
        printf("%s\n", version);
        return 0;
    }
    TTimer wall(TTimer::WALL), cpu(TTimer::PROCESS);
    wall.start_timer();
    cpu.start_timer();
    fprintf(stderr, "# %s (%s) - Build %s @ %s\n", "tesksort", version, __DATE__, __TIME__);
    installFatalHandler(kFatalPlain);
    openlog("tesksort", LOG_PID, LOG_USER);

    int result;
    {
        // The block ends the sorter's life before the clocks are read, so work done in its
        // destructor is included in the times.
        samsort sorter;
        result = sorter.run(argc, argv);
    }
    double w = wall.elapsed(), c = cpu.elapsed();
    if (w < 0) w = 0;
    if (c < 0) c = 0;
    fprintf(stderr, "#       Elapsed Time: %.1f (min.)\n", w / 60.0);
    // CPU time is cut, not rounded, to a tenth of a minute: 119 s gives 19 tenths and prints 1.9,
    // where the elapsed line would print 2.0.
    fprintf(stderr, "#           CPU Time: %.1f (min.)\n", static_cast<double>(static_cast<long>(c / 6.0)) / 10.0);
    return result;
}
