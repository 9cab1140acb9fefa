/*
 * Loads small tab-separated tables from scratch files and checks headings, row numbers, lookups
 * and the fatal errors. The fixture writes each table and removes it when the test ends. Rows and
 * columns count from 0, and the last argument of lookup() decides whether a missing value returns
 * -1 or ends the process.
 */
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "util/tsvtable.h"

namespace {

// A table file in a scratch folder, removed with the test.
class TsvTable : public ::testing::Test {
protected:
    std::string write(const std::string &text) {
        // Process id and counter keep the names apart between parallel runs and within one test.
        std::string path = ::testing::TempDir() + "tsv_" + std::to_string(getpid()) + "_" + std::to_string(++_n);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned.
        std::ofstream(path) << text;
        _files.push_back(path);
        return path;
    }
    ~TsvTable() override {
        for (const auto &f : _files) unlink(f.c_str());
    }

private:
    std::vector<std::string> _files;
    int _n = 0;
};

TEST_F(TsvTable, LastHashLineGivesHeadingsFoundInAnyCase) {
    tsvtable t;
    t.load(
        write("# Assembly name: X\n# Sequence-Name\tRefSeq-Accn\r\nchr1\tNC_1\r\nchr2\n# late comment\nchr3\tNC_3\n"));
    ASSERT_EQ(t.columns(), 2);
    EXPECT_EQ(t.heading(0), "Sequence-Name");
    EXPECT_EQ(t.heading(1), "RefSeq-Accn");  // the carriage return ends the line
    EXPECT_EQ(t.column("refseq-accn"), 1);
    EXPECT_EQ(t.rows(), 3);  // the late '#' line is skipped
    EXPECT_EQ(t.lookup(1, "NC_1", false), 0);
    EXPECT_EQ(t.lookup(1, "nc_1", false), -1);  // values match exactly
    // Row 1, "chr2", has no second field, so it is the first match for empty text.
    EXPECT_EQ(t.lookup(1, "", false), 1);       // a short row reads as empty text
    EXPECT_EQ(t.lookup(0, "chr3", true), 2);
    EXPECT_EQ(t.field(1, 5), "");
}

TEST_F(TsvTable, HeadingWithoutBlankLosesItsFirstLetter) {
    // Two characters are dropped from the start of the line, whether or not the second is a blank.
    tsvtable t;
    t.load(write("#Sequence-Name\tB\nx\ty\n"));
    EXPECT_EQ(t.heading(0), "equence-Name");
}

TEST_F(TsvTable, ManyRowsKeepTheirFields) {
    std::string text = "# A\tB\n";
    for (int i = 0; i < 2500; ++i) text += "name" + std::to_string(i) + "\t" + std::to_string(i) + "\n";
    tsvtable t;
    t.load(write(text));
    ASSERT_EQ(t.rows(), 2500);
    // Probes the first and last rows and both sides of row 1000.
    for (int i : {0, 999, 1000, 2499}) {
        EXPECT_EQ(t.lookup(0, "name" + std::to_string(i), true), i);
        EXPECT_EQ(t.field(i, 1), std::to_string(i));
    }
}

TEST_F(TsvTable, RefusedTablesAndLookups) {
    // Written here and not inside EXPECT_EXIT, whose statement runs in a child process: a path
    // noted there would not reach this fixture's clean-up.
    std::string noHeading = write("chr1\tNC_1\n");
    std::string noRows = write("# A\tB\n# only comments\n");
    std::string good = write("# A\tB\nx\ty\n");
    EXPECT_EXIT(tsvtable().load(noHeading), ::testing::ExitedWithCode(255), "No '#' column heading line");
    EXPECT_EXIT(tsvtable().load(noRows), ::testing::ExitedWithCode(255), "No data rows");
    EXPECT_EXIT(tsvtable().load("/nonexistent/t.txt"), ::testing::ExitedWithCode(255),
                "Error: Opening tsv file '/nonexistent/t.txt'.");
    tsvtable t;
    t.load(good);
    EXPECT_EXIT(t.column("Nope"), ::testing::ExitedWithCode(255), "Error: Couldn't find column Nope::");
    EXPECT_EXIT(t.lookup(0, "z", true), ::testing::ExitedWithCode(255), "Error: Couldn't find z in column A of ");
}

}  // namespace
