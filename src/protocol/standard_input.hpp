// Standard input read whole as UTF-8 text, for the commands that take a JSON
// request (`resolve-settings-json`, `solve-json`).
#pragma once

#include <string>

#include "common/result.hpp"
#include "protocol/protocol_error.hpp"

namespace trovane {

// Reads standard input to its end. A read error or bytes that are not UTF-8
// give "invalid_json" with "unable to read stdin: {}", no field, exit code 2.
[[nodiscard]] Result<std::string, ProtocolError> read_standard_input_text();

}  // namespace trovane
