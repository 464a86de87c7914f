// The parent side's error rows against worker doubles: the seed and
// candidate exchanges (rejection, unknown status, wrong count or dimension,
// invalid lower-bound marker), and the remote GPX2 client's checks of what a
// pooled worker answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kls_bridge/kls_backend.hpp"
#include "kls_bridge/kls_clients.hpp"
#include "kls_bridge/kls_export.hpp"
#include "kls_parallel/worker_exchanges.hpp"
#include "kls_parallel/worker_pool.hpp"
#include "worker_fixture.hpp"

namespace trovane {
namespace {

using test::WorkerDirectory;

// One started worker double in `mode`, announcing `dimension` nodes.
KlsWorkerPtr start_double(const std::string& mode, std::uint64_t index, std::uint32_t dimension) {
    ::setenv("TROVANE_FAKE_WORKER_MODE", mode.c_str(), 1);
    ::setenv("TROVANE_FAKE_WORKER_DIMENSION", std::to_string(dimension).c_str(), 1);
    // The mode and dimension variables are set just above, before the spawn, so the child process
    // starts with them in its environment.
    auto worker = spawn_kls_worker_process(TROVANE_FAKE_WORKER, "unused.tsp", KlsParameterRecord{}, index);
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions that
    // return void.
    EXPECT_TRUE(worker);
    // The startup is read with the same dimension the double was told to announce, before any
    // exchange under test runs.
    EXPECT_TRUE(read_worker_startup(**worker, dimension));
    return std::move(*worker);
}

// Each case starts a fresh double as worker index 2 with 5 nodes, runs one seed or candidate
// exchange, and compares the formatted error and the worker's broken flag. It then drops the
// worker and requires the process to be gone. Rejections leave the stream usable (broken false);
// every other reply that cannot be used marks the worker broken.
TEST(WorkerExchangeErrors, SeedAndCandidateRepliesThatCannotBeUsed) {
    WorkerDirectory dir;
    enum class Exchange { seed, candidates };
    struct Case {
        std::string mode;
        Exchange exchange;
        std::string expected;
        bool broken;  // the stream is out of step, or a rejection read whole
    };
    // Worker index 2 is worker number 3 in every message.
    const std::vector<Case> cases = {
        {"reject-all", Exchange::seed,
         "KLS bridge error: parallel KLS worker 3 rejected seed request: KLS bridge error: refused", false},
        {"wrong-status", Exchange::seed, "KLS bridge error: parallel KLS worker 3 returned unknown seed status 7", true},
        {"short-seed", Exchange::seed,
         "KLS bridge error: parallel KLS worker 3 returned seed dimension 4, expected 5", true},
        {"reject-all", Exchange::candidates,
         "KLS bridge error: parallel KLS worker 3 rejected candidate export: KLS bridge error: refused", false},
        {"wrong-status", Exchange::candidates,
         "KLS bridge error: parallel KLS worker 3 returned unknown candidate status 7", true},
        {"short-candidates", Exchange::candidates,
         "KLS bridge error: parallel KLS worker 3 returned candidate dimension 4, expected 5", true},
        {"bad-marker", Exchange::candidates,
         "KLS bridge error: parallel KLS worker 3 returned invalid lower-bound marker 2", true},
    };
    for (const Case& c : cases) {
        // The label carries the exchange as well as the mode, because "reject-all" and
        // "wrong-status" each appear for both exchanges.
        SCOPED_TRACE(c.mode + (c.exchange == Exchange::seed ? " seed" : " candidates"));
        // Index 2 and dimension 5 are what the expected texts name: "worker 3" and "expected 5".
        KlsWorkerPtr worker = start_double(c.mode, 2, 5);
        // The pid is taken now because the worker is moved out by drop_kls_worker below.
        const pid_t pid = worker->pid();
        // If an exchange unexpectedly succeeds, this text stays as it is and the comparison fails
        // with a readable message.
        std::string text = "accepted";
        if (c.exchange == Exchange::seed) {
            if (auto seed = exchange_seed(*worker, 0, 5); !seed) text = fmt_tsp_error(seed.error());
        } else {
            if (auto artifact = import_candidates(*worker, 5); !artifact) text = fmt_tsp_error(artifact.error());
        }
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(worker->is_broken(), c.broken);
        drop_kls_worker(std::move(worker));
        // process_gone_within polls /proc every 20 ms, so a worker that outlives the drop fails
        // here after 10 s rather than hanging the test.
        EXPECT_TRUE(test::process_gone_within(pid, std::chrono::milliseconds(10000)));
    }
    // WorkerDirectory is the workers' TMPDIR, so any entry other than a .tsp file is a workspace
    // that a dropped worker left behind.
    EXPECT_TRUE(dir.leftovers().empty());
}

// Five points at scale 1: 0 1 2 4 3 goes round, 0 2 1 4 3 crosses itself.
Metric five_points() {
    // With scale 1, round costs 1000+1000+1118+1118+1000 = 5236 and crossed costs
    // 1414+1000+2062+1118+1000 = 6594 (the 1414.2 and 2061.6 legs round half up).
    return metric_exact_2d({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}, {500, 2000}}, 1).value();
}

// Each case runs one remote GPX2 recombination through a one-slot pool. The pool's single double
// is worker index 0, which messages call "worker 1". The case then checks the error text, the
// backend's GPX2 counters and the pool's request and busy counts.
TEST(RemoteGpx2Client, ChecksWhatThePooledWorkerAnswers) {
    WorkerDirectory dir;
    const Metric metric = five_points();
    const Tour round = tour_from_order(metric, {0, 1, 2, 4, 3}).value();
    const Tour crossed = tour_from_order(metric, {0, 2, 1, 4, 3}).value();
    // The cases depend on round being the cheaper tour; without this the expected texts would be
    // meaningless.
    ASSERT_LT(round.cost, crossed.cost);
    const std::string r = std::to_string(round.cost);
    const std::string x = std::to_string(crossed.cost);
    struct Case {
        std::string name;
        std::string mode;
        const Tour* primary;
        std::int64_t primary_cost;
        const Tour* secondary;
        std::int64_t secondary_cost;  // the worker double answers with this cost
        std::string expected;         // empty: success
        std::uint64_t components;     // counted once the offspring is rebuilt
    };
    const std::vector<Case> cases = {
        {"rejected", "reject-all", &round, round.cost, &crossed, crossed.cost,
         "KLS bridge error: parallel KLS worker 1 rejected GPX2 request: KLS bridge error: refused", 0},
        {"primary cost increased", "gpx2-secondary", &round, round.cost, &crossed, crossed.cost,
         "KLS bridge error: GPX2 increased primary cost from " + r + " to " + x, 3},
        {"offspring cost disagrees", "gpx2-secondary", &crossed, crossed.cost, &round, round.cost + 1,
         "KLS bridge error: GPX2 offspring cost disagreement: program computed " + r + ", KLS reported " +
             std::to_string(round.cost + 1),
         3},
        {"cheaper secondary", "gpx2-secondary", &crossed, crossed.cost, &round, round.cost, "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KlsWorkerPtr> workers;
        workers.push_back(start_double(c.mode, 0, 5));
        // A fresh backend per case, so each counter check below counts this case's call only.
        KlsBackend backend;
        // Must match the dimension the double announces at startup.
        backend.dimension = 5;
        backend.worker_pool = std::make_shared<KlsWorkerPool>(std::move(workers));
        auto child = parallel_gpx2_recombine(backend, c.primary->nodes(), c.primary_cost, c.secondary->nodes(),
                                             c.secondary_cost, metric);
        // Success maps to the empty string, which is what the success row expects.
        EXPECT_EQ(child ? "" : fmt_tsp_error(child.error()), c.expected);
        if (child) {
            // In the success row the secondary parent is round, and the offspring has round's
            // cost.
            EXPECT_EQ(child->offspring.cost, round.cost);
            EXPECT_EQ(child->components, 3u);
            EXPECT_FALSE(child->improved);  // not below the secondary parent
        }
        // The call is counted even when the worker rejects it.
        EXPECT_EQ(backend.counters.gpx2_calls.load(), 1u);
        // Components are 0 for the rejection but 3 for both cost errors: they are counted once the
        // offspring is rebuilt, before the cost checks fail.
        EXPECT_EQ(backend.counters.gpx2_components.load(), c.components);
        EXPECT_EQ(backend.counters.gpx2_improvements.load(), 0u);
        KlsWorkerPool& pool = *backend.worker_pool;
        // Exactly one request reached the pool in every case, including the ones that end in an
        // error.
        EXPECT_EQ(pool.remote_requests.load(), 1u);
        EXPECT_EQ(pool.busy.load(), 0u);  // the slot was released
        EXPECT_NE(pool.slot(0).worker, nullptr);  // a whole reply keeps the worker
    }
    EXPECT_TRUE(dir.leftovers().empty());
}

}  // namespace
}  // namespace trovane
