/*
 * Reads an input grouped by read name and adds the tags that duplicate marking needs later: Zq, a
 * quality sum over the reads of one name, and Z5, the mate's 5' position. Groups of reads travel
 * in a circle between two pool threads and the caller: collect fills one from _free and pushes it
 * to _gathered, addtags tags it and pushes it to _tagged, and nextid and getbam hand out its
 * records and return it to _free. A group with count 0 marks the end of input. With passthrough
 * set, the calls go straight to baminputID.
 */
#include "sort/rmdupaddtags.h"

#include <cstdlib>
#include <cstring>

#include "core/base/fatal.h"
#include "core/base/samflags.h"
#include "sort/duptags.h"
#include "sort/sortkey.h"
#include "sort/sortopts.h"

namespace {

bool isEnd(const bamkey *k) { return k->refID == BAM_END_KEY.refID && k->pos == BAM_END_KEY.pos; }

void clearDuplicate(uint8_t *rec) {
    uint16_t flag = bamrecord::at(rec)->flag() & ~samflag::DUPLICATE;
    memcpy(rec + 18, &flag, 2);
}

// strchr also finds the terminating NUL, so a zero type byte has to be ruled out first.
bool knownTagType(uint8_t t) { return t && strchr("AcCsSiIfZHB", t); }

}  // namespace

rmdupAddTags::rmdupAddTags() {
    for (int i = 0; i < GROUPS; ++i) {
        _groups.push_back(std::make_unique<readGroup>());
        _free.push(_groups.back().get());
    }
}

rmdupAddTags::~rmdupAddTags() {
    // The worker tasks use the groups, so the pool goes before the records are freed.
    _pool.reset();
    free(_current);
    for (auto &g : _groups)
        for (readslot &s : g->slots)
            for (uint8_t *r : s.records) free(r);
}

rmdupAddTags::matekey rmdupAddTags::ownKey(const uint8_t *rec) {
    const bamrecord *r = bamrecord::at(rec);
    uint16_t f = r->flag();
    bool rev = (f & samflag::REVERSE) && !(f & samflag::UNMAPPED);
    // Position and strand share one number: position 100 gives 200 forward and 201 reverse. An
    // unmapped read counts as forward.
    return {r->refID(), 2 * int64_t(r->pos()) + (rev ? 1 : 0)};
}

void rmdupAddTags::checkUniqueTags(const uint8_t *rec) {
    const bamrecord *r = bamrecord::at(rec);
    for (const std::string &t : sortcfg.uniquetags) {
        const uint8_t *p = r->findtag(t.c_str());
        if (p && !knownTagType(p[2]))
            teskFatal("tesksort: Error: Unique tag %s of unknown type '%c' in record '%s' of '%s'.\n", t.c_str(), p[2],
                      r->qname(), filename());
    }
}

void rmdupAddTags::collect() {
    const bool xs = sortcfg.excludesecondary;
    for (;;) {
        readGroup *g = _free.pop();
        g->count = 0;
        const bamkey *k = baminputID::nextid();
        // When the input ended while the previous group was being filled, this one stays empty and
        // is sent on as the end marker.
        if (isEnd(k)) {
            _gathered.push(g);
            return;
        }
        while (g->count < SLOTS && !isEnd(k)) {
            readslot &s = g->slots[g->count++];
            s.first.clear();
            s.second.clear();
            s.quality = 0;
            uint16_t seen = 0;
            std::string name = baminput::qname();
            do {
                int32_t size = baminput::bamsize();
                // Room for Zq and Z5 is reserved now, so the tags fit without moving the record
                // and the pointers kept in s.first and s.second stay valid.
                auto *rec = static_cast<uint8_t *>(malloc(static_cast<size_t>(size) + 2 * duptags::ENTRY));
                if (!rec) TESK_ALLOC_FAILURE();
                baminput::getbam(rec);
                clearDuplicate(rec);
                s.records.push_back(rec);
                uint16_t f = bamrecord::at(rec)->flag();
                if (!sortcfg.uniquetags.empty()) checkUniqueTags(rec);
                if (duptags::checked(f, xs)) {
                    uint16_t mate = f & (samflag::FIRST | samflag::SECOND);
                    // Each mate enters the sum once: given read 1, a supplementary line of read 1
                    // and then read 2, the supplementary line adds nothing.
                    if (mate == 0 || (seen & mate) != mate) {
                        s.quality += duptags::qualitySum(rec);
                        seen |= mate;
                    }
                    matekey key = ownKey(rec);
                    if (f & samflag::FIRST) s.first.emplace(key, rec);
                    if (f & samflag::SECOND) s.second.emplace(key, rec);
                }
                k = baminputID::nextid();
            } while (!isEnd(k) && name == baminput::qname());
        }
        _gathered.push(g);
    }
}

