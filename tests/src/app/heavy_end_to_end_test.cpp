// The heavy profile through `trovane solve-json` with the real engines: the
// runs the checkpoint, baseline and refinement share, and the heavy values of
// the answer's diagnostics.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/rng.hpp"

namespace {

// The answer's standard output and the exit status of the command, or -1 when popen fails or the
// process does not exit normally.
struct Answer {
    std::string out;
    int status = -1;
};

Answer solve_json(std::string const& request) {
    // The process id in the name keeps concurrently running test binaries from sharing one input
    // file.
    std::string const in_path = ::testing::TempDir() + "heavy_e2e_in_" + std::to_string(::getpid());
    // The temporary ofstream flushes and closes at the end of this statement, before the command
    // reads the file.
    std::ofstream(in_path, std::ios::binary) << request;
    // The request comes in on standard input; standard error is discarded so `out` holds only the
    // answer.
    std::string const cmd = std::string(TROVANE_BINARY) + " solve-json <" + in_path + " 2>/dev/null";
    Answer a;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return a;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) a.out.append(buf.data(), n);
    int const st = pclose(p);
    // A process killed by a signal also reports -1, so only a normal exit with status 0 passes the
    // tests.
    a.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::remove(in_path.c_str());
    return a;
}

// The raw value text of `"key":` in a compact answer (up to the next "," or "}").
std::optional<std::string> value_text(std::string const& answer, std::string const& key) {
    // The needle for key `status` is `"status":`. Quotes are part of the match, so a key that ends
    // another key's name is not matched.
    std::string const needle = "\"" + key + "\":";
    std::size_t const at = answer.find(needle);
    if (at == std::string::npos) return std::nullopt;
    std::size_t const begin = at + needle.size();
    // For `"status":"success",` this returns `"success"` with its quotes. With no later comma or
    // brace, npos makes substr take the rest of the text.
    std::size_t const end = answer.find_first_of(",}", begin);
    return answer.substr(begin, end - begin);
}

std::optional<long long> integer(std::string const& answer, std::string const& key) {
    auto const text = value_text(answer, key);
    // A JSON null becomes nullopt; any other text goes to std::stoll, which throws on non-numeric
    // input.
    if (!text || *text == "null") return std::nullopt;
    return std::stoll(*text);
}

// 300 uniform points in a 1000 x 1000 square, the heavy profile, one run and
// batch thread, no KLS workers, short runs.
std::string heavy_request(std::optional<unsigned> runs) {
    std::string points;
    // A fixed seed gives the same 300 points on every run.
    std::uint64_t state = trovane::rng_state_from_seed(15);
    for (int i = 0; i < 300; ++i) {
        // The value modulo 1000000 divided by 1000 gives a coordinate in [0, 999.999] with three
        // decimals, for example 123456 becomes 123.456.
        double const x = static_cast<double>(trovane::rng_next(state) % 1000000) / 1000.0;
        double const y = static_cast<double>(trovane::rng_next(state) % 1000000) / 1000.0;
        points += (i == 0 ? "[" : ",[") + std::to_string(x) + "," + std::to_string(y) + "]";
    }
    // Few iterations and an early no-improvement stop keep the real searches short.
    std::string refined = R"("iterations":8,"no_improvement_limit":4)";
    // Without `runs` the request falls back to the heavy profile's default.
    if (runs) refined += ",\"runs\":" + std::to_string(*runs);
    return R"({"schema_version":1,"job_id":"heavy-e2e","profile":"heavy","problem":{"metric":"EXACT_2D","points":[)" +
           points + R"(]},"overrides":{"refined":{)" + refined +
           R"(}},"runtime":{"workers":{"run":1,"batch":1,"kls":0}}})";
}

TEST(HeavyProfileEndToEnd, RunsAndBaselines) {
    struct Case {
        std::optional<unsigned> runs;  // none: the heavy default, 11
        long long stats_runs;
        long long refinement_runs;
        bool fast_baseline;
    };
    // The requested runs split into a fast checkpoint, a balanced baseline and a refinement: 11
    // gives 1 + 4 + 6, 2 gives baseline 1 + refinement 1, and 1 gives the baseline only. The
    // checkpoint, and with it the fast baseline cost, appears only in the default case.
    std::vector<Case> const cases = {{std::nullopt, 11, 6, true}, {1u, 1, 0, false}, {2u, 2, 1, false}};
    for (Case const& c : cases) {
        std::string const label = c.runs ? std::to_string(*c.runs) : "default";
        Answer const a = solve_json(heavy_request(c.runs));
        ASSERT_EQ(a.status, 0) << label << ": " << a.out;
        EXPECT_EQ(value_text(a.out, "status"), "\"success\"") << label;
        EXPECT_EQ(integer(a.out, "stats_runs"), c.stats_runs) << label;
        EXPECT_EQ(integer(a.out, "heavy_refinement_runs"), c.refinement_runs) << label;
        auto const cost = integer(a.out, "cost_scaled");
        auto const balanced = integer(a.out, "heavy_balanced_baseline_cost");
        auto const fast = integer(a.out, "heavy_fast_baseline_cost");
        ASSERT_TRUE(cost && balanced) << label << ": " << a.out;
        // The final tour is never dearer than any baseline the sequence reports.
        EXPECT_LE(*cost, *balanced) << label;
        EXPECT_EQ(fast.has_value(), c.fast_baseline) << label;
        if (fast) {
            EXPECT_LE(*cost, *fast) << label;
        }
        EXPECT_NE(value_text(a.out, "heavy_balanced_baseline_seconds"), "null") << label;
    }
}

}  // namespace
