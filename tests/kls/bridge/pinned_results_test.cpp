// Pins the engine's results on small instances: the lower bound, the node
// penalties and candidate lists after init, and the seed tour and its cost,
// for every candidate-set type and two seeds. The values were recorded from
// the engine before its speed work; any change to them is a change of
// behaviour, not of speed.
#include <bit>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge_fixture.hpp"
#include "kls/setup/state.hpp"

namespace kls_test {
namespace {

using namespace kls;

// 64-bit FNV-1a over a stream of integers.
struct Checksum {
    std::uint64_t value = 0xcbf29ce484222325ULL;
    void add(std::int64_t x) {
        for (int byte = 0; byte < 8; ++byte) {
            // >> binds before &, so each pass shifts x down one byte and keeps only that byte. The
            // eight bytes are taken low byte first, so a negative value such as parent -1 adds its
            // two's-complement bytes.
            value ^= static_cast<std::uint64_t>(x) >> (8 * byte) & 0xffU;
            value *= 0x100000001b3ULL;
        }
    }
};

// Points gathered around a few centres, each centre's spread its own.
TestProblem clustered_points(int n, std::uint64_t seed) {
    // The draw order is fixed: all five centres first, then for each point one centre draw
    // followed by x and y. Changing this order moves every point and so every pinned value.
    std::uint64_t state = trovane::rng_state_from_seed(seed);
    const auto unit = [&state] { return static_cast<double>(trovane::rng_draw(state, 1000000)) / 1000000.0; };
    struct Centre {
        double x, y, spread;
    };
    std::vector<Centre> centres(5);
    // Centres lie in the 1000 by 1000 square, and each spread is between 10 and 50. A point's
    // offset on each axis is at most half its centre's spread.
    for (Centre& c : centres) c = {unit() * 1000.0, unit() * 1000.0, 10.0 + unit() * 40.0};
    std::vector<std::vector<double>> points;
    for (int i = 0; i < n; ++i) {
        const Centre& c = centres[trovane::rng_draw(state, centres.size())];
        points.push_back({c.x + (unit() - 0.5) * c.spread, c.y + (unit() - 0.5) * c.spread});
    }
    return points_problem(std::move(points));
}

// One row holds the run's key (instance, type, seed) and the four recorded results.
struct Pinned {
    std::string instance;
    std::string type;
    std::uint32_t seed;
    std::uint64_t bound_bits;  // the bound's double, bit for bit
    std::uint64_t candidates;  // checksum of penalties, 1-tree parents and candidate lists
    std::int64_t cost;
    std::uint64_t tour;        // checksum of the tour in order
};

// The rows must follow the test's loop order: instance, then type, then seed 1 before seed 7. The
// test matches rows by position.
const std::vector<Pinned>& pinned() {
    static const std::vector<Pinned> table = {
        {"uniform 120", "ALPHA", 1, 0x415f91d5c0000000ULL, 0x7fc2f528df8e3468ULL, 8441712, 0x913337f6f9579605ULL},
        {"uniform 120", "ALPHA", 7, 0x415f91d5c0000000ULL, 0x7fc2f528df8e3468ULL, 8451160, 0x149b98c66df90bc5ULL},
        {"uniform 120", "DELAUNAY", 1, 0x415f9075d999999aULL, 0xd0bf99d140e13e3eULL, 8451160, 0x087aa69f5e76b805ULL},
        {"uniform 120", "DELAUNAY", 7, 0x415f9075d999999aULL, 0xd0bf99d140e13e3eULL, 8441712, 0x87799027f72cea05ULL},
        {"uniform 120", "DELAUNAY PURE", 1, 0x415f903ef3333333ULL, 0xe86abc583770ed86ULL, 8441712, 0x61380bed5a341245ULL},
        {"uniform 120", "DELAUNAY PURE", 7, 0x415f903ef3333333ULL, 0xe86abc583770ed86ULL, 8441712, 0xfc0f23a78d330085ULL},
        {"uniform 120", "NEAREST-NEIGHBOR", 1, 0x0000000000000000ULL, 0x656f943cc3a0ced4ULL, 8451160, 0x4cba2165a3d7d185ULL},
        {"uniform 120", "NEAREST-NEIGHBOR", 7, 0x0000000000000000ULL, 0x656f943cc3a0ced4ULL, 8441712, 0x0036b6462241fe45ULL},
        {"uniform 120", "POPMUSIC", 1, 0x415f926340000000ULL, 0x6459f13476a36207ULL, 8441712, 0x04fb1530413dbcc5ULL},
        {"uniform 120", "POPMUSIC", 7, 0x415f8fc54ccccccdULL, 0x0c758e3245e5dd30ULL, 8441712, 0x77faa83f80619845ULL},
        {"uniform 120", "QUADRANT", 1, 0x0000000000000000ULL, 0xbd41efb41d8b3303ULL, 8441712, 0x2ca40c1a120435c5ULL},
        {"uniform 120", "QUADRANT", 7, 0x0000000000000000ULL, 0xbd41efb41d8b3303ULL, 8441712, 0xc288fafb24dfdd85ULL},
        {"clustered 120", "ALPHA", 1, 0x414007b74ccccccdULL, 0x3ac4b62331ffe098ULL, 2523869, 0x8e374c9584d164c5ULL},
        {"clustered 120", "ALPHA", 7, 0x414007b74ccccccdULL, 0x3ac4b62331ffe098ULL, 2523869, 0xf9dc5b43acfe0f45ULL},
        {"clustered 120", "DELAUNAY", 1, 0x413faf8566666666ULL, 0x8bb1a62bcf97326dULL, 2524979, 0x95052cca5017d005ULL},
        {"clustered 120", "DELAUNAY", 7, 0x413faf8566666666ULL, 0x8bb1a62bcf97326dULL, 2523869, 0xcd2699ed1d56a305ULL},
        {"clustered 120", "DELAUNAY PURE", 1, 0x413fce4b33333333ULL, 0xf31ee8f77f1d7197ULL, 2523869, 0x70d57b0277455845ULL},
        {"clustered 120", "DELAUNAY PURE", 7, 0x413fce4b33333333ULL, 0xf31ee8f77f1d7197ULL, 2523869, 0xa2edbb870bb19745ULL},
        {"clustered 120", "NEAREST-NEIGHBOR", 1, 0x0000000000000000ULL, 0x4adb89c3a1f22122ULL, 2527059, 0xb83b761736da9945ULL},
        {"clustered 120", "NEAREST-NEIGHBOR", 7, 0x0000000000000000ULL, 0x4adb89c3a1f22122ULL, 2524102, 0x823831ec42bee4c5ULL},
        {"clustered 120", "POPMUSIC", 1, 0x4140c43266666666ULL, 0x33a96c0a4065c252ULL, 2523869, 0x2c687d88515fb645ULL},
        {"clustered 120", "POPMUSIC", 7, 0x4140dc081999999aULL, 0xfa7d5db4a64c4734ULL, 2523869, 0x92b1cb2b86df9ec5ULL},
        {"clustered 120", "QUADRANT", 1, 0x0000000000000000ULL, 0x1c69dc20b98b1821ULL, 2523869, 0x4fe6038496d5a705ULL},
        {"clustered 120", "QUADRANT", 7, 0x0000000000000000ULL, 0x1c69dc20b98b1821ULL, 2523869, 0x178c0d44fa693f85ULL},
        {"matrix 30", "ALPHA", 1, 0x4097f80000000000ULL, 0xb4c111229710fdcfULL, 1534, 0x6a0ae2551dc35ca4ULL},
        {"matrix 30", "ALPHA", 7, 0x4097f80000000000ULL, 0xb4c111229710fdcfULL, 1534, 0x3d088807cebfbc44ULL},
        {"matrix 30", "POPMUSIC", 1, 0x4097f551eb851eb8ULL, 0xe4fa2aa0450b107eULL, 1534, 0x55a4aa4f99cd2fc4ULL},
        {"matrix 30", "POPMUSIC", 7, 0x4097f4eb851eb852ULL, 0x201cc53d88ea2451ULL, 1534, 0x70a8249e456fbcc4ULL},
    };
    return table;
}

class PinnedResults : public BridgeFixture {
protected:
    Pinned run(const std::string& name, const TestProblem& problem, const std::string& type, std::uint32_t random_seed) {
        Pinned got{name, type, random_seed, 0, 0, 0, 0};
        // A full reset is needed because the fixture resets only in SetUp, while this test runs
        // many combinations in one test.
        kls_bridge_full_reset_for_tests();
        const std::vector<Setting> settings = {
            {"CANDIDATE_SET_TYPE", type}, {"SEED", std::to_string(random_seed)}, {"MAX_TRIALS", "8"}};
        EXPECT_EQ(init(problem, settings), kBridgeOk) << error_;
        // If init fails, the row is returned with its results still zero, so the comparisons below
        // report the mismatch without reading a missing instance.
        if (dimension_ != problem.size()) return got;
        // bit_cast compares the bound's double exactly, with no tolerance.
        got.bound_bits = std::bit_cast<std::uint64_t>(LowerBound);
        Checksum candidates;
        std::vector<std::int32_t> ids(static_cast<std::size_t>(dimension_)), alphas(ids.size());
        for (std::int32_t node = 0; node < dimension_; ++node) {
            // The penalty is read from NodeArray at node + 1, one past the bridge's zero-based id.
            candidates.add(NodeArray[node + 1].Pi);
            // parent is preset to -2, which differs from the root's -1, so a parent that was never
            // written would change the checksum.
            std::int32_t parent = -2;
            const std::int32_t count =
                kls_bridge_candidates(node, &parent, ids.data(), alphas.data(), dimension_);
            candidates.add(parent);
            candidates.add(count);
            for (std::int32_t k = 0; k < count; ++k) {
                candidates.add(ids[static_cast<std::size_t>(k)]);
                candidates.add(alphas[static_cast<std::size_t>(k)]);
            }
        }
        got.candidates = candidates.value;
        // Two seed runs. Their tour is hashed in order, so a rotation or reversal counts as a
        // change.
        const SeedResult r = seed(2);
        EXPECT_EQ(r.status, kBridgeOk) << error_;
        EXPECT_EQ(r.cost, problem.tour_cost(r.tour));
        got.cost = r.cost;
        Checksum tour;
        for (std::int32_t v : r.tour) tour.add(v);
        got.tour = tour.value;
        return got;
    }
};

std::string table_row(const Pinned& p) {
    char text[256];
    // The row is printed in the table's own layout, so the output after a failure can be pasted in
    // as new rows.
    std::snprintf(text, sizeof text, "{\"%s\", \"%s\", %u, 0x%016llxULL, 0x%016llxULL, %lld, 0x%016llxULL},",
                  p.instance.c_str(), p.type.c_str(), p.seed, static_cast<unsigned long long>(p.bound_bits),
                  static_cast<unsigned long long>(p.candidates), static_cast<long long>(p.cost),
                  static_cast<unsigned long long>(p.tour));
    return text;
}

TEST_F(PinnedResults, BoundsCandidatesAndToursStayBitIdentical) {
    struct Instance {
        std::string name;
        TestProblem problem;
        std::vector<std::string> types;
    };
    const std::vector<std::string> every_type = {"ALPHA",           "DELAUNAY", "DELAUNAY PURE",
                                                 "NEAREST-NEIGHBOR", "POPMUSIC", "QUADRANT"};
    const std::vector<Instance> instances = {
        {"uniform 120", random_points(120, 11), every_type},
        {"clustered 120", clustered_points(120, 12), every_type},
        {"matrix 30", random_matrix(30, 13), {"ALPHA", "POPMUSIC"}},
    };
    // next moves through the table in step with the loops.
    std::size_t next = 0;
    std::string rows;
    for (const Instance& instance : instances)
        for (const std::string& type : instance.types)
            for (std::uint32_t seed : {1u, 7u}) {
                SCOPED_TRACE(instance.name + " with " + type + ", seed " + std::to_string(seed));
                const Pinned got = run(instance.name, instance.problem, type, seed);
                rows += table_row(got) + "\n";
                // A combination with no table row left is reported without indexing past the end.
                if (next >= pinned().size()) {
                    ADD_FAILURE() << "no pinned row";
                    continue;
                }
                const Pinned& want = pinned()[next++];
                // ASSERT stops at the first key mismatch, because every later row would then be
                // compared against the wrong combination.
                ASSERT_EQ(want.instance + want.type + std::to_string(want.seed),
                          got.instance + got.type + std::to_string(got.seed));
                EXPECT_EQ(got.bound_bits, want.bound_bits);
                EXPECT_EQ(got.candidates, want.candidates);
                EXPECT_EQ(got.cost, want.cost);
                EXPECT_EQ(got.tour, want.tour);
            }
    // The table must not hold more rows than there are combinations.
    EXPECT_EQ(next, pinned().size());
    // Every computed row is printed, but only when something failed.
    if (HasFailure()) std::printf("results as computed:\n%s", rows.c_str());
}

}  // namespace
}  // namespace kls_test
