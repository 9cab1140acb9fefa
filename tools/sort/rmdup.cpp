/*
 * Decides duplicates in a coordinate-ordered stream while holding back records that are still
 * undecided. putbam copies a record, builds its signature and links it both into _groups, by
 * signature, and into _queue, by arrival. Once the input has moved far enough, resolvegroup
 * settles the states of a whole group, and flushready writes and frees the front of the queue up
 * to the first PENDING record. _queue owns the records; _groups only points at them. Header lines
 * must come before setmode, which sizes the counters that later steps index, and close settles
 * whatever is left.
 */
#include "sort/rmdup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/base/fatal.h"
#include "core/base/samflags.h"
#include "sort/duptags.h"
#include "sort/sortopts.h"

namespace {

const char *const DEFAULT_PATTERN = ":([0-9]+):([0-9]+):([0-9]+):([0-9]+)";

uint16_t flagOf(const uint8_t *rec) { return bamrecord::at(rec)->flag(); }

// FLAG lies 18 bytes into a BAM record, counting the 4-byte block size in front; memcpy avoids an
// unaligned 16-bit store.
void setFlag(uint8_t *rec, uint16_t flag) { memcpy(rec + 18, &flag, 2); }

// Value of a Z tag, or null.
const char *stringTag(const uint8_t *rec, const char *tag) {
    const uint8_t *p = bamrecord::at(rec)->findtag(tag);
    return p && p[2] == 'Z' ? reinterpret_cast<const char *>(p + 3) : nullptr;
}

// A decimal number of text[0, n): false unless all digits (at least one).
bool decimal(const char *text, size_t n, int32_t &out) {
    // Nine digits at most, since 999999999 fits in int32_t and a longer number might not.
    if (n == 0 || n > 9) return false;
    int32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    out = v;
    return true;
}

// Bytes of a tag value after its type byte, or -1 for a type BAM does not define.
int64_t valueLength(const uint8_t *p, int64_t avail) {
    switch (p[2]) {
    case 'A':
    case 'c':
    case 'C':
    case 's':
    case 'S':
    case 'i':
    case 'I':
    case 'f':
    case 'Z':
    case 'H':
    case 'B': {
        int64_t len = bamrecord::tagLength(p, avail);
        return len < 0 ? -1 : len - 3;
    }
    default: return -1;
    }
}

}  // namespace

uint16_t rmdup::alignment::flag() const { return flagOf(rec); }

bool rmdup::signature::operator<(const signature &o) const {
    if (fivePrime != o.fivePrime) return fivePrime < o.fivePrime;
    if (mate5 != o.mate5) return mate5 < o.mate5;
    if (library != o.library) return library < o.library;
    if (orientation != o.orientation) return orientation < o.orientation;
    if (tile != o.tile) {
        if (!tile || !o.tile) return !tile;
        return *tile < *o.tile;
    }
    if (uniqueTags.size() != o.uniqueTags.size()) return uniqueTags.size() < o.uniqueTags.size();
    return uniqueTags < o.uniqueTags;
}

rmdup::~rmdup() {
    for (size_t i = 0; i < _metrics.size(); ++i) _metrics[i].report(stderr, _libraryNames[i].c_str(), sortcfg.pcrfree);
    for (alignment *a : _queue) {
        free(a->rec);
        delete a;
    }
    if (_customPattern) regfree(&_regex);
}

