// The member order of a live success document of `trovane solve-json`: the
// diagnostics block key by key against the full list, and the members of its
// worker and seed-race rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace trovane {
namespace {

namespace fs = std::filesystem;

// The member names of every object of a JSON text, by the path of member
// names (array elements share their array's path), in document order.
class KeyScanner {
public:
    // Only a reference to the text is kept, so the text must outlive the scanner.
    explicit KeyScanner(const std::string& text) : text_(text) {}

    // Succeeds only when one value parses and no characters follow it. No whitespace is skipped
    // anywhere, so compact JSON is expected.
    [[nodiscard]] bool scan() { return value("") && at_ == text_.size(); }
    // Keys of each object at `path`, one list per object.
    [[nodiscard]] std::vector<std::vector<std::string>> objects(const std::string& path) const {
        // A path that never held an object gives an empty list.
        auto const it = objects_.find(path);
        return it == objects_.end() ? std::vector<std::vector<std::string>>{} : it->second;
    }

private:
    // Numbers, true, false and null are skipped up to the next ',', '}' or ']' without being
    // checked.
    bool value(const std::string& path) {
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '{') return object(path);
        if (c == '[') return array(path);
        // Strings in value position are skipped, not stored.
        if (c == '"') return string(nullptr);
        while (at_ < text_.size() && std::string_view(",}]").find(text_[at_]) == std::string_view::npos) ++at_;
        return true;
    }
    // A backslash makes the following character literal, so an escaped quote does not end the
    // string. The result is false when the closing quote is missing, and at_ ends past it.
    bool string(std::string* out) {
        ++at_;  // opening quote
        while (at_ < text_.size() && text_[at_] != '"') {
            if (text_[at_] == '\\') ++at_;
            if (out != nullptr && at_ < text_.size()) out->push_back(text_[at_]);
            ++at_;
        }
        return at_++ < text_.size();
    }
    // A member value's path is this path plus "/" and the key; the top-level object has the path
    // "", so the diagnostics block is found under "/diagnostics".
    bool object(const std::string& path) {
        ++at_;
        std::vector<std::string> keys;
        while (at_ < text_.size() && text_[at_] != '}') {
            if (text_[at_] == ',') ++at_;
            std::string key;
            // The key must be followed directly by ':', with no whitespace between.
            if (text_[at_] != '"' || !string(&key) || text_[at_++] != ':') return false;
            keys.push_back(key);
            if (!value(path + "/" + key)) return false;
        }
        // An object's key list is recorded after its members have been scanned, and lists under
        // the same path keep document order.
        objects_[path].push_back(std::move(keys));
        return at_++ < text_.size();
    }
    // Elements share the array's path, so each row object of an array adds one key list under that
    // path; this is why four seed-race rows appear under a single path.
    bool array(const std::string& path) {
        ++at_;
        while (at_ < text_.size() && text_[at_] != ']') {
            if (text_[at_] == ',') ++at_;
            if (!value(path)) return false;
        }
        return at_++ < text_.size();
    }

    const std::string& text_;
    std::size_t at_ = 0;
    std::map<std::string, std::vector<std::vector<std::string>>> objects_;
};

// The diagnostics members of the response document, in its order.
const std::vector<std::string> kDiagnosticsMembers = {
    "solver_mode",
    "stats_runs",
    "stats_iterations",
    "stats_stopped_early_runs",
    "stats_wall_time_budget_hits",
    "stats_candidate_states",
    "stats_local_search_calls",
    "stats_scout_evaluations",
    "stats_intensify_evaluations",
    "stats_final_polish_evaluations",
    "stats_accepted_moves",
    "stats_global_best_updates",
    "stats_learning_move_accepts",
    "stats_learning_move_rejects",
    "stats_adapter_candidate_pool_calls",
    "stats_parallel_candidate_batches",
    "stats_parallel_candidate_jobs",
    "timing_candidate_construction_seconds",
    "timing_scout_local_search_seconds",
    "timing_intensify_local_search_seconds",
    "timing_final_polish_seconds",
    "timing_parallel_overhead_seconds",
    "lower_bound_floor",
    "lower_bound_gap",
    "lower_bound_source",
    "kls_lower_bound_estimate",
    "local_search_backend",
    "kls_parallel_workers",
    "kls_internal_precision",
    "kls_max_matrix_dimension",
    "kls_parallel_requests",
    "kls_max_parallel_requests",
    "kls_worker_variants",
    "kls_seed_calls",
    "kls_hybrid_seed_runs",
    "kls_hybrid_seed_time_limit_ms",
    "kls_anchor_cost",
    "kls_search_calls",
    "kls_2opt_calls",
    "kls_3opt_calls",
    "kls_full_calls",
    "kls_work_units",
    "kls_time_limit_hits",
    "kls_work_limit_hits",
    "kls_gpx2_calls",
    "kls_gpx2_improvements",
    "kls_gpx2_components",
    "kls_skipped_requests",
    "kls_bridge_failures",
    "kls_bridge_last_error",
    "kls_seed_candidate_type",
    "kls_seed_race_alpha_max_dimension",
    "kls_seed_race_attempts",
    "candidate_variant",
    "candidate_width_min",
    "candidate_width_average",
    "candidate_width_max",
    "optimum_proven_by_lower_bound",
    "heavy_balanced_baseline_cost",
    "heavy_fast_baseline_cost",
    "heavy_balanced_baseline_seconds",
    "heavy_refinement_runs",
};

