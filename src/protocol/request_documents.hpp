// The two request documents read from standard input (`solve-json` and
// `resolve-settings-json`) and the value types they share. The readers in
// request_readers.hpp fill them; the command handlers check their meaning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/override_documents.hpp"
#include "protocol/problem_request.hpp"

namespace trovane {

enum class SolverMode : std::uint8_t { refined = 0, hybrid_refined = 1 };

// With `solve` the wall-clock budget also covers KLS seeding.
enum class WallTimeScope : std::uint8_t { search = 0, solve = 1 };

// A worker count as sent: any text (only "auto" is accepted later) or a count.
struct WorkerSetting {
    std::variant<std::string, std::uint64_t> value = std::string("auto");
};

struct WorkerSettings {
    WorkerSetting run;
    WorkerSetting batch;
    WorkerSetting kls;
};

struct RuntimeSettings {
    std::uint64_t seed = 1;
    std::optional<std::uint64_t> seed_count;  // absent: the profile's count
    std::optional<double> max_seconds;        // wall-clock budget
    WallTimeScope wall_time_scope = WallTimeScope::search;
    WorkerSettings workers;
};

// The `kls` group of a solve request; ranges are checked after reading.
struct KlsRequestSettings {
    std::uint64_t move_type = 5;
    std::uint64_t patching_c = 1;
    std::uint64_t patching_a = 1;
    std::uint64_t runs = 1;
    std::uint64_t max_trials = 1;
    std::uint64_t max_candidates = 5;
    std::uint64_t initial_period = 100;
    std::uint64_t popmusic_solutions = 50;
};

inline constexpr char const* default_candidate_set_type_text = "DELAUNAY";

struct SolveRequest {
    std::uint32_t schema_version = 0;
    std::string job_id;
    ProblemRequest problem;
    SolverMode solver_mode = SolverMode::refined;
    std::string candidate_set_type = default_candidate_set_type_text;
    KlsRequestSettings kls;
    std::string profile;
    SolverOverrides overrides;
    RuntimeSettings runtime;
};

struct SettingsResolveRequest {
    std::uint32_t schema_version = 0;
    std::string profile;
    SolverOverrides overrides;
    RuntimeSettings runtime;
};

// The text "DELAUNAY".
[[nodiscard]] inline std::string default_candidate_set_type() { return default_candidate_set_type_text; }

}  // namespace trovane
