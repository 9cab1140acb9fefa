// What the report writers read of the search object and the read objects, in
// one place: the writers speak of headers, hit lists and result lists; these
// accessors say where each lives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "align/alignmentrpt.h"
#include "align/wmsearch.h"
#include "core/input/nawm.h"

namespace rpt {

// Read object texts (the header line keeps its leading '@' or '>').
inline const std::string &hdr(const nawm &r) { return r.name; }
inline const std::string &bases(const nawm &r) { return r.seq; }
// Qualities as Phred+33 text, whatever the input encoding.
inline const std::string &quals(const nawm &r) { return r.phredQual; }
inline const std::string &recal(const nawm &r) { return r.calQual; }
inline const std::string &basesorig(const nawm &r) { return r.seqUntrimmed; }
inline const std::string &qualsorig(const nawm &r) { return r.phredQualUntrimmed; }
inline const std::string &barcode(const nawm &r) { return r.molBarcode; }
inline const std::string &barcodequal(const nawm &r) { return r.molBarcodeQual; }
inline int trim5(const nawm &r) { return r.trim5count; }
inline int clip3(const nawm &r) { return r.clip3count; }
inline int length(const nawm &r) { return r.length; }
inline bool passfilter(const nawm &r) { return r.qcPass; }

// Search object state of the current read or pair.
inline bool paired(const wmsearch &s) { return s.paired; }
// The sides of a pair were aligned separately (each by its own search).
inline bool singles(const wmsearch &s) { return s.singles; }
inline std::vector<wmhit> &hits(wmsearch &s, int side) { return s.hits[side]; }
inline std::vector<alignmentrpt> &results(wmsearch &s, int side) { return s.results[side]; }
inline readStatus status(const wmsearch &s, int side) { return s.status[side]; }
inline int64_t scoreref(const wmsearch &s, int side) { return s.bestscore[side]; }
inline int64_t nhcount(const wmsearch &s, int side) { return s.nreported[side]; }
inline int64_t althits(const wmsearch &s, int side) { return s.altcount[side]; }
inline uint32_t candidates(const wmsearch &s) { return s.candidates; }

// Alignment part bounds: reported start and end (index-wide), first read
// offset and read offset after the last aligned base (-1 = none).
inline int64_t start(const alignpart &p) { return p.clippedstart(); }
inline int64_t end(const alignpart &p) { return p.clippedend(); }
inline int qstart(const alignpart &p) { return p.readfrom < 0 ? 0 : p.readfrom; }
inline int qend(const alignpart &p) { return p.readto; }

}  // namespace rpt
