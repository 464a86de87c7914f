// The in-process KLS backend, seed and candidate export, and the polish and
// GPX2 clients over a recording bridge double: what reaches the bridge, what
// comes back, the counters and the failure texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kls_bridge/kls_backend.hpp"
#include "kls_bridge/kls_clients.hpp"
#include "kls_bridge/kls_export.hpp"
#include "tests/src/common/private_tmpdir.hpp"

namespace trovane {
namespace {

namespace fs = std::filesystem;

// What the double answers and what it saw. One instance; the bridge's entry
// points are plain functions.
struct BridgeScript {
    // Status and dimension that the init entry point hands back. The default dimension 4 matches
    // the four-node problem written in SetUp, so backend() succeeds unless a test changes them.
    std::int32_t init_status = 0;
    std::int32_t init_dimension = 4;
    // Text written into the init error buffer through write_text. The failure cases use it to
    // check how the backend trims and cleans the engine's text.
    std::string init_error;
    // Incremented by the init and reset entry points. A reset is seen only after init succeeded:
    // when the backend is dropped, or when it rejects the dimension KLS returned.
    int inits = 0;
    int resets = 0;
    // Seed and polish both append here in call order, which MillisecondsReachTheBridgeAsSeconds
    // relies on when it compares the whole vector.
    std::vector<double> time_limits;  // seconds passed to seed and polish
    std::vector<std::int32_t> tour;   // tour written by seed, polish and GPX2
    std::int64_t cost = 0;            // cost they report
    // Raw stop code handed back by polish. 1 and 2 map to TimeLimitReached and WorkLimitReached,
    // while 3 and 5 are refused in the tests below.
    std::int32_t stop_reason = 0;
    // Component count that GPX2 reports. The backend adds it to gpx2_components only for calls
    // that return status 0.
    std::uint64_t components = 0;
    std::int32_t status = 0;          // status of seed, polish and GPX2
    std::string call_error;           // error text of seed, polish and GPX2
    // Row k lists the candidates of node k. Its size is what the count entry reports, and the fill
    // entry copies from it.
    std::vector<std::vector<std::int32_t>> candidate_ids;  // per node
    // Parent of each node, handed out with its candidates. A value of -1 comes out of the export
    // as a row with no dad.
    std::vector<std::int32_t> dads;
    // When false, the lower-bound entry returns 0 and the export leaves lower_bound empty. When
    // true, it returns 1 and the export carries the value.
    bool has_lower_bound = false;
    std::int64_t lower_bound = 0;
};
// One global, because the lambdas in double_bridge capture nothing. SetUp reassigns it, so
// counters and recorded limits start from zero in each fixture test.
BridgeScript script;

// Copies at most size - 1 bytes and always ends with a NUL, so a long text is cut instead of
// overrunning the caller's buffer. With size 4, 'bad keyword' becomes 'bad'; a zero size writes
// nothing.
void write_text(char* error, std::size_t size, const std::string& text) {
    if (size == 0) return;
    std::size_t const n = std::min(text.size(), size - 1);
    std::memcpy(error, text.data(), n);
    error[n] = '\0';
}

// The lambdas are given by position, so they follow KlsBridgeApi's order: init, reset, candidate
// count, candidate fill, lower bound, seed, polish and GPX2. Having no captures, each one converts
// to a plain function pointer.
const KlsBridgeApi double_bridge{
    [](const char*, std::int32_t, std::int32_t* out_dimension, char* error, std::size_t size) noexcept {
        // The problem path and the second argument are ignored; only the scripted dimension, text
        // and status come back.
        ++script.inits;
        *out_dimension = script.init_dimension;
        write_text(error, size, script.init_error);
        return script.init_status;
    },
    []() noexcept { ++script.resets; },
    [](std::int32_t node) noexcept {
        // Indexes candidate_ids by node without a bounds check, so a test that exports candidates
        // must first fill one row per node.
        return static_cast<std::int32_t>(script.candidate_ids[static_cast<std::size_t>(node)].size());
    },
    [](std::int32_t node, std::int32_t* out_parent, std::int32_t* ids, std::int32_t* alphas,
       std::int32_t capacity) noexcept {
        auto const& row = script.candidate_ids[static_cast<std::size_t>(node)];
        *out_parent = script.dads[static_cast<std::size_t>(node)];
        // Writes exactly capacity entries, so capacity must not exceed the row. Candidate k gets
        // alpha 10 * k, which is why the second candidate of node 3 exports alpha 10.
        for (std::int32_t k = 0; k < capacity; ++k) {
            ids[k] = row[static_cast<std::size_t>(k)];
            alphas[k] = 10 * k;
        }
        return capacity;
    },
    [](std::int64_t* out) noexcept {
        *out = script.lower_bound;
        // 1 signals that a bound was written into *out; 0 signals that none exists.
        return script.has_lower_bound ? 1 : 0;
    },
    [](std::int32_t, std::int32_t* out_tour, std::int32_t capacity, std::int64_t* out_cost, char* error,
       std::size_t size, double time_limit) noexcept {
        // Seed entry: it records its limit in seconds so tests can check the millisecond
        // conversion, then answers from the script whatever the status.
        script.time_limits.push_back(time_limit);
        write_text(error, size, script.call_error);
        // Copies capacity nodes from script.tour, so script.tour must hold at least the dimension
        // before any seed call.
        for (std::int32_t k = 0; k < capacity; ++k) out_tour[k] = script.tour[static_cast<std::size_t>(k)];
        *out_cost = script.cost;
        return script.status;
    },
    [](const std::int32_t*, std::int32_t n, std::int64_t, std::uint32_t, std::uint64_t, std::int32_t* out_tour,
       double time_limit, std::int64_t* out_cost, std::uint64_t* out_active, std::int32_t* out_stop, char* error,
       std::size_t size) noexcept {
        // Polish entry: it also records its time limit, and it always reports 7 active nodes,
        // which the polish test reads back as active_nodes_processed.
        script.time_limits.push_back(time_limit);
        write_text(error, size, script.call_error);
        for (std::int32_t k = 0; k < n; ++k) out_tour[k] = script.tour[static_cast<std::size_t>(k)];
        *out_cost = script.cost;
        *out_active = 7;
        *out_stop = script.stop_reason;
        return script.status;
    },
    [](const std::int32_t*, const std::int32_t*, std::int32_t n, std::int64_t, std::int64_t, std::int32_t* out_tour,
       std::int64_t* out_cost, std::uint64_t* out_components, char* error, std::size_t size) noexcept {
        // GPX2 entry: both parents and their costs are ignored, and no time limit is recorded. The
        // offspring, cost and component count come from the script.
        write_text(error, size, script.call_error);
        for (std::int32_t k = 0; k < n; ++k) out_tour[k] = script.tour[static_cast<std::size_t>(k)];
        *out_cost = script.cost;
        *out_components = script.components;
        return script.status;
    },
};

// The unit square of side 1000 at scale 1: tour 0 1 2 3 costs 4000, 0 2 1 3 costs about 4828.
Metric square_metric() {
    // value() is taken unchecked on fixed coordinates. The same four points and scale are written
    // to square.tsp in SetUp, so the metric and the engine agree.
    return metric_exact_2d({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}, 1).value();
}

// Builds a Tour whose cost is computed from square_metric, so tour_of({0, 2, 1, 3}).cost is the
// crossed cost that the polish and GPX2 tests compare against.
Tour tour_of(std::vector<std::uint64_t> order) { return tour_from_order(square_metric(), std::move(order)).value(); }

class KlsBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset first: the global outlives each test, and stale counts or tours from an earlier
        // test would leak into the expectations.
        script = BridgeScript{};
        // The private directory is where the backend makes its workspace. A failure here stops the
        // test before any bridge call.
        ASSERT_TRUE(tmp_.enter("kls_backend_test"));
        root_ = tmp_.root();
        problem_ = root_ / "square.tsp";
        // A four-node EXACT_2D problem at scale 1 with the same coordinates as square_metric, so
        // dimensions and recomputed costs match what the double reports.
        std::ofstream(problem_) << "NAME: square\nTYPE: TSP\nDIMENSION: 4\nEDGE_WEIGHT_TYPE: EXACT_2D\nSCALE: 1\n"
                                   "NODE_COORD_SECTION\n1 0 0\n2 1000 0\n3 1000 1000\n4 0 1000\nEOF\n";
    }
    // Entries of TMPDIR other than the problem file.
    std::size_t workspace_entries() const {
        std::size_t count = 0;
        // The bool converts to 0 or 1, so every entry except the problem file is counted, files
        // and directories alike.
        for (auto const& entry : fs::directory_iterator(root_)) count += entry.path() != problem_;
        return count;
    }
    // Returns nullptr after a non-fatal failure so each caller can ASSERT_NE and stop. The error
    // text is printed only when init failed.
    std::shared_ptr<KlsBackend> backend(KlsParameterRecord record = {}) {
        auto made = init_inprocess_kls(problem_, record, double_bridge);
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : fmt_tsp_error(made.error()));
        return made.ok() ? std::move(made).value() : nullptr;
    }

    trovane_test::PrivateTmpdir tmp_;
    fs::path root_;
    fs::path problem_;
};

