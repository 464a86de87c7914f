// The worker pool with worker doubles: handout order and the busy peak,
// waiting for a release, and what happens to workers that misbehave
// (retired when their stream breaks, kept when they only reject).
#include "kls_parallel/worker_pool.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "kls_parallel/worker_exchanges.hpp"
#include "worker_fixture.hpp"

namespace trovane {
namespace {

using test::WorkerDirectory;

// Starts `count` worker doubles in `mode`, announcing `dimension` nodes.
std::vector<KlsWorkerPtr> doubles(const std::string& mode, std::size_t count, std::uint32_t dimension = 3) {
    ::setenv("TROVANE_FAKE_WORKER_MODE", mode.c_str(), 1);
    ::setenv("TROVANE_FAKE_WORKER_DIMENSION", std::to_string(dimension).c_str(), 1);
    std::vector<KlsWorkerPtr> workers;
    for (std::size_t i = 0; i < count; ++i) {
        auto worker = spawn_kls_worker_process(TROVANE_FAKE_WORKER, "unused.tsp", KlsParameterRecord{}, i);
        EXPECT_TRUE(worker);
        EXPECT_TRUE(read_worker_startup(**worker, dimension));
        workers.push_back(std::move(*worker));
    }
    return workers;
}

const std::vector<std::uint64_t> kTour = {0, 1, 2};

TEST(WorkerPool, HandsOutFreshSlotsInOrderAndWaitsWhenAllAreBusy) {
    KlsWorkerPool pool(doubles("echo", 3));
    std::vector<std::size_t> taken;
    for (int k = 0; k < 3; ++k) taken.push_back(pool.acquire().value());
    EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(pool.peak_busy.load(), 3u);

    auto waiting = std::async(std::launch::async, [&] { return pool.acquire().value(); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    pool.release(1);
    EXPECT_EQ(waiting.get(), 1u);
    for (std::size_t p : {0, 1, 2}) pool.release(p);

    auto reply = pool_search(pool, 2, 0, 0, 30, kTour);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->order, kTour);
    EXPECT_EQ(pool.remote_requests.load(), 1u);
    const auto rows = pool.snapshot();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].candidate_set_type, "ALPHA");
    EXPECT_EQ(rows[0].calls + rows[1].calls + rows[2].calls, 1u);
}

TEST(WorkerPool, BrokenStreamsRetireTheWorker) {
    struct Case {
        std::string mode;
        std::string message_prefix;
    };
    const std::vector<Case> cases = {
        {"wrong-status", "KLS bridge error: parallel KLS worker 1 returned unknown response status 7"},
        {"long-reply", "KLS bridge error: parallel KLS worker 1 returned dimension 4, expected 3"},
        {"exit-ready", "I/O error: "},
    };
    for (const auto& c : cases) {
        auto workers = doubles(c.mode, 1);
        const pid_t pid = workers[0]->pid();
        KlsWorkerPool pool(std::move(workers));
        auto first = pool_search(pool, 2, 0, 0, 30, kTour);
        ASSERT_FALSE(first) << c.mode;
        const std::string text = fmt_tsp_error(first.error());
        EXPECT_EQ(text.substr(0, c.message_prefix.size()), c.message_prefix) << text;
        EXPECT_FALSE(test::process_alive(pid)) << c.mode;
        auto second = pool_gpx2(pool, 30, 30, kTour, kTour);
        ASSERT_FALSE(second) << c.mode;
        EXPECT_EQ(fmt_tsp_error(second.error()), "KLS bridge error: no live KLS worker remains in the pool");
        // The retired slot keeps its row; a failure is not a reported call.
        const auto rows = pool.snapshot();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].calls, 0u);
    }
}

TEST(WorkerPool, RejectionsKeepTheWorkerButLoseItsPreference) {
    auto workers = doubles("reject-all", 1);
    auto good = doubles("echo", 1);
    workers.push_back(std::move(good[0]));
    KlsWorkerPool pool(std::move(workers));
    // Slot 0 (never used) goes first and rejects; after that the echoing
    // slot 1 is chosen, since the failure counts as a call of slot 0.
    auto rejected = pool_search(pool, 2, 0, 0, 30, kTour);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(fmt_tsp_error(rejected.error()),
              "KLS bridge error: parallel KLS worker 1 rejected polish request: KLS bridge error: refused");
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(pool_search(pool, 2, 0, 0, 30, kTour));
    const auto rows = pool.snapshot();
    EXPECT_EQ(rows[0].calls, 0u);
    EXPECT_EQ(rows[1].calls, 2u);
    EXPECT_NE(pool.slot(0).worker, nullptr);
}

}  // namespace
}  // namespace trovane
