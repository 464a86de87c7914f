// The fixed move families of the special move search: moves whose extra
// removed edges lie next to the ends of the two tour segments that the first
// exchange (t1, t2), (t3, t4) with t4 = SUC(t3) leaves, instead of coming
// from candidate lists. Used by SearchSpecialOptMove; the enumeration and the
// executor are kept apart so that every family can be executed on its own.
#pragma once

#include <cstdint>
#include <vector>

#include "kls/search/search.hpp"

namespace kls {

// One special move beyond the common part: (t1, t2) and (t3, t4) removed and
// (t2, t3) added.
struct SpecialMove {
    int kind;                // 3, 4, 5 or 6 removed edges in all
    int shape;               // 3-opt: Make3OptMove case 5 or 6; 4-opt: variant
                             // 1 or 2; 5-opt: Make5OptMove case; 6-opt: 0
    KlsNode* t[11];          // 5-opt: the move's nodes t1 ... t10 from index 1
    KlsNode* removed[4][2];  // the extra removed edges
    int removed_count;
    KlsNode* added[5][2];    // the other added edges; the last one closes
    int added_count;
};

// Appends the special moves for t1, t2 = SUC(t1), t3 and t4 = SUC(t3) in the
// order the search tries them: 3-opt, 4-opt and, with K >= 5, 5-opt and
// 6-opt. Only the shape is decided here; costs, Forbidden and load tests
// are the search's. The 6-opt shapes are candidates: their flip series is
// checked when they are made.
void EnumerateSpecialMoves(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, int K,
                           std::vector<SpecialMove>& moves);

// Executes a special move as flips (on the swap stack, like every move).
// False, with the tour as before, for a 6-opt shape that its fixed flip
// series does not produce exactly on this tour.
bool MakeSpecialMove(KlsNode* t1, KlsNode* t2, KlsNode* t3, KlsNode* t4, const SpecialMove& m);

}  // namespace kls
