// Real worker processes (the worker mode alone, in kls_worker_host): their
// frames on the command line, every exchange of the parent side against
// them, start-up failures, and that nothing is left behind.
#include "kls_parallel/kls_worker.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "kls_parallel/worker_exchanges.hpp"
#include "tour/tour.hpp"
#include "tsplib/tsplib.hpp"
#include "worker_fixture.hpp"

namespace trovane {
namespace {

using test::WorkerDirectory;

// exit_code stays -1 when the host did not exit normally, for example when it was killed by a
// signal.
struct CommandRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the worker host with `input` on its standard input.
CommandRun run_host(const WorkerDirectory& dir, const std::string& args, const std::string& input) {
    // Standard input, output and error go through files in the worker directory; all three are
    // deleted before returning, so the leftovers() checks see only what the worker left.
    const auto in = dir.path() / "in.bin";
    const auto out = dir.path() / "out.bin";
    const auto err = dir.path() / "err.txt";
    std::ofstream(in, std::ios::binary) << input;
    const std::string command = std::string(TROVANE_WORKER_HOST) + " --kls-worker " + args + " <" + in.string() +
                                " >" + out.string() + " 2>" + err.string();
    // std::system returns a wait status; WIFEXITED and WEXITSTATUS extract the host's own exit
    // code from it.
    const int status = std::system(command.c_str());
    CommandRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto slurp = [](const std::filesystem::path& p) {
        std::ifstream file(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    run.out = slurp(out);
    run.err = slurp(err);
    for (const auto& p : {in, out, err}) std::filesystem::remove(p);
    return run;
}

// Writes the least significant byte first, so u64(1) is 01 followed by seven zero bytes.
std::string u64(std::uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// The same byte order in four bytes: u32(5) is 05 00 00 00.
std::string u32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// Tag byte 1, the text length as a u32, then the text; "unknown worker command 7" gives 1 +
// u32(24) + 24 bytes.
std::string error_reply(const std::string& text) { return std::string(1, '\x01') + u32(text.size()) + text; }

// A zero byte followed by u32(5): the startup frame these cases expect from a worker on the
// five-city problem, sent before any command is read.
const std::string kReady5 = std::string("\x00\x05\x00\x00\x00", 5);

TEST(WorkerMode, FramesOnTheCommandLine) {
    WorkerDirectory dir;
    const std::string problem = "--problem " + dir.problem(5).string();
    struct Case {
        std::string name;
        std::string args;
        std::string input;
        int exit_code;
        std::string out;  // exact, or a prefix when `prefix`
        bool prefix;
        std::string err_prefix;
    };
    // With no --problem the host exits 2 before sending any frame, and at end of input it exits 0
    // after the ready frame. After the 0xFF shutdown byte, the trailing 7 gets no reply. Unknown
    // commands each get an error frame and the host keeps serving. The bad search and GPX2
    // requests are read to their last byte before the error frame, which is why the final 7 is
    // parsed as a command.
    const std::vector<Case> cases = {
        {"no options", "", "", 2, "", false, "KLS worker error: KLS worker --problem is required"},
        {"end of input", problem, "", 0, kReady5, false, ""},
        {"shutdown", problem, "\xFF\x07", 0, kReady5, false, ""},
        {"unknown commands keep serving", problem, std::string("\x07\x00", 2), 0,
         kReady5 + error_reply("unknown worker command 7") + error_reply("unknown worker command 0"), false, ""},
        {"bad search mode is drained", problem,
         std::string("\x01\x01", 2) + u64(0) + u64(0) + u64(0) + u32(5) + u32(0) + u32(1) + u32(2) + u32(3) + u32(4) +
             "\x07",
         0,
         kReady5 + error_reply("KLS bridge error: unknown parallel KLS search mode 1") +
             error_reply("unknown worker command 7"),
         false, ""},
        {"wrong GPX2 count is drained", problem,
         std::string("\x04") + u64(0) + u64(0) + u32(2) + u32(0) + u32(1) + u32(1) + u32(0) + "\x07", 0,
         kReady5 + error_reply("KLS bridge error: parallel GPX2 dimension 2 differs from problem dimension 5") +
             error_reply("unknown worker command 7"),
         false, ""},
        {"search cut off", problem, std::string("\x01\x02", 2) + u64(0), 0,
         kReady5 + error_reply("I/O error: failed to fill whole buffer"), false, ""},
        {"seed cut off", problem, std::string("\x02\x01", 2), 2, kReady5, false,
         "KLS worker error: I/O error: failed to fill whole buffer"},
        {"missing problem file", "--problem " + (dir.path() / "none.tsp").string(), "", 2, "\x01", true,
         "KLS worker error: I/O error: "},
    };
    // A search request cut short gives an error frame, then exit 0 at end of input. A seed request
    // cut short ends the host with exit 2, and its error appears only on standard error. A missing
    // problem file exits 2 with output that starts with the error tag 1.
    for (const auto& c : cases) {
        const CommandRun run = run_host(dir, c.args, c.input);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
        if (c.prefix) {
            EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << c.name;
        } else {
            EXPECT_EQ(run.out, c.out) << c.name;
        }
        EXPECT_EQ(run.err.substr(0, c.err_prefix.size()), c.err_prefix) << c.name << ": " << run.err;
        EXPECT_TRUE(dir.leftovers().empty()) << c.name;
    }
    // The start-up error frame carries the text that standard error shows.
    const CommandRun missing = run_host(dir, "--problem " + (dir.path() / "none.tsp").string(), "");
    // Skipping the tag byte and the four length bytes leaves the frame's text, which standard
    // error repeats after its prefix, ending in a newline.
    ASSERT_GE(missing.out.size(), 5u);
    EXPECT_EQ("KLS worker error: " + missing.out.substr(5) + "\n", missing.err);
}

// Runs a real worker on a 12-city problem; SetUp parses the same file so that costs the worker
// reports can be recomputed with tour_from_order.
class LiveWorker : public ::testing::Test {
protected:
    void SetUp() override {
        problem_ = dir_.problem(12);
        std::ifstream file(problem_);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        metric_ = parse_tsplib(text).value().metric;
    }
    // Spawns with seed 3 and reads the startup frame, which must report dimension 12; EXPECT is
    // used because the helper returns a value.
    KlsWorkerPtr start(std::uint64_t index = 0) {
        KlsParameterRecord record;
        record.seed = 3;
        auto worker = spawn_kls_worker_process(TROVANE_WORKER_HOST, problem_, record, index);
        EXPECT_TRUE(worker) << fmt_tsp_error(worker.error());
        auto ready = read_worker_startup(**worker, 12);
        EXPECT_TRUE(ready) << fmt_tsp_error(ready.error());
        return std::move(*worker);
    }
    WorkerDirectory dir_;
    std::filesystem::path problem_;
    Metric metric_;
};

// Sends one worker the exchanges in sequence: seed, candidate rows with their trailer, searches,
// GPX2, then shutdown.
TEST_F(LiveWorker, SeedCandidatesPolishAndGpx2) {
    KlsWorkerPtr worker = start();
    const pid_t pid = worker->pid();

    auto seed = exchange_seed(*worker, 0, 12);
    ASSERT_TRUE(seed) << fmt_tsp_error(seed.error());
    // The seed order is rebuilt against the local metric, and its recomputed cost must equal the
    // cost the worker sent.
    const Tour tour = tour_from_order(metric_, seed->order).value();
    EXPECT_EQ(tour.cost, seed->cost);

    auto rows = exchange_candidate_rows(*worker, 12);
    ASSERT_TRUE(rows) << fmt_tsp_error(rows.error());
    CandidateArtifact artifact;
    artifact.dimension = 12;
    artifact.rows = std::move(*rows);
    // The trailer completes the artifact that the rows started; its lower bound may not exceed the
    // seed tour's cost.
    auto finished = read_candidate_trailer(*worker, std::move(artifact));
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->rows.size(), 12u);
    EXPECT_EQ(finished->candidate_set_type, "ALPHA");
    EXPECT_EQ(finished->backend, "KLS_1_0_0_FFI");
    EXPECT_TRUE(finished->lower_bound.has_value());
    EXPECT_LE(*finished->lower_bound, tour.cost);

    // Rejections read in full keep the worker in step.
    auto bad_mode = exchange_search(*worker, 1, 0, 0, tour.cost, tour.nodes());
    ASSERT_FALSE(bad_mode);
    EXPECT_EQ(fmt_tsp_error(bad_mode.error()),
              "KLS bridge error: parallel KLS worker 1 rejected polish request: KLS bridge error: unknown parallel "
              "KLS search mode 1");
    auto bad_cost = exchange_search(*worker, 2, 0, 0, tour.cost - 1, tour.nodes());
    ASSERT_FALSE(bad_cost);
    EXPECT_NE(fmt_tsp_error(bad_cost.error()).find("parallel request cost " + std::to_string(tour.cost - 1) +
                                                   " differs from recomputed cost " + std::to_string(tour.cost)),
              std::string::npos);
    EXPECT_FALSE(worker->is_broken());

    // The polished tour may not cost more than its input, and its cost must agree with a local
    // recomputation.
    auto polished = exchange_search(*worker, 3, 1000, 0, tour.cost, tour.nodes());
    ASSERT_TRUE(polished) << fmt_tsp_error(polished.error());
    EXPECT_LE(polished->cost, tour.cost);
    EXPECT_EQ(tour_from_order(metric_, polished->order).value().cost, polished->cost);

    // The reversed order is the same cycle with the same edges, so GPX2 finds no differing
    // components and the offspring keeps the cost.
    std::vector<std::uint64_t> reversed(tour.nodes().rbegin(), tour.nodes().rend());
    auto offspring = exchange_gpx2(*worker, tour.cost, tour.cost, tour.nodes(), reversed);
    ASSERT_TRUE(offspring) << fmt_tsp_error(offspring.error());
    EXPECT_EQ(offspring->components, 0u);
    EXPECT_EQ(offspring->cost, tour.cost);

    // Once shutdown returns, the process must already be gone and the directory clean.
    worker->shutdown();
    EXPECT_FALSE(test::process_alive(pid));
    EXPECT_TRUE(dir_.leftovers().empty());
}

// Each spawn succeeds, and the failure appears only when the startup frame is read; index 2 is
// named worker 3. The cases are a dimension mismatch (12 reported, 13 expected), a host that
// cannot read its problem, and /bin/true, which exits without sending a frame.
TEST_F(LiveWorker, StartupFailures) {
    KlsParameterRecord record;
    struct Case {
        std::filesystem::path executable;
        std::filesystem::path problem;
        std::uint64_t expected;
        std::string message_prefix;
    };
    const std::vector<Case> cases = {
        {TROVANE_WORKER_HOST, problem_, 13,
         "KLS bridge error: parallel KLS worker 3 initialized dimension 12, expected 13"},
        {TROVANE_WORKER_HOST, dir_.path() / "none.tsp", 12,
         "KLS bridge error: parallel KLS worker 3 failed to initialize: I/O error: "},
        {"/bin/true", problem_, 12, "KLS bridge error: parallel KLS worker 3 closed during startup: "},
    };
    for (const auto& c : cases) {
        auto worker = spawn_kls_worker_process(c.executable, c.problem, record, 2);
        ASSERT_TRUE(worker);
        auto ready = read_worker_startup(**worker, c.expected);
        ASSERT_FALSE(ready);
        const std::string text = fmt_tsp_error(ready.error());
        EXPECT_EQ(text.substr(0, c.message_prefix.size()), c.message_prefix) << text;
        drop_kls_worker(std::move(*worker));
    }
    // A program that does not exist fails at spawn time, with the system's error text appended.
    auto missing = spawn_kls_worker_process(dir_.path() / "no-such-program", problem_, record, 2);
    ASSERT_FALSE(missing);
    EXPECT_EQ(fmt_tsp_error(missing.error()), "KLS bridge error: unable to start parallel KLS worker 3 from " +
                                                  (dir_.path() / "no-such-program").string() +
                                                  ": No such file or directory");
    EXPECT_TRUE(dir_.leftovers().empty());
}

// A forked child plays the parent: it starts two workers and sends their pids back through a pipe.
// SIGKILL gives it no chance to shut them down, so each worker must end on its own within ten
// seconds.
TEST_F(LiveWorker, KillingTheParentEndsItsWorkers) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // The stand-in parent: starts two workers, reports their ids, waits
        // to be killed (bounded, should the test go wrong).
        ::close(report[0]);
        std::vector<KlsWorkerPtr> workers;
        for (std::uint64_t i = 0; i < 2; ++i) workers.push_back(start(i));
        pid_t pids[2] = {workers[0]->pid(), workers[1]->pid()};
        (void)!::write(report[1], pids, sizeof pids);
        ::close(report[1]);
        // The wait is bounded at about 60 seconds; _exit skips destructors, so the child never
        // tears down its workers itself.
        for (int k = 0; k < 60; ++k) ::sleep(1);
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t pids[2] = {0, 0};
    std::size_t got = 0;
    // With the write end closed here, read returns 0 if the child dies early instead of blocking;
    // the pids may arrive in pieces, so reading continues until all bytes are in.
    while (got < sizeof pids) {
        const ssize_t n = ::read(report[0], reinterpret_cast<char*>(pids) + got, sizeof pids - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(report[0]);
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    // This check comes after the kill and the wait, so a short read never leaves the child
    // running.
    ASSERT_EQ(got, sizeof pids);
    for (const pid_t pid : pids) EXPECT_TRUE(test::process_gone_within(pid, std::chrono::milliseconds(10000))) << pid;
}

}  // namespace
}  // namespace trovane