TEST_F(KlsBackendTest, InitBuildsBackendAndDropResetsAndRemovesWorkspace) {
    KlsParameterRecord record;
    record.runs = 3;
    record.candidate_set_type = CandidateSetType::Popmusic;
    auto made = backend(record);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->dimension, 4u);
    EXPECT_EQ(made->runs, 3u);
    // Precision comes back as 100 though the test never sets it.
    EXPECT_EQ(made->precision, 100u);
    EXPECT_EQ(made->candidate_set_type, CandidateSetType::Popmusic);
    EXPECT_TRUE(made->in_process_initialised);
    // Init leaves exactly one workspace entry beside the problem file.
    EXPECT_EQ(workspace_entries(), 1u);
    // Dropping the only shared_ptr must call the bridge reset once and delete the workspace.
    made.reset();
    EXPECT_EQ(script.resets, 1);
    EXPECT_EQ(workspace_entries(), 0u);
}

TEST_F(KlsBackendTest, InitFailuresRemoveTheWorkspace) {
    struct Case {
        std::int32_t status;
        std::int32_t dimension;
        std::string error;
        std::uint64_t matrix_limit;
        std::string expected;
        int resets;
    };
    // Texts are trimmed, a blank text leaves only the status, and the invalid byte after 'caf'
    // becomes the replacement character. A dimension of 2 passes the bridge but fails the TSP
    // minimum, so the already initialised engine is reset once. The invalid dimension -1 is
    // reported without a reset.
    const std::vector<Case> cases = {
        {4, 0, "  bad keyword \n", 8000, "KLS bridge error: KLS initialize failed with status 4: bad keyword", 0},
        {4, 0, "   ", 8000, "KLS bridge error: KLS initialize failed with status 4", 0},
        {4, 0, "caf\xC3", 8000, "KLS bridge error: KLS initialize failed with status 4: caf\xEF\xBF\xBD", 0},
        {0, -1, "", 8000, "KLS bridge error: KLS returned an invalid dimension", 0},
        {0, 2, "", 8000, "TSP dimension must be at least 3, got 2", 1},
        {0, 4, "", 2147483648ULL, "KLS bridge error: maximum matrix dimension 2147483648 exceeds the C integer range", 0},
    };
    for (auto const& c : cases) {
        // The script is reset for each case, so the check of inits after the loop sees only the
        // last case, the matrix limit.
        script = BridgeScript{};
        script.init_status = c.status;
        script.init_dimension = c.dimension;
        script.init_error = c.error;
        KlsParameterRecord record;
        // 2147483648 is one past the int32 maximum, so this limit cannot be passed to the bridge.
        record.max_matrix_dimension = c.matrix_limit;
        auto made = init_inprocess_kls(problem_, record, double_bridge);
        ASSERT_FALSE(made.ok()) << c.expected;
        EXPECT_EQ(fmt_tsp_error(made.error()), c.expected);
        EXPECT_EQ(script.resets, c.resets) << c.expected;
        // Every failure path, before or after the bridge call, leaves no workspace behind.
        EXPECT_EQ(workspace_entries(), 0u) << c.expected;
    }
    EXPECT_EQ(script.inits, 0);  // the matrix limit fails before the bridge is called
}

