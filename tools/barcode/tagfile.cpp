// Tag records and the tag file.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "barcode/tagset.h"
#include "barcode/tagsums.h"
#include "core/base/fatal.h"
#include "core/base/iubcodes.h"
#include "core/input/teskparam.h"

namespace {

// Counted without the newline.
constexpr long MAX_LINE = 1022;
// Keeps products such as 2 * 15 * distance, at most 30,000,000, well within 32 bits.
constexpr long MAX_DISTANCE = 1000000;

// Splits a tag-file line into four fields. Blank, tab and newline end a field
// and start the next; a carriage return only ends it (what follows it up to
// the next separator is dropped). The fourth field takes the rest.
void splitFields(const std::string &line, std::string f[4]) {
    for (int i = 0; i < 4; i++) f[i].clear();
    int k = 0;
    bool ended = false;
    for (char c : line) {
        const bool sep = c == ' ' || c == '\t' || c == '\n';
        // Separators are not merged: two blanks in a row leave an empty field between them, which
        // shifts the following text by one field.
        if (k < 3 && sep) {
            k++;
            ended = false;
        } else if (c == '\r' || sep) {
            // In the fourth field a separator ends the text too, and the characters after it are
            // dropped.
            ended = true;
        } else if (!ended) {
            f[k] += c;
        }
    }
}

// Returns 0 for an empty field, which the Format line uses to accept a missing second position.
// The cast is needed because toupper is undefined for negative char values.
char upperFirst(const std::string &s) { return s.empty() ? 0 : char(std::toupper(static_cast<unsigned char>(s[0]))); }

}  // namespace

// Builds the IUB codes used for scoring and a sort key. A line without an id uses its tag as id.
void barcode::set(const std::string &idText, const std::string &tagText) {
    id = idText.empty() ? tagText : idText;
    tag = tagText;
    matchText.clear();
    code = 0;
    size_t k = 0;
    for (; k < tag.size() && k < size_t(MAX_TAG_LENGTH); k++) {
        const int c = iub.codeOf(tag[k]);
        iubcode[k] = uint8_t(c);
        // The constant is a small table of two-bit values: c & 0xE of 0, 2, 4 and 8 selects 0, 1,
        // 2 and 3. Earlier positions end up in higher bits, so tags of equal length sort from
        // their first base on.
        code = (code << 2) | ((0x324u >> (c & 0xE)) & 3u);
    }
    // The codes end with a zero, so iubcode needs room for one entry beyond MAX_TAG_LENGTH.
    iubcode[k] = 0;
}

// The catch-all has no codes to score; its name serves as id, tag and folder name.
void barcode::setNC(const char *name) {
    id = tag = name;
    code = 0x7FFFFFFFFFFFFFFFull;
    iubcode[0] = 0;
    matchText.clear();
}

