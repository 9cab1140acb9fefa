// teskalign: the short-read aligner's entry point. Builds the run objects,
// opens the reads, loads the index, writes the report header, aligns the reads
// in batches on the thread pool (learning fragment lengths and calibration
// between batches) and writes the summary.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "align/fragdist.h"
#include "align/wmsearch.h"
#include "core/input/alignstats.h"
#include "core/base/fatal.h"
#include "core/base/ioretry.h"
#include "core/base/ksindex.h"
#include "core/input/nawm.h"
#include "core/input/prbcalibrate.h"
#include "core/input/queryinput.h"
#include "core/input/amplicons.h"
#include "core/input/teskparam.h"
#include "core/base/threads.h"
#include "report/rptfactory.h"
#include "report/rptsyncio.h"

namespace {

pthread_mutex_t inputLock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t outputLock = PTHREAD_MUTEX_INITIALIZER;

const char *formatName(int code) {
    switch (code) {
    case 2: return "FASTA";
    case 3: return "FASTA with Phred quality file";
    case 4: return "Solexa FASTQ, Pipeline pre 1.3";
    case 8: return "Sanger FASTQ";
    case 16: return "Solexa prb.txt";
    case 17: return "Solexa prb and seq files";
    case 32: return "Solexa prb.txt with symbolic quality values.";
    case 33: return "Solexa prb with symbolic quaility values and seq files";
    case 64: return "Illumina FASTQ, Casava Pipeline 1.3 to 1.7";
    case 128: return "Illumina *_qseq.txt single line format";
    case 256: return "Illumina FASTQ, Casava Pipeline 1.8 & later";
    case 512: return "Unaligned BAM Single End Mode";
    case 1024: return "Unaligned BAM Paired End Mode";
    case 2048: return "Unaligned BAM Mode";
    case 4096: return "Mixed Single/Paired Reads in Tab Separate Single Line Format";
    default: return "unknown";
    }
}

// One alignment job: takes reads under the input lock, aligns and formats them
// outside any lock, and hands the text to the ordered writer under the output lock.
class job_wmsearch : public TThreadPool::TJob {
public:
    job_wmsearch(int32_t number, teskparam *par, queryinput *in, rptsyncio *out, const reporter *mainrpt)
        : jobNumber(number), search(par, par->fragDist), input(in), param(par), output(out) {
        search.cal[0] = par->calibration[0];
        search.cal[1] = par->calibration[1];
        rpt = makeReporter(par->outputFormat, mainrpt->idx, par, mainrpt->stats, mainrpt).release();
    }
    ~job_wmsearch() override { delete rpt; }

    void run(void *) override;

    int32_t jobNumber;
    wmsearch search;
    queryinput *input;
    reporter *rpt = nullptr;
    teskparam *param;
    rptsyncio *output;
    int64_t readNumber = 0;
    std::string emptyText;
};

void reestimate(teskparam *param) {
    if (param->collectCalibration) {
        param->calibration[0]->recompute();
        param->calibration[1]->recompute();
    }
    for (fragdist *f : param->fragDist)
        if (f != nullptr && !f->fixed) f->makepenalties();
}

void job_wmsearch::run(void *) {
    alignstats *stats = rpt->stats;
    pthread_mutex_lock(&inputLock);
    for (;;) {
        if (input->eof() || input->readCount() >= param->batchLimit || input->readCount() >= param->readLimit ||
            !input->next(*search.getwm(0, wmsearch::FWD), *search.getwm(1, wmsearch::FWD)))
            break;
        readNumber = input->readCount();
        const bool paired = input->paired();
        if (input->qcfailed()) {
            alignstats::add(stats->chastity, paired ? 2 : 1);
            if (param->ilqMode == 1) {
                if (paired) rpt->countpair();
                else alignstats::add(stats->reads, 1);
                pthread_mutex_lock(&outputLock);
                output->write(readNumber, emptyText, param->syncOutput);
                pthread_mutex_unlock(&outputLock);
                continue;
            }
        }
        pthread_mutex_unlock(&inputLock);

        alignstats::add(stats->reads, 1);
        search.alignsingle(0);
        rpt->text.clear();
        rpt->rptsingle(&search, 0);

        pthread_mutex_lock(&outputLock);
        output->write(readNumber, rpt->text, param->syncOutput);
        pthread_mutex_unlock(&outputLock);

        pthread_mutex_lock(&inputLock);
        if (readNumber > param->reestimateAt) {
            reestimate(param);
            param->reestimateAt += param->reestimateAt / 2;
        }
    }
    pthread_mutex_unlock(&inputLock);
}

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
    if (argc == 2 && (strcmp(argv[1], "version") == 0 || strcmp(argv[1], "-version") == 0 ||
                      strcmp(argv[1], "--version") == 0)) {
        printf("V%d.%2.2d.%s\n", TESK_VERSION_MAJOR, TESK_VERSION_MINOR, TESK_VERSION_BUILD);
        return fflush(stdout) == 0 ? 0 : 255;
    }
    guardStdout();
    installFatalHandler();

