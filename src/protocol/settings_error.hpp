// The failure of settings resolution and worker counts: the full dotted path
// of the setting and the message. Callers answer it with "invalid_settings".
#pragma once

#include <string>

#include "protocol/protocol_error.hpp"

namespace trovane {

struct SettingsError {
    std::string field;    // such as "overrides.refined.beam_width"
    std::string message;  // such as "must be between 1 and 64, got 0"
};

// The protocol answer to a settings error: "invalid_settings", exit code 2.
[[nodiscard]] inline ProtocolError settings_protocol_error(SettingsError const& error) {
    return make_protocol_error(protocol_code::invalid_settings, error.message, error.field);
}

}  // namespace trovane