// Fills distance, tagPos, tagLength and the tag records, then checks them as a whole. folder, gzip
// and readTagLength must be set beforehand, because the first two are copied into each record and
// the third is checked against the tags.
void barcodes::readTagFile(const std::string &name, int format) {
    std::printf("# Opening barcode tag file '%s'...\n", name.c_str());
    FILE *f = std::fopen(name.c_str(), "r");
    if (!f) teskFatal("Error: Opening barcode tag file '%s'\n", name.c_str());
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    std::string line, fld[4], shown[2];
    std::vector<std::unique_ptr<barcode>> list;
    while ((n = getline(&buf, &cap, f)) > 0) {
        line.assign(buf, size_t(n));
        if (line.size() < 2 || line[0] == '#') continue;
        const long body = long(line.size()) - (line.back() == '\n' ? 1 : 0);
        if (body > MAX_LINE)
            teskFatal("Error: Line exceeds buffer length in tag file '%s'\n%s\n", name.c_str(), line.c_str());
        splitFields(line, fld);
        if (!strcasecmp(fld[0].c_str(), "Distance")) {
            // Text that is not a number yields 0, which passes the range test here and is refused
            // after the loop as a missing Distance.
            const long d = std::strtol(fld[1].c_str(), nullptr, 10);
            if (d < 0 || d > MAX_DISTANCE)
                teskFatal("Error: Distance %s in tag file '%s' is out of range (1 to %ld).\n", fld[1].c_str(),
                          name.c_str(), MAX_DISTANCE);
            distance = int32_t(d);
            continue;
        }
        if (!strcasecmp(fld[0].c_str(), "Format")) {
            bool bad = false;
            switch (upperFirst(fld[1])) {
            case '3':
            case 'R': tagPos[0] = TAG3; break;
            case '5':
            case 'L': tagPos[0] = TAG5; break;
            case 'H':
                // Where a header holds its barcode depends on the read format, so the format must
                // be known before the tag file is read.
                if (format == FMT_ILMFQ) tagPos[0] = TAGHDR;
                else if (format == FMT_ILM18) tagPos[0] = TAGHDR18;
                else teskFatal("Error: Header tags only work with ILMFQ and ILM1.8 File formats.\n");
                break;
            case 'N': tagPos[0] = TAGNONE; break;
            case 'Q': tagPos[0] = TAGQSEQ; break;
            default: bad = true;
            }
            // The second side accepts a 5' tag or none; a 3', header or index position is an error
            // there.
            switch (upperFirst(fld[2])) {
            case 0:
            case 'N': tagPos[1] = TAGNONE; break;
            case '5':
            case 'L': tagPos[1] = TAG5; break;
            default: bad = true;
            }
            if (bad)
                teskFatal("Error: Unrecognised option on tag file line '%s %s %s'\n", fld[0].c_str(), fld[1].c_str(),
                          fld[2].c_str());
            shown[0] = fld[1].substr(0, 1);
            shown[1] = fld[2].substr(0, 1);
            continue;
        }
        const std::string &t = fld[1];
        // The first tag sets the length for the rest. Scoring relies on it, since it reads
        // tagLength positions of each tag.
        if (tagLength == 0) tagLength = int32_t(t.size());
        else if (int32_t(t.size()) != tagLength)
            teskFatal(
                "Error: Parsing tag file. All bar code tags should be the same length, first tag was %d, this "
                "tag is '%s'.\n",
                tagLength, t.c_str());
        if (t.size() > size_t(MAX_TAG_LENGTH))
            teskFatal("Error: Tag '%s' in tag file '%s' is longer than %d bases.\n", t.c_str(), name.c_str(),
                      MAX_TAG_LENGTH);
        // The tag becomes a folder name. "NC" is refused because the catch-all uses it, and a
        // slash would lead to another folder.
        if (t.empty() || t == "." || t == ".." || t == "NC" || t.find('/') != std::string::npos)
            teskFatal("Error: Tag '%s' in tag file '%s' cannot name an output folder.\n", t.c_str(), name.c_str());
        auto rec = std::make_unique<barcode>();
        rec->folder = folder;
        rec->set(fld[0], t);
        rec->gzip = gzip;
        list.push_back(std::move(rec));
    }
    std::free(buf);
    std::fclose(f);
    // Tags with equal codes keep their file order. The catch-all is added after sorting, so it
    // stays the last entry, and tag indexes run from 0 up to it.
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a->code < b->code; });
    auto nc = std::make_unique<barcode>();
    nc->setNC("NC");
    nc->folder = folder;
    nc->gzip = gzip;
    tags = std::move(list);
    tags.push_back(std::move(nc));
    // the tags' codes position by position, for scoring sixteen tags at a time
    codeStride_ = int((tags.size() - 1 + 15) / 16 * 16);
    tagCodes_.assign(size_t(MAX_TAG_LENGTH) * size_t(codeStride_), 0);
    // Each row holds one position of all the tags, so the code of tag j at position k is at k *
    // stride + j. The loop stops before the catch-all.
    for (size_t j = 0; j + 1 < tags.size(); j++)
        for (size_t k = 0; k < tags[j]->tag.size(); k++) tagCodes_[k * size_t(codeStride_) + j] = tags[j]->iubcode[k];
    sums16_.assign(size_t(codeStride_), 0);
    simd_ = haveTagSumsSIMD();
    std::printf("# Closing tag file.\n");
    if (tags.size() < 2) teskFatal("Error: No bar code tags in tag file '%s'.\n", name.c_str());
    // A longer read tag length is allowed, and the additional bases are removed along with the
    // tag; a shorter one would leave part of the tag in the read.
    if (readTagLength == 0) readTagLength = tagLength;
    else if (readTagLength < tagLength)
        teskFatal("Error: Bar code read length (%d) setting is shorter than the tags (%d)\n", readTagLength, tagLength);
    if (distance == 0) teskFatal("Error: Missing Distance record.\n");
    if (tagPos[0] == TAGNONE && tagPos[1] == TAGNONE) teskFatal("Error: Missing Format record.\n");
    std::printf("# Distance %d\n", distance);
    std::printf("# Format %s %s\n", shown[0].c_str(), shown[1].c_str());
}

// Call this after readTagFile, which sets both the position and the records it changes. Only a 3'
// tag on the first side switches to adapter scoring.
void barcodes::setAdapter(const std::string &adapter) {
    if (tagPos[0] == TAG3) tagPos[0] = TAG3ADAPT;
    for (auto &b : tags) b->setAdapter(adapter);
}

// The records keep just the pointer, so the input must outlive their use of it. Call this after
// readTagFile, which replaces the records, and before the first write, which takes file names from
// the input.
void barcodes::setInput(const queryinput *in) {
    for (auto &b : tags) b->input = in;
}
