/*
 * Loads name pairs into a sorted vector and answers lookups by binary search, so find relies on
 * the order load leaves behind.
 */
#include "util/chromtrans.h"

#include <algorithm>
#include <fstream>

bool chromtrans::load(const std::string &path) {
    _pairs.clear();
    std::ifstream in(path);
    if (!in) return false;
    auto word = [&](std::string &w) {
        if (!(in >> w)) return false;
        if (!w.empty() && w[0] == '>') w.erase(0, 1);
        return true;
    };
    std::string a, b;
    while (word(a) && word(b)) _pairs.emplace_back(a, b);
    // Stability keeps duplicates in file order, and lower_bound lands on the first, so the
    // earliest pair wins.
    std::stable_sort(_pairs.begin(), _pairs.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    return true;
}

// The pointer refers into the table; another load invalidates it.
const std::string *chromtrans::find(std::string_view old) const {
    auto it = std::lower_bound(_pairs.begin(), _pairs.end(), old,
                               [](const auto &p, std::string_view v) { return std::string_view(p.first) < v; });
    return it != _pairs.end() && it->first == old ? &it->second : nullptr;
}