void rmdup::open(FILE *stream, bam_index *idx, int32_t nthreads, const std::string &name, int compression) {
    const std::vector<refentry> &refs = header.refs();
    // _refOffsets[refID + 1] is where a reference starts when all are laid end to end; refID -1
    // and 0 both start at 0. Lengths 1000 and 500 give 0, 0, 1000, 1500, so position 20 of the
    // second reference becomes 1020.
    _refOffsets.assign(refs.size() + 2, 0);
    for (size_t i = 0; i < refs.size(); ++i) _refOffsets[i + 2] = _refOffsets[i + 1] + refs[i].length;
    bamoutput::open(stream, idx, nthreads, name, compression);
    const std::string &pattern = sortcfg.readnameregex;
    if (sortcfg.opticaldistance > 0 && !pattern.empty() && pattern != DEFAULT_PATTERN) {
        int err = regcomp(&_regex, pattern.c_str(), REG_EXTENDED);
        if (err != 0) teskFatal("Error: Read name regular expression '%s' parsing error %d.\n", pattern.c_str(), err);
        _customPattern = true;
        int groups = static_cast<int>(_regex.re_nsub);
        if (groups < 3)
            teskFatal(
                "Error: Regular expression '%s' returned %d fields, it should return at least tile, X & Y "
                "coordinates.\n",
                pattern.c_str(), groups);
        // parsetile has room for the whole match and four groups, so more must be refused here.
        if (groups > 4)
            teskFatal(
                "Error: Regular expression '%s' returned %d fields, it should return at most lane, tile, X & Y "
                "coordinates.\n",
                pattern.c_str(), groups);
    }
}

void rmdup::puthdr(const char *line) {
    bamoutput::puthdr(line);
    std::string l(line);
    std::string id, lb;
    if (l.compare(0, 4, "@RG\t") != 0 || !headerField(l, "\tID:", id)) return;
    if (!_rgNumbers.count(id)) {
        int32_t n = static_cast<int32_t>(_rgNumbers.size()) + 1;
        _rgNumbers[id] = n;
    }
    if (!headerField(l, "\tLB:", lb)) return;
    auto it = _libraries.find(lb);
    if (it == _libraries.end()) {
        // The size is taken before the insertion, so the first named library becomes 1, the index
        // its name gets in _libraryNames; 0 is the unnamed library present from the start. A read
        // group without LB also ends up as 0 in lblibrary.
        it = _libraries.emplace(lb, static_cast<int32_t>(_libraries.size())).first;
        _libraryNames.push_back(lb);
    }
    _rgLibraries[id] = it->second;
}

void rmdup::setmode(bool mark, bool strip) {
    _mark = mark;
    _strip = strip;
    // count and parsetile index _metrics by library number, so a library added after this call
    // would have no entry.
    _metrics.resize(_libraryNames.size());
}

int32_t rmdup::lblibrary(const uint8_t *rec) const {
    if (_libraries.size() < 2) return 0;
    // An LB tag on the record decides alone: if its library is unknown the result is 0, without a
    // look at RG.
    if (const char *lb = stringTag(rec, "LB")) {
        auto it = _libraries.find(lb);
        return it == _libraries.end() ? 0 : it->second;
    }
    if (const char *rg = stringTag(rec, "RG")) {
        auto it = _rgLibraries.find(rg);
        return it == _rgLibraries.end() ? 0 : it->second;
    }
    return 0;
}

int32_t rmdup::rglibrary(const uint8_t *rec) const {
    const char *rg = stringTag(rec, "RG");
    if (!rg) return 0;
    auto it = _rgNumbers.find(rg);
    return it == _rgNumbers.end() ? 0 : it->second;
}

