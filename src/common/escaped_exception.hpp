// What an exception says when it escapes the step that should have turned
// it into an error value (an allocation failure under a memory limit, a
// thread or system call that failed). Used by the last-resort guards of the
// commands, the worker loop and the seed race's threads.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace trovane {

inline constexpr std::string_view kOutOfMemoryText = "out of memory";

// "out of memory" for std::bad_alloc, what() of any other std::exception,
// "unknown exception" otherwise.
[[nodiscard]] std::string describe_exception(std::exception_ptr error);

// True when `error` holds a std::bad_alloc.
[[nodiscard]] bool is_out_of_memory(std::exception_ptr error) noexcept;

}  // namespace trovane
