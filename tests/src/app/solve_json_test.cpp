// `trovane solve-json` run from outside with a fresh TMPDIR: every request
// check with its own document and exit code, the failures of the solve with
// theirs, one line on standard output, and nothing left in TMPDIR.
// The SolveEndToEnd suite checks answers that need the refined engine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/rng.hpp"
#include "metric/metric.hpp"
#include "tour/tour.hpp"

namespace trovane {
namespace {

namespace fs = std::filesystem;

// Holds what one run printed on standard output and its exit code; the code stays -1 when popen
// fails or the process ends without exiting normally, for instance when a signal kills it.
struct Answer {
    std::string out;
    int status = -1;
};

// Each test gets a fresh directory from mkdtemp, with a `tmp` subdirectory that the child sees as
// TMPDIR, so any file a run leaves behind shows up as an entry there; TearDown removes the whole
// tree.
class SolveJsonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the trailing XXXXXX in place, so it needs the string's writable
        // buffer and not a copy.
        std::string pattern = (fs::temp_directory_path() / "solve_json_test_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        tmpdir_ = root_ / "tmp";
        fs::create_directory(tmpdir_);
    }
    void TearDown() override {
        std::error_code ignored;
        // Errors are swallowed so that a tree that cannot be fully removed does not throw out of
        // TearDown.
        fs::remove_all(root_, ignored);
    }

    // Runs solve-json on `input` with TMPDIR set to `tmpdir` (the fixture's
    // fresh directory by default).
    Answer solve(std::string const& input, std::string const& tmpdir = "") {
        // The request goes to a file and then to the binary's standard input by shell redirection,
        // so the bytes reach the binary unchanged, including invalid JSON and stray trailing text.
        fs::path const in_path = root_ / "request.json";
        std::ofstream(in_path, std::ios::binary) << input;
        // The TMPDIR assignment before the command sets it only for the binary; standard error is
        // discarded, so `out` holds standard output alone. The single quotes keep paths that
        // contain spaces in one piece.
        std::string const cmd = "TMPDIR='" + (tmpdir.empty() ? tmpdir_.string() : tmpdir) + "' " +
                                std::string(TROVANE_BINARY) + " solve-json <'" + in_path.string() + "' 2>/dev/null";
        Answer r;
        FILE* p = popen(cmd.c_str(), "r");
        if (p == nullptr) return r;
        std::array<char, 65536> buf{};
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
        // pclose returns a wait status; a process that died from a signal has WIFEXITED false and
        // keeps status -1.
        int const st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        // The first newline must also be the last byte, so the answer is exactly one line: for
        // "{...}\n" of 10 bytes, find gives 9, which equals size() - 1.
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one answer line: " << r.out;
        // Always checks the fixture's own directory, even when another TMPDIR was passed; in that
        // case it shows the run did not touch it.
        EXPECT_TRUE(fs::is_empty(tmpdir_)) << "TMPDIR left non-empty by " << input.substr(0, 120);
        return r;
    }

