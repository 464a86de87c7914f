// Commands whose handlers live outside the dispatcher: the solve-json handler
// and the KLS worker mode. Both return the process exit code.
#pragma once

#include <cstdint>
#include <span>

namespace trovane {

// Reads one request from standard input and writes one response line.
[[nodiscard]] std::uint32_t run_solve_json();

// Serves KLS requests over standard input and output; `args` are the
// arguments after the command word.
[[nodiscard]] int run_kls_worker(std::span<char* const> args);

}  // namespace trovane
