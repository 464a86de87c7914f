// Solves that meet a fault from outside still answer and leave nothing
// behind: an engine that runs out of memory (answered as a search failure,
// one line from the handler), threads that cannot be started in the seed
// race, and real KLS workers killed with SIGKILL in the middle of a pool
// solve and of a race. Each solve runs with its own empty TMPDIR, which must
// be empty again afterwards, with no worker process left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/rng.hpp"
#include "kls_bridge/kls_settings.hpp"
#include "protocol/request_problem_file.hpp"
#include "solve_json_command.hpp"
#include "solve_pipeline.hpp"
#include "tests/src/app/uniform_points.hpp"
#include "tests/src/common/private_tmpdir.hpp"
#include "tests/src/common/child_processes.hpp"

namespace trovane {
namespace {

using trovane_test::live_children;
using trovane_test::process_state;

namespace fs = std::filesystem;

// The text of /proc/<pid>/stat; empty once the process has gone (a process
// may go between the listing of /proc and the read).
// Kills `pid` and waits until it has died, leaving it to its parent to reap.
void kill_and_wait_for_death(pid_t pid) {
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    for (int k = 0; k < 10000 && process_state(pid) != "Z"; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(process_state(pid), "Z");
}

// Polishes up to four seeds through the solve's KLS access, recording
// failures as the engine does; `before` runs first, `after` last.
RefinedSearchFn polishing_engine(std::function<void()> before = {}, std::function<void()> after = {}) {
    return [before, after](SearchContext const& context, std::vector<Tour> seeds,
                           EngineConfig) -> Result<RefinedSearchOutcome, RefinedEngineError> {
        if (before) before();
        RefinedSearchOutcome out;
        out.best_tour = seeds.front();
        for (std::size_t k = 0; k < seeds.size() && k < 4; ++k) {
            auto result = context.kls->polish_tour(seeds[k], context.metric(), 2, 2000, 0);
            if (!result) {
                context.kls->record_bridge_failure(result.error());
            } else if (result->tour.cost < out.best_tour.cost) {
                out.best_tour = result->tour;
            }
        }
        if (after) after();
        return out;
    };
}

RefinedSearchFn out_of_memory_engine() {
    return [](SearchContext const&, std::vector<Tour>, EngineConfig) -> Result<RefinedSearchOutcome, RefinedEngineError> {
        throw std::bad_alloc();
    };
}

class SolveFailures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.enter("solve_failures_test", "tmp"));
        root_ = tmp_.root();
        tmpdir_ = tmp_.tmpdir();
    }

    struct Options {
        std::uint64_t kls_workers = 0;
        bool hybrid = false;
    };

    Result<SolveOutcome, SolveError> solve(const ProblemRequest& problem, const Options& options,
                                           const RefinedSearchFn& engine) {
        RuntimeSettings runtime;
        runtime.workers.run.value = std::uint64_t{1};
        runtime.workers.batch.value = std::uint64_t{1};
        runtime.workers.kls = WorkerSetting{options.kls_workers};
        runtime.seed_count = 3;
        auto settings = resolve_effective_settings_for(Profile::fast, SolverOverrides{}, runtime, 8);
        EXPECT_TRUE(settings.ok());
        auto file = write_request_problem_file(problem);
        EXPECT_TRUE(file.ok());
        SolveJob job;
        job.settings = std::move(settings).value();
        job.kls_parameters = validate_kls_settings(KlsRequestSettings{}, CandidateSetType::Alpha, 1).value();
        job.problem_path = file->path();
        job.executable_path = TROVANE_WORKER_HOST;
        job.hybrid_seed_race = options.hybrid;
        auto solved = run_solve_pipeline(std::move(job), engine);
        file->release();
        EXPECT_TRUE(live_children().empty());
        return solved;
    }

    // Entries of TMPDIR; empty when the solve left nothing behind.
    std::vector<std::string> left_behind() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmpdir_)) names.push_back(entry.path().filename().string());
        return names;
    }

    trovane_test::PrivateTmpdir tmp_;
    fs::path root_;
    fs::path tmpdir_;
};

using Names = std::vector<std::string>;

std::string error_text(const Result<SolveOutcome, SolveError>& solved) {
    if (solved.ok()) return {};
    return map_solve_error(solved.error()).message;
}

TEST_F(SolveFailures, EngineOutOfMemoryIsASearchFailure) {
    struct Case {
        Options options;
    };
    for (const Case& c : {Case{{0, false}}, Case{{2, false}}, Case{{0, true}}}) {
        auto solved = solve(uniform_points(200, 3), c.options, out_of_memory_engine());
        ASSERT_FALSE(solved.ok());
        const auto* failure = std::get_if<SearchFailure>(&solved.error());
        ASSERT_NE(failure, nullptr) << c.options.kls_workers << " " << c.options.hybrid;
        EXPECT_EQ(failure->message, "search failed: out of memory");
        EXPECT_EQ(left_behind(), Names{});
    }
}

