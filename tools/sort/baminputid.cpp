/*
 * Adapts records read through baminput to the merged output while they are being read. After
 * openFile, mapSQ must run before the first nextid, because it sets the reference count and the
 * map that nextid checks and applies. nextid then builds the sort key and edits the record in
 * place through _rec and _data, so key and record agree. Tag edits go through rewriteTags,
 * replaceValue and appendTag, which keep _dataLen and the block size in step.
 */
#include "sort/baminputid.h"

#include <cstdlib>
#include <cstring>

#include "core/base/fatal.h"
#include "sort/bamoutput.h"
#include "sort/sortkey.h"
#include "sort/sortopts.h"

void baminputID::openFile(const std::string &path, int64_t bufsize, int inflators) {
    if (!baminput::open(path, static_cast<size_t>(bufsize), inflators))
        teskFatal("tesksort: Error: Unable to open '%s'.\n", path.c_str());
    tagtext.clear();
    _checkrefs = true;
}

// Does not set _checkrefs, so on a fresh object nextid takes the reference ids of a segment as
// they stand, neither checked nor translated.
void baminputID::openSegment(const std::string &path, int64_t bufsize, int inflators, int fd, int64_t offset,
                             pthread_mutex_t *lock) {
    if (!baminput::open(path, static_cast<size_t>(bufsize), inflators, fd, offset, lock))
        teskFatal("tesksort: Error: Unable to read temporary file %s.\n", path.c_str());
    tagtext.clear();
}

void baminputID::badRecord(const char *why) {
    // The name lies past the fixed part: read the rest of the record first.
    if (_rec) loadData();
    teskFatal("tesksort: Error: %s in record '%s' of '%s'.\n", why, _rec ? bamrecord::at(_rec)->qname() : "",
              filename());
}

// Translation changes only reference ids, so name order survives it; coordinate order survives
// only while the map is ascending.
bool baminputID::issorted(bool byName) {
    if (byName || !reordered) return baminput::issorted(byName);
    return false;
}

void baminputID::mapSQ(bamoutput *out) {
    int32_t n = getnref();
    _nref = n;
    // The list grows with the entries read: a count the stream cannot back
    // ends at its first missing entry, not after a huge allocation.
    refmap.clear();
    reordered = false;
    if (n == 0) {
        refmap.clear();
        return;
    }
    if (!out) {
        // Only segments come here; their list is empty.
        for (int32_t i = 0; i < n; ++i) {
            bamSQ sq;
            nextSQ(sq);
            free(sq.name);
        }
        refmap.clear();
        return;
    }
    // Fixed before the loop: while the output dictionary starts out empty, every entry of this
    // file is appended without a name search.
    const bool first = out->header.refcount() == 0;
    bool differs = false;
    for (int32_t i = 0; i < n; ++i) {
        bamSQ sq;
        nextSQ(sq);
        refentry e{sq.name ? std::string(sq.name) : std::string(), sq.l_ref};
        free(sq.name);
        bool added = false;
        int32_t id = out->putSQ(e, first, i, &added);
        refmap.push_back(id);
        if (id != i) {
            differs = true;
            if (added) fprintf(stderr, "Warning @SQ ID:%s, New in this file.\n", e.name.c_str());
            else
                fprintf(stderr, "Warning @SQ ID:%s, reordered.\n",
                        out->header.refs()[static_cast<size_t>(id)].name.c_str());
        }
    }
    // An identity map is dropped, since nextid takes an empty refmap to mean that ids need no
    // translation.
    if (!differs) {
        refmap.clear();
        return;
    }
    // Gaps are harmless, descents are not: a map of 0, 2, 3 keeps coordinate order, while 0, 2, 1
    // puts the third reference ahead of the second and sets reordered.
    for (size_t i = 1; i < refmap.size(); ++i)
        if (refmap[i - 1] > refmap[i]) reordered = true;
}

