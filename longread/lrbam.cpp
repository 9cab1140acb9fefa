#include "longread/lrbam.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/base/baireader.h"

namespace {

// The value of the tab-separated field KEY:value of a header line.
std::string headerField(const char *line, const char *key) {
    const size_t klen = strlen(key);
    for (const char *p = strchr(line, '\t'); p; p = strchr(p + 1, '\t')) {
        if (strncmp(p + 1, key, klen) != 0 || p[1 + klen] != ':') continue;
        const char *v = p + 2 + klen;
        return std::string(v, strcspn(v, "\t"));
    }
    return "";
}

}  // namespace

bool lrBamSource::open(const std::string &name) {
    _name = name;
    const bool standardInput = name.empty() || name == "stdin" || name == "-";
    _path = standardInput ? "-" : name;
    if (!standardInput) {
        // The reader ends the program on a file it cannot open; this run
        // reports it as the tool's failure instead.
        FILE *f = fopen(name.c_str(), "rb");
        if (!f) {
            fprintf(stderr, "bamtools Pileup ERROR: could not open input BAM file: %s\n", name.c_str());
            return false;
        }
        fclose(f);
    }
    _in = std::make_unique<baminput>();
    _in->open(_path);
    const int32_t n = _in->getnref();
    _refs.clear();
    for (int32_t i = 0; i < n; i++) {
        bamSQ sq;
        _in->nextSQ(sq);
        _refs.push_back({sq.name, sq.l_ref});
        free(sq.name);
    }
    _groups.clear();
    while (const char *line = _in->nexthdr())
        if (strncmp(line, "@RG\t", 4) == 0) _groups.push_back({headerField(line, "ID"), headerField(line, "LB")});
    _done = false;
    return true;
}

bool lrBamSource::hasIndex() const {
    struct stat st;
    return _path != "-" && stat((_path + ".bai").c_str(), &st) == 0;
}

bool lrBamSource::seekTo(const lrRegion &region) {
    const std::string baiPath = _path + ".bai";
    baiReader bai;
    if (!bai.load(baiPath)) return false;
    if (bai.refCount() != int32_t(_refs.size())) {
        fprintf(stderr, "Error: the index '%s' holds %d references; '%s' has %zu.\n", baiPath.c_str(), bai.refCount(),
                _name.c_str(), _refs.size());
        return false;
    }
    struct stat bamStat, baiStat;
    if (stat(_path.c_str(), &bamStat) == 0 && stat(baiPath.c_str(), &baiStat) == 0 &&
        (baiStat.st_mtim.tv_sec < bamStat.st_mtim.tv_sec ||
         (baiStat.st_mtim.tv_sec == bamStat.st_mtim.tv_sec && baiStat.st_mtim.tv_nsec < bamStat.st_mtim.tv_nsec))) {
        // Perhaps an index of an earlier file: the whole file gives the same
        // output, only slower.
        fprintf(stderr, "Warning: the index '%s' is older than '%s'; reading the whole file.\n", baiPath.c_str(),
                _name.c_str());
        return true;
    }
    // The first chunk of the first reference of the range that has records
    // there: the file is sorted, so everything the range needs follows it.
    for (int32_t ref = region.leftRefId; ref <= region.rightRefId; ref++) {
        const int64_t beg = ref == region.leftRefId ? region.leftPos : 0;
        const int64_t end = ref == region.rightRefId ? region.rightPos : _refs[size_t(ref)].length;
        std::vector<baiReader::chunk> chunks = bai.query(ref, beg, std::max(end, beg + 1));
        if (chunks.empty()) continue;
        _in->close();
        _in->openAt(_path, chunks.front().beg);
        return true;
    }
    _done = true;
    return true;
}

const bamrecord *lrBamSource::next() {
    if (_done || !_in) return nullptr;
    if (_in->nextid() == &BAM_END_KEY) {
        _done = true;
        return nullptr;
    }
    return _in->getbam();
}
