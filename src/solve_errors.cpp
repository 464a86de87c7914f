/*
 * Turns solve failures into protocol answers. An exception escaping a solve stage becomes a
 * SolveError chosen by that stage. map_solve_error then maps each SolveError alternative and
 * TspError kind to a protocol code, attaching the "problem" field to problem-related codes. Job
 * ids are also screened for control characters.
 */
#include "solve_json_command.hpp"

#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "common/escaped_exception.hpp"

namespace trovane {

namespace {

constexpr std::string_view problem_field = "problem";

// Heads of the errors of an exception that escaped a solve stage.
constexpr std::string_view kls_start_up_failed = "KLS start-up failed: ";
constexpr std::string_view search_failed = "search failed: ";

}  // namespace

SolveError escaped_solve_error(SolveStage stage, std::exception_ptr error) {
    switch (stage) {
        case SolveStage::reading_problem: {
            // The problem file's own failures are I/O errors; so is this one.
            // Reading and parsing throw only when memory or a size runs out.
            std::error_code code = std::make_error_code(std::errc::not_enough_memory);
            try {
                std::rethrow_exception(error);
            } catch (const std::system_error& e) {
                code = e.code();
            } catch (...) {
            }
            return TspError::io(code);
        }
        case SolveStage::kls_start_up:
            return TspError::kls_bridge(std::string(kls_start_up_failed) + describe_exception(error));
        // The search stage, and any stage value the switch does not list, ends in a SearchFailure.
        case SolveStage::search: break;
    }
    return SearchFailure{std::string(search_failed) + describe_exception(error)};
}

bool has_control_character(std::string_view job_id) {
    for (std::size_t i = 0; i < job_id.size(); ++i) {
        auto const c = static_cast<unsigned char>(job_id[i]);
        // Rejects C0 controls and DEL; the check below adds the C1 controls in their two-byte
        // form.
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080..U+009F are C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < job_id.size()) {
            auto const next = static_cast<unsigned char>(job_id[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

ProtocolError map_solve_error(const SolveError& error) {
    // Search failures and KLS output faults keep their message unchanged and carry no field.
    if (auto const* failure = std::get_if<SearchFailure>(&error)) {
        return make_protocol_error(protocol_code::search_failure, failure->message);
    }
    if (auto const* fault = std::get_if<KlsOutputFault>(&error)) {
        return make_protocol_error(protocol_code::kls_failure, fault->message);
    }
    TspError const& tsp = std::get<TspError>(error);
    std::string message = fmt_tsp_error(tsp);
    // Unsupported problems and unlisted kinds carry the "problem" field. KlsBridge and Io carry
    // none, and Io maps to initialization_failure, not an input error.
    switch (tsp.kind()) {
        case TspErrorKind::UnsupportedProblem:
            return make_protocol_error(protocol_code::unsupported_problem, std::move(message),
                                       std::string(problem_field));
        case TspErrorKind::KlsBridge: return make_protocol_error(protocol_code::kls_failure, std::move(message));
        case TspErrorKind::Io: return make_protocol_error(protocol_code::initialization_failure, std::move(message));
        default:
            return make_protocol_error(protocol_code::invalid_input, std::move(message),
                                       std::string(problem_field));
    }
}

}  // namespace trovane