TEST_F(KlsBackendTest, MillisecondsReachTheBridgeAsSeconds) {
    auto made = backend();
    ASSERT_NE(made, nullptr);
    script.tour = {0, 1, 2, 3};
    script.cost = 4000;
    // Each limit in milliseconds is divided by 1000: 250 becomes 0.25, 2500 becomes 2.5, and 0
    // stays 0.
    const std::vector<std::uint64_t> limits = {0, 1, 250, 2500};
    for (std::uint64_t const ms : limits) ASSERT_TRUE(find_kls_seed(*made, square_metric(), ms).ok());
    // Mode 0 is counted in full_calls, as the check below shows. The input is already optimal, so
    // the answer costing 4000 is accepted.
    for (std::uint64_t const ms : limits) ASSERT_TRUE(kls_polish_tour(*made, tour_of({0, 1, 2, 3}), square_metric(), 0, ms, 0).ok());
    // Seed limits come first, then polish limits, in call order. The exact comparison of doubles
    // needs each conversion to land on the same value as these literals.
    const std::vector<double> expected = {0.0, 0.001, 0.25, 2.5, 0.0, 0.001, 0.25, 2.5};
    EXPECT_EQ(script.time_limits, expected);
    EXPECT_EQ(made->counters.seed_calls.load(), 4u);
    EXPECT_EQ(made->counters.full_calls.load(), 4u);
}

