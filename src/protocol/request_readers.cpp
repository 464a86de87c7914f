/*
 * Reads the JSON of solve and settings-resolve requests into the request records. Ordinary records
 * are described by RecordTable entries, which pair a member name and a flag with a reader
 * function; each entry is passed to read_record. Each reader is a template instantiated on a
 * pointer to member, so one template per value kind serves every field. The problem member is an
 * internally tagged variant whose "metric" tag may stand anywhere among its members. It is
 * therefore scanned once, its other members are kept as spans of text, and those spans are re-read
 * with sub-cursors once the tag is known. parse_solve_request first parses the whole input into a
 * generic document and reads the records from that document's canonical text.
 * parse_settings_resolve_request reads the input directly, and all reading failures become
 * invalid_json errors.
 */
#include "protocol/request_readers.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "protocol/json_document.hpp"
#include "protocol/json_typed.hpp"

namespace trovane {

namespace {

// ---- member readers, one template per value kind ----

template <auto Member>
struct MemberOf;
// Deduces the record and member types from a pointer-to-data-member template argument. For
// example, &RO::runs gives Record RefinedOverrides and Type std::optional<std::uint64_t>.
template <class R, class T, T R::*Member>
struct MemberOf<Member> {
    using Record = R;
    using Type = T;
};
// Lets each reader template accept exactly the record its member belongs to, so a table entry's
// function type matches its table.
template <auto Member>
using RecordOf = typename MemberOf<Member>::Record;

// The usize and u64 variants store into the same 64-bit field; they differ only in the type name
// they pass to the shared reader.
template <auto M>
JsonStatus opt_usize(JsonCursor& c, RecordOf<M>& r) { return read_opt_u64(c, r.*M, "usize"); }
template <auto M>
JsonStatus opt_u64(JsonCursor& c, RecordOf<M>& r) { return read_opt_u64(c, r.*M, "u64"); }
template <auto M>
JsonStatus usize(JsonCursor& c, RecordOf<M>& r) { return read_u64(c, r.*M, "usize"); }
template <auto M>
JsonStatus u64(JsonCursor& c, RecordOf<M>& r) { return read_u64(c, r.*M, "u64"); }
template <auto M>
JsonStatus u32(JsonCursor& c, RecordOf<M>& r) { return read_u32(c, r.*M); }
template <auto M>
JsonStatus opt_f64(JsonCursor& c, RecordOf<M>& r) { return read_opt_f64(c, r.*M); }
template <auto M>
JsonStatus opt_bool(JsonCursor& c, RecordOf<M>& r) { return read_opt_bool(c, r.*M); }
template <auto M>
JsonStatus text(JsonCursor& c, RecordOf<M>& r) { return read_text(c, r.*M); }
// The sub-record's reader is itself a template argument, which lets a table entry recurse into a
// nested record such as `limits` or `overrides`.
template <auto M, auto Reader>
JsonStatus nested(JsonCursor& c, RecordOf<M>& r) { return Reader(c, r.*M); }

// A choice member that must hold one of `Names`.
template <auto M, auto const& Names>
JsonStatus choice(JsonCursor& c, RecordOf<M>& r) {
    // With null not allowed, the code dereferences `index` directly, relying on read_choice
    // filling it whenever it reports no error.
    std::optional<std::size_t> index;
    if (auto err = read_choice(c, Names, false, index)) return err;
    // The position in the names array becomes the enum value. This works because each names array
    // lists its names in code order: "hybrid_refined" is index 1, which is
    // SolverMode::hybrid_refined.
    r.*M = static_cast<typename MemberOf<M>::Type>(*index);
    return std::nullopt;
}

// An optional choice member: null means not given.
template <auto M, auto const& Names>
JsonStatus opt_choice(JsonCursor& c, RecordOf<M>& r) {
    using Enum = typename MemberOf<M>::Type::value_type;
    std::optional<std::size_t> index;
    if (auto err = read_choice(c, Names, true, index)) return err;
    // A null leaves the member empty rather than keeping whatever it held before.
    r.*M = index ? std::optional<Enum>(static_cast<Enum>(*index)) : std::nullopt;
    return std::nullopt;
}

// ---- choice names, in the order of their codes ----

constexpr std::array<std::string_view, 2> solver_mode_names{"refined", "hybrid_refined"};
constexpr std::array<std::string_view, 2> wall_time_scope_names{"search", "solve"};
constexpr std::array<std::string_view, 2> budget_unit_names{"sweeps", "active_nodes"};
// Index order matches KlsSearchMode (full 0, two_opt 1, three_opt 2), not the bridge's polish
// codes.
constexpr std::array<std::string_view, 3> search_mode_names{"full", "two_opt", "three_opt"};
// The index of each name is also the variant index of ProblemRequest::metric that start_variant
// selects.
constexpr std::array<std::string_view, 3> metric_names{"EXACT_2D", "EXACT_3D", "EXPLICIT"};

// ---- record tables ----

using RO = RefinedOverrides;
// Every refinement member is optional, so none of these entries sets the flag; the template count
// has to cover every listed entry.
RecordTable<RO, 15> const refined_table{
    "struct RefinedOverrides", "",
    {{{"runs", false, &opt_usize<&RO::runs>},
      {"iterations", false, &opt_usize<&RO::iterations>},
      {"no_improvement_limit", false, &opt_usize<&RO::no_improvement_limit>},
      {"beam_width", false, &opt_usize<&RO::beam_width>},
      {"beam_elite_slots", false, &opt_usize<&RO::beam_elite_slots>},
      {"candidates_per_state", false, &opt_usize<&RO::candidates_per_state>},
      {"moves_per_candidate", false, &opt_usize<&RO::moves_per_candidate>},
      {"reorder_period", false, &opt_usize<&RO::reorder_period>},
      {"scout_budget", false, &opt_usize<&RO::scout_budget>},
      {"intensify_budget", false, &opt_usize<&RO::intensify_budget>},
      {"kick_strength", false, &opt_usize<&RO::kick_strength>},
      {"acceptance_tolerance", false, &opt_f64<&RO::acceptance_tolerance>},
      {"adaptive_acceptance_enabled", false, &opt_bool<&RO::adaptive_acceptance_enabled>},
      {"learning_enabled", false, &opt_bool<&RO::learning_enabled>},
      {"recombination_candidate_limit", false, &opt_usize<&RO::recombination_candidate_limit>}}}};

using AO = AdapterOverrides;
RecordTable<AO, 9> const adapter_table{
    "struct AdapterOverrides", "",
    {{{"guidance_width", false, &opt_usize<&AO::guidance_width>},
      {"generated_move_limit", false, &opt_usize<&AO::generated_move_limit>},
      {"relocate_segment_limit", false, &opt_usize<&AO::relocate_segment_limit>},
      {"adaptive_core_pool", false, &opt_bool<&AO::adaptive_core_pool>},
      {"adaptive_core_pool_min_dimension", false, &opt_usize<&AO::adaptive_core_pool_min_dimension>},
      {"gpx2_recombination", false, &opt_bool<&AO::gpx2_recombination>},
      {"gpx2_min_dimension", false, &opt_usize<&AO::gpx2_min_dimension>},
      {"learned_edge_overlay_width", false, &opt_usize<&AO::learned_edge_overlay_width>},
      {"advanced_guidance_min_dimension", false, &opt_usize<&AO::advanced_guidance_min_dimension>}}}};

using CO = CandidateGraphOverrides;
RecordTable<CO, 3> const candidate_graph_table{"struct CandidateGraphOverrides", "",
                                             {{{"narrow_width", false, &opt_usize<&CO::narrow_width>},
                                               {"wide_width", false, &opt_usize<&CO::wide_width>},
                                               {"nearest_fill_width", false, &opt_usize<&CO::nearest_fill_width>}}}};

using LO = KlsLimitOverrides;
RecordTable<LO, 5> const limits_table{"struct KlsLimitOverrides", "",
                                    {{{"seed_ms", false, &opt_u64<&LO::seed_ms>},
                                      {"scout_ms", false, &opt_u64<&LO::scout_ms>},
                                      {"intensify_ms", false, &opt_u64<&LO::intensify_ms>},
                                      {"kick_ms", false, &opt_u64<&LO::kick_ms>},
                                      {"final_polish_ms", false, &opt_u64<&LO::final_polish_ms>}}}};

using KO = KlsCooperationOverrides;
// The last entry recurses into the limits record through its own named reader.
RecordTable<KO, 12> const cooperation_table{
    "struct KlsCooperationOverrides", "",
    {{{"budget_unit", false, &opt_choice<&KO::budget_unit, budget_unit_names>},
      {"anchor_time_limit_ms", false, &opt_u64<&KO::anchor_time_limit_ms>},
      {"seed_search_mode", false, &opt_choice<&KO::seed_search_mode, search_mode_names>},
      {"scout_search_mode", false, &opt_choice<&KO::scout_search_mode, search_mode_names>},
      {"scout_period", false, &opt_usize<&KO::scout_period>},
      {"scout_candidate_limit", false, &opt_usize<&KO::scout_candidate_limit>},
      {"scout_min_dimension", false, &opt_usize<&KO::scout_min_dimension>},
      {"intensify_search_mode", false, &opt_choice<&KO::intensify_search_mode, search_mode_names>},
      {"intensify_period", false, &opt_usize<&KO::intensify_period>},
      {"intensify_candidate_limit", false, &opt_usize<&KO::intensify_candidate_limit>},
      {"full_stagnation_period", false, &opt_usize<&KO::full_stagnation_period>},
      {"limits", false, &nested<&KO::limits, deserialize_kls_limit_overrides>}}}};

using SO = SolverOverrides;
RecordTable<SO, 4> const overrides_table{
    "struct SolverOverrides", "",
    {{{"refined", false, &nested<&SO::refined, deserialize_refined_overrides>},
      {"adapter", false, &nested<&SO::adapter, deserialize_adapter_overrides>},
      {"candidate_graph", false, &nested<&SO::candidate_graph, deserialize_candidate_graph_overrides>},
      {"kls_cooperation", false, &nested<&SO::kls_cooperation, deserialize_kls_cooperation_overrides>}}}};

using KR = KlsRequestSettings;
// These members are plain integers, so the defaults declared in KlsRequestSettings stand for any
// member the reader does not set.
RecordTable<KR, 8> const kls_table{"struct KlsRequestSettings", "",
                                 {{{"move_type", false, &usize<&KR::move_type>},
                                   {"patching_c", false, &usize<&KR::patching_c>},
                                   {"patching_a", false, &usize<&KR::patching_a>},
                                   {"runs", false, &usize<&KR::runs>},
                                   {"max_trials", false, &usize<&KR::max_trials>},
                                   {"max_candidates", false, &usize<&KR::max_candidates>},
                                   {"initial_period", false, &usize<&KR::initial_period>},
                                   {"popmusic_solutions", false, &usize<&KR::popmusic_solutions>}}}};

using WS = WorkerSettings;
// Each of the three counts goes through the untagged worker reader, so each accepts either a text
// or an unsigned count.
RecordTable<WS, 3> const workers_table{"struct WorkerSettings", "",
                                     {{{"run", false, &nested<&WS::run, deserialize_worker_setting>},
                                       {"batch", false, &nested<&WS::batch, deserialize_worker_setting>},
                                       {"kls", false, &nested<&WS::kls, deserialize_worker_setting>}}}};

using RS = RuntimeSettings;
// The seed is a plain integer with default 1, while seed_count stays optional so that the
// profile's count can apply.
RecordTable<RS, 5> const runtime_table{
    "struct RuntimeSettings", "",
    {{{"seed", false, &u64<&RS::seed>},
      {"seed_count", false, &opt_usize<&RS::seed_count>},
      {"max_seconds", false, &opt_f64<&RS::max_seconds>},
      {"wall_time_scope", false, &choice<&RS::wall_time_scope, wall_time_scope_names>},
      {"workers", false, &nested<&RS::workers, deserialize_worker_settings>}}}};

using SR = SolveRequest;
// The flag is set only on schema_version, job_id, problem and profile.
RecordTable<SR, 9> const solve_table{
    "struct SolveRequest", "struct SolveRequest with 9 elements",
    {{{"schema_version", true, &u32<&SR::schema_version>},
      {"job_id", true, &text<&SR::job_id>},
      {"problem", true, &nested<&SR::problem, deserialize_problem_request>},
      {"solver_mode", false, &choice<&SR::solver_mode, solver_mode_names>},
      {"candidate_set_type", false, &text<&SR::candidate_set_type>},
      {"kls", false, &nested<&SR::kls, deserialize_kls_request_settings>},
      {"profile", true, &text<&SR::profile>},
      {"overrides", false, &nested<&SR::overrides, deserialize_solver_overrides>},
      {"runtime", false, &nested<&SR::runtime, deserialize_runtime_settings>}}}};

using RR = SettingsResolveRequest;
// Shares the overrides and runtime readers with the solve table, so both requests accept the same
// groups.
RecordTable<RR, 4> const resolve_table{
    "struct SettingsResolveRequest", "struct SettingsResolveRequest with 4 elements",
    {{{"schema_version", true, &u32<&RR::schema_version>},
      {"profile", true, &text<&RR::profile>},
      {"overrides", false, &nested<&RR::overrides, deserialize_solver_overrides>},
      {"runtime", false, &nested<&RR::runtime, deserialize_runtime_settings>}}}};

// Reading failures carry no field path, and their code gives exit code 2.
ProtocolError reading_failure(JsonReadError error) {
    return make_protocol_error(protocol_code::invalid_json, std::move(error.message));
}

// ---- the problem: tag first, the other members held whole ----

// A member value kept as its span of text until the variant is known.
struct HeldValue {
    // Byte offsets into the cursor's text: start is taken after leading whitespace, and end is the
    // position just past the skipped value.
    std::string name;  // empty in the array form
    std::size_t start = 0;
    std::size_t end = 0;
};

// Text used when the problem is neither an object nor an array.
constexpr std::string_view problem_expected = "internally tagged enum ProblemRequest";

// For example, a count of 1 gives "1 element in sequence" and a count of 3 gives "3 elements in
// sequence".
std::string length_in_sequence(std::size_t count) {
    return count == 1 ? "1 element in sequence" : std::to_string(count) + " elements in sequence";
}

// The tag is the index into metric_names. An unknown name is reported at the end of its token,
// with all three names listed.
JsonStatus read_metric_tag(JsonCursor& c, std::optional<std::size_t>& tag) {
    JsonToken token;
    if (auto err = read_token(c, token)) return err;
    if (token.kind != JsonToken::Kind::string) return invalid_type_error(c, token, "variant identifier");
    for (std::size_t i = 0; i < metric_names.size(); ++i) {
        if (metric_names[i] == token.text) {
            tag = i;
            return std::nullopt;
        }
    }
    return c.error_at("unknown variant `" + token.text + "`, expected " + name_list(metric_names), token.end);
}

// The value is skipped rather than read, because its type is unknown until the tag has been seen.
// An error found while skipping is returned now.
JsonStatus hold_value(JsonCursor& c, std::string name, std::vector<HeldValue>& held) {
    c.skip_whitespace();
    std::size_t const start = c.pos();
    if (auto err = c.skip_value()) return err;
    held.push_back(HeldValue{std::move(name), start, c.pos()});
    return std::nullopt;
}

// A cursor that re-reads a held value; all its faults point to `fault_at`.
JsonCursor held_cursor(JsonCursor const& c, HeldValue const& value, std::size_t fault_at) {
    // The sub-cursor shares the full text, so the span offsets stay valid in it.
    JsonCursor sub(c.text());
    sub.set_pos(value.start);
    sub.hold_position(fault_at);
    return sub;
}

// Walks the elements of an array whose syntax is already checked.
template <class F>
JsonStatus for_each_element(JsonCursor& c, F&& element) {
    // Separators and the closing bracket are stepped over without checks, because the array's
    // syntax is already known. Each callback must consume exactly one element.
    c.advance();
    std::size_t index = 0;
    c.skip_whitespace();
    if (c.peek() != ']') {
        while (true) {
            if (auto err = element(index++)) return err;
            c.skip_whitespace();
            if (c.peek() == ']') break;
            c.advance();  // ','
        }
    }
    c.advance();
    return std::nullopt;
}

// Extra elements are counted and skipped, so the error reports the full length. For a 2D point,
// [1,2,3] gives "invalid length 3, expected 2 elements in sequence" and [1] gives "invalid length
// 1, expected an array of length 2".
template <std::size_t N>
JsonStatus read_points(JsonCursor& c, std::vector<std::array<double, N>>& points) {
    static constexpr std::string_view point_expected = N == 2 ? "an array of length 2" : "an array of length 3";
    JsonToken token;
    if (auto err = read_token(c, token)) return err;
    if (token.kind != JsonToken::Kind::array) return invalid_type_error(c, token, "a sequence");
    return for_each_element(c, [&](std::size_t) -> JsonStatus {
        JsonToken point_token;
        if (auto err = read_token(c, point_token)) return err;
        if (point_token.kind != JsonToken::Kind::array) return invalid_type_error(c, point_token, point_expected);
        std::array<double, N> point{};
        std::size_t count = 0;
        if (auto err = for_each_element(c, [&](std::size_t k) -> JsonStatus {
                ++count;
                if (k < N) return read_f64(c, point[k]);
                return c.skip_value();
            })) {
            return err;
        }
        if (count < N) {
            return c.typed_error("invalid length " + std::to_string(count) + ", expected " + std::string(point_expected),
                                 c.pos());
        }
        if (count > N) {
            return c.typed_error("invalid length " + std::to_string(count) + ", expected " + length_in_sequence(N),
                                 c.pos());
        }
        points.push_back(point);
        return std::nullopt;
    });
}

// Rows of any length are accepted here; check_matrix later demands that the matrix be square.
JsonStatus read_cost_rows(JsonCursor& c, std::vector<std::vector<double>>& rows) {
    JsonToken token;
    if (auto err = read_token(c, token)) return err;
    if (token.kind != JsonToken::Kind::array) return invalid_type_error(c, token, "a sequence");
    return for_each_element(c, [&](std::size_t) -> JsonStatus {
        JsonToken row_token;
        if (auto err = read_token(c, row_token)) return err;
        if (row_token.kind != JsonToken::Kind::array) return invalid_type_error(c, row_token, "a sequence");
        std::vector<double> row;
        if (auto err = for_each_element(c, [&](std::size_t) -> JsonStatus {
                double value = 0.0;
                if (auto e = read_f64(c, value)) return e;
                row.push_back(value);
                return std::nullopt;
            })) {
            return err;
        }
        rows.push_back(std::move(row));
        return std::nullopt;
    });
}

// Member names of each variant and the expected-texts of its array form.
struct VariantShape {
    // Two slots cover the largest variant; member_count says how many of them are used.
    std::array<std::string_view, 2> members;
    std::size_t member_count;
    std::string_view array_expected;
};
// Entries follow the tag order of metric_names.
constexpr std::array<VariantShape, 3> variant_shapes{{
    {{"points", ""}, 1, "struct variant ProblemRequest::Exact2d with 1 element"},
    {{"points", ""}, 1, "struct variant ProblemRequest::Exact3d with 1 element"},
    {{"scale", "costs"}, 2, "struct variant ProblemRequest::Explicit with 2 elements"},
}};

// Reads member `member` (index in the variant's member list) of variant `tag`.
JsonStatus read_variant_member(JsonCursor& sub, std::size_t tag, std::size_t member, ProblemRequest& out) {
    // std::get needs the alternative that start_variant set beforehand. For EXPLICIT, member 0 is
    // scale and member 1 is costs.
    switch (tag) {
        case 0: return read_points<2>(sub, std::get<ProblemExact2d>(out.metric).points);
        case 1: return read_points<3>(sub, std::get<ProblemExact3d>(out.metric).points);
        default:
            if (member == 0) return read_i64(sub, std::get<ProblemExplicit>(out.metric).scale);
            return read_cost_rows(sub, std::get<ProblemExplicit>(out.metric).costs);
    }
}

// Replaces any earlier content of `out` with a fresh alternative before its members are read.
void start_variant(std::size_t tag, ProblemRequest& out) {
    switch (tag) {
        case 0: out.metric = ProblemExact2d{}; break;
        case 1: out.metric = ProblemExact3d{}; break;
        default: out.metric = ProblemExplicit{}; break;
    }
}

// Object form: members may come in any order. Unknown and duplicate names are rejected, and every
// error points at fault_at. An EXPLICIT problem without "scale" keeps ProblemExplicit's default of
// 1.
JsonStatus convert_problem_members(JsonCursor const& c, std::size_t tag, std::vector<HeldValue> const& held,
                                   std::size_t fault_at, ProblemRequest& out) {
    VariantShape const& shape = variant_shapes[tag];
    std::span<std::string_view const> const names(shape.members.data(), shape.member_count);
    start_variant(tag, out);
    std::array<bool, 2> seen{false, false};
    for (HeldValue const& value : held) {
        std::size_t member = 0;
        while (member < names.size() && names[member] != value.name) ++member;
        if (member == names.size()) {
            return c.error_at("unknown field `" + value.name + "`, expected " + name_list(names), fault_at);
        }
        if (seen[member]) return c.error_at("duplicate field `" + value.name + "`", fault_at);
        seen[member] = true;
        JsonCursor sub = held_cursor(c, value, fault_at);
        if (auto err = read_variant_member(sub, tag, member, out)) return err;
    }
    // `scale` has a default; `points` and `costs` are required.
    std::size_t const required = tag == 2 ? 1 : 0;
    // For example, {"metric":"EXPLICIT","scale":10} fails with "missing field `costs`".
    if (!seen[required]) return c.error_at("missing field `" + std::string(names[required]) + "`", fault_at);
    return std::nullopt;
}

// Array form: the elements after the tag fill the members in order. ["EXPLICIT", 1000] holds one
// element and fails with "invalid length 1, expected struct variant ProblemRequest::Explicit with
// 2 elements".
JsonStatus convert_problem_elements(JsonCursor const& c, std::size_t tag, std::vector<HeldValue> const& held,
                                    std::size_t fault_at, ProblemRequest& out) {
    VariantShape const& shape = variant_shapes[tag];
    start_variant(tag, out);
    for (std::size_t member = 0; member < shape.member_count; ++member) {
        if (member >= held.size()) {
            return c.error_at("invalid length " + std::to_string(held.size()) + ", expected " +
                                  std::string(shape.array_expected),
                              fault_at);
        }
        JsonCursor sub = held_cursor(c, held[member], fault_at);
        if (auto err = read_variant_member(sub, tag, member, out)) return err;
    }
    // The extra-length test comes after the expected members have been read, so an error inside
    // one of those members is reported first.
    if (held.size() > shape.member_count) {
        return c.error_at(
            "invalid length " + std::to_string(held.size()) + ", expected " + length_in_sequence(shape.member_count),
            fault_at);
    }
    return std::nullopt;
}

}  // namespace

// The container is scanned by hand rather than by a generic reader, because member values must be
// held until the tag is known. In object form the tag may be any member; in array form it must be
// the first element. A second "metric" member replaces the tag read earlier.
JsonStatus deserialize_problem_request(JsonCursor& c, ProblemRequest& out) {
    JsonToken token;
    c.skip_whitespace();
    // Any other value is read as a token only so that the type error can name what was found.
    if (c.at_end() || (c.peek() != '{' && c.peek() != '[')) {
        if (auto err = read_token(c, token)) return err;
        return invalid_type_error(c, token, problem_expected);
    }
    bool const object = c.peek() == '{';
    if (auto err = c.enter()) return err;
    c.advance();
    char const close = object ? '}' : ']';
    std::optional<std::size_t> tag;
    std::vector<HeldValue> held;
    bool first = true;
    c.skip_whitespace();
    // An input that ends right after the opening bracket fails here, before any member is read.
    if (c.at_end()) return c.error_here(object ? json_reason::eof_object : json_reason::eof_list);
    if (c.peek() != close) {
        std::string key;
        while (true) {
            if (object) {
                if (c.at_end()) return c.error_here(json_reason::eof_value);
                if (c.peek() != '"') return c.error_here(json_reason::key_must_be_string);
                if (auto err = c.read_string(key)) return err;
                c.skip_whitespace();
                if (c.at_end()) return c.error_here(json_reason::eof_object);
                if (c.peek() != ':') return c.error_here(json_reason::expected_colon);
                c.advance();
                if (key == "metric") {
                    if (auto err = read_metric_tag(c, tag)) return err;
                } else if (auto err = hold_value(c, key, held)) {
                    return err;
                }
            } else if (first) {
                if (auto err = read_metric_tag(c, tag)) return err;
            } else if (auto err = hold_value(c, std::string(), held)) {
                return err;
            }
            first = false;
            c.skip_whitespace();
            if (c.at_end()) return c.error_here(object ? json_reason::eof_object : json_reason::eof_list);
            if (c.peek() == close) break;
            if (c.peek() != ',') {
                return c.error_here(object ? json_reason::expected_object_comma : json_reason::expected_list_comma);
            }
            c.advance();
            c.skip_whitespace();
            // The loop is re-entered only when another value follows the comma.
            if (!c.at_end() && c.peek() == close) return c.error_here(json_reason::trailing_comma);
            // In object form, the end of input after a comma is caught at the top of the loop
            // instead.
            if (!object && c.at_end()) return c.error_here(json_reason::eof_value);
        }
    }
    // Steps over the closing bracket; leave pairs with the enter call above.
    c.advance();
    c.leave();
    // Tested only after the whole container has been read, so {"points": []} fails with this
    // message.
    if (!tag) return c.error_at("missing field `metric`", c.pos());
    // Every member error found after the tag is known is reported at this one position, computed
    // from the cursor just past the closing bracket.
    std::size_t const fault_at = held_value_position(c, c.pos());
    return object ? convert_problem_members(c, *tag, held, fault_at, out)
                  : convert_problem_elements(c, *tag, held, fault_at, out);
}

// Untagged: the whole value is skipped first, so a malformed value fails as a syntax error. It is
// then re-read from its start: any string is stored as text and an unsigned integer as a count.
// For example, "auto" and 4 are accepted, while -1 and 2.5 fail with the untagged message.
JsonStatus deserialize_worker_setting(JsonCursor& c, WorkerSetting& out) {
    c.skip_whitespace();
    std::size_t const start = c.pos();
    if (auto err = c.skip_value()) return err;
    std::size_t const fault_at = held_value_position(c, c.pos());
    JsonCursor sub(c.text());
    sub.set_pos(start);
    JsonToken token;
    if (auto err = read_token(sub, token)) return err;
    if (token.kind == JsonToken::Kind::string) {
        out.value = std::move(token.text);
        return std::nullopt;
    }
    if (token.kind == JsonToken::Kind::number && token.number.kind == JsonNumber::Kind::u64) {
        out.value = token.number.u;
        return std::nullopt;
    }
    return c.error_at("data did not match any variant of untagged enum WorkerSetting", fault_at);
}

// Thin wrappers that give each table a named function; the nested entries in the tables refer to
// these names.
JsonStatus deserialize_kls_request_settings(JsonCursor& c, KlsRequestSettings& out) {
    return read_record(c, kls_table, out);
}
JsonStatus deserialize_runtime_settings(JsonCursor& c, RuntimeSettings& out) {
    return read_record(c, runtime_table, out);
}
JsonStatus deserialize_worker_settings(JsonCursor& c, WorkerSettings& out) {
    return read_record(c, workers_table, out);
}
JsonStatus deserialize_solver_overrides(JsonCursor& c, SolverOverrides& out) {
    return read_record(c, overrides_table, out);
}
JsonStatus deserialize_refined_overrides(JsonCursor& c, RefinedOverrides& out) {
    return read_record(c, refined_table, out);
}
JsonStatus deserialize_adapter_overrides(JsonCursor& c, AdapterOverrides& out) {
    return read_record(c, adapter_table, out);
}
JsonStatus deserialize_candidate_graph_overrides(JsonCursor& c, CandidateGraphOverrides& out) {
    return read_record(c, candidate_graph_table, out);
}
JsonStatus deserialize_kls_cooperation_overrides(JsonCursor& c, KlsCooperationOverrides& out) {
    return read_record(c, cooperation_table, out);
}
JsonStatus deserialize_kls_limit_overrides(JsonCursor& c, KlsLimitOverrides& out) {
    return read_record(c, limits_table, out);
}

// Runs in two passes. The input is first parsed into a generic document, checked for trailing text
// and an object root, and written out as canonical text; the records are then read from that
// canonical text. Positions in second-pass errors therefore refer to the canonical text.
Result<SolveRequest, ProtocolError> parse_solve_request(std::string_view text) {
    std::string canonical;
    {
        // The generic document lives only until its canonical text exists.
        JsonCursor cursor(text);
        JsonDocument doc;
        if (auto err = parse_json_document(cursor, doc)) return fail(reading_failure(std::move(*err)));
        cursor.skip_whitespace();
        if (!cursor.at_end()) return fail(reading_failure(cursor.error_here(json_reason::trailing_characters)));
        // Node 0 is the document's root value.
        if (doc.kind(0) != JsonDocument::Kind::object) {
            return fail(make_protocol_error(protocol_code::invalid_json, "solve request must be a JSON object"));
        }
        canonical.reserve(text.size());
        doc.write_canonical(canonical);
    }
    SolveRequest out;
    JsonCursor cursor(canonical);
    if (auto err = read_record(cursor, solve_table, out)) return fail(reading_failure(std::move(*err)));
    cursor.skip_whitespace();
    if (!cursor.at_end()) return fail(reading_failure(cursor.error_here(json_reason::trailing_characters)));
    return out;
}

// Reads the input in a single pass with no canonical step, so any check on the root value is left
// to read_record.
Result<SettingsResolveRequest, ProtocolError> parse_settings_resolve_request(std::string_view text) {
    SettingsResolveRequest out;
    JsonCursor cursor(text);
    if (auto err = read_record(cursor, resolve_table, out)) return fail(reading_failure(std::move(*err)));
    cursor.skip_whitespace();
    if (!cursor.at_end()) return fail(reading_failure(cursor.error_here(json_reason::trailing_characters)));
    return out;
}

}  // namespace trovane
