/*
 * Picks one command from the first process argument, runs it and turns its result into the process
 * exit code. Before dispatch, every argument after the program name must be valid UTF-8; a failure
 * at that stage, or an unknown command, gets one line on standard error and exit code 2. The JSON
 * commands build a line with JsonWriter and print it through answer_document, and they route
 * protocol errors through answer_error. Three of them run inside run_guarded so that an escaping
 * exception still yields an error document, while solve-json and the KLS worker are called
 * directly.
 */
#include "dispatch.hpp"

#include <unistd.h>

#include <csignal>
#include <string>

#include "commands.hpp"
#include "protocol/capabilities.hpp"
#include "protocol/json_writer.hpp"
#include "protocol/request_readers.hpp"
#include "protocol/response_documents.hpp"
#include "protocol/standard_input.hpp"

namespace trovane {

namespace {

constexpr std::string_view unsupported_command_line = "unsupported command\n";
constexpr std::string_view invalid_argument_line = "command-line argument is not valid UTF-8\n";

// Writes the error document and returns, cast to int, what write_error_response gives back for the
// error's own exit code.
int answer_error(ProtocolError const& error) {
    return static_cast<int>(write_error_response(error_response(error), error.exit_code));
}

// Passes 0 as the intended exit code together with the outcome of printing; exit_code_after_print
// decides the code from both.
int answer_document(JsonWriter const& writer) {
    return static_cast<int>(exit_code_after_print(0, print_document(writer)));
}

// Runs a command whose answer is a JSON line. An exception that escapes it
// (memory ran out) is answered with the error document of the command's
// failures: "invalid_settings", exit code 2.
template <class Command>
int run_guarded(Command&& command) {
    try {
        // catch (...) covers every exception type, and the current exception is handed on so that
        // answer_escaped_exception can inspect it.
        return command();
    } catch (...) {
        return static_cast<int>(
            answer_escaped_exception(std::current_exception(), protocol_code::invalid_settings, "", std::nullopt));
    }
}

}  // namespace

// Returns 2 only when writing the version line to standard output fails.
int run_version_command() { return write_all_to(STDOUT_FILENO, "0.1.0\n") ? 0 : 2; }

int run_self_check_command() {
    auto capabilities = describe_capabilities();
    // The capabilities value itself is not written here; only its success decides whether the
    // success document is produced.
    if (!capabilities) return answer_error(capabilities.error());
    JsonWriter writer;
    writer.begin_object();
    writer.member_u64("schema_version", 1);
    writer.member("status", "success");
    writer.member("engine_version", engine_version);
    writer.member_u64("settings_schema_version", 1);
    writer.member("kls_version", "1.0.0");
    writer.end_object();
    return answer_document(writer);
}

int run_settings_json_command() {
    auto capabilities = describe_capabilities();
    if (!capabilities) return answer_error(capabilities.error());
    JsonWriter writer;
    write_capabilities(writer, *capabilities);
    return answer_document(writer);
}

int run_resolve_settings_command() {
    auto text = read_standard_input_text();
    if (!text) return answer_error(text.error());
    auto request = parse_settings_resolve_request(*text);
    if (!request) return answer_error(request.error());
    // The checks run in a fixed order (input read, request parsed, schema, profile, then settings
    // resolution), and the first failure is the answer. A request with schema_version 2 gets
    // "unsupported protocol schema 2; expected 1" on field schema_version.
    if (request->schema_version != 1) {
        return answer_error(make_protocol_error(protocol_code::invalid_input,
                                                "unsupported protocol schema " +
                                                    std::to_string(request->schema_version) + "; expected 1",
                                                "schema_version"));
    }
    auto const profile = parse_profile_name(request->profile);
    if (!profile) {
        return answer_error(make_protocol_error(
            protocol_code::invalid_input,
            "unknown profile '" + request->profile + "'; expected fast, balanced, or heavy", "profile"));
    }
    auto resolved = resolve_effective_settings(*profile, request->overrides, request->runtime);
    if (!resolved) return answer_error(settings_protocol_error(resolved.error()));
    JsonWriter writer;
    writer.begin_object();
    writer.member_u64("schema_version", 1);
    writer.member("status", "success");
    writer.member("engine_version", engine_version);
    writer.member_u64("settings_schema_version", 1);
    writer.key("effective_settings");
    write_effective_settings(writer, build_effective_settings(*resolved));
    writer.end_object();
    return answer_document(writer);
}

int run_command_line(std::span<char* const> args) {
    // A reader that goes away must turn into a write error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    if (args.size() < 2) {
        (void)write_all_to(STDERR_FILENO, unsupported_command_line);
        return 2;
    }
    // The commands take text; an argument that is not text gets no answer.
    for (char* const arg : args.subspan(1)) {
        // The check covers every argument after the program name, including those later handed to
        // the KLS worker.
        if (!is_valid_utf8(arg)) {
            (void)write_all_to(STDERR_FILENO, invalid_argument_line);
            return 2;
        }
    }
    std::string_view const word = args[1];
    if (word == "--version") return run_version_command();
    if (word == "solve-json") return static_cast<int>(run_solve_json());
    if (word == "--kls-worker") return run_kls_worker(args.subspan(2));
    if (word == "--self-check") return run_guarded(run_self_check_command);
    if (word == "settings-json") return run_guarded(run_settings_json_command);
    if (word == "resolve-settings-json") return run_guarded(run_resolve_settings_command);
    (void)write_all_to(STDERR_FILENO, unsupported_command_line);
    return 2;
}

}  // namespace trovane
