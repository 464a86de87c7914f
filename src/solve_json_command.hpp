// The solve-json handler with its engine passed in, and the mapping of solve
// failures to error documents. run_solve_json (commands.hpp) binds the
// refined engine; tests bind a double.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/protocol_error.hpp"
#include "solve_pipeline.hpp"

namespace trovane {

// Reads one request from standard input, solves it with `engine` and writes
// one response line; returns the exit code.
[[nodiscard]] std::uint32_t run_solve_json_with(RefinedSearchFn const& engine);

// The protocol error of a failed solve.
[[nodiscard]] ProtocolError map_solve_error(const SolveError& error);

// True when `job_id` holds a code point in U+0000..U+001F or U+007F..U+009F
// (the text is well-formed UTF-8).
[[nodiscard]] bool has_control_character(std::string_view job_id);

}  // namespace trovane
