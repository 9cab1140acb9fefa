// A small table of old-name/new-name pairs read from a text file of
// whitespace-separated words, two to a pair ("old new" per line by habit).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class chromtrans {
public:
    // Replaces the pairs with the file's; a leading '>' is taken off every word
    // and a last word without partner is dropped. False (table empty) when the
    // file cannot be opened.
    bool load(const std::string &path);
    // The new name of an old name, or null.
    const std::string *find(std::string_view old) const;
    size_t size() const { return _pairs.size(); }

private:
    std::vector<std::pair<std::string, std::string>> _pairs;  // sorted by old name
};
