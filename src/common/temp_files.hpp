// Temporary-directory helpers shared by the request problem file and the KLS
// workspaces: where the system's temporary directory is, creation of a
// private file that refuses existing names and symbolic links, and the
// removal of both when a terminating signal ends the process.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "common/result.hpp"

namespace trovane {

// The value of TMPDIR when it is set and not empty, else "/tmp".
[[nodiscard]] std::filesystem::path system_temp_directory();

// Creates `path` for writing only, exclusively (an existing name, a symbolic
// link included, is refused with EEXIST or ELOOP), close-on-exec, mode 0600.
// Returns the open descriptor.
[[nodiscard]] Result<int, std::error_code> create_private_file(const std::filesystem::path& path);

// The error of a write that reported zero bytes: "failed to write whole buffer".
[[nodiscard]] std::error_code write_zero_error();

// Writes all of `data` to `fd`, retrying interrupted writes. A write that
// reports zero bytes fails with write_zero_error().
[[nodiscard]] Result<void, std::error_code> write_all(int fd, std::string_view data);

// Paths that a terminating signal must not leave behind. A process that calls
// install_cleanup_signal_handlers removes every registered path when SIGTERM,
// SIGINT or SIGHUP ends it, then ends with that signal's usual status.
// Register a path before creating it and forget it after removing it; the
// table is small and fixed, so registration can fail (the path is then only
// left behind by such a signal).

// Registers a file to unlink.
bool register_signal_cleanup_file(const std::filesystem::path& path) noexcept;

// Registers a directory to remove with the files `names` (static strings)
// that it may hold.
bool register_signal_cleanup_directory(const std::filesystem::path& path,
                                       std::span<const char* const> names) noexcept;

// Forgets a registered path; an unknown path is ignored.
void forget_signal_cleanup(const std::filesystem::path& path) noexcept;

// Sets the cleanup handler for SIGTERM, SIGINT and SIGHUP; a signal that the
// process was started ignoring stays ignored.
void install_cleanup_signal_handlers() noexcept;

}  // namespace trovane
