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
#include "support/alloccounter.h"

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
    prepareAll();  // the strings grow to the longest record
    const long allocated = allocationsDuring([&] {
        for (int i = 0; i < 20; i++) prepareAll();
    });
    EXPECT_EQ(allocated, 0);
}

}  // namespace