TEST_F(KlsBackendTest, SeedChecksWhatKlsReturns) {
    auto made = backend();
    ASSERT_NE(made, nullptr);
    struct Case {
        std::vector<std::int32_t> tour;
        std::int64_t cost;
        std::int32_t status;
        std::string expected;  // empty: success
    };
    // The cases run against one backend: a good answer, a reported cost one below the recomputed
    // 4000, a tour holding node -1, and a nonzero status.
    const std::vector<Case> cases = {
        {{0, 1, 2, 3}, 4000, 0, ""},
        {{0, 1, 2, 3}, 3999, 0, "KLS bridge error: seed cost disagreement: program computed 4000, KLS reported 3999"},
        {{2, 0, -1, 1}, 0, 0, "KLS bridge error: KLS returned invalid node id -1"},
        {{0, 1, 2, 3}, 4000, 4, "KLS bridge error: KLS find seed failed with status 4"},
    };
    for (auto const& c : cases) {
        script.tour = c.tour;
        script.cost = c.cost;
        script.status = c.status;
        // The node check comes before the cost check: the third case also reports cost 0, yet the
        // error names the node.
        auto seed = find_kls_seed(*made, square_metric(), 0);
        EXPECT_EQ(seed.ok() ? "" : fmt_tsp_error(seed.error()), c.expected);
    }
    // A three-node metric against the four-node engine is refused before the bridge is called.
    auto wrong = find_kls_seed(*made, metric_exact_2d({{0, 0}, {1, 0}, {0, 1}}, 1).value(), 0);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(fmt_tsp_error(wrong.error()), "KLS bridge error: metric dimension 3 does not match KLS dimension 4");
    EXPECT_EQ(made->counters.seed_calls.load(), cases.size());  // the mismatch is not counted
}

TEST_F(KlsBackendTest, CandidateExportCarriesRowsBoundAndLabels) {
    auto made = backend();
    ASSERT_NE(made, nullptr);
    script.candidate_ids = {{1, 3}, {0, 2}, {1, 3}, {2, 0}};
    script.dads = {-1, 0, 1, 2};
    // A default record gives the ALPHA candidate set type. The backend label is fixed, and
    // metric_scale stays empty.
    auto artifact = export_kls_candidate_artifact(*made);
    ASSERT_TRUE(artifact.ok());
    EXPECT_EQ(artifact->dimension, 4u);
    EXPECT_FALSE(artifact->lower_bound.has_value());
    EXPECT_FALSE(artifact->metric_scale.has_value());
    EXPECT_EQ(artifact->candidate_set_type, "ALPHA");
    EXPECT_EQ(artifact->backend, "KLS_1_0_0_FFI");
    ASSERT_EQ(artifact->rows.size(), 4u);
    // Node 0's dad of -1 becomes no dad; node 3's dad of 2 is kept.
    EXPECT_FALSE(artifact->rows[0].dad.has_value());
    EXPECT_EQ(artifact->rows[3].dad, 2u);
    ASSERT_EQ(artifact->rows[3].candidates.size(), 2u);
    EXPECT_EQ(artifact->rows[3].candidates[1].node, 0u);
    EXPECT_EQ(artifact->rows[3].candidates[1].alpha, 10);

    // The bound is read again on each export, so switching it on after the first export changes
    // the second one.
    script.has_lower_bound = true;
    script.lower_bound = 3999;
    EXPECT_EQ(export_kls_candidate_artifact(*made)->lower_bound, 3999);
}

