// Test-only probe of the single-end alignment engine: parses an aligner command
// line (-d index -f reads.fq [-r ...] [-c threads] ...), aligns every FASTQ or
// FASTA read of the file with one search object per thread (threads take reads
// in whatever order they come to them) and prints, in read order, one line per
// read: name, status, alignment count, then per reported alignment
// "sequence:position:strand:score:mapq:transcript" (position 1-based within
// its sequence).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "align/wmsearch.h"
#include "core/input/amplicons.h"
#include "core/input/nawm.h"
#include "core/input/teskparam.h"

namespace {

struct record {
    std::string name, bases, quals;
};

std::vector<record> readrecords(const std::string &path) {
    std::vector<record> out;
    FILE *f = fopen(path.c_str(), "r");
    if (!f) {
        fprintf(stderr, "alignprobe: cannot open %s\n", path.c_str());
        exit(255);
    }
    char *line = nullptr;
    size_t cap = 0;
    auto next = [&](std::string &s) {
        ssize_t n = getline(&line, &cap, f);
        if (n < 0) return false;
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) n--;
        s.assign(line, (size_t)n);
        return true;
    };
    std::string h, plus;
    while (next(h)) {
        if (h.empty()) continue;
        record r;
        r.name = h.substr(1);
        if (!next(r.bases)) break;
        if (h[0] == '@') {
            next(plus);
            next(r.quals);
        }
        out.push_back(r);
    }
    free(line);
    fclose(f);
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    fragdist *fd[2] = {nullptr, nullptr};
    teskparam param(fd);
    param.parse(argc, argv, false);
    param.finish("teskalign", param.validateIndex);
    std::vector<record> recs = readrecords(param.readFile[0]);
    const bool fastq = !recs.empty() && !recs[0].quals.empty();
    if (param.readFormat == FMT_DETECT) param.readFormat = fastq ? FMT_STDFQ : FMT_FA;
    const ksindex &idx = param.index;

    std::vector<std::string> out(recs.size());
    std::atomic<size_t> nexttake{0};
    auto worker = [&]() {
        wmsearch srch(&param, fd);
        for (;;) {
            size_t i = nexttake.fetch_add(1);
            if (i >= recs.size()) break;
            nawm *w = srch.getwm(0, wmsearch::FWD);
            if (fastq) w->setreadFASTQ(recs[i].bases, recs[i].quals, 33);
            else w->setreadFASTA(recs[i].bases);
            w->setqcflag();
            srch.alignsingle(0);
            std::string &o = out[i];
            o = recs[i].name + "\t" + std::to_string(static_cast<int>(srch.status[0])) + "\t" +
                std::to_string(srch.results[0].size());
            for (const alignmentrpt &r : srch.results[0]) {
                const alignpart &p = r.part[0];
                int s = idx.findseq((uint64_t)p.clippedstart());
                char buf[256];
                snprintf(buf, sizeof buf, "\t%s:%lld:%c:%lld:%.0f:", idx.getname(s).c_str(),
                         (long long)(p.clippedstart() - (int64_t)idx.seq(s).start + 1), p.strand ? '-' : '+',
                         (long long)p.hitscore, r.quality(srch, 0, param, 0));
                o += buf;
                o += p.trans.substr((size_t)p.startcol, (size_t)(p.endcol - p.startcol));
            }
        }
    };
    int nthreads = std::max(1, (int)param.threads);
    std::vector<std::thread> pool;
    for (int t = 1; t < nthreads; t++) pool.emplace_back(worker);
    worker();
    for (auto &t : pool) t.join();
    for (const std::string &o : out) printf("%s\n", o.c_str());
    return 0;
}
