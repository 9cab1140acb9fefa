// Preparing a read allocates nothing once the read object's strings have grown
// to the longest record: counted through the global allocation operators.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "core/base/iubcodes.h"
#include "core/input/nawm.h"
#include "core/input/teskparam.h"

namespace {
bool counting = false;
long allocations = 0;
}  // namespace

// Every plain, array and nothrow form goes through malloc and free, so they
// always match: the operators are replaced for the whole test binary, which
// also holds tests whose library code allocates with the nothrow forms (the
// compiler cannot see that and warns about free on memory from operator new).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
void *counted(std::size_t n) noexcept {
    if (counting) allocations++;
    return std::malloc(n ? n : 1);
}
void *counted_or_throw(std::size_t n) {
    if (void *p = counted(n)) return p;
    throw std::bad_alloc();
}
}  // namespace
void *operator new(std::size_t n) { return counted_or_throw(n); }
void *operator new[](std::size_t n) { return counted_or_throw(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return counted(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return counted(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

TEST(NawmAllocation, PreparingReadsAllocatesNothing) {
    auto P = std::make_unique<teskparam>(nullptr);
    P->readFormat = FMT_STDFQ;
    P->hardClip = true;
    P->primerClip = true;
    P->primer[0].sequence = "NNXXACGT";
    P->adapterCount = 1;
    for (char c : std::string("AGATCGGAAGAGC")) P->adapterCodes[0] += char(iub.codeOf(c));
    auto fwd = std::make_unique<nawm>(), rev = std::make_unique<nawm>();
    fwd->param = rev->param = P.get();
    const std::string reads[] = {"GATTACAGCTTGCAGTCCATGGCATTCGACTGTCGATTGCAGATCGGAAG", "ACGTACGTTTGACCAN",
                                 "TTTTTTTTTTTTTTTTTTTTACGGGGGGGGCCCCCATATATATATATGC"};
    std::string quals[3];
    for (int i = 0; i < 3; i++) {
        quals[i].assign(reads[i].size(), 'I');
        quals[i].back() = '#';
    }
    auto prepareAll = [&] {
        for (int i = 0; i < 3; i++) {
            fwd->name = "@r";
            fwd->setreadFASTQ(reads[i], quals[i], 33);
            fwd->setwm(true);
            fwd->setwm(false);
            rev->setreverse(*fwd);
        }
    };
    prepareAll();   // the strings grow to the longest record
    allocations = 0;
    counting = true;
    for (int i = 0; i < 20; i++) prepareAll();
    counting = false;
    EXPECT_EQ(allocations, 0);
}

}  // namespace
