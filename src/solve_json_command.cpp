#include "solve_json_command.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "commands.hpp"
#include "common/temp_files.hpp"
#include "kls_bridge/kls_settings.hpp"
#include "protocol/request_problem_file.hpp"
#include "protocol/request_readers.hpp"
#include "protocol/response_documents.hpp"
#include "protocol/settings.hpp"
#include "protocol/settings_error.hpp"
#include "protocol/standard_input.hpp"

namespace trovane {

namespace {

// Texts of the solve-json handler.
namespace text {
constexpr std::string_view executable_failed = "unable to locate solver executable: ";
constexpr std::string_view job_id_length = "must contain 1 to 128 bytes";
constexpr std::string_view job_id_control = "must not contain control characters";
constexpr std::string_view self_exe = "/proc/self/exe";
constexpr std::string_view preparing_failed = "unable to prepare the solve: ";
constexpr std::string_view answering_failed = "unable to write the answer: ";
}  // namespace text

constexpr std::size_t kJobIdMaxBytes = 128;
constexpr std::uint64_t kHybridSeedRuns = 10;

std::uint32_t answer_error(ProtocolError const& error, std::optional<std::string> job_id) {
    return write_error_response(error_response(error, std::move(job_id)), error.exit_code);
}

// Worker processes are started from this path, so it must be this very program.
Result<std::filesystem::path, ProtocolError> locate_executable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink(text::self_exe, error);
    if (error) {
        return fail(make_protocol_error(protocol_code::initialization_failure,
                                        std::string(text::executable_failed) + error.message()));
    }
    return path;
}

// Steps up to the solve: every check of the request in its order, then the
// problem file. The job is ready to run on success.
struct PreparedSolve {
    SolveJob job;
    TempProblemFile problem_file;
};

Result<PreparedSolve, ProtocolError> prepare_solve(SolveRequest const& request) {
    auto executable = locate_executable();
    if (!executable) return fail(std::move(executable).error());
    if (request.schema_version != 1) {
        return fail(make_protocol_error(protocol_code::invalid_input,
                                        "unsupported protocol schema " + std::to_string(request.schema_version) +
                                            "; expected 1",
                                        "schema_version"));
    }
    if (request.job_id.empty() || request.job_id.size() > kJobIdMaxBytes) {
        return fail(make_protocol_error(protocol_code::invalid_input, std::string(text::job_id_length), "job_id"));
    }
    if (has_control_character(request.job_id)) {
        return fail(make_protocol_error(protocol_code::invalid_input, std::string(text::job_id_control), "job_id"));
    }
    auto const profile = parse_profile_name(request.profile);
    if (!profile) {
        return fail(make_protocol_error(protocol_code::invalid_input,
                                        "unknown profile '" + request.profile + "'; expected fast, balanced, or heavy",
                                        "profile"));
    }
    auto settings = resolve_effective_settings(*profile, request.overrides, request.runtime);
    if (!settings) return fail(settings_protocol_error(settings.error()));
    auto const type = parse_candidate_set_type(request.candidate_set_type);
    if (!type) {
        return fail(make_protocol_error(protocol_code::invalid_input,
                                        "unknown candidate-set type '" + request.candidate_set_type +
                                            "'; expected ALPHA, DELAUNAY, DELAUNAY PURE, POPMUSIC, or QUADRANT",
                                        "candidate_set_type"));
    }
    auto record = validate_kls_settings(request.kls, *type, request.runtime.seed);
    if (!record) return fail(std::move(record).error());
    auto file = write_request_problem_file(request.problem);
    if (!file) return fail(std::move(file).error());

    SolveJob job;
    job.settings = std::move(settings).value();
    job.kls_parameters = std::move(record).value();
    job.problem_path = file->path();
    job.executable_path = std::move(executable).value();
    job.hybrid_seed_runs = kHybridSeedRuns;
    job.hybrid_seed_race = request.solver_mode == SolverMode::hybrid_refined;
    return PreparedSolve{std::move(job), std::move(file).value()};
}

// Where an exception that escapes the handler's own steps came from; the
// pipeline answers for the solve itself.
enum class HandlerStage { preparing, answering };

std::uint32_t answer_request(RefinedSearchFn const& engine, std::optional<std::string>& job_id,
                             HandlerStage& stage) {
    auto input = read_standard_input_text();
    if (!input) return answer_error(input.error(), std::nullopt);
    auto request = parse_solve_request(*input);
    if (!request) return answer_error(request.error(), std::nullopt);
    input = std::string();
    job_id = request->job_id;

    auto prepared = prepare_solve(*request);
    if (!prepared) return answer_error(prepared.error(), job_id);
    // The solve reads the problem back from the file; the request's copy (the
    // rows of a large matrix run to hundreds of megabytes) is not needed.
    request->problem = ProblemRequest{};
    TempProblemFile problem_file = std::move(prepared->problem_file);
    auto solved = run_solve_pipeline(std::move(prepared->job), engine);
    // The problem file is gone before anything is answered.
    problem_file.release();

    stage = HandlerStage::answering;
    if (!solved) return answer_error(map_solve_error(solved.error()), job_id);
    SolveResponse const response = build_solve_response(*job_id, std::move(solved).value());
    JsonWriter writer;
    write_solve_response(writer, response);
    return exit_code_after_print(0, print_document(writer));
}

}  // namespace

std::uint32_t run_solve_json_with(RefinedSearchFn const& engine) {
    // From here on a terminating signal removes the request file and the KLS
    // workspaces before the process ends.
    install_cleanup_signal_handlers();
    std::optional<std::string> job_id;  // once the request has parsed
    HandlerStage stage = HandlerStage::preparing;
    try {
        return answer_request(engine, job_id, stage);
    } catch (...) {
        // Still one answer line, and the request file is gone with the
        // steps' locals.
        bool const preparing = stage == HandlerStage::preparing;
        return answer_escaped_exception(
            std::current_exception(),
            preparing ? protocol_code::initialization_failure : protocol_code::search_failure,
            preparing ? text::preparing_failed : text::answering_failed, job_id);
    }
}

std::uint32_t run_solve_json() { return run_solve_json_with(&run_refined_search); }

}  // namespace trovane