    fs::path root_;
    fs::path tmpdir_;
};

// A 3 by 4 rectangle with a perimeter of 14; at the fast profile's scale of 1000, the end-to-end
// tests expect a cost of 14000.
std::string const rectangle_problem = R"("problem":{"metric":"EXACT_2D","points":[[0,0],[3,0],[3,4],[0,4]]})";
// One run and one batch worker, and no KLS worker processes, so these solves stay in a single
// process.
std::string const no_kls_workers = R"("runtime":{"workers":{"run":1,"batch":1,"kls":0}})";

// Wraps comma-separated members in a version 1 request; `members` must not begin or end with a
// comma.
std::string request(std::string const& members) { return "{\"schema_version\":1," + members + "}"; }

// Builds the exact expected error line. `job_id_member` carries its own trailing comma and is
// empty when the answer names no job, as in every case where the document could not be read:
// error_line(R"("job_id":"j",)", E) gives
// {"schema_version":1,"status":"error","job_id":"j","error":E} followed by a newline.
std::string error_line(std::string const& job_id_member, std::string const& error) {
    return R"({"schema_version":1,"status":"error",)" + job_id_member + R"("error":)" + error + "}\n";
}

TEST_F(SolveJsonTest, EveryRequestCheckAnswersWithItsOwnDocument) {
    std::string const p = rectangle_problem;
    struct Case {
        std::string input;
        std::string expected;
    };
    std::string const j = R"("job_id":"j",)";
    const std::vector<Case> cases = {
        {"", error_line("", R"({"code":"invalid_json","message":"EOF while parsing a value at line 1 column 0"})")},
        {"[1]", error_line("", R"({"code":"invalid_json","message":"solve request must be a JSON object"})")},
        {request(R"("job_id":"j",)" + p + R"(,"profile":"fast")") + " x",
         error_line("", R"({"code":"invalid_json","message":"trailing characters at line 1 column 119"})")},
        {request(R"("job_id":5,)" + p + R"(,"profile":"fast")"),
         error_line("", R"({"code":"invalid_json","message":"invalid type: integer `5`, expected a string at line 1 column 11"})")},
        {request(R"("job_id":"j",)" + p + R"(,"profile":"fast","bogus":1)"),
         error_line("", R"({"code":"invalid_json","message":"unknown field `bogus`, expected one of `schema_version`, `job_id`, `problem`, `solver_mode`, `candidate_set_type`, `kls`, `profile`, `overrides`, `runtime` at line 1 column 8"})")},
        {request(R"("job_id":"j",)" + p),
         error_line("", R"({"code":"invalid_json","message":"missing field `profile` at line 1 column 100"})")},
        {R"({"schema_version":2,"job_id":"",)" + p + R"(,"profile":"fast"})",
         error_line(R"("job_id":"",)", R"({"code":"invalid_input","message":"unsupported protocol schema 2; expected 1","field":"schema_version"})")},
        {request(R"("job_id":"",)" + p + R"(,"profile":"fast")"),
         error_line(R"("job_id":"",)", R"({"code":"invalid_input","message":"must contain 1 to 128 bytes","field":"job_id"})")},
        {request(R"("job_id":")" + std::string(129, 'x') + "\"," + p + R"(,"profile":"fast")"),
         error_line(R"("job_id":")" + std::string(129, 'x') + "\",",
                    R"({"code":"invalid_input","message":"must contain 1 to 128 bytes","field":"job_id"})")},
        {request(R"("job_id":"a\u0085b",)" + p + R"(,"profile":"fast")"),
         error_line("\"job_id\":\"a\xC2\x85" "b\",", R"({"code":"invalid_input","message":"must not contain control characters","field":"job_id"})")},
        {request(j + p + R"(,"profile":"turbo")"),
         error_line(R"("job_id":"j",)", R"({"code":"invalid_input","message":"unknown profile 'turbo'; expected fast, balanced, or heavy","field":"profile"})")},
        {request(j + p + R"(,"profile":"fast","overrides":{"refined":{"beam_width":0}},"candidate_set_type":"nope")"),
         error_line(R"("job_id":"j",)", R"({"code":"invalid_settings","message":"must be between 1 and 64, got 0","field":"overrides.refined.beam_width"})")},
        {request(j + p + R"(,"profile":"fast","candidate_set_type":"nope","kls":{"move_type":6})"),
         error_line(R"("job_id":"j",)", R"({"code":"invalid_input","message":"unknown candidate-set type 'nope'; expected ALPHA, DELAUNAY, DELAUNAY PURE, POPMUSIC, or QUADRANT","field":"candidate_set_type"})")},
        {request(j + p + R"(,"profile":"fast","kls":{"move_type":6})"),
         error_line(R"("job_id":"j",)", R"({"code":"invalid_input","message":"must be between 3 and 5","field":"kls.move_type"})")},
        {request(j + R"("problem":{"metric":"EXACT_2D","points":[[0,0],[1,1]]},"profile":"fast")"),
         error_line(R"("job_id":"j",)", R"({"code":"invalid_input","message":"TSP dimension must be at least 3, got 2","field":"problem"})")},
    };
    // Every case is a separate process run, so each one also passes the one-line and empty-TMPDIR
    // checks inside solve().
    for (auto const& c : cases) {
        Answer const a = solve(c.input);
        EXPECT_EQ(a.out, c.expected) << c.input.substr(0, 200);
        // Every rejected request exits with code 2, whatever its error code.
        EXPECT_EQ(a.status, 2) << c.input.substr(0, 200);
    }
}