TEST_F(SolveFailures, HandlerAnswersAnEscapedExceptionWithOneLine) {
    const fs::path in_path = root_ / "request.json";
    const fs::path out_path = root_ / "answer.txt";
    std::ofstream(in_path, std::ios::binary)
        << R"({"schema_version":1,"job_id":"oom","problem":{"metric":"EXACT_2D","points":[[0,0],[3,0],[3,4],[0,4],[1,2]]},)"
           R"("profile":"fast","runtime":{"workers":{"run":1,"batch":1,"kls":0}}})";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The handler reads standard input and answers on standard output.
        const int in = ::open(in_path.c_str(), O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(100);
        ::_exit(static_cast<int>(run_solve_json_with(out_of_memory_engine())));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 6);
    std::ifstream answer(out_path, std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(answer)), std::istreambuf_iterator<char>());
    EXPECT_EQ(line,
              R"({"schema_version":1,"status":"error","job_id":"oom","error":{"code":"search_failure",)"
              R"("message":"search failed: out of memory"}})"
              "\n");
    EXPECT_EQ(left_behind(), Names{});
}

TEST_F(SolveFailures, SeedRaceRunsItsVariantsHereWhenNoThreadStarts) {
    // Every thread started from now on asks for a stack no machine has.
    pthread_attr_t saved;
    ASSERT_EQ(::pthread_getattr_default_np(&saved), 0);
    pthread_attr_t huge;
    ASSERT_EQ(::pthread_attr_init(&huge), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&huge, std::size_t{1} << 46), 0);
    ASSERT_EQ(::pthread_setattr_default_np(&huge), 0);
    bool thread_refused = false;
    try {
        std::jthread probe([] {});
    } catch (const std::system_error&) {
        thread_refused = true;
    }
    auto solved = solve(uniform_points(200, 7), {0, true}, polishing_engine());
    EXPECT_EQ(::pthread_setattr_default_np(&saved), 0);
    ::pthread_attr_destroy(&huge);
    ::pthread_attr_destroy(&saved);
    ASSERT_TRUE(thread_refused);
    ASSERT_TRUE(solved.ok()) << error_text(solved);
    const SolveDiagnostics& d = solved->diagnostics;
    ASSERT_EQ(d.kls_seed_race_attempts.size(), 4u);
    for (const SeedRaceAttempt& row : d.kls_seed_race_attempts) {
        EXPECT_EQ(row.status, "success") << row.candidate_set_type << ": " << row.error.value_or("");
    }
    EXPECT_EQ(left_behind(), Names{});
}

TEST_F(SolveFailures, KilledPoolWorkerLeavesNothingBehind) {
    // A worker killed before the polishes is retired by the exchange that
    // finds it dead; one killed after them is found at the pool's shutdown.
    struct Case {
        bool kill_before;
    };
    for (const Case c : {Case{true}, Case{false}}) {
        std::vector<pid_t> killed;
        auto kill_one = [&] {
            const std::vector<pid_t> workers = live_children();
            ASSERT_EQ(workers.size(), 2u);
            kill_and_wait_for_death(workers.front());
            killed.push_back(workers.front());
        };
        auto engine = c.kill_before ? polishing_engine(kill_one) : polishing_engine({}, kill_one);
        auto solved = solve(uniform_points(300, 5), {2, false}, engine);
        ASSERT_TRUE(solved.ok()) << c.kill_before << ": " << error_text(solved);
        EXPECT_EQ(killed.size(), 1u);
        EXPECT_EQ(solved->diagnostics.kls_parallel_workers, 2u);
        if (c.kill_before) {
            EXPECT_GE(solved->diagnostics.kls_bridge_failures, 1u);
        }
        EXPECT_EQ(left_behind(), Names{}) << c.kill_before;
    }
}

TEST_F(SolveFailures, WorkerKilledDuringTheRaceLeavesNothingBehind) {
    // Kills the first race worker whose workspace exists: it is setting up
    // KLS or looking for its seed then, well before the race ends.
    std::atomic<pid_t> killed{0};
    std::atomic<bool> done{false};
    std::jthread watcher([&] {
        while (!done && killed == 0) {
            for (pid_t pid : live_children()) {
                if (!fs::exists(tmpdir_ / ("trovane_kls_" + std::to_string(pid) + "_0"))) continue;
                ::kill(pid, SIGKILL);
                killed = pid;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    auto solved = solve(uniform_points(1000, 9), {0, true}, polishing_engine());
    done = true;
    watcher.join();
    ASSERT_NE(killed.load(), 0);
    ASSERT_TRUE(solved.ok()) << error_text(solved);
    std::size_t errors = 0;
    for (const SeedRaceAttempt& row : solved->diagnostics.kls_seed_race_attempts) errors += row.status == "error";
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(left_behind(), Names{});
}

}  // namespace
}  // namespace trovane
