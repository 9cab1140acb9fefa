// The input of duplicate handling: reads a BAM file whose records are grouped
// by read name (as an aligner writes them), finds every record's mate among
// the records of its read, and appends the Zq and Z5 tags (sort/duptags.h)
// before the records are sorted, when the mates are still side by side.
//
// Reading and tagging run on a private pool of two threads, in batches of up
// to 100 reads that circulate through three queues (free, gathered, tagged);
// the consumer (a sort-phase loader) takes the tagged records out in input
// order through nextid, bamsize and getbam. An input that goes straight to the
// merge is switched to pass-through and reads like a plain baminputID.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/sll.h"
#include "core/base/threads.h"
#include "sort/baminputid.h"

class rmdupAddTags : public baminputID {
public:
    rmdupAddTags();
    ~rmdupAddTags() override;

    const bamkey *nextid() override;
    void getbam(void *dst) override;
    using baminputID::getbam;
    int32_t bamsize() override;

    bool passthrough = false;  // records pass as they are (input already sorted)

private:
    static constexpr int SLOTS = 100;  // reads per batch
    static constexpr int GROUPS = 6;   // batches in circulation

    // (reference id, 2 x position + reverse) of a record or of its mate.
    using matekey = std::pair<int32_t, int64_t>;

    struct readslot {
        std::deque<uint8_t *> records;  // the read's records in input order, owned
        std::map<matekey, uint8_t *> first, second;
        int32_t quality = 0;
    };
    struct readGroup {
        readslot slots[SLOTS];
        int count = 0;  // slots in use; 0 marks the end of the input
    };

    class job : public TThreadPool::TJob {
    public:
        job(rmdupAddTags *owner, void (rmdupAddTags::*body)()) : _owner(owner), _body(body) {}
        void run(void *) override { (_owner->*_body)(); }

    private:
        rmdupAddTags *_owner;
        void (rmdupAddTags::*_body)();
    };

    void collect();
    void addtags();
    void checkUniqueTags(const uint8_t *rec);
    uint8_t *findMate(readslot &s, const uint8_t *rec);
    static matekey ownKey(const uint8_t *rec);

    std::vector<std::unique_ptr<readGroup>> _groups;
    syncQueue<readGroup *> _free, _gathered, _tagged;
    job _collector{this, &rmdupAddTags::collect};
    job _tagger{this, &rmdupAddTags::addtags};
    std::unique_ptr<TThreadPool> _pool;

    readGroup *_group = nullptr;  // batch being handed out
    int _slot = 0;
    uint8_t *_current = nullptr;  // record handed out, owned
    bool _taken = true;
    bool _ended = false;
    bamkey _key = BAM_END_KEY;
};
