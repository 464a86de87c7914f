// Process entry: runs the one command named by the first argument and
// returns the process exit code. main() hands its arguments here.
#pragma once

#include <span>
#include <string_view>

namespace trovane {

// `args` are the process arguments including the program name.
[[nodiscard]] int run_command_line(std::span<char* const> args);

// The service commands, each returning its exit code.
[[nodiscard]] int run_version_command();
[[nodiscard]] int run_self_check_command();
[[nodiscard]] int run_settings_json_command();
[[nodiscard]] int run_resolve_settings_command();

}  // namespace trovane
