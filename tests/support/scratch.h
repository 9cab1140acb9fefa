// Helpers of tests that make files and run Debian tools on them: a fixture
// holding a fresh folder under /tmp, a command's output and a file's bytes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

// The command's standard output; a non-zero status fails the test.
inline std::string commandOutput(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << cmd;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

inline std::string fileText(const std::string &path) {
    std::ostringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
}

// A fresh folder for the test's files, removed afterwards.
class scratchTest : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tesktest.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    // Writes the text to a file of the folder; returns its path.
    std::string write(const std::string &name, const std::string &text) const {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir;
};