TEST_F(SolveJsonTest, SolveFailuresWithTheirExitCodes) {
    // A cost one above the limit that the message names, 1717986919, must fail in the KLS bridge
    // with exit code 5, and the message is checked word for word.
    Answer const range = solve(request(
        R"("job_id":"j","problem":{"metric":"EXPLICIT","scale":1,"costs":[[0,1717986920,2],[1717986920,0,3],[2,3,0]]},"profile":"fast",)" +
        no_kls_workers));
    EXPECT_EQ(range.out, error_line(R"("job_id":"j",)",
                                    R"({"code":"kls_failure","message":"KLS bridge error: maximum edge-cost upper bound 1717986920 exceeds KLS's 32-bit edge-cost range 1717986919"})"));
    EXPECT_EQ(range.status, 5);

    // The largest 32-bit signed value must fail the same way; only the code is checked here.
    Answer const largest = solve(request(
        R"("job_id":"j","problem":{"metric":"EXPLICIT","scale":1,"costs":[[0,2147483647,2],[2147483647,0,3],[2,3,0]]},"profile":"fast",)" +
        no_kls_workers));
    EXPECT_NE(largest.out.find(R"("code":"kls_failure")"), std::string::npos) << largest.out;
    EXPECT_EQ(largest.status, 5);

    // A directory that can be read and searched but not written, so no temporary file can be
    // created in it.
    fs::path const locked = root_ / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // Skipped where the process can write regardless of the permission bits, since the failure
    // would not happen there.
    if (::access(locked.c_str(), W_OK) != 0) {  // root may write anyway
        Answer const unwritable = solve(request(R"("job_id":"j",)" + rectangle_problem + R"(,"profile":"fast")"),
                                        locked.string());
        EXPECT_NE(unwritable.out.find(R"("code":"initialization_failure")"), std::string::npos) << unwritable.out;
        EXPECT_EQ(unwritable.status, 4);
    }
    // A TMPDIR that does not exist must give initialization_failure, exit code 4 and the system's
    // error text.
    Answer const missing = solve(request(R"("job_id":"j",)" + rectangle_problem + R"(,"profile":"fast")"),
                                 (root_ / "no-such-directory").string());
    EXPECT_EQ(missing.out, error_line(R"("job_id":"j",)",
                                      R"({"code":"initialization_failure","message":"unable to create temporary problem: No such file or directory"})"));
    EXPECT_EQ(missing.status, 4);
}

// The integer after `"key":` in a one-line document, or none.
std::optional<std::int64_t> integer_member(std::string const& doc, std::string const& key) {
    // Uses the first match only. The quote before the key keeps "scale" from matching inside
    // "cost_scaled".
    auto const at = doc.find("\"" + key + "\":");
    if (at == std::string::npos) return std::nullopt;
    // Skips the key, its two quotes and the colon: with "scale" found at index 10, the value
    // starts at 10 + 5 + 3 = 18.
    std::size_t pos = at + key.size() + 3;
    if (doc.compare(pos, 4, "null") == 0) return std::nullopt;
    // stoll stops at the comma or brace after the digits; text that does not start with a number
    // makes it throw.
    return std::stoll(doc.substr(pos));
}

// Parses the comma-separated integers between "route_indices":[ and the next ']' (17 is the length
// of that opening text); it returns an empty route when the member is missing.
std::vector<std::uint64_t> route_of(std::string const& doc) {
    std::vector<std::uint64_t> route;
    auto const at = doc.find("\"route_indices\":[");
    if (at == std::string::npos) return route;
    std::istringstream in(doc.substr(at + 17, doc.find(']', at) - at - 17));
    std::string item;
    while (std::getline(in, item, ',')) route.push_back(std::stoull(item));
    return route;
}

// Needs the refined engine: run after it is linked in.
using SolveEndToEnd = SolveJsonTest;

TEST_F(SolveEndToEnd, RectangleIsSolvedAndProvenOptimal) {
    Answer const a = solve(request(R"("job_id":"rectangle",)" + rectangle_problem + R"(,"profile":"fast",)" + no_kls_workers));
    ASSERT_EQ(a.status, 0) << a.out;
    // Each fragment is searched as a substring, so members outside it may come in any order; a
    // fragment that spans several members also fixes their relative order.
    for (std::string const member :
         {R"("cost_scaled":14000,"scale":1000,"profile":"fast")", R"("local_search_backend":"KLS_1_0_0_FFI_SELECTIVE_MUTEX","kls_parallel_workers":0,"kls_internal_precision":100,"kls_max_matrix_dimension":8000,)",
          R"("lower_bound_floor":14000,"lower_bound_gap":0,)", R"("optimum_proven_by_lower_bound":true)",
          R"("kls_seed_candidate_type":"DELAUNAY")", R"("candidate_variant":"KLS_1_0_0_FFI")"}) {
        EXPECT_NE(a.out.find(member), std::string::npos) << member << "\n" << a.out;
    }
}

// Every tour through three cities costs 1 + 3 + 2 = 6, and the explicit scale of 1 is echoed back;
// an explicit problem is expected to seed with ALPHA.
TEST_F(SolveEndToEnd, ExplicitTriangle) {
    Answer const a = solve(request(
        R"("job_id":"t","problem":{"metric":"EXPLICIT","scale":1,"costs":[[0,1,2],[1,0,3],[2,3,0]]},"profile":"fast",)" +
        no_kls_workers));
    ASSERT_EQ(a.status, 0) << a.out;
    EXPECT_EQ(integer_member(a.out, "cost_scaled"), 6);
    EXPECT_EQ(integer_member(a.out, "scale"), 1);
    EXPECT_NE(a.out.find(R"("kls_seed_candidate_type":"ALPHA")"), std::string::npos) << a.out;
}

// Builds random 60-city plane, space and matrix problems and checks that each answer's route is a
// permutation whose cost, recomputed here, equals the reported cost_scaled.
TEST_F(SolveEndToEnd, RoutesArePermutationsWithTheirCost) {
    // A fixed generator state gives the same three problems on every run.
    std::uint64_t state = 7;
    auto coordinate = [&] { return static_cast<double>(rng_draw(state, 100000)) / 100.0; };
    std::uint64_t const n = 60;
    std::vector<Point2> plane;
    std::vector<Point3> space;
    std::string plane_text, space_text;
    for (std::uint64_t i = 0; i < n; ++i) {
        Point2 const p{coordinate(), coordinate()};
        Point3 const q{coordinate(), coordinate(), coordinate()};
        plane.push_back(p);
        space.push_back(q);
        std::ostringstream a, b;
        // Seventeen significant digits make the printed decimal parse back to the same double that
        // the local metric uses, so both sides compute the same distances.
        a.precision(17);
        b.precision(17);
        a << (i ? "," : "") << "[" << p.x << "," << p.y << "]";
        b << (i ? "," : "") << "[" << q.x << "," << q.y << "," << q.z << "]";
        plane_text += a.str();
        space_text += b.str();
    }
    std::vector<std::int64_t> costs(n * n, 0);
    std::string matrix_text;
    for (std::uint64_t i = 0; i < n; ++i) {
        // Fills the matrix symmetrically with entries of at least 1; the diagonal stays 0.
        for (std::uint64_t j = i + 1; j < n; ++j) costs[i * n + j] = costs[j * n + i] = 1 + static_cast<std::int64_t>(rng_draw(state, 5000));
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        matrix_text += i ? ",[" : "[";
        for (std::uint64_t j = 0; j < n; ++j) matrix_text += (j ? "," : "") + std::to_string(costs[i * n + j]);
        matrix_text += "]";
    }
    // The request's entries are in units of 1/scale: the metric holds them times the scale.
    std::vector<std::int64_t> scaled = costs;
    // The request says "scale":7, so the local metric holds every entry times 7 to match the
    // server's scaled costs.
    for (auto& entry : scaled) entry *= 7;
    struct Case {
        std::string problem;
        Metric metric;
    };
    const std::vector<Case> cases = {
        {R"({"metric":"EXACT_2D","points":[)" + plane_text + "]}", metric_exact_2d(plane, 1000).value()},
        {R"({"metric":"EXACT_3D","points":[)" + space_text + "]}", metric_exact_3d(space, 1000).value()},
        {R"({"metric":"EXPLICIT","scale":7,"costs":[)" + matrix_text + "]}", metric_explicit(n, scaled, 7).value()},
    };
    for (auto const& c : cases) {
        Answer const a = solve(request(R"("job_id":"p","problem":)" + c.problem + R"(,"profile":"fast",)" + no_kls_workers));
        ASSERT_EQ(a.status, 0) << a.out.substr(0, 300);
        auto const route = route_of(a.out);
        ASSERT_TRUE(validate_tour_permutation(route, n).ok());
        // The reported cost must equal the cost of the returned route under the same metric, not
        // just be close to it.
        EXPECT_EQ(integer_member(a.out, "cost_scaled"), tour_cycle_cost(c.metric, route).value());
        EXPECT_EQ(integer_member(a.out, "scale"), metric_scale(c.metric));
        auto const bound = integer_member(a.out, "lower_bound_floor");
        // The lower bound may be null in the answer; when it is present, no tour may cost less
        // than it.
        if (bound) {
            EXPECT_GE(*integer_member(a.out, "cost_scaled"), *bound);
        }
    }
}

// Processes whose environment holds `entry` (the private TMPDIR of a run).
std::vector<pid_t> processes_with_environment(std::string const& entry) {
    std::vector<pid_t> found;
    for (auto const& proc : fs::directory_iterator("/proc")) {
        std::string const name = proc.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream environ_file(proc.path() / "environ", std::ios::binary);
        std::string const text((std::istreambuf_iterator<char>(environ_file)), std::istreambuf_iterator<char>());
        std::ifstream stat_file(proc.path() / "stat");
        std::string stat;
        std::getline(stat_file, stat);
        // The state letter is two characters after the last ')'; searching from the end copes with
        // a command name that itself contains ')'.
        auto const close = stat.rfind(')');
        // Zombies have already exited and only wait for their parent, so they are not counted as
        // live workers.
        bool const zombie = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
        // Environment entries are separated by NUL bytes; bracketing `entry` with them keeps a
        // longer value, such as a TMPDIR that only starts with the same path, from matching.
        if (!zombie && text.find(std::string(1, '\0') + entry + '\0') != std::string::npos) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// Waits up to a minute for `done`; the waits end on a state, not a time.
template <class Done>
bool eventually(Done&& done) {
    // 600 polls of 100 ms make one minute; one last check follows the final sleep.
    for (int k = 0; k < 600; ++k) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// Sends SIGTERM, SIGINT and SIGHUP to a running solve-json and requires the process to die from
// that signal, with no process left that carries its TMPDIR and no file left in TMPDIR.
TEST_F(SolveJsonTest, TerminatingSignalLeavesNoFileAndNoWorker) {
    std::uint64_t state = 11;
    std::string points;
    // 3000 random points with the balanced profile and a 60 s limit keep the solve busy long
    // enough to be interrupted in the middle.
    for (int i = 0; i < 3000; ++i) {
        points += (i ? ",[" : "[") + std::to_string(rng_draw(state, 1000000)) + "," +
                  std::to_string(rng_draw(state, 1000000)) + "]";
    }
    struct Case {
        int signal_number;
        int kls_workers;
    };
    for (Case const c : {Case{SIGTERM, 2}, Case{SIGINT, 0}, Case{SIGHUP, 0}}) {
        fs::path const in_path = root_ / "request.json";
        std::ofstream(in_path, std::ios::binary)
            << request(R"("job_id":"s","problem":{"metric":"EXACT_2D","points":[)" + points +
                       R"(]},"profile":"balanced","runtime":{"max_seconds":60,"workers":{"run":1,"batch":1,"kls":)" +
                       std::to_string(c.kls_workers) + "}}");
        // Every worker inherits this TMPDIR, which is how processes_with_environment finds them
        // after the parent has died.
        std::string const tmpdir_entry = "TMPDIR=" + tmpdir_.string();
        // The child redirects its streams, sets TMPDIR and execs the binary; exit code 127 means
        // the exec failed.
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int const in = ::open(in_path.c_str(), O_RDONLY);
            int const null = ::open("/dev/null", O_WRONLY);
            ::dup2(in, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::setenv("TMPDIR", tmpdir_.c_str(), 1);
            ::execl(TROVANE_BINARY, TROVANE_BINARY, "solve-json", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Signalled once the request file, the in-process workspace and every
        // worker's workspace exist.
        auto const ready = [&] {
            // Counts request files and KLS workspaces by their name prefixes.
            int request_files = 0, workspaces = 0;
            for (auto const& entry : fs::directory_iterator(tmpdir_)) {
                std::string const name = entry.path().filename().string();
                request_files += name.rfind("trovane_tsp_request_", 0) == 0;
                workspaces += name.rfind("trovane_kls_", 0) == 0;
            }
            // With 2 KLS workers, three workspaces are expected: the in-process one plus one for
            // each worker.
            return request_files == 1 && workspaces == 1 + c.kls_workers;
        };
        // Even when the state is never reached, the signal is still sent, so the test fails
        // without hanging.
        bool const started = eventually(ready);
        EXPECT_TRUE(started) << c.signal_number;
        ASSERT_EQ(::kill(child, c.signal_number), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The process must report death by the same signal rather than a normal exit.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << c.signal_number << " " << status;
        // Workers may take time to die once their parent has gone, so the check waits for them.
        EXPECT_TRUE(eventually([&] { return processes_with_environment(tmpdir_entry).empty(); })) << c.signal_number;
        EXPECT_TRUE(eventually([&] { return fs::is_empty(tmpdir_); })) << c.signal_number;
        // Names each leftover entry, so a failure shows what remained.
        for (auto const& entry : fs::directory_iterator(tmpdir_)) ADD_FAILURE() << "left: " << entry.path();
    }
}

}  // namespace
}  // namespace trovane
