// The request's KLS options turned into the parameter record of one KLS
// instance: candidate-set type texts and the range checks of the `kls`
// group. Used by the solve-json handler, the worker option parser and
// settings resolution.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/kls_parameter_record.hpp"
#include "common/result.hpp"
#include "protocol/protocol_error.hpp"
#include "protocol/request_documents.hpp"

namespace trovane {

// The type a text names: trimmed of surrounding white space, ASCII letters
// compared without case ("alpha", "delaunay", "delaunay pure" or
// "delaunay-pure", "popmusic", "quadrant"); none for any other text.
[[nodiscard]] std::optional<CandidateSetType> parse_candidate_set_type(std::string_view text);

// Accepts 1 <= value <= maximum, else the invalid_input error for `field`
// with "must be between 1 and {maximum}".
[[nodiscard]] Result<void, ProtocolError> check_kls_setting_range(std::string_view field,
                                                                  std::uint64_t value,
                                                                  std::uint64_t maximum);

// Checks the `kls` group in its fixed order (the first failure wins) and
// builds the record: the request's values, no breadth and no precision, the
// default matrix limit, `seed`, Gain23 and restricted search on.
[[nodiscard]] Result<KlsParameterRecord, ProtocolError> validate_kls_settings(
    const KlsRequestSettings& settings, CandidateSetType type, std::uint64_t seed);

}  // namespace trovane
