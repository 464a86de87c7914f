// TspError: the one error value of the problem model, reused by the solve
// pipeline and the KLS access. It travels up unchanged to the command
// handler, which maps its variant (by index) to a protocol code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "common/result.hpp"

namespace trovane {

namespace tsp_error {
struct DimensionTooSmall {
    std::uint64_t dimension;  // the dimension found
};
struct InvalidScale {
    std::int64_t scale;  // the scale given
};
struct NonFiniteCoordinate {
    std::uint64_t node;  // 0-based point index
    std::uint64_t axis;  // 0 = x, 1 = y, 2 = z
};
struct CoordinateOutOfRange {
    std::uint64_t node;
    std::uint64_t axis;
};
struct InvalidMatrix {
    std::string reason;
};
struct InvalidTour {
    std::string reason;
};
struct InvalidCandidateFile {
    std::uint64_t line;  // 1 = header, node index + 2 = that node's row
    std::string reason;
};
struct InvalidProblemFile {
    std::uint64_t line;  // 1-based line of the TSPLIB text
    std::string reason;
};
struct UnsupportedProblem {
    std::string reason;
};
struct KlsBridge {
    std::string reason;
};
struct Io {
    std::error_code error;  // the operating system's error
};
}  // namespace tsp_error

// Variant numbers are fixed by this order; the command handler dispatches on
// `kind()`.
enum class TspErrorKind : std::uint8_t {
    DimensionTooSmall = 0,
    InvalidScale = 1,
    NonFiniteCoordinate = 2,
    CoordinateOutOfRange = 3,
    InvalidMatrix = 4,
    InvalidTour = 5,
    InvalidCandidateFile = 6,
    InvalidProblemFile = 7,
    UnsupportedProblem = 8,
    KlsBridge = 9,
    Io = 10,
};

struct TspError {
    std::variant<tsp_error::DimensionTooSmall, tsp_error::InvalidScale, tsp_error::NonFiniteCoordinate,
                 tsp_error::CoordinateOutOfRange, tsp_error::InvalidMatrix, tsp_error::InvalidTour,
                 tsp_error::InvalidCandidateFile, tsp_error::InvalidProblemFile, tsp_error::UnsupportedProblem,
                 tsp_error::KlsBridge, tsp_error::Io>
        value;

    [[nodiscard]] TspErrorKind kind() const noexcept { return static_cast<TspErrorKind>(value.index()); }

    // Constructors of each variant, for brevity at the raise sites.
    [[nodiscard]] static TspError dimension_too_small(std::uint64_t dimension) {
        return {tsp_error::DimensionTooSmall{dimension}};
    }
    [[nodiscard]] static TspError invalid_scale(std::int64_t scale) { return {tsp_error::InvalidScale{scale}}; }
    [[nodiscard]] static TspError non_finite_coordinate(std::uint64_t node, std::uint64_t axis) {
        return {tsp_error::NonFiniteCoordinate{node, axis}};
    }
    [[nodiscard]] static TspError coordinate_out_of_range(std::uint64_t node, std::uint64_t axis) {
        return {tsp_error::CoordinateOutOfRange{node, axis}};
    }
    [[nodiscard]] static TspError invalid_matrix(std::string reason) {
        return {tsp_error::InvalidMatrix{std::move(reason)}};
    }
    [[nodiscard]] static TspError invalid_tour(std::string reason) {
        return {tsp_error::InvalidTour{std::move(reason)}};
    }
    [[nodiscard]] static TspError invalid_candidate_file(std::uint64_t line, std::string reason) {
        return {tsp_error::InvalidCandidateFile{line, std::move(reason)}};
    }
    [[nodiscard]] static TspError invalid_problem_file(std::uint64_t line, std::string reason) {
        return {tsp_error::InvalidProblemFile{line, std::move(reason)}};
    }
    [[nodiscard]] static TspError unsupported_problem(std::string reason) {
        return {tsp_error::UnsupportedProblem{std::move(reason)}};
    }
    [[nodiscard]] static TspError kls_bridge(std::string reason) {
        return {tsp_error::KlsBridge{std::move(reason)}};
    }
    [[nodiscard]] static TspError io(std::error_code error) { return {tsp_error::Io{error}}; }
};

// A value of T or a TspError.
template <class T>
using TspResult = Result<T, TspError>;

// The display text (the message of error documents and worker replies), e.g.
// "TSP dimension must be at least 3, got 2".
[[nodiscard]] std::string fmt_tsp_error(const TspError& error);

// Diagnostic form: the variant name and its fields, e.g.
// `InvalidTour { reason: "..." }`. Not used in user-facing output.
[[nodiscard]] std::string fmt_tsp_error_debug(const TspError& error);

// The underlying cause: the wrapped I/O error of `Io`, none for the others.
[[nodiscard]] std::optional<std::error_code> tsp_error_source(const TspError& error);

}  // namespace trovane
