// The command line of a KLS worker process as the worker reads it: the
// sixteen options after `--kls-worker`, their value parsers and the option
// error. The parent writes the line with worker_command_arguments. Used by
// the worker loop.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/kls_parameter_record.hpp"
#include "common/result.hpp"

namespace trovane {

// An option error: one message, shown as is.
struct CliError {
    std::string message;
};

// Display and debug forms: the message; `CliError("...")`.
[[nodiscard]] std::string fmt_cli_error(const CliError& error);
[[nodiscard]] std::string fmt_cli_error_debug(const CliError& error);

struct KlsWorkerOptions {
    std::string problem_path;   // used exactly as written
    KlsParameterRecord record;  // the fifteen value options
};

// Unsigned 64-bit decimal with one optional leading "+"; "{option} expects an
// integer, got '{value}'".
[[nodiscard]] Result<std::uint64_t, std::string> parse_usize_option(std::string_view value,
                                                                   std::string_view option);
// 1/yes/true or 0/no/false in any ASCII case; "{option} expects yes or no, got '{value}'".
[[nodiscard]] Result<bool, std::string> parse_yes_no_option(std::string_view value, std::string_view option);
// "none" in any ASCII case gives absent; else as parse_usize_option.
[[nodiscard]] Result<std::optional<std::uint64_t>, std::string> parse_optional_usize_option(
    std::string_view value, std::string_view option);

// Parses the arguments after `--kls-worker`.
[[nodiscard]] Result<KlsWorkerOptions, CliError> parse_kls_worker_options(std::span<const std::string_view> args);

}  // namespace trovane
