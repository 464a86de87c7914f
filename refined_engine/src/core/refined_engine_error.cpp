/*
 * Maps each RefinedEngineError to its enumerator name as text, for messages and diagnostics.
 */
#include "core/refined_search.hpp"

namespace trovane {

std::string_view fmt_refined_engine_error(RefinedEngineError error) noexcept {
  switch (error) {
    case RefinedEngineError::EmptySeeds: return "EmptySeeds";
    case RefinedEngineError::UnsupportedLocalSearchEvaluationLimit: return "UnsupportedLocalSearchEvaluationLimit";
    case RefinedEngineError::LocalSearchEvaluationLimitExceeded: return "LocalSearchEvaluationLimitExceeded";
    case RefinedEngineError::BandAdmissionIdentityExhausted: return "BandAdmissionIdentityExhausted";
  }
  // Reached only for a value outside the four enumerators; such a value gets the last name.
  return "BandAdmissionIdentityExhausted";
}

}  // namespace trovane
