// Random access to the bases of a FASTA file by contig name, one contig in
// memory at a time. The contig list comes from "<file>.fai" when that exists
// (each entry checked against the file) or is built by one pass over the file
// otherwise; its entries are those of a standard FASTA index, so a list built
// here matches the .fai that other tools write for the same file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

class fastaref {
public:
    // One contig: its name (the header's first word), length in bases, file
    // offset of its first base, bases per line and bytes per line.
    struct contig {
        std::string name;
        int64_t length = 0;
        int64_t offset = 0;
        int64_t lineBases = 0;
        int64_t lineBytes = 0;
    };

    fastaref() = default;
    ~fastaref();
    fastaref(const fastaref &) = delete;
    fastaref &operator=(const fastaref &) = delete;

    // Opens the file and reads or builds its contig list. On failure prints
    // "Error: ..." on standard error and returns false.
    bool open(const std::string &path);
    void close();
    bool isopen() const { return _file != nullptr; }
    // True when the list came from the .fai file.
    bool indexed() const { return _indexed; }

    const std::vector<contig> &contigs() const { return _contigs; }
    // The contig's number in the list, -1 when the file has none of that name.
    int32_t find(const std::string &name) const;

    // The base at the 0-based position of the named contig, as the file has it
    // (case kept). Loads the contig when it is not the one in memory. False,
    // with a message, for an unknown name, a position outside the contig or a
    // contig whose bases do not match its list entry.
    bool base(const std::string &name, int64_t pos, char &out);
    // The whole contig (loading it as base does); null on failure.
    const std::string *sequence(const std::string &name);

private:
    bool readIndex(const std::string &faiPath);
    bool buildIndex();
    bool load(int32_t id);
    bool fail(const char *what, const std::string &detail);

    std::string _path;
    FILE *_file = nullptr;
    int64_t _fileSize = 0;
    bool _indexed = false;
    std::vector<contig> _contigs;
    std::unordered_map<std::string, int32_t> _byName;
    int32_t _loaded = -1;
    std::string _bases;
};
