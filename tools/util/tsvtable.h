// A tab-separated table with its column headings on the last of its leading
// '#' lines: the form of the NCBI assembly report and assembly regions files.
// Headings are found without regard to case; values are looked up exactly,
// through a sorted index per column built at its first lookup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class tsvtable {
public:
    // Reads the table (plain, gzip or bzip2) with its log lines on standard
    // error. A file that cannot be opened, has no '#' heading line or no data
    // row ends the program with a message, status 255.
    void load(const std::string &path);
    // The number of the column with this heading; ends the program when absent.
    int column(const char *heading) const;
    // The row whose column holds exactly the value; -1 when none (or, with
    // mustFind, the program ends with a message).
    int lookup(int col, std::string_view value, bool mustFind);

    int columns() const { return static_cast<int>(_headings.size()); }
    int rows() const { return static_cast<int>(_rows.size()); }
    // Field col of row r; the empty text beyond the row's last field.
    const std::string &field(int r, int col) const;
    const std::string &heading(int col) const { return _headings[static_cast<size_t>(col)]; }
    const std::string &name() const { return _name; }

private:
    struct index {
        std::vector<std::pair<std::string_view, int32_t>> pairs;
        bool sorted = false;
    };
    std::vector<std::vector<std::string>> _rows;
    std::vector<std::string> _headings;
    std::vector<index> _index;
    std::string _name;
};
