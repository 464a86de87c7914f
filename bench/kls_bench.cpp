// Runs the KLS engine end to end on one TSPLIB file: writes its workspace and
// bridge.par, initialises the engine through the bridge, runs the seed entry
// and prints one JSON line with the dimension, the lower bound, the tour cost
// and the seconds spent in init and seed. With --gpx2-check it instead makes
// seed tours with seeds S and S + 1, recombines them through the bridge's
// GPX2 entry and prints the parents' and the child's costs, the component
// count and the seconds of the recombination.
//
//   kls_bench PROBLEM.tsp [--candidate-set-type T] [--runs R] [--max-trials N]
//             [--seed S] [--move-type K] [--patching-c C] [--patching-a A]
//             [--max-candidates M] [--time-limit SECONDS] [--tour-out FILE]
//             [--gpx2-check]
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/tsp_error.hpp"
#include "kls/bridge/bridge.hpp"
#include "kls_bridge/kls_settings.hpp"
#include "kls_bridge/kls_workspace.hpp"

namespace {

using trovane::KlsRequestSettings;

// Prints the message and the usage text to standard error and returns 2, so a caller can write
// `return usage(...)` and exit with the same status that settings errors use.
int usage(const char* message) {
    std::fprintf(stderr, "kls_bench: %s\n", message);
    std::fprintf(stderr,
                 "usage: kls_bench PROBLEM.tsp [--candidate-set-type T] [--runs R] [--max-trials N] "
                 "[--seed S] [--move-type K] [--patching-c C] [--patching-a A] [--max-candidates M] "
                 "[--time-limit SECONDS] [--tour-out FILE] [--gpx2-check]\n");
    return 2;
}

// Accepts only a whole unsigned decimal: from_chars must consume every character, so "12x", "",
// "-3" and values above UINT64_MAX (result_out_of_range) all give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// to_chars writes the shortest text that reads back as the same double; if the conversion fails,
// "null" is returned instead.
std::string json_double(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("null");
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Initialises the engine for one seed and runs the seed entry; the engine
// stays initialised on success. Returns the process exit status (0 = ok).
int seed_tour(const std::string& problem, const KlsRequestSettings& settings, trovane::CandidateSetType type,
              std::uint64_t seed, double time_limit, std::vector<std::int32_t>& tour, std::int64_t& cost) {
    // The seed is part of the validated record, so each call to seed_tour builds its own record
    // and workspace; an error without a field name is reported under "kls".
    auto record = trovane::validate_kls_settings(settings, type, seed);
    if (!record) {
        std::fprintf(stderr, "kls_bench: %s: %s\n", record.error().field.value_or("kls").c_str(),
                     record.error().message.c_str());
        return 2;
    }
    auto prepared = trovane::prepare_kls_workspace(problem, *record);
    if (!prepared) {
        std::fprintf(stderr, "kls_bench: %s\n", trovane::fmt_tsp_error(prepared.error()).c_str());
        return 4;
    }
    // The prepared workspace is handed to a guard held until this function returns; the engine is
    // initialised from its parameter file.
    const trovane::KlsWorkspaceGuard workspace(std::move(prepared).value());
    char error[1024] = {};
    std::int32_t dimension = 0;
    if (const std::int32_t status =
            kls::kls_bridge_init(workspace.get().parameter_path.c_str(),
                                 static_cast<std::int32_t>(record->max_matrix_dimension), &dimension, error,
                                 sizeof error);
        status != kls::kBridgeOk) {
        std::fprintf(stderr, "kls_bench: KLS init failed with status %d: %s\n", status, error);
        return 4;
    }
    // The tour buffer is sized from the dimension that init reports, not from the problem file,
    // because the seed entry fills exactly that many entries.
    tour.assign(static_cast<std::size_t>(dimension), 0);
    if (const std::int32_t status = kls::kls_bridge_seed(static_cast<std::int32_t>(record->runs), tour.data(),
                                                         dimension, &cost, error, sizeof error, time_limit);
        status != kls::kBridgeOk) {
        std::fprintf(stderr, "kls_bench: KLS seed failed with status %d: %s\n", status, error);
        // On a seed failure the engine is reset here so the caller never has to clean up after an
        // error; on success it stays initialised and the caller must reset it.
        kls::kls_bridge_reset();
        return 5;
    }
    return 0;
}

// Two seed tours from seeds S and S + 1 recombined by the GPX2 entry.
int gpx2_check(const std::string& problem, const KlsRequestSettings& settings, trovane::CandidateSetType type,
               std::uint64_t seed, double time_limit) {
    std::vector<std::int32_t> first, second;
    std::int64_t first_cost = 0, second_cost = 0;
    // Each seed_tour call runs init again, so the engine must be reset between the two tours (the
    // next line) before the second one starts.
    if (const int status = seed_tour(problem, settings, type, seed, time_limit, first, first_cost); status != 0)
        return status;
    kls::kls_bridge_reset();
    // seed + 1 would wrap to 0 at UINT64_MAX; this is checked only after the first tour has
    // already been made.
    if (seed == UINT64_MAX) return usage("--seed must leave room for a second seed");
    if (const int status = seed_tour(problem, settings, type, seed + 1, time_limit, second, second_cost); status != 0)
        return status;
    // Both parents come from the same problem file, so the first parent's length serves as the
    // dimension for the call and as the child's size.
    std::vector<std::int32_t> child(first.size());
    std::int64_t child_cost = 0;
    std::uint64_t components = 0;
    char error[1024] = {};
    // The timer covers only the recombination, not the two seed tours.
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t status =
        kls::kls_bridge_gpx2(first.data(), second.data(), static_cast<std::int32_t>(first.size()), first_cost,
                             second_cost, child.data(), &child_cost, &components, error, sizeof error);
    const double seconds = seconds_since(start);
    // Reset comes before the status check, so the engine is released whether GPX2 succeeded or
    // not.
    kls::kls_bridge_reset();
    if (status != kls::kBridgeOk) {
        std::fprintf(stderr, "kls_bench: KLS GPX2 failed with status %d: %s\n", status, error);
        return 5;
    }
    std::printf("{\"dimension\":%zu,\"parent1_cost\":%lld,\"parent2_cost\":%lld,\"child_cost\":%lld,"
                "\"components\":%llu,\"gpx2_seconds\":%s}\n",
                first.size(), static_cast<long long>(first_cost), static_cast<long long>(second_cost),
                static_cast<long long>(child_cost), static_cast<unsigned long long>(components),
                json_double(seconds).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // argv[1] is always the problem path; options are read from argv[2] on.
    if (argc < 2) return usage("a problem file is required");
    const std::string problem = argv[1];
    KlsRequestSettings settings;
    std::string type_text = "ALPHA";
    std::uint64_t seed = 1;
    // A time limit of 0.0 is passed to the seed entry unchanged when --time-limit is absent.
    double time_limit = 0.0;
    std::string tour_out;
    bool check_gpx2 = false;

    // --gpx2-check is the only flag without a value; every other option consumes the next argument
    // through ++i.
    for (int i = 2; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--gpx2-check") {
            check_gpx2 = true;
            continue;
        }
        // For example, "--seed" given as the last argument ends here instead of reading past argv.
        if (i + 1 >= argc) return usage("every option but --gpx2-check takes a value");
        const std::string_view value = argv[++i];
        if (option == "--candidate-set-type") {
            type_text = value;
            continue;
        }
        if (option == "--tour-out") {
            tour_out = value;
            continue;
        }
        if (option == "--time-limit") {
            const std::string text(value);
            char* end = nullptr;
            time_limit = std::strtod(text.c_str(), &end);
            // The end pointer must move and reach the terminator: "1.5" is accepted, while "1.5s"
            // and "" are rejected.
            if (end == text.c_str() || *end != '\0') return usage("--time-limit takes a number of seconds");
            continue;
        }
        // The value is checked before the option name, so an unknown option with a non-numeric
        // value reports the integer error rather than "unknown option".
        const auto number = parse_u64(value);
        if (!number) return usage("option values must be unsigned integers");
        if (option == "--runs") settings.runs = *number;
        else if (option == "--max-trials") settings.max_trials = *number;
        else if (option == "--seed") seed = *number;
        else if (option == "--move-type") settings.move_type = *number;
        else if (option == "--patching-c") settings.patching_c = *number;
        else if (option == "--patching-a") settings.patching_a = *number;
        else if (option == "--max-candidates") settings.max_candidates = *number;
        else return usage("unknown option");
    }

    // The type is parsed only after every option is read, so the last --candidate-set-type given
    // wins.
    const auto type = trovane::parse_candidate_set_type(type_text);
    if (!type) return usage("unknown candidate-set type");
    if (check_gpx2) {
        // The GPX2 mode makes two tours and writes no tour file, so combining it with --tour-out
        // is refused instead of ignored.
        if (!tour_out.empty()) return usage("--tour-out does not apply to --gpx2-check");
        return gpx2_check(problem, settings, *type, seed, time_limit);
    }
    auto record = trovane::validate_kls_settings(settings, *type, seed);
    if (!record) {
        std::fprintf(stderr, "kls_bench: %s: %s\n", record.error().field.value_or("kls").c_str(),
                     record.error().message.c_str());
        return 2;
    }
    auto prepared = trovane::prepare_kls_workspace(problem, *record);
    if (!prepared) {
        std::fprintf(stderr, "kls_bench: %s\n", trovane::fmt_tsp_error(prepared.error()).c_str());
        return 4;
    }
    const trovane::KlsWorkspaceGuard workspace(std::move(prepared).value());

    char error[1024] = {};
    std::int32_t dimension = 0;
    // init_seconds covers only kls_bridge_init; validation and workspace preparation are not
    // timed.
    const auto init_start = std::chrono::steady_clock::now();
    const std::int32_t init_status =
        kls::kls_bridge_init(workspace.get().parameter_path.c_str(),
                             static_cast<std::int32_t>(record->max_matrix_dimension), &dimension, error,
                             sizeof error);
    const double init_seconds = seconds_since(init_start);
    if (init_status != kls::kBridgeOk) {
        std::fprintf(stderr, "kls_bench: KLS init failed with status %d: %s\n", init_status, error);
        return 4;
    }

    std::vector<std::int32_t> tour(static_cast<std::size_t>(dimension));
    std::int64_t cost = 0;
    const auto seed_start = std::chrono::steady_clock::now();
    const std::int32_t seed_status =
        kls::kls_bridge_seed(static_cast<std::int32_t>(record->runs), tour.data(), dimension, &cost, error,
                             sizeof error, time_limit);
    const double seed_seconds = seconds_since(seed_start);
    if (seed_status != kls::kBridgeOk) {
        std::fprintf(stderr, "kls_bench: KLS seed failed with status %d: %s\n", seed_status, error);
        kls::kls_bridge_reset();
        return 5;
    }
    std::int64_t lower_bound = 0;
    // The bound is read while the engine is still initialised; a return other than 1 means there
    // is none, and it is printed as null.
    const bool has_bound = kls::kls_bridge_lower_bound(&lower_bound) == 1;
    // Everything the engine produced has been copied out by now, so it is reset before the file
    // write and output, which cannot fail back into it.
    kls::kls_bridge_reset();

    if (!tour_out.empty()) {
        std::ofstream out(tour_out);
        // The tour goes out as space-separated node numbers on one line, in the order the seed
        // entry returned; refined_vs_kls_bench reads it back with whitespace-separated extraction.
        for (std::size_t i = 0; i < tour.size(); ++i) out << (i ? " " : "") << tour[i];
        out << '\n';
        // The stream is checked only after the last write, so any earlier failure is caught too; a
        // write failure exits with 2 and prints no JSON line.
        if (!out) {
            std::fprintf(stderr, "kls_bench: unable to write %s\n", tour_out.c_str());
            return 2;
        }
    }

    // Costs and dimension are printed as integers and the seconds as round-trip text, giving one
    // JSON object per run.
    std::printf("{\"dimension\":%d,\"lower_bound\":%s,\"cost\":%lld,\"init_seconds\":%s,\"seed_seconds\":%s}\n",
                dimension, has_bound ? std::to_string(lower_bound).c_str() : "null",
                static_cast<long long>(cost), json_double(init_seconds).c_str(),
                json_double(seed_seconds).c_str());
    return 0;
}
