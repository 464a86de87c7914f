// The worker command line: the parent's arguments, the worker's option
// parser and its messages, and the round trip between the two.
#include "kls_parallel/worker_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kls_parallel/kls_worker.hpp"

namespace trovane {
namespace {

// A thin wrapper so that the cases can pass brace lists of string_view.
Result<KlsWorkerOptions, CliError> parse(std::vector<std::string_view> args) {
    return parse_kls_worker_options(args);
}

// The rows show the parser's rules. --problem is required. A value is taken before the option name
// is checked, so "--bogus" alone reports a missing value. "--runs=3" is not split at '='. Integers
// refuse a minus sign, a bare '+', an empty text, leading spaces and values above 2^64 - 1.
TEST(WorkerOptions, MessagesOfBadCommandLines) {
    struct Case {
        std::vector<std::string_view> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, "KLS worker --problem is required"},
        {{"--problem", "p", "--runs"}, "--runs requires a value"},
        {{"--problem", "p", "--bogus"}, "--bogus requires a value"},
        {{"--problem", "p", "--bogus", "1"}, "unknown KLS worker argument '--bogus'"},
        {{"--problem", "p", "--runs=3", "1"}, "unknown KLS worker argument '--runs=3'"},
        {{"--problem", "p", "--runs", "-1"}, "--runs expects an integer, got '-1'"},
        {{"--problem", "p", "--runs", "+"}, "--runs expects an integer, got '+'"},
        {{"--problem", "p", "--runs", ""}, "--runs expects an integer, got ''"},
        {{"--problem", "p", "--runs", " 7"}, "--runs expects an integer, got ' 7'"},
        {{"--problem", "p", "--runs", "18446744073709551616"},
         "--runs expects an integer, got '18446744073709551616'"},
        {{"--problem", "p", "--gain23", "on"}, "--gain23 expects yes or no, got 'on'"},
        {{"--problem", "p", "--precision", "none1"}, "--precision expects an integer, got 'none1'"},
        {{"--problem", "p", "--candidate-set-type", "nearest"}, "unknown KLS candidate-set type 'nearest'"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.args);
        // ASSERT stops the loop at the first command line that parses; the message names the
        // expected text.
        ASSERT_FALSE(parsed) << c.message;
        EXPECT_EQ(fmt_cli_error(parsed.error()), c.message);
    }
    // The debug form wraps the message in quotes and escapes the quotes and backslashes inside it.
    EXPECT_EQ(fmt_cli_error_debug(CliError{"a \"b\""}), "CliError(\"a \\\"b\\\"\")");
}

// A later repeat wins ("--runs 9", "--problem b.tsp"). "+7" and "007" both give 7, and 2^64 - 1 is
// accepted as a seed. "TRUE" and "0" are read as booleans. "NONE" and "none" clear the optional
// values. The candidate-set type is matched case-insensitively after trimming, with a space
// standing for the dash.
TEST(WorkerOptions, ValuesDefaultsAndRepeats) {
    auto parsed = parse({"--problem", "a.tsp", "--runs", "+7", "--max-candidates", "007", "--seed",
                         "18446744073709551615", "--gain23", "TRUE", "--restricted-search", "0", "--precision",
                         "NONE", "--max-trials", "none", "--candidate-set-type", "  Delaunay PURE ", "--runs", "9",
                         "--problem", "b.tsp"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->problem_path, "b.tsp");
    EXPECT_EQ(parsed->record.runs, 9u);
    EXPECT_EQ(parsed->record.max_candidates, 7u);
    EXPECT_EQ(parsed->record.seed, ~std::uint64_t{0});
    EXPECT_TRUE(parsed->record.gain23);
    EXPECT_FALSE(parsed->record.restricted_search);
    EXPECT_FALSE(parsed->record.precision);
    EXPECT_FALSE(parsed->record.max_trials);
    EXPECT_EQ(parsed->record.candidate_set_type, CandidateSetType::DelaunayPure);
    // Untouched options keep the worker's defaults.
    EXPECT_EQ(parsed->record.initial_period, 100u);
    EXPECT_EQ(parsed->record.popmusic_solutions, 50u);
    EXPECT_EQ(parsed->record.max_matrix_dimension, 8000u);
    // Without --seed or --max-trials, both default to 1.
    EXPECT_EQ(parse({"--problem", "p"})->record.seed, 1u);
    EXPECT_EQ(parse({"--problem", "p"})->record.max_trials, 1u);
}

// Every option the parent writes must parse back to the same record, including the cleared
// max_trials and a seed of 0.
TEST(WorkerOptions, ParentCommandLineReadsBackToTheSameRecord) {
    KlsParameterRecord record;
    // A cleared max_trials is written as "none", as checked below.
    record.max_trials.reset();
    record.initial_period = 250;
    record.max_breadth = 12;
    record.precision = 40;
    record.gain23 = false;
    record.seed = 0;
    record.max_matrix_dimension = 20000;
    record.candidate_set_type = CandidateSetType::DelaunayPure;
    const std::vector<std::string> args = worker_command_arguments("/tmp/x.tsp", record);
    // 33 is the "--kls-worker" head plus 16 option-value pairs.
    ASSERT_EQ(args.size(), 33u);
    EXPECT_EQ(args[0], "--kls-worker");
    // The lookup walks option names at the odd indices after the head. A missing option gives "?",
    // which matches no expected value.
    auto value_of = [&](std::string_view option) {
        for (std::size_t k = 1; k + 1 < args.size(); k += 2)
            if (args[k] == option) return args[k + 1];
        return std::string("?");
    };
    EXPECT_EQ(value_of("--max-trials"), "none");
    EXPECT_EQ(value_of("--gain23"), "no");
    EXPECT_EQ(value_of("--candidate-set-type"), "delaunay-pure");
    EXPECT_EQ(value_of("--seed"), "0");
    EXPECT_EQ(value_of("--max-matrix-dimension"), "20000");

    // The head is dropped because the parser is given only the option pairs.
    std::vector<std::string_view> views(args.begin() + 1, args.end());
    auto parsed = parse_kls_worker_options(views);
    ASSERT_TRUE(parsed);
    const KlsParameterRecord& back = parsed->record;
    EXPECT_EQ(parsed->problem_path, "/tmp/x.tsp");
    EXPECT_EQ(back.max_trials, record.max_trials);
    EXPECT_EQ(back.initial_period, record.initial_period);
    EXPECT_EQ(back.max_breadth, record.max_breadth);
    EXPECT_EQ(back.precision, record.precision);
    EXPECT_EQ(back.move_type, record.move_type);
    EXPECT_EQ(back.runs, record.runs);
    EXPECT_EQ(back.seed, record.seed);
    EXPECT_EQ(back.gain23, record.gain23);
    EXPECT_EQ(back.max_matrix_dimension, record.max_matrix_dimension);
    EXPECT_EQ(back.candidate_set_type, record.candidate_set_type);
}

}  // namespace
}  // namespace trovane
