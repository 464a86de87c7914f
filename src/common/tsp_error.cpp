/*
 * Renders a TspError as text in two forms and exposes its wrapped cause. Both formatters visit the
 * error's variant with one if-constexpr branch per alternative, so each alternative maps to
 * exactly one message shape. fmt_tsp_error gives the display sentence, and fmt_tsp_error_debug
 * gives a name-and-fields form whose string fields pass through quoted. tsp_error_source is
 * independent of both and looks only for the Io alternative.
 */
#include "common/tsp_error.hpp"

#include <type_traits>

namespace trovane {
namespace {

// Wraps text in double quotes and puts a backslash before each double quote or backslash inside
// it, so a reason containing quotes stays one readable field; for example a"b\c becomes "a\"b\\c".
// Every other character, control characters included, is copied unchanged.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::string fmt_tsp_error(const TspError& error) {
    using namespace tsp_error;
    // The branches follow the variant's declaration order. Numbers go through std::to_string, so a
    // negative scale such as -5 prints as "got -5".
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, DimensionTooSmall>) {
                return "TSP dimension must be at least 3, got " + std::to_string(e.dimension);
            } else if constexpr (std::is_same_v<E, InvalidScale>) {
                return "metric scale must be positive, got " + std::to_string(e.scale);
            } else if constexpr (std::is_same_v<E, NonFiniteCoordinate>) {
                return "coordinate at node " + std::to_string(e.node) + ", axis " + std::to_string(e.axis) +
                       " is not finite";
            } else if constexpr (std::is_same_v<E, CoordinateOutOfRange>) {
                return "coordinate at node " + std::to_string(e.node) + ", axis " + std::to_string(e.axis) +
                       " exceeds the safe integer-cost range";
            } else if constexpr (std::is_same_v<E, InvalidMatrix>) {
                return "invalid symmetric cost matrix: " + e.reason;
            } else if constexpr (std::is_same_v<E, InvalidTour>) {
                return "invalid TSP tour: " + e.reason;
            } else if constexpr (std::is_same_v<E, InvalidCandidateFile>) {
                return "invalid KLS candidate file at line " + std::to_string(e.line) + ": " + e.reason;
            } else if constexpr (std::is_same_v<E, InvalidProblemFile>) {
                return "invalid TSPLIB problem at line " + std::to_string(e.line) + ": " + e.reason;
            } else if constexpr (std::is_same_v<E, UnsupportedProblem>) {
                return "unsupported TSP input: " + e.reason;
            } else if constexpr (std::is_same_v<E, KlsBridge>) {
                return "KLS bridge error: " + e.reason;
            } else {
                // The final branch asserts that its type is Io, so adding an alternative to the
                // variant without a branch here stops compilation instead of falling into the I/O
                // message.
                static_assert(std::is_same_v<E, Io>);
                // Only the error code's message text is shown here; its category and numeric value
                // appear only in the debug form.
                return "I/O error: " + e.error.message();
            }
        },
        error.value);
}

std::string fmt_tsp_error_debug(const TspError& error) {
    using namespace tsp_error;
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, DimensionTooSmall>) {
                return "DimensionTooSmall { dimension: " + std::to_string(e.dimension) + " }";
            } else if constexpr (std::is_same_v<E, InvalidScale>) {
                return "InvalidScale { scale: " + std::to_string(e.scale) + " }";
            } else if constexpr (std::is_same_v<E, NonFiniteCoordinate>) {
                return "NonFiniteCoordinate { node: " + std::to_string(e.node) + ", axis: " + std::to_string(e.axis) +
                       " }";
            } else if constexpr (std::is_same_v<E, CoordinateOutOfRange>) {
                return "CoordinateOutOfRange { node: " + std::to_string(e.node) +
                       ", axis: " + std::to_string(e.axis) + " }";
            } else if constexpr (std::is_same_v<E, InvalidMatrix>) {
                // Reasons are quoted so that text with spaces, commas or braces cannot be mistaken
                // for the surrounding field syntax.
                return "InvalidMatrix { reason: " + quoted(e.reason) + " }";
            } else if constexpr (std::is_same_v<E, InvalidTour>) {
                return "InvalidTour { reason: " + quoted(e.reason) + " }";
            } else if constexpr (std::is_same_v<E, InvalidCandidateFile>) {
                return "InvalidCandidateFile { line: " + std::to_string(e.line) + ", reason: " + quoted(e.reason) +
                       " }";
            } else if constexpr (std::is_same_v<E, InvalidProblemFile>) {
                return "InvalidProblemFile { line: " + std::to_string(e.line) + ", reason: " + quoted(e.reason) +
                       " }";
            } else if constexpr (std::is_same_v<E, UnsupportedProblem>) {
                return "UnsupportedProblem { reason: " + quoted(e.reason) + " }";
            } else if constexpr (std::is_same_v<E, KlsBridge>) {
                return "KlsBridge { reason: " + quoted(e.reason) + " }";
            } else {
                static_assert(std::is_same_v<E, Io>);
                // The Io form reports the category's name, the raw integer value and the message,
                // so two codes with equal messages from different categories can still be told
                // apart.
                return "Io(Os { category: " + quoted(e.error.category().name()) +
                       ", code: " + std::to_string(e.error.value()) + ", message: " + quoted(e.error.message()) +
                       " })";
            }
        },
        error.value);
}

std::optional<std::error_code> tsp_error_source(const TspError& error) {
    // get_if returns null for every other alternative, so only Io yields a value.
    if (const auto* io = std::get_if<tsp_error::Io>(&error.value)) return io->error;
    return std::nullopt;
}

}  // namespace trovane
