// Fuzz target: a solve-json request text through every reading and checking
// step that runs before the solve (UTF-8, the two reading stages, schema,
// job id, profile, settings resolution, candidate-set type, the kls group,
// the request problem file and its reading back), ending in the answer
// document. The handler's order of checks is mirrored here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kls_bridge/kls_settings.hpp"
#include "protocol/json_writer.hpp"
#include "protocol/request_problem_file.hpp"
#include "protocol/request_readers.hpp"
#include "protocol/response_documents.hpp"
#include "protocol/settings.hpp"
#include "solve_json_command.hpp"
#include "tsplib/tsplib.hpp"
#include "fuzz_temp_dir.hpp"

namespace {

using namespace trovane;

// The answer text of a failure; a document the writer refuses is a finding.
void answer(ProtocolError const& error, std::optional<std::string> job_id) {
    JsonWriter writer;
    write_error_document(writer, error_response(error, std::move(job_id)));
    if (writer.error()) __builtin_trap();
}

void check(std::string_view text) {
    if (!is_valid_utf8(text)) return;  // answered by the standard-input reader
    auto request = parse_solve_request(text);
    if (!request) return answer(request.error(), std::nullopt);
    std::optional<std::string> const job_id = request->job_id;
    if (request->schema_version != 1) {
        return answer(make_protocol_error(protocol_code::invalid_input, "unsupported protocol schema",
                                          "schema_version"),
                      job_id);
    }
    if (request->job_id.empty() || request->job_id.size() > 128) {
        return answer(make_protocol_error(protocol_code::invalid_input, "must contain 1 to 128 bytes", "job_id"),
                      job_id);
    }
    if (has_control_character(request->job_id)) {
        return answer(make_protocol_error(protocol_code::invalid_input, "must not contain control characters", "job_id"),
                      job_id);
    }
    auto const profile = parse_profile_name(request->profile);
    if (!profile) {
        return answer(make_protocol_error(protocol_code::invalid_input, "unknown profile '" + request->profile + "'",
                                          "profile"),
                      job_id);
    }
    // A fixed processor count keeps runs reproducible on any machine.
    auto resolved = resolve_effective_settings_for(*profile, request->overrides, request->runtime, 8);
    if (!resolved) return answer(settings_protocol_error(resolved.error()), job_id);
    {
        JsonWriter writer;
        write_effective_settings(writer, build_effective_settings(*resolved));
        if (writer.error()) __builtin_trap();
    }
    auto const type = parse_candidate_set_type(request->candidate_set_type);
    if (!type) {
        return answer(make_protocol_error(protocol_code::invalid_input,
                                          "unknown candidate-set type '" + request->candidate_set_type + "'",
                                          "candidate_set_type"),
                      job_id);
    }
    auto kls = validate_kls_settings(request->kls, *type, request->runtime.seed);
    if (!kls) return answer(kls.error(), job_id);
    auto file = write_request_problem_file(request->problem);
    if (!file) return answer(file.error(), job_id);
    // The pipeline reads the file back: the reader may refuse values the
    // metric cannot hold, but never the file's form.
    auto problem = parse_tsplib(request_problem_text(request->problem));
    if (!problem && problem.error().kind() == TspErrorKind::InvalidProblemFile) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    trovane::fuzz::use_private_temp_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    check(std::string_view(reinterpret_cast<char const*>(data), size));
    return 0;
}