bool rmdup::parsetile(int32_t library, const uint8_t *rec, tileLocation &out) {
    const char *name = bamrecord::at(rec)->qname();
    std::string key;
    bool ok = false;
    if (!_customPattern) {
        // tile key : X : Y, the tile key being everything before the second-to-last colon.
        const char *last = strrchr(name, ':');
        const char *prev = nullptr;
        if (last)
            for (const char *p = last; p-- > name;)
                if (*p == ':') {
                    prev = p;
                    break;
                }
        if (prev) {
            // The name M1:3:2101:1500:2200#AC gives tile key M1:3:2101, X 1500 and Y 2200: text
            // after the Y digits is ignored, while X must be digits throughout.
            size_t ny = strspn(last + 1, "0123456789");
            ok = decimal(prev + 1, static_cast<size_t>(last - prev - 1), out.x) && decimal(last + 1, ny, out.y);
            if (ok) key.assign(name, static_cast<size_t>(prev - name));
        }
    } else {
        regmatch_t m[5];
        size_t groups = _regex.re_nsub;
        if (regexec(&_regex, name, 5, m, 0) == 0) {
            ok = true;
            for (size_t g = 1; g <= groups; ++g) ok = ok && m[g].rm_so >= 0;
            auto part = [&](size_t g) {
                return std::string(name + m[g].rm_so, static_cast<size_t>(m[g].rm_eo - m[g].rm_so));
            };
            if (ok) {
                // X and Y are the last two groups: with four, groups 1 and 2 form the key; with
                // three, group 1 alone does.
                size_t xg = groups - 1, yg = groups;
                key = groups == 4 ? part(1) + ":" + part(2) : part(1);
                std::string xs = part(xg), ys = part(yg);
                ok = decimal(xs.data(), xs.size(), out.x) && decimal(ys.data(), ys.size(), out.y);
            }
        }
    }
    if (!ok) {
        // The counter starts at 0 and is tested before it is raised, so eleven errors are printed,
        // the eleventh followed by the notice.
        if (_parseErrors <= 10) {
            ++_parseErrors;
            fprintf(stderr, "Error: parsing XY coordinates for optical duplicates check. Header %s\n", name);
            if (_parseErrors > 10) fputs("       No more errors will be reported.\n", stderr);
        }
        return false;
    }
    out.readGroup = rglibrary(rec);
    out.opticalState = 0;
    out.tile = _metrics[static_cast<size_t>(library)].tile(key);
    return true;
}

void rmdup::addUniqueTags(const uint8_t *rec, std::string &out, bamio *src) const {
    const bamrecord *r = bamrecord::at(rec);
    for (const std::string &t : sortcfg.uniquetags) {
        const uint8_t *p = r->findtag(t.c_str());
        if (!p) continue;
        int64_t len = valueLength(p, r->tagEnd() - p);
        if (len < 0)
            teskFatal("tesksort: Error: Unique tag %s of unknown type '%c' in record '%s' of '%s'.\n", t.c_str(), p[2],
                      r->qname(), src->filename() ? src->filename() : "the merged input");
        out.append(reinterpret_cast<const char *>(p + 3), static_cast<size_t>(len));
    }
}

void rmdup::count(const uint8_t *rec, int32_t library, int column, int64_t n) {
    uint16_t f = flagOf(rec);
    _metrics[static_cast<size_t>(library)].counts[dupclass(f)][dupcategory(f)][column] += n;
}

