// Tests shared by the sequential move searches: the gain criterion, whether a
// closing edge is worth evaluating, and whether a closed move is worth making.
#pragma once

#include <cstdint>

#include "kls/search/search.hpp"

namespace kls {

// The gain criterion skips a candidate whose partial gain is not positive
// (Hamiltonian cycle and path problems excepted).
inline bool FailsGainCriterion(std::int64_t G) {
    return G <= 0 && GainCriterion && ProblemType != ProblemTypeCode::HCP &&
           ProblemType != ProblemTypeCode::HPP;
}

// The closing edge (tk, t1) is evaluated only when allowed and when the
// cheap lower bound leaves room for a gain.
inline bool MayClose(KlsNode* tk, KlsNode* t1, std::int64_t G) {
    return !Forbidden(tk, t1) && (CurrentPenalty != 0 || Makespan || LowerBoundFn == nullptr ||
                                  G > PairLowerBound(tk, t1));
}

// A closed move is made when its gain is positive or a penalty or makespan
// decides acceptance.
inline bool WorthMaking(std::int64_t gain) {
    return CurrentPenalty != 0 || Makespan || gain > 0;
}

// The search works with t2 = SUC(t1).
inline void OrientFrom(KlsNode* t1, KlsNode* t2) {
    if (SUC(t1) != t2)
        TourReversed ^= 1;
}

}  // namespace kls