    fragdist *dists[2] = {new fragdist, new fragdist};
    teskparam par(dists);
    alignstats stats;
    par.stats = &stats;
    par.parse(argc, argv, true);
    setupFragDists(par);
    // The index is loaded before the read files are opened, so that index
    // problems are reported first; the report header still precedes the index lines.
    par.finish("teskalign", par.validateIndex);
    const int32_t T = par.threads;
    if (T < 1) teskFatal("Error: The thread count must be at least 1.\n");
    const bool bam = par.readFormat == FMT_BAMSE || par.readFormat == FMT_BAMPE || par.readFormat == FMT_BAM;
    if (bam) poolCreate(static_cast<uint32_t>(T + 1));
    else if (T > 1) poolCreate(static_cast<uint32_t>(T));
    srand(static_cast<unsigned>(time(nullptr)));

    reporter *mainrpt = makeReporter(par.outputFormat, &par.index, &par, &stats, nullptr).release();

    queryinput *input = new queryinput(&par);
    input->setmode();
    if (!input->open())
        teskFatal("Error: Cannot open input sequence files. %s  %s \n", par.readFile[0].c_str(), par.readFile[1].c_str());
    if (input->paired())
        teskFatal("Error: Paired-end alignment is not available in this build of teskalign; align each read file on its own.\n");

    mainrpt->rptheader(argc, argv, TESK_VERSION_MAJOR, TESK_VERSION_MINOR, "teskalign");
    mainrpt->rptinputformat(formatName(input->format()));

    if (par.index.isColour()) {
        fprintf(stderr, "Teskalign cannot use a Teskindex built with -c option.\n");
        delete input;
        return -1;
    }
    prbcalibrate *cal[2] = {nullptr, nullptr};
    if (par.calibrate || par.collectCalibration) {
        cal[0] = new prbcalibrate;
        cal[1] = new prbcalibrate;
        par.setCalibration(cal[0], cal[1]);
    }
    wmsearch::checkindex(par.index);
    mainrpt->rptindexinfo();

    stats.zero();
    stats.startTimers();

    // Standard output is written through the ordered writer's own buffer: 64 KiB
    // with several threads, none with one; a pipe is flushed after every read.
    rptsyncio *output = new rptsyncio(1, T == 1 ? 0 : 65536);

    par.batchLimit = INT64_MAX;
    par.reestimateAt = INT64_MAX;
    bool learn = (par.calibrate && par.collectCalibration) || !dists[0]->fixed || !dists[1]->fixed;
    if (learn) {
        if (par.nonConcordant) par.reestimateAt = 1000;
        else par.batchLimit = 1000;
    }

    while (!input->eof() && input->readCount() < par.readLimit) {
        const int64_t before = input->readCount();
        std::vector<job_wmsearch *> jobs;
        for (int32_t j = 0; j < T; j++) jobs.push_back(new job_wmsearch(j, &par, input, output, mainrpt));
        if (T == 1) {
            jobs[0]->run(nullptr);
        } else {
            for (job_wmsearch *j : jobs) poolSubmit(j, nullptr, false);
            poolWaitAll();
        }
        reestimate(&par);
        for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) delete *it;
        if (input->readCount() == before) break;  // the source gave nothing more
        if (par.batchLimit == INT64_MAX) continue;
        int64_t grow = par.batchLimit / 2;
        par.batchLimit += grow < INT64_MAX - par.batchLimit ? grow : INT64_MAX - par.batchLimit;
    }

    // The read source (and its reader threads) stops before the pool it may use goes.
    delete input;
    poolDestroy();
    // Records first, then the summary behind them.
    output->flush();
    mainrpt->rptsummary();
    delete par.amplicons;  // the parameter object does not own the table
    par.amplicons = nullptr;
    delete dists[0];
    delete dists[1];
    par.fragDist[0] = par.fragDist[1] = nullptr;
    delete mainrpt;
    par.saveCalibration();
    delete output;
    reportCloseStdout();
    return 0;
}
