// The failure value that every step of a command hands back to its handler,
// and the protocol error codes with their process exit codes. Request reading,
// settings resolution, the request problem file, the KLS settings check and
// the command handlers produce it; the error document writer prints it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace trovane {

// Protocol error codes as written in the `code` member of an error document.
namespace protocol_code {
inline constexpr std::string_view invalid_json = "invalid_json";
inline constexpr std::string_view invalid_input = "invalid_input";
inline constexpr std::string_view invalid_settings = "invalid_settings";
inline constexpr std::string_view unsupported_problem = "unsupported_problem";
inline constexpr std::string_view initialization_failure = "initialization_failure";
inline constexpr std::string_view kls_failure = "kls_failure";
inline constexpr std::string_view search_failure = "search_failure";
}  // namespace protocol_code

// Process exit code that goes with a protocol error code; 2 for a text that is
// not one of the codes above, so no failure can leave the process with 0.
[[nodiscard]] constexpr std::uint32_t protocol_exit_code(std::string_view code) {
    if (code == protocol_code::unsupported_problem) return 3;
    if (code == protocol_code::initialization_failure) return 4;
    if (code == protocol_code::kls_failure) return 5;
    if (code == protocol_code::search_failure) return 6;
    return 2;
}

struct ProtocolError {
    std::string message;               // the sentence written as `message`
    std::optional<std::string> field;  // dotted path of the offending request member
    std::string_view code;             // one of protocol_code (static text)
    std::uint32_t exit_code = 2;
};

// Builds a ProtocolError whose exit code follows from its code.
[[nodiscard]] inline ProtocolError make_protocol_error(std::string_view code, std::string message,
                                                       std::optional<std::string> field = std::nullopt) {
    return ProtocolError{std::move(message), std::move(field), code, protocol_exit_code(code)};
}

}  // namespace trovane