const bamkey *baminputID::nextid() {
    // Until the record is consumed, its cached key is returned. A second pass over the same record
    // would translate ids that are already translated.
    if (!_consumed) return &_idkey;
    const bamkey *k = baminput::nextid();
    if (k->refID == BAM_END_KEY.refID && k->pos == BAM_END_KEY.pos) {
        _idkey = BAM_END_KEY;
        return &_idkey;
    }
    bamrecord *r = bamrecord::at(_rec);
    int32_t ref = r->refID(), mref = r->nextRefID();
    if (_checkrefs) {
        // The range check comes before the lookup because the ids index refmap; -1, meaning no
        // reference, is allowed and stays -1.
        if (ref < -1 || ref >= _nref || mref < -1 || mref >= _nref)
            badRecord("Reference id outside the file's reference list");
        if (!refmap.empty()) {
            if (ref >= 0) ref = refmap[static_cast<size_t>(ref)];
            if (mref >= 0) mref = refmap[static_cast<size_t>(mref)];
            // Bytes 4 and 24 hold the record's own and its mate's reference id, counted from the
            // length word.
            memcpy(_rec + 4, &ref, 4);
            memcpy(_rec + 24, &mref, 4);
        }
    }
    _idkey.refID = ref;
    _idkey.pos = poshalf(r->pos(), r->flag(), sortcfg.strand);
    // Without tag work the variable part of the record need not be loaded here.
    if (nmaps == 0 && tagtext.empty()) return &_idkey;
    loadData();
    if (nmaps != 0) rewriteTags(bamrecord::at(_rec));
    if (!tagtext.empty()) {
        const uint8_t *rg = bamrecord::at(_rec)->findtag("RG");
        // A record that already has an RG tag of type Z keeps it.
        if (!rg || rg[2] != 'Z') appendTag(tagtext);
    }
    return &_idkey;
}

// Renaming "a" to "a.1" gives delta 2: the NUL and all later tags move up two bytes, then the
// three new characters are copied in. The buffer grows before the move, and _rec is read again
// afterwards because growing may relocate it.
void baminputID::replaceValue(int64_t at, int64_t oldLen, const std::string &value) {
    // `at` is the offset of the value in the record; oldLen excludes the NUL.
    int64_t total = 4 + int64_t(bamrecord::at(_rec)->blockSize());
    int64_t delta = static_cast<int64_t>(value.size()) - oldLen;
    if (delta > 0) growData(_dataLen + delta);
    memmove(_rec + at + value.size(), _rec + at + oldLen, static_cast<size_t>(total - at - oldLen));
    memcpy(_rec + at, value.data(), value.size());
    _dataLen += static_cast<int32_t>(delta);
    // The block size leaves out its own four bytes, so it is the 32 fixed bytes plus the variable
    // data.
    bamrecord::at(_rec)->setBlockSize(32 + _dataLen);
}

void baminputID::appendTag(const std::string &entry) {
    // The extra byte is the NUL that ends a Z value; c_str() supplies it.
    int64_t n = static_cast<int64_t>(entry.size()) + 1;
    growData(_dataLen + n);
    memcpy(_data + _dataLen, entry.c_str(), static_cast<size_t>(n));
    _dataLen += static_cast<int32_t>(n);
    bamrecord::at(_rec)->setBlockSize(32 + _dataLen);
}

void baminputID::rewriteTags(bamrecord *r) {
    int64_t pos = r->tagOffset();
    int replaced = 0;
    // Stops once as many values are replaced as there are maps in use, so the remaining tags are
    // not walked.
    while (replaced < nmaps) {
        r = bamrecord::at(_rec);  // the buffer may have moved
        int64_t end = 4 + int64_t(r->blockSize());
        if (pos >= end) break;
        const uint8_t *p = r->bytes() + pos;
        if (end - pos == 1 && *p == 0) {
            // A stray NUL after the last tag.
            --_dataLen;
            r->setBlockSize(32 + _dataLen);
            break;
        }
        int64_t len = bamrecord::tagLength(p, end - pos);
        if (len < 0) badRecord(p[2] == 'Z' || p[2] == 'H' || p[2] == 'B' ? "Malformed tag" : "Unknown tag type");
        const idmap *map = nullptr;
        if (p[2] == 'Z' && p[0] == 'P' && p[1] == 'G' && !pgmap.empty()) map = &pgmap;
        if (p[2] == 'Z' && p[0] == 'R' && p[1] == 'G' && !rgmap.empty()) map = &rgmap;
        if (map) {
            // An entry is two name bytes, the type, the text and a NUL, hence a text length of len
            // - 4.
            const std::string *to = map->lookup(reinterpret_cast<const char *>(p + 3), static_cast<size_t>(len - 4));
            if (to) {
                replaceValue(pos + 3, len - 4, *to);
                // The step must use the new length, or the walk would land inside the renamed
                // value.
                len = 4 + static_cast<int64_t>(to->size());
                ++replaced;
            }
        }
        pos += len;
    }
}