TEST(CandidateRows, ValidationNamesTheFirstBadRow) {
    // Builds rows with no dad, no candidates and the given zero-based node.
    auto rows = [](std::vector<std::uint64_t> nodes) {
        std::vector<CandidateRow> out;
        for (auto node : nodes) out.push_back(CandidateRow{std::nullopt, {}, node});
        return out;
    };
    struct Case {
        std::uint64_t dimension;
        std::vector<CandidateRow> rows;
        std::string expected;
    };
    auto own_dad = rows({0, 1, 2});
    // Row 1 names itself as its own dad.
    own_dad[1].dad = 1;
    const std::vector<Case> cases = {
        {6, rows({0, 1, 2, 3, 4}), "invalid KLS candidate file at line 1: expected 6 rows, got 5"},
        {4, rows({0, 1, 2, 4}), "invalid KLS candidate file at line 5: expected node 4, got 5"},
        {3, own_dad, "invalid KLS candidate file at line 3: a node cannot be its own Dad"},
        {3, rows({0, 1, 2}), ""},
    };
    for (auto const& c : cases) {
        auto checked = validate_candidate_rows(c.dimension, c.rows);
        EXPECT_EQ(checked.ok() ? "" : fmt_tsp_error(checked.error()), c.expected);
    }
}

TEST_F(KlsBackendTest, PolishRebuildsChecksAndCounts) {
    auto made = backend();
    ASSERT_NE(made, nullptr);
    const Tour crossed = tour_of({0, 2, 1, 3});
    script.tour = {0, 1, 2, 3};
    script.cost = 4000;
    script.stop_reason = 2;
    // Mode 2 is counted as a 2-opt call. KLS stop code 2 comes back as WorkLimitReached, and the
    // double's fixed 7 active nodes as active_nodes_processed.
    auto polished = kls_polish_tour(*made, crossed, square_metric(), 2, 0, 100);
    ASSERT_TRUE(polished.ok());
    EXPECT_EQ(polished->tour.cost, 4000);
    // Gain is the input tour's cost minus the polished cost. It is positive here because the
    // crossed tour costs more.
    EXPECT_EQ(polished->gain, crossed.cost - 4000);
    EXPECT_TRUE(polished->improved);
    EXPECT_EQ(polished->stop_reason, KlsStopReason::WorkLimitReached);
    EXPECT_EQ(polished->active_nodes_processed, 7u);
    EXPECT_EQ(made->counters.two_opt_calls.load(), 1u);

    // Nothing found: same cost, no gain.
    auto same = kls_polish_tour(*made, tour_of({0, 1, 2, 3}), square_metric(), 3, 0, 0);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same->gain, 0);
    EXPECT_FALSE(same->improved);
    EXPECT_EQ(made->counters.three_opt_calls.load(), 1u);

    struct Case {
        Tour tour;
        std::vector<std::int32_t> answer;
        std::int64_t cost;
        std::int32_t stop;
        std::string expected;
    };
    // Each case sends an optimal input with a scripted answer: a costlier tour, a cost one off the
    // recomputed 4000, or the unknown stop code 5. The last case is a three-node tour, refused on
    // dimension before the bridge.
    const std::vector<Case> cases = {
        {tour_of({0, 1, 2, 3}), {0, 2, 1, 3}, crossed.cost, 0,
         "KLS bridge error: KLS increased tour cost from 4000 to " + std::to_string(crossed.cost)},
        {tour_of({0, 1, 2, 3}), {0, 1, 2, 3}, 4001, 0,
         "KLS bridge error: polished tour cost disagreement: program computed 4000, KLS reported 4001"},
        {tour_of({0, 1, 2, 3}), {0, 1, 2, 3}, 4000, 5, "KLS bridge error: KLS returned unknown stop reason 5"},
        {tour_from_order(metric_exact_2d({{0, 0}, {1, 0}, {0, 1}}, 1).value(), {0, 1, 2}).value(), {}, 0, 0,
         "KLS bridge error: tour dimension 3 does not match KLS dimension 4"},
    };
    for (auto const& c : cases) {
        script.tour = c.answer;
        script.cost = c.cost;
        script.stop_reason = c.stop;
        auto answer = kls_polish_tour(*made, c.tour, square_metric(), 0, 0, 0);
        EXPECT_EQ(answer.ok() ? "" : fmt_tsp_error(answer.error()), c.expected);
    }
}

