// Candidate-array maintenance: appending, normalising, symmetrising, trimming.
#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

#include "engine_fixture.hpp"
#include "kls/candidates/candidates.hpp"

namespace {

using namespace kls;
using kls_test::EngineTest;
using kls_test::RandomPoints;
using Entries = std::vector<std::pair<int, int>>;

// Works on 6 random points; Append is a shorthand that ignores AppendCandidate's return value.
class CandidateMaintenanceTest : public EngineTest {
protected:
    void SetUp() override { UsePoints(RandomPoints(6, 3)); }
    static void Append(int from, int to, int cost, int alpha) {
        AppendCandidate(Node(from), Node(to), cost, alpha);
    }
};

TEST_F(CandidateMaintenanceTest, AppendKeepsOneEntryPerNodeAndFillsUnknownAlpha) {
    // A return of 1 means a new entry was added; the following calls for the same pair return 0
    // and only update the existing entry.
    EXPECT_EQ(AppendCandidate(Node(1), Node(2), 10, INT_MAX), 1);
    EXPECT_EQ(AppendCandidate(Node(1), Node(2), 10, 7), 0);  // replaces INT_MAX
    EXPECT_EQ(AppendCandidate(Node(1), Node(2), 10, 3), 0);  // known alpha stays
    EXPECT_EQ(AppendCandidate(Node(1), Node(1), 0, 0), 0);   // never to itself
    // An edge of cost INT_MAX is refused, so node 3 never appears in node 1's list.
    EXPECT_EQ(AppendCandidate(Node(1), Node(3), INT_MAX, 0), 0);
    EXPECT_EQ(Candidates(1), (Entries{{2, 7}}));
    ASSERT_NE(Node(1)->Candidates, nullptr);
}

TEST_F(CandidateMaintenanceTest, NormalizeSortsStablyAndDropsUnknownAlphaTail) {
    Append(1, 2, 50, INT_MAX);
    Append(1, 3, 40, INT_MAX);
    Append(1, 4, 30, INT_MAX);
    Append(2, 3, 30, 5);
    Append(2, 4, 20, 5);
    Append(2, 5, 90, 0);
    Append(2, 6, 10, INT_MAX);
    Append(2, 1, 20, 5);
    // Node 1 keeps two of its three INT_MAX entries, ordered by cost 30 then 40. Node 2's alpha-5
    // entries order by cost 20 (4, then 1 in append order) and then 30, and node 6 at INT_MAX is
    // dropped.
    NormalizeCandidateSet();
    // The first two entries survive even with alpha INT_MAX.
    EXPECT_EQ(Candidates(1), (Entries{{4, INT_MAX}, {3, INT_MAX}}));
    // Alpha, then cost; equal keys keep their order; the INT_MAX tail goes.
    EXPECT_EQ(Candidates(2), (Entries{{5, 0}, {4, 5}, {1, 5}, {3, 5}}));
}

TEST_F(CandidateMaintenanceTest, SymmetrizeAndTrim) {
    Append(1, 2, 10, 0);
    Append(1, 3, 20, 1);
    Append(3, 4, 30, 2);
    // Each entry gets a reverse entry with the same alpha, so nodes 2 and 4 get lists although
    // nothing was appended to them.
    SymmetrizeCandidates();
    EXPECT_EQ(Candidates(2), (Entries{{1, 0}}));
    EXPECT_EQ(Candidates(3), (Entries{{1, 1}, {4, 2}}));
    EXPECT_EQ(Candidates(4), (Entries{{3, 2}}));
    // Trimming to 1 keeps only the first entry of each list, which is the lowest-alpha one here.
    TrimCandidates(1);
    EXPECT_EQ(Candidates(1), (Entries{{2, 0}}));
    EXPECT_EQ(Candidates(3), (Entries{{1, 1}}));
}

TEST_F(CandidateMaintenanceTest, TourAndFixedEdgesBecomeCandidates) {
    // The fixed partner comes in with alpha 0 ahead of both tour neighbours, which come in with
    // alpha 1 as successor and predecessor.
    Node(1)->FixedPartner1 = Node(5);
    for (int i = 1; i <= 6; i++)
        Node(i)->InitialTourSuc = Node(i % 6 + 1);
    AddTourEdgeCandidates();
    EXPECT_EQ(Candidates(1), (Entries{{5, 0}, {2, 1}, {6, 1}}));
    EXPECT_EQ(Candidates(4), (Entries{{3, 1}, {5, 1}}));
}

}  // namespace
