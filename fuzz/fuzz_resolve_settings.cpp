// Fuzz target: a resolve-settings-json request text through reading, the
// schema and profile checks and settings resolution, ending in the answer
// document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/effective_settings.hpp"
#include "protocol/json_writer.hpp"
#include "protocol/request_readers.hpp"
#include "protocol/response_documents.hpp"
#include "protocol/settings.hpp"

namespace {

using namespace trovane;

void answer(ProtocolError const& error) {
    JsonWriter writer;
    write_error_document(writer, error_response(error));
    if (writer.error()) __builtin_trap();
}

void check(std::string_view text) {
    if (!is_valid_utf8(text)) return;  // answered by the standard-input reader
    auto request = parse_settings_resolve_request(text);
    if (!request) return answer(request.error());
    if (request->schema_version != 1) {
        return answer(make_protocol_error(protocol_code::invalid_input, "unsupported protocol schema",
                                          "schema_version"));
    }
    auto const profile = parse_profile_name(request->profile);
    if (!profile) {
        return answer(make_protocol_error(protocol_code::invalid_input, "unknown profile '" + request->profile + "'",
                                          "profile"));
    }
    // A fixed processor count keeps runs reproducible on any machine.
    auto resolved = resolve_effective_settings_for(*profile, request->overrides, request->runtime, 8);
    if (!resolved) return answer(settings_protocol_error(resolved.error()));
    JsonWriter writer;
    writer.begin_object();
    writer.key("effective_settings");
    write_effective_settings(writer, build_effective_settings(*resolved));
    writer.end_object();
    if (writer.error()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    check(std::string_view(reinterpret_cast<char const*>(data), size));
    return 0;
}
