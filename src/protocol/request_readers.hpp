// Readers of the request documents: `parse_solve_request` (generic document,
// canonical text, then the typed record) and the direct typed reading of a
// `resolve-settings-json` request, plus one reader per request value type.
#pragma once

#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "protocol/json_text.hpp"
#include "protocol/protocol_error.hpp"
#include "protocol/request_documents.hpp"

namespace trovane {

// Reads a whole `solve-json` request. Failures are "invalid_json" with the
// reader's message, no field, exit code 2.
[[nodiscard]] Result<SolveRequest, ProtocolError> parse_solve_request(std::string_view text);

// Reads a whole `resolve-settings-json` request straight from its text.
[[nodiscard]] Result<SettingsResolveRequest, ProtocolError> parse_settings_resolve_request(std::string_view text);

// Typed readers: each reads exactly one value at the cursor.
[[nodiscard]] JsonStatus deserialize_problem_request(JsonCursor& cursor, ProblemRequest& out);
[[nodiscard]] JsonStatus deserialize_kls_request_settings(JsonCursor& cursor, KlsRequestSettings& out);
[[nodiscard]] JsonStatus deserialize_runtime_settings(JsonCursor& cursor, RuntimeSettings& out);
[[nodiscard]] JsonStatus deserialize_worker_settings(JsonCursor& cursor, WorkerSettings& out);
[[nodiscard]] JsonStatus deserialize_worker_setting(JsonCursor& cursor, WorkerSetting& out);
[[nodiscard]] JsonStatus deserialize_solver_overrides(JsonCursor& cursor, SolverOverrides& out);
[[nodiscard]] JsonStatus deserialize_refined_overrides(JsonCursor& cursor, RefinedOverrides& out);
[[nodiscard]] JsonStatus deserialize_adapter_overrides(JsonCursor& cursor, AdapterOverrides& out);
[[nodiscard]] JsonStatus deserialize_candidate_graph_overrides(JsonCursor& cursor, CandidateGraphOverrides& out);
[[nodiscard]] JsonStatus deserialize_kls_cooperation_overrides(JsonCursor& cursor, KlsCooperationOverrides& out);
[[nodiscard]] JsonStatus deserialize_kls_limit_overrides(JsonCursor& cursor, KlsLimitOverrides& out);

}  // namespace trovane
