// BAM records and the abstract record source and sink every BAM reader,
// buffer and writer of the toolkit implements.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

// A record's sort key: reference id then position.
struct bamkey {
    int32_t refID;
    int32_t pos;
};
// What a source returns when no record is left.
inline constexpr bamkey BAM_END_KEY{INT32_MAX, INT32_MAX};

// The fixed part of a record, after its length word (32 bytes).
struct bamhdr {
    int32_t refID;
    int32_t pos;
    uint8_t l_read_name;
    uint8_t mapq;
    uint16_t bin;
    uint16_t n_cigar_op;
    uint16_t flag;
    int32_t l_seq;
    int32_t next_refID;
    int32_t next_pos;
    int32_t tlen;
};
static_assert(sizeof(bamhdr) == 32, "bamhdr is the 32-byte fixed part");

// One BAM record in memory exactly as in the file, starting with its length
// word. Used as a view on a byte buffer (no alignment needed): every field is
// read and written through memcpy.
class bamrecord {
public:
    static constexpr int32_t FIXED = 36;  // length word + fixed part

    static bamrecord *at(void *p) { return static_cast<bamrecord *>(p); }
    static const bamrecord *at(const void *p) { return static_cast<const bamrecord *>(p); }

    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(this); }
    const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(this); }

    int32_t blockSize() const { return get32(0); }
    void setBlockSize(int32_t v) { put32(0, v); }
    int32_t refID() const { return get32(4); }
    int32_t pos() const { return get32(8); }
    uint8_t lReadName() const { return bytes()[12]; }
    uint8_t mapq() const { return bytes()[13]; }
    uint16_t bin() const { return get16(14); }
    uint16_t nCigar() const { return get16(16); }
    uint16_t flag() const { return get16(18); }
    int32_t lSeq() const { return get32(20); }
    int32_t nextRefID() const { return get32(24); }
    int32_t nextPos() const { return get32(28); }
    int32_t tlen() const { return get32(32); }
    bamhdr header() const {
        bamhdr h;
        memcpy(&h, bytes() + 4, sizeof(h));
        return h;
    }

    const char *qname() const { return reinterpret_cast<const char *>(bytes() + FIXED); }
    uint32_t cigar(int i) const { return getu32(cigarOffset() + 4 * i); }
    // Base i as a letter; code 0 is written as 'N'.
    char base(int i) const;
    // Quality i as stored (Phred, no offset); 0xFF in the first means none.
    uint8_t qual(int i) const { return bytes()[qualOffset() + i]; }
    void bases(std::string &out) const;

    int64_t cigarOffset() const { return FIXED + lReadName(); }
    int64_t seqOffset() const { return cigarOffset() + 4 * int64_t(nCigar()); }
    int64_t qualOffset() const { return seqOffset() + (int64_t(lSeq()) + 1) / 2; }
    int64_t tagOffset() const { return qualOffset() + lSeq(); }
    uint8_t *tagStart() { return bytes() + tagOffset(); }
    const uint8_t *tagStart() const { return bytes() + tagOffset(); }
    const uint8_t *tagEnd() const { return bytes() + 4 + blockSize(); }

    // Checks the fixed part against the block size alone (the data need not be
    // there yet). Returns null when sound, else what is wrong.
    const char *checkFixed() const;
    // Checks every length of the whole record, the tags included.
    const char *check() const;

    // Length of the tag entry at p with at most avail bytes available; -1 when
    // its type is unknown or it does not fit.
    static int64_t tagLength(const uint8_t *p, int64_t avail);
    // Length of a well-formed entry; an unknown type fails an assertion.
    static int32_t tagLength(const uint8_t *p);

    // First tag entry with the two-character name, or null.
    uint8_t *findtag(const char *tag);
    const uint8_t *findtag(const char *tag) const;
    // Integer value of the first entry with that name (types c C s S i I):
    // result 0 and false when absent or of another type.
    bool inttag(const char *tag, int32_t *result) const;
    // Removes the first entry with that name; nothing when absent.
    void deltag(const char *tag);
    // Replaces the entry of the same name (moving it to the end) or appends it.
    void settag(const uint8_t *entry);
    // Appends the entry. The caller guarantees room for the grown record.
    void addtag(const uint8_t *entry);

private:
    bamrecord() = delete;
    int32_t get32(int64_t off) const {
        int32_t v;
        memcpy(&v, bytes() + off, 4);
        return v;
    }
    uint32_t getu32(int64_t off) const {
        uint32_t v;
        memcpy(&v, bytes() + off, 4);
        return v;
    }
    uint16_t get16(int64_t off) const {
        uint16_t v;
        memcpy(&v, bytes() + off, 2);
        return v;
    }
    void put32(int64_t off, int32_t v) { memcpy(bytes() + off, &v, 4); }
};

// The BAM base letters by 4-bit code; code 0 reads as 'N'.
extern const char BAM_BASES[17];

// The abstract record source and sink.
class bamio {
public:
    // Key of the current record, reading a new one when the previous was taken;
    // BAM_END_KEY when no record is left.
    virtual const bamkey *nextid();
    // Copies the whole current record (length word first) to dst and marks it taken.
    virtual void getbam(void *dst);
    // The current record with its data, marked taken.
    virtual bamrecord *getbam();
    // block_size + 4 of the current record.
    virtual int32_t bamsize();
    virtual const char *qname();
    virtual uint16_t flag();
    virtual bool inttag(const char *tag, int32_t *result);
    virtual void close();
    virtual ~bamio();
    // Takes the current record of another source.
    virtual void putbam(bamio *src);
    // Adds one header line.
    virtual void puthdr(const char *line);
    // The fixed part of the current record.
    virtual const bamhdr *bamHdr() const;
    virtual const char *filename() const;
};
