// The capabilities document of `settings-json`: every overridable setting
// (path, group, value type, bounds, names, unit, basic flag), the effective
// settings of each profile and the available processor count. The self-check
// only asks whether it can be built.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "protocol/effective_settings.hpp"
#include "protocol/protocol_error.hpp"

namespace trovane {

// One row of the settings table; all texts are constants of the program.
struct FieldDescriptor {
    std::string_view path;
    std::string_view group;
    std::string_view value_type;
    std::optional<double> minimum;
    std::optional<double> maximum;
    std::vector<std::string_view> enum_values;
    std::optional<std::string_view> unit;
    bool basic = false;
};

struct CapabilitiesDescription {
    std::uint32_t schema_version = 1;
    std::uint64_t available_processors = 1;
    std::map<std::string, EffectiveSettings> profiles;  // keyed by canonical name, byte order
    std::vector<FieldDescriptor> fields;
};

struct Capabilities {
    std::uint32_t schema_version = 1;
    std::string_view status = "success";
    std::string_view engine_version = "0.1.0";
    std::uint32_t settings_schema_version = 1;
    CapabilitiesDescription capabilities;
};

// The settings table, in document order.
[[nodiscard]] std::vector<FieldDescriptor> setting_descriptors();

// Resolves every profile's defaults on this machine; a failure is
// "invalid_settings" with the failing setting's path, exit code 2.
[[nodiscard]] Result<Capabilities, ProtocolError> describe_capabilities();

// The same with a given processor count.
[[nodiscard]] Result<Capabilities, ProtocolError> describe_capabilities_for(std::uint64_t processors);

void write_capabilities(JsonWriter& writer, Capabilities const& capabilities);

}  // namespace trovane
