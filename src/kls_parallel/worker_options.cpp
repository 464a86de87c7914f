/*
 * Turns the worker's argument list into KlsWorkerOptions. Defaults are filled first. Then each
 * name/value pair is looked up in a static table of sixteen entries, whose setters parse the value
 * and write one field, mostly through pointers to KlsParameterRecord members. The shared value
 * parsers report plain strings, which parse_kls_worker_options wraps into a CliError. The first
 * failure ends parsing.
 */
#include "kls_parallel/worker_options.hpp"

#include <array>
#include <functional>

#include "kls_bridge/kls_settings.hpp"

namespace trovane {

namespace {

std::string ascii_lower(std::string_view text) {
    // Only A–Z are folded and every other byte is copied as is, so "NONE" and "True" match but
    // non-ASCII lookalikes do not.
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string integer_message(std::string_view value, std::string_view option) {
    return std::string(option) + " expects an integer, got '" + std::string(value) + "'";
}

using Setter = std::function<Result<void, std::string>(std::string_view, std::string_view, KlsWorkerOptions&)>;

// Each *_into helper builds a setter for one record member; on a parse failure the member keeps
// its earlier value and the error string is returned.
template <class Field>
Setter usize_into(Field field) {
    return [field](std::string_view value, std::string_view option, KlsWorkerOptions& options)
               -> Result<void, std::string> {
        auto parsed = parse_usize_option(value, option);
        if (!parsed) return fail(std::move(parsed).error());
        options.record.*field = *parsed;
        return {};
    };
}

template <class Field>
Setter optional_into(Field field) {
    return [field](std::string_view value, std::string_view option, KlsWorkerOptions& options)
               -> Result<void, std::string> {
        auto parsed = parse_optional_usize_option(value, option);
        if (!parsed) return fail(std::move(parsed).error());
        options.record.*field = *parsed;
        return {};
    };
}

template <class Field>
Setter yes_no_into(Field field) {
    return [field](std::string_view value, std::string_view option, KlsWorkerOptions& options)
               -> Result<void, std::string> {
        auto parsed = parse_yes_no_option(value, option);
        if (!parsed) return fail(std::move(parsed).error());
        options.record.*field = *parsed;
        return {};
    };
}

struct OptionEntry {
    std::string_view name;
    Setter set;
};

const std::array<OptionEntry, 16>& option_table() {
    using R = KlsParameterRecord;
    // Built once, on the first call, as a function-local static. The lookup keeps scanning after a
    // match, so if two entries shared a name the later one would be used.
    static const std::array<OptionEntry, 16> table = {{
        {"--problem",
         [](std::string_view value, std::string_view, KlsWorkerOptions& options) -> Result<void, std::string> {
             options.problem_path = std::string(value);
             return {};
         }},
        {"--candidate-set-type",
         [](std::string_view value, std::string_view, KlsWorkerOptions& options) -> Result<void, std::string> {
             // Unlike the numeric setters, this error text does not name the option.
             auto type = parse_candidate_set_type(value);
             if (!type) return fail("unknown KLS candidate-set type '" + std::string(value) + "'");
             options.record.candidate_set_type = *type;
             return {};
         }},
        {"--move-type", usize_into(&R::move_type)},
        {"--patching-c", usize_into(&R::patching_c)},
        {"--patching-a", usize_into(&R::patching_a)},
        {"--runs", usize_into(&R::runs)},
        {"--max-candidates", usize_into(&R::max_candidates)},
        {"--max-trials", optional_into(&R::max_trials)},
        {"--initial-period", optional_into(&R::initial_period)},
        {"--popmusic-solutions", usize_into(&R::popmusic_solutions)},
        {"--max-breadth", optional_into(&R::max_breadth)},
        {"--gain23", yes_no_into(&R::gain23)},
        {"--restricted-search", yes_no_into(&R::restricted_search)},
        {"--precision", optional_into(&R::precision)},
        {"--max-matrix-dimension", usize_into(&R::max_matrix_dimension)},
        {"--seed", usize_into(&R::seed)},
    }};
    return table;
}

// The worker's defaults, which differ from a request's record in places.
KlsWorkerOptions default_options() {
    KlsWorkerOptions options;
    options.record.max_trials = 1;
    options.record.initial_period = 100;
    // These two start absent, the same state that a value of "none" produces for them.
    options.record.max_breadth.reset();
    options.record.precision.reset();
    options.record.move_type = 5;
    options.record.patching_c = 1;
    options.record.patching_a = 1;
    options.record.runs = 1;
    options.record.max_candidates = 5;
    options.record.popmusic_solutions = 50;
    options.record.max_matrix_dimension = 8000;
    options.record.seed = 1;
    options.record.gain23 = true;
    options.record.restricted_search = true;
    options.record.candidate_set_type = CandidateSetType::Alpha;
    return options;
}

}  // namespace

std::string fmt_cli_error(const CliError& error) { return error.message; }

std::string fmt_cli_error_debug(const CliError& error) {
    // Each double quote or backslash gets a preceding backslash, so the message a"b prints as
    // CliError("a\"b"); newlines and all other characters are copied raw.
    std::string out = "CliError(\"";
    for (char c : error.message) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\")";
}

Result<std::uint64_t, std::string> parse_usize_option(std::string_view value, std::string_view option) {
    std::string_view digits = value;
    // At most one '+' is removed, so "++1" and "-1" fail on a non-digit and "+" alone fails as
    // empty; the error always quotes the original value.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return fail(integer_message(value, option));
    std::uint64_t result = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return fail(integer_message(value, option));
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test runs before multiplying, so overflow is never computed. After
        // 1844674407370955161, the digit 5 meets the bound of 1844674407370955161 and yields the
        // maximum, 18446744073709551615. The digit 6 exceeds its bound of 1844674407370955160 and
        // fails.
        if (result > (~std::uint64_t{0} - digit) / 10) return fail(integer_message(value, option));
        result = result * 10 + digit;
    }
    return result;
}

Result<bool, std::string> parse_yes_no_option(std::string_view value, std::string_view option) {
    const std::string lowered = ascii_lower(value);
    // Matching uses the lowered copy, so "TRUE" and "No" are accepted, while "y" and "on" are not.
    if (lowered == "1" || lowered == "yes" || lowered == "true") return true;
    if (lowered == "0" || lowered == "no" || lowered == "false") return false;
    return fail(std::string(option) + " expects yes or no, got '" + std::string(value) + "'");
}

Result<std::optional<std::uint64_t>, std::string> parse_optional_usize_option(std::string_view value,
                                                                             std::string_view option) {
    // Checked before the numeric parse, so "None" never produces the integer error.
    if (ascii_lower(value) == "none") return std::optional<std::uint64_t>{};
    auto parsed = parse_usize_option(value, option);
    if (!parsed) return fail(std::move(parsed).error());
    return std::optional<std::uint64_t>(*parsed);
}

Result<KlsWorkerOptions, CliError> parse_kls_worker_options(std::span<const std::string_view> args) {
    KlsWorkerOptions options = default_options();
    bool has_problem = false;
    // Arguments are taken strictly as pairs; a value beginning with "--" is still consumed as a
    // value.
    for (std::size_t k = 0; k < args.size(); k += 2) {
        const std::string_view name = args[k];
        // Checked before the lookup, so a lone trailing unknown name reports a missing value
        // rather than an unknown argument.
        if (k + 1 >= args.size()) return fail(CliError{std::string(name) + " requires a value"});
        const std::string_view value = args[k + 1];
        const OptionEntry* entry = nullptr;
        for (const OptionEntry& candidate : option_table())
            if (candidate.name == name) entry = &candidate;
        if (entry == nullptr) return fail(CliError{"unknown KLS worker argument '" + std::string(name) + "'"});
        // A repeated option is applied again, so its last value wins.
        if (auto set = entry->set(value, name, options); !set) return fail(CliError{std::move(set).error()});
        // Set only after the setter succeeds; an empty path still counts as given.
        if (name == "--problem") has_problem = true;
    }
    // An empty argument list also ends here, since --problem has no default.
    if (!has_problem) return fail(CliError{"KLS worker --problem is required"});
    return options;
}

}  // namespace trovane