void rmdup::putbam(bamio *src) {
    const bamkey *key = src->nextid();
    int32_t size = src->bamsize();
    if (key->refID < 0) {
        // Unplaced records bypass the queue, so it is emptied first; otherwise they would overtake
        // records that arrived earlier.
        resolveall();
        _unplaced.resize(static_cast<size_t>(size));
        src->getbam(_unplaced.data());
        setFlag(_unplaced.data(), flagOf(_unplaced.data()) & ~samflag::DUPLICATE);
        count(_unplaced.data(), lblibrary(_unplaced.data()), libraryMetrics::UNIQUE);
        putrec(_unplaced.data());
        return;
    }
    auto *a = new alignment;
    a->rec = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
    if (!a->rec) TESK_ALLOC_FAILURE();
    src->getbam(a->rec);
    const bamrecord *r = bamrecord::at(a->rec);
    const uint16_t f = r->flag() & ~samflag::DUPLICATE;
    setFlag(a->rec, f);
    if (r->lSeq() > _longest) _longest = r->lSeq();

    const bool paired = f & samflag::PAIRED;
    bool skip = (f & samflag::SECONDARY) && sortcfg.excludesecondary;
    skip = skip || (paired && (f & samflag::UNMAPPED) && (f & samflag::MATE_UNMAPPED));
    skip = skip || (!paired && (!sortcfg.includese || (f & samflag::UNMAPPED)));
    // A skipped record takes no part in grouping but still queues to keep its place in the output.
    // It is counted as unique here, not in flushready, and can leave at once only if nothing waits
    // ahead of it.
    if (skip) {
        a->st = state::SKIPPED;
        a->library = lblibrary(a->rec);
        count(a->rec, a->library, libraryMetrics::UNIQUE);
        _queue.push_back(a);
        if (_queue.size() == 1) flushready();
        return;
    }

    int64_t five;
    // An unmapped read has no aligned 5' end, so the result of duptags::basecode, or 0, stands in.
    // rmdupAddTags::addtags computes Z5 for an unmapped mate by the same rule; the two must stay
    // alike for both reads of a pair to describe the same ends.
    if (f & samflag::UNMAPPED) five = sortcfg.u15off ? 0 : duptags::basecode(a->rec);
    else five = duptags::unclipped5(a->rec);
    a->fivePrime = five + _refOffsets[static_cast<size_t>(r->refID() + 1)];
    if (paired) {
        int32_t z5 = duptags::z5(a->rec);
        if (z5 == duptags::MISSING)
            teskFatal(
                "Error: Z5 tag not found on read %s\n"
                "BAM file '%s' likely pre-sorted without --markduplicates --keeptags.\n",
                r->qname(), src->filename() ? src->filename() : "");
        int32_t mref = r->nextRefID();
        // Keeps the index mref + 1 inside _refOffsets; an id beyond it is treated as no reference,
        // with offset 0.
        if (mref < -1 || mref + 2 > static_cast<int32_t>(_refOffsets.size())) mref = -1;
        a->mate5 = z5 + _refOffsets[static_cast<size_t>(mref + 1)];
        if (!duptags::zq(a->rec, &a->score))
            teskFatal(
                "Error: Zq tag not found on read %s\n"
                "BAM file '%s' likely pre-sorted without --markduplicates --keeptags.\n",
                r->qname(), src->filename() ? src->filename() : "");
    } else {
        a->score = duptags::qualitySum(a->rec);
    }
    signature sig;
    sig.fivePrime = a->fivePrime;
    sig.mate5 = a->mate5;
    uint16_t orient = samflag::REVERSE | samflag::MATE_REVERSE | samflag::UNMAPPED | samflag::MATE_UNMAPPED;
    // Without these two bits a read 1 and a read 2 with equal ends and strands can fall into one
    // group; with them they stay apart.
    if (sortcfg.strandspecific) orient |= samflag::FIRST | samflag::SECOND;
    sig.orientation = f & orient;
    a->library = lblibrary(a->rec);
    sig.library = a->library;
    if (sortcfg.pcrfree) {
        tileLocation t;
        if (parsetile(a->library, a->rec, t)) sig.tile = t.tile;
    }
    if (!sortcfg.uniquetags.empty()) addUniqueTags(a->rec, sig.uniqueTags, src);

    // std::map iterators survive insertions and the erasure of other entries, so the one kept in
    // a->group holds until resolvegroup erases this very group.
    auto it = _groups.try_emplace(std::move(sig)).first;
    it->second.push_back(a);
    a->group = it;
    _queue.push_back(a);

    // Taken before the loop, since flushready may free this record.
    const int64_t P = _refOffsets[static_cast<size_t>(r->refID() + 1)] + r->pos();
    while (!_queue.empty()) {
        alignment *front = _queue.front();
        // A later forward read with the same unclipped 5' position can start after it by the
        // length of its soft clip, hence the margin of _longest. With fivePrime 1000 and _longest
        // 150 the group is resolved once P reaches 1150. An unmapped read's fivePrime is no real
        // position, so mate5 is used.
        int64_t windowEnd = ((front->flag() & samflag::UNMAPPED) ? front->mate5 : front->fivePrime) + _longest;
        if (P < windowEnd) break;
        resolvegroup(front->group);
        flushready();
    }
}