// Runs solve-json on `request` with a private TMPDIR; standard output.
std::string solve_json(const std::string& request) {
    // mkdtemp replaces the trailing XXXXXX in place, which needs the writable buffer of pattern.
    std::string pattern = (fs::temp_directory_path() / "diagnostics_keys_test_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    const fs::path root = pattern;
    std::ofstream(root / "request.json", std::ios::binary) << request;
    // Pointing TMPDIR at the private directory means anything the program writes there is removed
    // with it; standard error is discarded.
    const std::string command = "TMPDIR='" + root.string() + "' " + std::string(TROVANE_BINARY) + " solve-json <'" +
                                (root / "request.json").string() + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 65536> buffer{};
        std::size_t got = 0;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), got);
        ::pclose(pipe);
    }
    // A failure to remove the directory is ignored so that it does not affect the test.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return out;
}

TEST(DiagnosticsKeys, LiveAnswerFollowsTheDocumentOrder) {
    std::string points;
    // The 24 points are (i·37 mod 101, i·59 mod 97); for example, i = 2 gives [74,21].
    for (int i = 0; i < 24; ++i) {
        points += (i ? ",[" : "[") + std::to_string((i * 37) % 101) + "," + std::to_string((i * 59) % 97) + "]";
    }
    // hybrid_refined with one KLS worker: both row lists have rows.
    const std::string answer = solve_json(
        R"({"schema_version":1,"job_id":"keys","problem":{"metric":"EXACT_2D","points":[)" + points +
        R"(]},"solver_mode":"hybrid_refined","profile":"fast","runtime":{"workers":{"run":1,"batch":1,"kls":1}}})");
    ASSERT_FALSE(answer.empty());
    ASSERT_EQ(answer.back(), '\n');
    // The trailing newline is cut off because the scanner skips no whitespace.
    const std::string document = answer.substr(0, answer.size() - 1);
    KeyScanner scanner(document);
    ASSERT_TRUE(scanner.scan()) << document;

    const auto top = scanner.objects("");
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0], (std::vector<std::string>{"schema_version", "status", "job_id", "route_indices", "cost_scaled",
                                                "scale", "profile", "elapsed_seconds", "engine_version",
                                                "effective_settings", "diagnostics"}))
        << document;

    const auto diagnostics = scanner.objects("/diagnostics");
    ASSERT_EQ(diagnostics.size(), 1u);
    // Checking the count guards the expected list itself against an accidental edit.
    EXPECT_EQ(kDiagnosticsMembers.size(), 62u);
    EXPECT_EQ(diagnostics[0], kDiagnosticsMembers);

    const auto workers = scanner.objects("/diagnostics/kls_worker_variants");
    // One KLS worker was requested, so exactly one variant row is expected.
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_EQ(workers[0],
              (std::vector<std::string>{"candidate_set_type", "calls", "improvements", "cumulative_gain",
                                        "elapsed_seconds"}));
    const auto attempts = scanner.objects("/diagnostics/kls_seed_race_attempts");
    // The seed race is expected to record four attempts, each with the same four members in order.
    ASSERT_EQ(attempts.size(), 4u);
    for (const auto& row : attempts) {
        EXPECT_EQ(row, (std::vector<std::string>{"candidate_set_type", "status", "cost", "selected"}));
    }
}

}  // namespace
}  // namespace trovane
