// The options of one KLS engine instance: the candidate-set type and the
// parameter record that fills `bridge.par`, the worker command line and the
// bridge's init call. Shared by settings resolution, the worker option
// parser, the KLS workspace and the worker pool.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace trovane {

// How KLS builds its candidate sets; the codes are the bridge's and the
// worker protocol's byte values.
enum class CandidateSetType : std::uint8_t {
  Alpha = 0,
  Delaunay = 1,
  DelaunayPure = 2,
  Popmusic = 3,
  Quadrant = 4,
};

inline constexpr std::size_t kCandidateSetTypeCount = 5;

// Every type in code order.
inline constexpr std::array<CandidateSetType, kCandidateSetTypeCount> kAllCandidateSetTypes = {
    CandidateSetType::Alpha, CandidateSetType::Delaunay, CandidateSetType::DelaunayPure,
    CandidateSetType::Popmusic, CandidateSetType::Quadrant};

// The name that `bridge.par` and the candidate artifact carry.
[[nodiscard]] constexpr std::string_view candidate_set_type_name(CandidateSetType type) noexcept {
  switch (type) {
    case CandidateSetType::Alpha: return "ALPHA";
    case CandidateSetType::Delaunay: return "DELAUNAY";
    case CandidateSetType::DelaunayPure: return "DELAUNAY PURE";
    case CandidateSetType::Popmusic: return "POPMUSIC";
    case CandidateSetType::Quadrant: return "QUADRANT";
  }
  return "ALPHA";
}

// The byte code of a type (0 to 4).
[[nodiscard]] constexpr std::uint8_t candidate_set_type_code(CandidateSetType type) noexcept {
  return static_cast<std::uint8_t>(type);
}

// The type of a byte code, or none for a code above 4.
[[nodiscard]] constexpr std::optional<CandidateSetType> candidate_set_type_from_code(
    std::uint8_t code) noexcept {
  if (code >= kCandidateSetTypeCount) return std::nullopt;
  return static_cast<CandidateSetType>(code);
}

// The lower-case texts a request or a worker option may spell a type with
// (matched after trimming and ASCII lower-casing; see
// `parse_candidate_set_type` in kls_bridge/kls_settings.hpp).
struct CandidateSetSpelling {
  std::string_view text;
  CandidateSetType type;
};
inline constexpr std::array<CandidateSetSpelling, 6> kCandidateSetSpellings = {{
    {"alpha", CandidateSetType::Alpha},
    {"delaunay", CandidateSetType::Delaunay},
    {"delaunay pure", CandidateSetType::DelaunayPure},
    {"delaunay-pure", CandidateSetType::DelaunayPure},
    {"popmusic", CandidateSetType::Popmusic},
    {"quadrant", CandidateSetType::Quadrant},
}};

// The default matrix limit passed to the bridge's init.
inline constexpr std::uint64_t kDefaultMaxMatrixDimension = 8000;

// The options of one KLS instance, in their documented order. The first
// three optional fields, when absent, are left to KLS's own defaults; an
// absent `precision` is derived from the problem by the workspace.
struct KlsParameterRecord {
  std::optional<std::uint64_t> max_trials;      // MAX_TRIALS
  std::optional<std::uint64_t> initial_period;  // INITIAL_PERIOD
  std::optional<std::uint64_t> max_breadth;     // MAX_BREADTH
  std::optional<std::uint64_t> precision;       // PRECISION
  std::uint64_t move_type = 5;                  // MOVE_TYPE
  std::uint64_t patching_c = 1;                 // PATCHING_C
  std::uint64_t patching_a = 1;                 // PATCHING_A
  std::uint64_t runs = 1;                       // RUNS; also the runs of every seed call
  std::uint64_t max_candidates = 5;             // MAX_CANDIDATES
  std::uint64_t popmusic_solutions = 50;        // POPMUSIC_SOLUTIONS
  // Matrix limit passed to the bridge's init; not written to `bridge.par`.
  std::uint64_t max_matrix_dimension = kDefaultMaxMatrixDimension;
  std::uint64_t seed = 0;                       // SEED
  bool gain23 = true;                           // GAIN23
  bool restricted_search = true;                // RESTRICTED_SEARCH
  CandidateSetType candidate_set_type = CandidateSetType::Alpha;  // CANDIDATE_SET_TYPE
};

}  // namespace trovane
