// Temporary-directory helpers shared by the request problem file and the KLS
// workspaces: where the system's temporary directory is, and creation of a
// private file that refuses existing names and symbolic links.
#pragma once

#include <filesystem>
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

}  // namespace trovane