TEST_F(KlsBackendTest, Gpx2CountsCallsComponentsAndImprovements) {
    auto made = backend();
    ASSERT_NE(made, nullptr);
    const Tour best = tour_of({0, 1, 2, 3});
    const Tour crossed = tour_of({0, 2, 1, 3});
    script.tour = {0, 1, 2, 3};
    script.cost = 4000;
    script.components = 2;
    // Offspring equal to the cheaper secondary: not an error, not an improvement.
    auto child = parallel_gpx2_recombine(*made, crossed.nodes(), crossed.cost, best.nodes(), best.cost, square_metric());
    ASSERT_TRUE(child.ok());
    EXPECT_FALSE(child->improved);
    EXPECT_EQ(child->components, 2u);

    const std::vector<std::uint64_t> short_parent = {0, 1, 2};
    // A three-node parent is refused before the bridge and is not counted, which is why gpx2_calls
    // ends at 2 after three calls.
    auto refused = parallel_gpx2_recombine(*made, short_parent, 0, best.nodes(), best.cost, square_metric());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(fmt_tsp_error(refused.error()), "KLS bridge error: GPX2 parent dimension does not match KLS");

    script.cost = 4000;
    // Both parents are crossed, so the 4000 offspring beats both and counts as an improvement.
    auto better = parallel_gpx2_recombine(*made, crossed.nodes(), crossed.cost, crossed.nodes(), crossed.cost,
                                          square_metric());
    ASSERT_TRUE(better.ok());
    EXPECT_TRUE(better->improved);
    EXPECT_EQ(made->counters.gpx2_calls.load(), 2u);
    EXPECT_EQ(made->counters.gpx2_improvements.load(), 1u);
    // Two accepted calls of 2 components each give 4.
    EXPECT_EQ(made->counters.gpx2_components.load(), 4u);
}