void rmdup::resolvegroup(groupmap::iterator it) {
    std::vector<alignment *> &members = it->second;
    _tiles.clear();
    std::stable_sort(members.begin(), members.end(), [](const alignment *a, const alignment *b) {
        uint16_t fa = a->flag(), fb = b->flag();
        bool sa = fa & samflag::SECONDARY, sb = fb & samflag::SECONDARY;
        if (sa != sb) return sb;
        bool xa = fa & samflag::SUPPLEMENTARY, xb = fb & samflag::SUPPLEMENTARY;
        if (xa != xb) return xb;
        if (a->score != b->score) return a->score > b->score;
        return strcmp(bamrecord::at(a->rec)->qname(), bamrecord::at(b->rec)->qname()) < 0;
    });
    const int32_t library = members[0]->library;
    for (alignment *a : members) {
        tileLocation t;
        if (parsetile(library, a->rec, t)) _tiles.push_back(t);
    }
    optical();
    members[0]->st = state::KEPT;
    // _tiles has no gaps for names that failed to parse, so _tiles[i] belongs to members[i] only
    // when the sizes match; otherwise every member after the first counts as OTHER.
    const bool all = _tiles.size() == members.size();
    int64_t local[3][4] = {};
    for (size_t i = 1; i < members.size(); ++i) {
        alignment *a = members[i];
        int column;
        if (!all) column = libraryMetrics::OTHER;
        else if (_tiles[i].opticalState == 2) column = libraryMetrics::OPTICAL;
        else if (_tiles[i].opticalState == 1) column = libraryMetrics::SAMETILE;
        else column = libraryMetrics::OTHER;
        // With opticalonly the other duplicates stay KEPT; flushready then counts them as unique
        // and writes them unflagged.
        if (sortcfg.opticalonly && column != libraryMetrics::OPTICAL) {
            a->st = state::KEPT;
            continue;
        }
        a->st = state::DUPLICATE;
        ++local[dupclass(a->flag())][column];
    }
    const int category = dupcategory(members[0]->flag());
    for (int c = 0; c < 3; ++c)
        for (int col = 1; col < 4; ++col)
            _metrics[static_cast<size_t>(library)].counts[c][category][col] += local[c][col];
    // Erasing ends the lifetime of members, so it comes last. The alignments live on in _queue and
    // are no longer PENDING, so their group iterators are not used again.
    _groups.erase(it);
}

void rmdup::optical() {
    const size_t n = _tiles.size();
    const int32_t limit = sortcfg.opticaldistance;
    auto distance = [&](const tileLocation &a, const tileLocation &b) {
        double dx = double(a.x) - double(b.x), dy = double(a.y) - double(b.y);
        return static_cast<int64_t>(std::sqrt(dx * dx + dy * dy));
    };
    // An entry is compared only with those before it, so entry 0 stays at state 0. With a limit of
    // 100, (1000, 2000) and (1060, 2070) are sqrt(8500), cut to 92, apart and the later one
    // becomes optical. If its tile has earlier entries but none that close, it ends as 1.
    for (size_t i = n; i-- > 1;) {
        for (size_t j = 0; j < i; ++j) {
            const tileLocation &o = _tiles[j];
            if (o.tile != _tiles[i].tile || o.readGroup != _tiles[i].readGroup) continue;
            if (distance(_tiles[i], o) < limit) {
                _tiles[i].opticalState = 2;
                break;
            }
            _tiles[i].opticalState = 1;
        }
    }
}

void rmdup::resolveall() {
    while (!_groups.empty()) resolvegroup(_groups.begin());
    flushready();
}

void rmdup::flushready() {
    const bool xs = sortcfg.excludesecondary;
    // One PENDING record at the front holds back the decided ones behind it, which preserves
    // arrival order.
    while (!_queue.empty() && _queue.front()->st != state::PENDING) {
        alignment *a = _queue.front();
        _queue.pop_front();
        uint16_t f = a->flag();
        if (a->st == state::KEPT) count(a->rec, a->library, libraryMetrics::UNIQUE);
        // This is the same test under which addtags adds the two tags.
        if (_strip && duptags::checked(f, xs)) duptags::strip(a->rec);
        if (a->st == state::DUPLICATE) {
            setFlag(a->rec, f | samflag::DUPLICATE);
            if (_mark) putrec(a->rec);
        } else {
            putrec(a->rec);
        }
        free(a->rec);
        delete a;
    }
}

void rmdup::close() {
    resolveall();
    bamoutput::close();
}