uint8_t *rmdupAddTags::findMate(readslot &s, const uint8_t *rec) {
    const bamrecord *r = bamrecord::at(rec);
    uint16_t f = r->flag();
    std::map<matekey, uint8_t *> &other = (f & samflag::FIRST) ? s.second : s.first;
    bool mrev = (f & samflag::MATE_REVERSE) && !(f & samflag::MATE_UNMAPPED);
    matekey key{r->nextRefID(), 2 * int64_t(r->nextPos()) + (mrev ? 1 : 0)};
    auto it = other.find(key);
    if (it != other.end()) return it->second;
    // If the exact lookup fails for an unmapped mate, the first record on the other side is
    // accepted, provided it is itself unmapped.
    if ((f & samflag::MATE_UNMAPPED) && !other.empty() &&
        (bamrecord::at(other.begin()->second)->flag() & samflag::UNMAPPED))
        return other.begin()->second;
    // Covers an unmapped read whose mate is reverse although MATE_REVERSE is not set: position 100
    // was tried as 200 and is now tried as 201.
    if (sortcfg.bowtiehack && (f & samflag::UNMAPPED) && !(f & (samflag::MATE_REVERSE | samflag::MATE_UNMAPPED))) {
        key.second = 2 * int64_t(r->nextPos()) + 1;
        it = other.find(key);
        if (it != other.end()) return it->second;
    }
    return nullptr;
}

void rmdupAddTags::addtags() {
    const bool xs = sortcfg.excludesecondary;
    for (;;) {
        readGroup *g = _gathered.pop();
        if (g->count == 0) {
            _tagged.push(g);
            return;
        }
        for (int i = 0; i < g->count; ++i) {
            readslot &s = g->slots[i];
            for (uint8_t *rec : s.records) {
                if (!duptags::checked(bamrecord::at(rec)->flag(), xs)) continue;
                duptags::append(rec, "Zq", s.quality);
                const uint8_t *mate = findMate(s, rec);
                if (!mate)
                    teskFatal(
                        "Error: Mate for read %s was not found.\n"
                        "BAM file '%s' must be grouped by read name for marking duplicates.\n",
                        bamrecord::at(rec)->qname(), filename());
                int32_t value;
                if (bamrecord::at(mate)->flag() & samflag::UNMAPPED)
                    value = sortcfg.u15off ? 0 : duptags::basecode(mate);
                else value = duptags::unclipped5(mate);
                // Z5 is relative to the mate's own reference; rmdup::putbam adds that reference's
                // offset.
                duptags::append(rec, "Z5", value);
            }
        }
        _tagged.push(g);
    }
}

const bamkey *rmdupAddTags::nextid() {
    if (passthrough) return baminputID::nextid();
    // Until getbam takes the current record, repeated calls return the same key.
    if (!_taken || _ended) return &_key;
    if (!_pool) {
        _pool = std::make_unique<TThreadPool>(2);
        _pool->submit(&_collector);
        _pool->submit(&_tagger);
    }
    free(_current);
    _current = nullptr;
    _taken = false;
    if (!_group) {
        _group = _tagged.pop();
        if (_group->count == 0) {
            _free.push(_group);
            _group = nullptr;
            _ended = true;
            _key = BAM_END_KEY;
            _pool->waitAll();  // the reader is done with the file before it is closed
            return &_key;
        }
        _slot = 0;
    }
    _current = _group->slots[_slot].records.front();
    const bamrecord *r = bamrecord::at(_current);
    _key = bamkey{r->refID(), poshalf(r->pos(), r->flag(), sortcfg.strand)};
    return &_key;
}

int32_t rmdupAddTags::bamsize() {
    if (passthrough) return baminputID::bamsize();
    return bamrecord::at(_current)->blockSize() + 4;
}

void rmdupAddTags::getbam(void *dst) {
    if (passthrough) return baminputID::getbam(dst);
    memcpy(dst, _current, static_cast<size_t>(bamrecord::at(_current)->blockSize()) + 4);
    _taken = true;
    readslot &s = _group->slots[_slot];
    // The popped record now belongs to _current alone and lives until the next nextid call that
    // moves on frees it.
    s.records.pop_front();
    // collect does not clear the record lists, so a group goes back only after its last slot has
    // been emptied here.
    if (s.records.empty() && ++_slot == _group->count) {
        _free.push(_group);
        _group = nullptr;
    }
}