// An engine error inside a call comes back with the engine's message, and
// GPX2 answers the program cannot accept are refused with their counts kept.
TEST_F(KlsBackendTest, EngineErrorsAndRefusedGpx2Answers) {
    auto made = backend();
    ASSERT_NE(made, nullptr);
    const Tour best = tour_of({0, 1, 2, 3});
    const Tour crossed = tour_of({0, 2, 1, 3});
    const std::string x = std::to_string(crossed.cost);
    enum class Call { seed, polish, gpx2 };
    struct Case {
        std::string name;
        Call call;
        const Tour* primary;  // the tour polished, or the primary GPX2 parent
        std::vector<std::int32_t> answer;
        std::int64_t cost;
        std::int32_t status;
        std::string engine_text;
        std::string expected;
    };
    // The last two GPX2 cases return status 0 but fail the program's own checks. In the first, the
    // offspring cost disagrees with its recomputed 4000. In the second, the offspring costs more
    // than the 4000 primary.
    const std::vector<Case> cases = {
        {"seed engine error", Call::seed, &best, {0, 1, 2, 3}, 4000, 4, "Allocation Error",
         "KLS bridge error: KLS find seed failed with status 4: Allocation Error"},
        {"polish engine error", Call::polish, &crossed, {0, 1, 2, 3}, 4000, 4,
         "unable to allocate permutation validation buffer",
         "KLS bridge error: KLS polish failed with status 4: unable to allocate permutation validation buffer"},
        {"GPX2 engine error", Call::gpx2, &crossed, {0, 1, 2, 3}, 4000, 4,
         "unable to allocate second-tour validation buffer",
         "KLS bridge error: KLS GPX2 recombination failed with status 4: unable to allocate second-tour validation "
         "buffer"},
        {"GPX2 offspring cost disagrees", Call::gpx2, &crossed, {0, 1, 2, 3}, 3999, 0, "",
         "KLS bridge error: GPX2 offspring cost disagreement: program computed 4000, KLS reported 3999"},
        {"GPX2 increased the primary cost", Call::gpx2, &best, {0, 2, 1, 3}, crossed.cost, 0, "",
         "KLS bridge error: GPX2 increased primary cost from 4000 to " + x},
    };
    // Running expectations for the counters. Every GPX2 call that reaches the bridge counts, even
    // with an engine error or a refused answer.
    std::uint64_t gpx2_calls = 0;
    std::uint64_t components = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.tour = c.answer;
        script.cost = c.cost;
        script.status = c.status;
        script.call_error = c.engine_text;
        script.components = 2;
        // The text stays 'accepted' only if the call succeeds, so an unexpected success fails the
        // comparison with the expected error text.
        std::string text = "accepted";
        switch (c.call) {
            case Call::seed: {
                auto seed = find_kls_seed(*made, square_metric(), 0);
                if (!seed.ok()) text = fmt_tsp_error(seed.error());
                break;
            }
            case Call::polish: {
                // Mode 2: a success would have counted a 2-opt call, and the final check shows
                // that the engine error counted none.
                auto polished = kls_polish_tour(*made, *c.primary, square_metric(), 2, 0, 0);
                if (!polished.ok()) text = fmt_tsp_error(polished.error());
                break;
            }
            case Call::gpx2: {
                // The secondary parent is whichever of the two tours is not the primary.
                const Tour& other = c.primary == &best ? crossed : best;
                auto child =
                    parallel_gpx2_recombine(*made, c.primary->nodes(), c.primary->cost, other.nodes(), other.cost,
                                            square_metric());
                if (!child.ok()) text = fmt_tsp_error(child.error());
                ++gpx2_calls;
                if (c.status == 0) components += 2;  // counted once the offspring is rebuilt
                break;
            }
        }
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(made->counters.gpx2_calls.load(), gpx2_calls);
        EXPECT_EQ(made->counters.gpx2_components.load(), components);
    }
    // No case produced an accepted improvement.
    EXPECT_EQ(made->counters.gpx2_improvements.load(), 0u);
    EXPECT_EQ(made->counters.two_opt_calls.load(), 0u);  // an engine error is no answer of the mode
}

TEST(KlsBridgeHelpers, ConversionsAndFailureRecord) {
    // 2147483647 is the largest int32 and converts. One more fails, with the caller's label in the
    // text.
    EXPECT_EQ(*to_c_int(2147483647), 2147483647);
    EXPECT_EQ(fmt_tsp_error(to_c_int(2147483648ULL, "tour node").error()),
              "KLS bridge error: tour node 2147483648 exceeds the C integer range");
    // The buffer comes back zero-filled at the requested length.
    EXPECT_EQ(new_c_int_buffer(3), (std::vector<std::int32_t>{0, 0, 0}));
    // The KLS tour order is copied into uint64 node ids unchanged.
    EXPECT_EQ(*kls_tour_to_order(std::vector<std::int32_t>{2, 0, 1}), (std::vector<std::uint64_t>{2, 0, 1}));
    // Code 1 is TimeLimitReached; code 3 has no meaning and is refused.
    EXPECT_EQ(*kls_stop_reason(1), KlsStopReason::TimeLimitReached);
    EXPECT_FALSE(kls_stop_reason(3).ok());

    // A default-constructed backend with no engine is enough to track failures.
    KlsBackend backend;
    EXPECT_EQ(kls_last_bridge_error(backend), std::nullopt);
    record_bridge_failure(backend, TspError::kls_bridge("first"));
    // Each failure is counted, and only the latest text is kept as the last bridge error.
    record_bridge_failure(backend, TspError::kls_bridge("second"));
    EXPECT_EQ(backend.counters.bridge_failures.load(), 2u);
    EXPECT_EQ(kls_last_bridge_error(backend), "KLS bridge error: second");
}

}  // namespace
}  // namespace trovane
