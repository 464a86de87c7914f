// The parameter file reader: defaults, the keyword table and the final
// combination checks.
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "kls/setup/fatal.hpp"
#include "kls/candidates/initial_tour.hpp"
#include "kls/setup/readers.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/text_input.hpp"

namespace kls {

namespace {

// Cursor over the parameter line being read; ReadParameterFile restarts it for each line, and the
// value readers, ParseYesNo and ParseFileName (when called without a line) all continue from where
// the keyword token ended.
TokenCursor ParameterLine;

// Next token of the current parameter line, split at kParameterDelimiters; nullopt once the line
// is used up, which the optional qualifiers and the junk check rely on.
std::optional<std::string> NextToken() { return ParameterLine.Next(kParameterDelimiters); }

// Deleter for FileHandle, so the parameter file is closed when the handle is destroyed; a null
// handle never reaches it, because unique_ptr skips the deleter for null.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Resets every value a keyword can set, so a second ReadParameterFile call starts from the same
// state. A -1 or 0 here is often a sentinel for "not given" that CompleteAfterEof or
// FixMoveSettings later replaces with a value derived from the problem, such as MaxSwaps or
// MaxTrials becoming Dimension.
void SetParameterDefaults() {
    AscentCandidates = 50;
    BackboneTrials = 0;
    Backtracking = 0;
    BwtspB = 0;
    BwtspQ = 0;
    // INT_MAX marks "no third BWTSP value"; CompleteAfterEof scales BwtspL only when it differs
    // from this.
    BwtspL = INT_MAX;
    CandidateFileNames.clear();
    CandidateFileCount = 0;
    CandidateSetKind = CandidateSetCode::ALPHA;
    DelaunayPure = 0;
    Depot = 1;
    // DBL_MAX means no limit; CompleteAfterEof scales DistanceLimit only when it was changed from
    // this value.
    DistanceLimit = DBL_MAX;
    Excess = -1;
    ExternalSalesmen = 0;
    ExtraCandidates = 0;
    ExtraCandidatesSymmetric = 0;
    ExtraCandidateSetType = CandidateSetCode::QUADRANT;
    Gain23Enabled = 1;
    GainCriterion = 1;
    InitialPeriod = -1;
    InitialStepSize = 0;
    InitialTourAlgorithm = kWalkTour;
    InitialTourFraction = 1.0;
    InputTourFileName.clear();
    KickType = 0;
    Kicks = 1;
    Makespan = 0;
    MaxBreadth = INT_MAX;
    MaxCandidates = 5;
    MaxCandidatesSymmetric = 0;
    MaxSwaps = -1;
    // -1 is replaced by Dimension in CompleteAfterEof when no partitioning is used; an explicit 0
    // is kept.
    MaxTrials = -1;
    MergeTourFileNames.clear();
    MergeTourFileCount = 0;
    MoveType = 5;
    MoveTypeSpecial = 0;
    MtspMaxSize = -1;
    MtspMinSize = 1;
    MtspObjective = -1;
    // -1 makes FixMoveSettings derive the value from the move type and patching settings.
    NonsequentialMoveType = -1;
    // INT64_MIN stands for "no optimum given"; OPTIMUM in the parameter file or in a tour file
    // overwrites it.
    Optimum = INT64_MIN;
    OutputTourFileName.clear();
    PatchingA = 1;
    PatchingARestricted = 0;
    PatchingAExtended = 0;
    PatchingC = 0;
    PatchingCRestricted = 0;
    PatchingCExtended = 0;
    PiFileName.clear();
    PopmusicInitialTour = 0;
    PopmusicMaxNeighbors = 5;
    PopmusicSampleSize = 10;
    PopmusicSolutions = 50;
    PopmusicTrials = 1;
    PopulationSize = 0;
    Precision = 100;
    Probability = 100;
    ProblemFileName.clear();
    Recombination = RecombinationCode::IPT;
    RestrictedSearch = 1;
    // 0 is turned into 10 runs by CompleteAfterEof, while the RUNS keyword itself only accepts
    // values of at least 1.
    Runs = 0;
    Salesmen = 1;
    // -1 lets ReadEdgeWeightType tell an untouched scale from one that was given; EXACT_2D and
    // EXACT_3D set 1000 only in that case.
    Scale = -1;
    Seed = 1;
    StopAtOptimum = 1;
    Subgradient = 1;
    SubproblemSize = 0;
    SubsequentMoveType = 0;
    SubsequentMoveTypeSpecial = 0;
    SubsequentPatching = 1;
    TimeLimit = DBL_MAX;
    TotalTimeLimit = DBL_MAX;
    TourFileName.clear();
    TraceLevel = 1;
    // Defaults that belong to no keyword.
    DemandDimension = 1;
    // Set here although only the problem file's GRID_SIZE keyword changes it, so an earlier
    // problem's grid does not carry over into a new parameter read.
    GridSize = 1000000.0;
    DelaunayPartitioning = 0;
    KarpPartitioning = 0;
    KCenterPartitioning = 0;
    KMeansPartitioning = 0;
    MoorePartitioning = 0;
    RohePartitioning = 0;
    SierpinskiPartitioning = 0;
    SubproblemBorders = 0;
    SubproblemsCompressed = 0;
    // Tour builder used when no other algorithm is selected; it stays in step with the kWalkTour
    // default above.
    DefaultTourFn = RandomWalkTour;
}

// Integer value of a keyword; `missing` is the message when there is none.
int IntegerValue(const std::string& missing) {
    const auto token = NextToken();
    // A missing token and a token that IntAtStart rejects both end in the same `missing` message.
    const auto value = token ? IntAtStart(*token) : std::nullopt;
    if (!value)
        FatalError("%s", missing.c_str());
    return *value;
}

// Integer keyword with the common messages; min_value 0 or 1 selects the
// "non-negative" or "positive" message, anything else has none.
int CheckedInteger(const std::string& keyword, int min_value) {
    // Any other min_value, such as the -1 passed for SCALE or PRECISION, gives no range check at
    // all. Example: CheckedInteger("RUNS", 1) on "0" stops with "RUNS: positive integer expected".
    const int value = IntegerValue(keyword + ": integer expected");
    if (min_value == 0 && value < 0)
        FatalError("%s: non-negative integer expected", keyword.c_str());
    if (min_value == 1 && value < 1)
        FatalError("%s: positive integer expected", keyword.c_str());
    return value;
}

// Same pattern as IntegerValue, but for a real number read through RealAtStart.
double RealValue(const char* missing) {
    const auto token = NextToken();
    const auto value = token ? RealAtStart(*token) : std::nullopt;
    if (!value)
        FatalError("%s", missing);
    return *value;
}

// ParseYesNo reads the next token of the same parameter line; the flag is only read back after it
// reported success.
int YesNoValue(const std::string& keyword) {
    int flag = 0;
    if (!ParseYesNo(&flag))
        FatalError("%s: YES or NO expected", keyword.c_str());
    return flag;
}

// Passing nullopt makes ParseFileName continue on the current line rather than start a new one, so
// the name comes after the keyword.
std::string FileNameValue(const std::string& keyword) {
    auto name = ParseFileName(std::nullopt);
    if (!name)
        FatalError("%s: string expected", keyword.c_str());
    return *name;
}

// A name already in the list is dropped, and count is kept equal to the list size. Example:
// CANDIDATE_FILE a, b, a leaves {a, b} and a count of 2.
void AddUniqueName(std::vector<std::string>& names, int& count, std::string name) {
    for (const std::string& existing : names)
        if (existing == name)
            return;
    names.push_back(std::move(name));
    count = static_cast<int>(names.size());
}

// One entry of a keyword-value table; min_length goes to IsPrefixOf with the word, and the tables
// give longer minimums where words share a start, such as KARP 2 against K-CENTER 3.
struct Word {
    std::string_view text;
    int code;
    std::size_t min_length;
};

// Code of the first word that the token is a prefix of; -1 when none.
int MatchWord(std::string_view token, std::initializer_list<Word> words) {
    // The first match wins, so the order of a table decides between words that an abbreviation
    // could fit.
    for (const Word& word : words)
        if (IsPrefixOf(token, word.text, word.min_length))
            return word.code;
    return -1;
}

// Optional trailing qualifier such as SPECIAL or SYMMETRIC: true when
// present, a FatalError when another token stands there.
bool OptionalQualifier(std::string_view word, const char* illegal_message) {
    // The end of the line means the qualifier was left out; any other token must match `word` or
    // reading stops with illegal_message.
    const auto token = NextToken();
    if (!token)
        return false;
    if (!IsPrefixOf(UpperCase(*token), word))
        FatalError("%s", illegal_message);
    return true;
}

// MOVE_TYPE (at least 2) and SUBSEQUENT_MOVE_TYPE (0 or at least 2), each
// with an optional SPECIAL that asks for 3 or 5.
void ReadMoveType(const char* keyword, int* move_type, int* special, bool zero_allowed,
                  const char* range_message) {
    *special = 0;
    // Any value below 2 is refused unless zero is allowed and the value is exactly 0, so 1 is
    // always an error.
    const int value = IntegerValue(std::string(keyword) + ": integer expected");
    if (value < 2 && !(zero_allowed && value == 0))
        FatalError("%s", range_message);
    *move_type = value;
    // The message is built before the qualifier is read, because OptionalQualifier needs it if the
    // token is not SPECIAL.
    const std::string illegal = std::string("(") + keyword + ") Illegal SPECIAL specification";
    // SPECIAL only fits 3 or 5; for example "MOVE_TYPE 4 SPECIAL" stops with "(MOVE_TYPE) SPECIAL,
    // MOVE_TYPE must be 3 or 5".
    if (OptionalQualifier("SPECIAL", illegal.c_str())) {
        *special = 1;
        if (value != 3 && value != 5)
            FatalError("(%s) SPECIAL, %s must be 3 or 5", keyword, keyword);
    }
}

// Reads the patching count and at most one RESTRICTED or EXTENDED word; the flags are only ever
// set here, so they depend on SetParameterDefaults for their zero start, and a second word is left
// to the junk check in ApplyKeyword.
void ReadPatching(const char* keyword, int* value, int* restricted, int* extended) {
    *value = CheckedInteger(keyword, 0);
    const auto token = NextToken();
    if (!token)
        return;
    const std::string word = UpperCase(*token);
    if (IsPrefixOf(word, "RESTRICTED"))
        *restricted = 1;
    else if (IsPrefixOf(word, "EXTENDED"))
        *extended = 1;
    else
        FatalError("(%s) Illegal RESTRICTED or EXTENDED specification", keyword);
}

// Reads the subproblem size (at least 3), then an optional first word that may name a partitioning
// method or BORDERS or COMPRESSED, then any number of further BORDERS or COMPRESSED words.
void ReadSubproblemSize() {
    const int value = IntegerValue("SUBPROBLEM_SIZE: integer expected");
    if (value < 3)
        FatalError("SUBPROBLEM_SIZE: >= 3 expected");
    SubproblemSize = value;
    auto token = NextToken();
    if (!token)
        return;
    // Local codes only for the switch below; they never leave this function.
    enum { kDelaunay, kKarp, kKCenter, kKMeans, kMoore, kRohe, kSierpinski, kBorders, kCompressed };
    const int first = MatchWord(UpperCase(*token), {{"DELAUNAY", kDelaunay, 1},
                                                    {"KARP", kKarp, 2},
                                                    {"K-CENTER", kKCenter, 3},
                                                    {"K-MEANS", kKMeans, 3},
                                                    {"MOORE", kMoore, 1},
                                                    {"ROHE", kRohe, 1},
                                                    {"SIERPINSKI", kSierpinski, 1},
                                                    {"BORDERS", kBorders, 1},
                                                    {"COMPRESSED", kCompressed, 1}});
    switch (first) {
        case kDelaunay: DelaunayPartitioning = 1; break;
        case kKarp: KarpPartitioning = 1; break;
        case kKCenter: KCenterPartitioning = 1; break;
        case kKMeans: KMeansPartitioning = 1; break;
        case kMoore: MoorePartitioning = 1; break;
        case kRohe: RohePartitioning = 1; break;
        case kSierpinski: SierpinskiPartitioning = 1; break;
        case kBorders: SubproblemBorders = 1; break;
        case kCompressed: SubproblemsCompressed = 1; break;
        default:
            FatalError("(SUBPROBLEM_SIZE) Illegal DELAUNAY, KARP, K-CENTER, K-MEANS, MOORE, ROHE,\n"
                       " SIERPINSKI, BORDERS or COMPRESSED specification");
    }
    // Only BORDERS and COMPRESSED may follow the first word, so at most one partitioning method
    // can be named on the line; the loop also uses up the line, leaving nothing for the junk
    // check.
    while ((token = NextToken())) {
        const std::string word = UpperCase(*token);
        if (IsPrefixOf(word, "BORDERS"))
            SubproblemBorders = 1;
        else if (IsPrefixOf(word, "COMPRESSED"))
            SubproblemsCompressed = 1;
        else
            FatalError("(SUBPROBLEM_SIZE) Illegal BORDERS or COMPRESSED specification");
    }
}

// Reads the candidate set kind and, only after DELAUNAY, an optional PURE; for the other kinds a
// second token is left to the junk check.
void ReadCandidateSetType() {
    const auto token = NextToken();
    if (!token)
        FatalError("CANDIDATE_SET_TYPE: ALPHA, DELAUNAY, NEAREST-NEIGHBOR, POPMUSIC or QUADRANT "
                   "expected");
    const int kind = MatchWord(UpperCase(*token), {{"ALPHA", CandidateSetCode::ALPHA, 1},
                                                   {"DELAUNAY", CandidateSetCode::DELAUNAY, 1},
                                                   {"NEAREST-NEIGHBOR",
                                                    CandidateSetCode::NEAREST_NEIGHBOR, 1},
                                                   {"POPMUSIC", CandidateSetCode::POPMUSIC, 1},
                                                   {"QUADRANT", CandidateSetCode::QUADRANT, 1}});
    if (kind < 0)
        FatalError("CANDIDATE_SET_TYPE: ALPHA, DELAUNAY, NEAREST-NEIGHBOR, POPMUSIC, or QUADRANT "
                   "expected");
    // The kind may change on a later line, so ReadParameterFile clears DelaunayPure at the end
    // when the final kind is not DELAUNAY.
    CandidateSetKind = kind;
    if (kind == CandidateSetCode::DELAUNAY) {
        if (const auto second = NextToken()) {
            if (!IsPrefixOf(UpperCase(*second), "PURE"))
                FatalError("CANDIDATE_SET_TYPE (DELAUNAY): PURE or no token expected");
            DelaunayPure = 1;
        }
    }
}

// Maps an abbreviated algorithm name to its tour code through MatchWord; both a missing token and
// an unknown word give the same message.
void ReadInitialTourAlgorithm() {
    const char* message =
        "INITIAL_TOUR_ALGORITHM: BORUVKA, CTSP, CVRP, GREEDY, MOORE, MTSP,\n"
        "NEAREST-NEIGHBOR, QUICK-BORUVKA, SIERPINSKI, SOP, TSPDL, or WALK expected";
    const auto token = NextToken();
    if (!token)
        FatalError("%s", message);
    const int code = MatchWord(UpperCase(*token), {{"BORUVKA", kBoruvkaTour, 1},
                                                   {"CTSP", kCtspTour, 1},
                                                   {"CVRP", kCvrpTour, 1},
                                                   {"GREEDY", kGreedyTour, 1},
                                                   {"MOORE", kMooreTour, 2},
                                                   {"MTSP", kMtspTour, 2},
                                                   {"NEAREST-NEIGHBOR", kNearestNeighborTour, 1},
                                                   {"QUICK-BORUVKA", kQuickBoruvkaTour, 1},
                                                   {"SIERPINSKI", kSierpinskiTour, 2},
                                                   {"SOP", kSopTour, 2},
                                                   {"TSPDL", kTspdlTour, 1},
                                                   {"WALK", kWalkTour, 1}});
    if (code < 0)
        FatalError("%s", message);
    InitialTourAlgorithm = code;
}

// B and Q must both be present and at least 1, while the optional third value L takes any integer.
// Example: "BWTSP 2 5" sets B 2 and Q 5 and leaves L at INT_MAX.
void ReadBwtsp() {
    auto token = NextToken();
    auto first = token ? IntAtStart(*token) : std::nullopt;
    if (!first)
        FatalError("BWTSP: integer expected");
    token = NextToken();
    auto second = token ? IntAtStart(*token) : std::nullopt;
    if (!second)
        FatalError("BWTSP: second integer expected");
    if (*first < 1 || *second < 1)
        FatalError("BWTSP: positive integer expected");
    BwtspB = *first;
    BwtspQ = *second;
    if ((token = NextToken())) {
        const auto third = IntAtStart(*token);
        if (!third)
            FatalError("BWTSP: third integer expected");
        BwtspL = *third;
    }
}

// Handles the sign itself and accumulates digits in a uint32_t until the first non-digit, so the
// value wraps modulo 2^32 and trailing characters are ignored. Examples: "-1" gives 0u - 1 =
// 4294967295, and "4294967297" gives 1.
void ReadSeed() {
    const auto token = NextToken();
    if (!token)
        FatalError("SEED: integer expected");
    std::string_view text = *token;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // At least one digit must follow the optional sign, so "+" or "-x" is refused.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        FatalError("SEED: integer expected");
    // Read modulo 2^32, as an unsigned 32-bit value wraps.
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10u + static_cast<std::uint32_t>(c - '0');
    }
    // Negation is done in unsigned arithmetic, so it wraps and never overflows; a result of 0 is
    // later replaced by CompleteAfterEof.
    Seed = negative ? 0u - value : value;
}

// Reads a 64-bit optimum through Int64AtStart, so values beyond int range are kept.
void ReadOptimum() {
    const auto token = NextToken();
    const auto value = token ? Int64AtStart(*token) : std::nullopt;
    if (!value)
        FatalError("OPTIMUM: integer expected");
    Optimum = *value;
}

// Applies one keyword line. Returns false when reading must stop (EOF).
bool ApplyKeyword(const std::string& keyword) {
    if (keyword == "ASCENT_CANDIDATES") {
        const int v = IntegerValue("ASCENT_CANDIDATES: integer expected");
        if (v < 2)
            FatalError("ASCENT_CANDIDATES: >= 2 expected");
        AscentCandidates = v;
    } else if (keyword == "BACKBONE_TRIALS") {
        BackboneTrials = CheckedInteger(keyword, 0);
    } else if (keyword == "BACKTRACKING") {
        Backtracking = YesNoValue(keyword);
    } else if (keyword == "BWTSP") {
        ReadBwtsp();
    } else if (keyword == "CANDIDATE_FILE") {
        AddUniqueName(CandidateFileNames, CandidateFileCount, FileNameValue(keyword));
    } else if (keyword == "CANDIDATE_SET_TYPE") {
        ReadCandidateSetType();
    } else if (keyword == "COMMENT") {
        // The early return skips the junk check below, so anything may follow COMMENT.
        return true;  // the rest of the line is ignored, no junk check
    } else if (keyword == "DEPOT") {
        Depot = CheckedInteger(keyword, 1);
    } else if (keyword == "DISTANCE") {
        const double v = RealValue("DISTANCE: real expected");
        if (v < 0)
            FatalError("DISTANCE: >= 0 expected");
        DistanceLimit = v;
    } else if (keyword == "EDGE_FILE") {
        AddUniqueName(EdgeFileNames, EdgeFileCount, FileNameValue(keyword));
    } else if (keyword == "EOF") {
        // EOF also returns before the junk check, so nothing after it on the line or in the file
        // is read.
        return false;
    } else if (keyword == "EXCESS") {
        const double v = RealValue("EXCESS: real expected");
        if (v < 0)
            FatalError("EXCESS: non-negeative real expected");
        Excess = v;
    } else if (keyword == "EXTERNAL_SALESMEN") {
        ExternalSalesmen = CheckedInteger(keyword, 0);
    } else if (keyword == "EXTRA_CANDIDATES") {
        ExtraCandidates = CheckedInteger(keyword, 0);
        if (OptionalQualifier("SYMMETRIC", "(EXTRA_CANDIDATES) Illegal SYMMETRIC specification"))
            ExtraCandidatesSymmetric = 1;
    } else if (keyword == "EXTRA_CANDIDATE_SET_TYPE") {
        const char* message = "EXTRA_CANDIDATE_SET_TYPE: NEAREST-NEIGHBOR, POPMUSIC or QUADRANT expected";
        const auto token = NextToken();
        if (!token)
            FatalError("%s", message);
        const int code = MatchWord(UpperCase(*token),
                                   {{"NEAREST-NEIGHBOR", CandidateSetCode::NEAREST_NEIGHBOR, 1},
                                    {"POPMUSIC", CandidateSetCode::POPMUSIC, 1},
                                    {"QUADRANT", CandidateSetCode::QUADRANT, 1}});
        if (code < 0)
            FatalError("%s", message);
        ExtraCandidateSetType = code;
    } else if (keyword == "GAIN23") {
        Gain23Enabled = YesNoValue(keyword);
    } else if (keyword == "GAIN_CRITERION") {
        GainCriterion = YesNoValue(keyword);
    } else if (keyword == "INITIAL_PERIOD") {
        InitialPeriod = CheckedInteger(keyword, 0);
    } else if (keyword == "INITIAL_STEP_SIZE") {
        InitialStepSize = CheckedInteger(keyword, 1);
    } else if (keyword == "INITIAL_TOUR_ALGORITHM") {
        ReadInitialTourAlgorithm();
    } else if (keyword == "INITIAL_TOUR_FILE") {
        InitialTourFileName = FileNameValue(keyword);
    } else if (keyword == "INITIAL_TOUR_FRACTION") {
        const double v = RealValue("INITIAL_TOUR_FRACTION: real expected");
        if (v < 0 || v > 1)
            FatalError("INITIAL_TOUR_FRACTION: >= 0 or <= 1 expected");
        InitialTourFraction = v;
    } else if (keyword == "INPUT_TOUR_FILE") {
        InputTourFileName = FileNameValue(keyword);
    } else if (keyword == "KICK_TYPE") {
        const int v = IntegerValue("KICK_TYPE: integer expected");
        // KICK_TYPE is either 0 or at least 4; for example 3 is refused.
        if (v != 0 && v < 4)
            FatalError("KICK_TYPE: integer >= 4 expected");
        KickType = v;
    } else if (keyword == "K") {
        const int v = IntegerValue("k: integer expected");
        if (v < 1)
            FatalError("K: positive integer expected");
        K = v;
    } else if (keyword == "KICKS") {
        Kicks = CheckedInteger(keyword, 0);
    } else if (keyword == "MAKESPAN") {
        Makespan = YesNoValue(keyword);
    } else if (keyword == "MAX_BREADTH") {
        MaxBreadth = CheckedInteger(keyword, 0);
    } else if (keyword == "MAX_CANDIDATES") {
        MaxCandidates = CheckedInteger(keyword, 0);
        if (OptionalQualifier("SYMMETRIC", "(MAX_CANDIDATES) Illegal SYMMETRIC specification"))
            MaxCandidatesSymmetric = 1;
    } else if (keyword == "MAX_SWAPS") {
        MaxSwaps = CheckedInteger(keyword, 0);
    } else if (keyword == "MAX_TRIALS") {
        MaxTrials = CheckedInteger(keyword, 0);
    } else if (keyword == "MERGE_TOUR_FILE") {
        AddUniqueName(MergeTourFileNames, MergeTourFileCount, FileNameValue(keyword));
    } else if (keyword == "MOVE_TYPE") {
        ReadMoveType("MOVE_TYPE", &MoveType, &MoveTypeSpecial, false, "MOVE_TYPE: >= 2 expected");
    } else if (keyword == "MTSP_MAX_SIZE") {
        MtspMaxSize = CheckedInteger(keyword, 1);
    } else if (keyword == "MTSP_MIN_SIZE") {
        // min_value -1 means no range check, so any integer is accepted here, as for
        // POPULATION_SIZE, PRECISION, SCALE and TRACE_LEVEL below.
        MtspMinSize = CheckedInteger(keyword, -1);
    } else if (keyword == "MTSP_OBJECTIVE") {
        // Unlike the other word lists, this one needs the full word, not a prefix; a missing token
        // becomes an empty word and gets the same error.
        const auto token = NextToken();
        const std::string word = token ? UpperCase(*token) : std::string();
        if (word == "MINMAX")
            MtspObjective = MtspObjectiveCode::MINMAX;
        else if (word == "MINMAX_SIZE")
            MtspObjective = MtspObjectiveCode::MINMAX_SIZE;
        else if (word == "MINSUM")
            MtspObjective = MtspObjectiveCode::MINSUM;
        else
            FatalError("MTSP_OBJECTIVE: MINMAX, MINMAX_SIZE, or MINSUM expected");
    } else if (keyword == "MTSP_SOLUTION_FILE") {
        MtspSolutionFileName = FileNameValue(keyword);
    } else if (keyword == "NONSEQUENTIAL_MOVE_TYPE") {
        const int v = IntegerValue("NONSEQUENTIAL_MOVE_TYPE: integer expected");
        if (v < 4)
            FatalError("NONSEQUENTIAL_MOVE_TYPE: >= 4 expected");
        NonsequentialMoveType = v;
    } else if (keyword == "OPTIMUM") {
        ReadOptimum();
    } else if (keyword == "OUTPUT_TOUR_FILE") {
        OutputTourFileName = FileNameValue(keyword);
    } else if (keyword == "PATCHING_A") {
        ReadPatching("PATCHING_A", &PatchingA, &PatchingARestricted, &PatchingAExtended);
    } else if (keyword == "PATCHING_C") {
        ReadPatching("PATCHING_C", &PatchingC, &PatchingCRestricted, &PatchingCExtended);
    } else if (keyword == "PI_FILE") {
        PiFileName = FileNameValue(keyword);
    } else if (keyword == "POPMUSIC_INITIAL_TOUR") {
        PopmusicInitialTour = YesNoValue(keyword);
    } else if (keyword == "POPMUSIC_MAX_NEIGHBORS") {
        PopmusicMaxNeighbors = CheckedInteger(keyword, 1);
    } else if (keyword == "POPMUSIC_SAMPLE_SIZE") {
        PopmusicSampleSize = CheckedInteger(keyword, 1);
    } else if (keyword == "POPMUSIC_SOLUTIONS") {
        PopmusicSolutions = CheckedInteger(keyword, 1);
    } else if (keyword == "POPMUSIC_TRIALS") {
        PopmusicTrials = CheckedInteger(keyword, 0);
    } else if (keyword == "POPULATION_SIZE") {
        PopulationSize = CheckedInteger(keyword, -1);
    } else if (keyword == "PRECISION") {
        Precision = CheckedInteger(keyword, -1);
    } else if (keyword == "PROBABILITY") {
        const int v = IntegerValue("PROBABILITY: integer expected");
        if (v < 0)
            FatalError("PROBABILITY: >= 0 expected");
        if (v > 100)
            FatalError("PROBABILITY: <= 100 expected");
        Probability = v;
    } else if (keyword == "PROBLEM_FILE") {
        ProblemFileName = FileNameValue(keyword);
    } else if (keyword == "RECOMBINATION") {
        const auto token = NextToken();
        if (!token)
            FatalError("RECOMBINATION: string expected");
        // The token goes to MatchWord without UpperCase, unlike the other word tables in this
        // file.
        const int code = MatchWord(*token, {{"IPT", RecombinationCode::IPT, 1},
                                            {"GPX2", RecombinationCode::GPX2, 1},
                                            {"CLARIST", RecombinationCode::CLARIST, 1}});
        if (code < 0)
            FatalError("RECOMBINATION: IPT, GPX2 or CLARIST expected");
        Recombination = code;
    } else if (keyword == "RESTRICTED_SEARCH") {
        RestrictedSearch = YesNoValue(keyword);
    } else if (keyword == "RUNS") {
        Runs = CheckedInteger(keyword, 1);
    } else if (keyword == "SALESMEN" || keyword == "VEHICLES") {
        Salesmen = CheckedInteger(keyword, 1);
    } else if (keyword == "SCALE") {
        Scale = CheckedInteger(keyword, -1);
    } else if (keyword == "SEED") {
        ReadSeed();
    } else if (keyword == "SPECIAL") {
        Gain23Enabled = 0;
        KickType = 4;
        MaxSwaps = 0;
        MoveType = 5;
        MoveTypeSpecial = 1;
        PopulationSize = 10;
    } else if (keyword == "SINTEF_SOLUTION_FILE") {
        SintefSolutionFileName = FileNameValue(keyword);
    } else if (keyword == "STOP_AT_OPTIMUM") {
        StopAtOptimum = YesNoValue(keyword);
    } else if (keyword == "SUBGRADIENT") {
        Subgradient = YesNoValue(keyword);
    } else if (keyword == "SUBPROBLEM_TOUR_FILE") {
        SubproblemTourFileName = FileNameValue(keyword);
    } else if (keyword == "SUBPROBLEM_SIZE") {
        ReadSubproblemSize();
    } else if (keyword == "SUBSEQUENT_MOVE_TYPE") {
        ReadMoveType("SUBSEQUENT_MOVE_TYPE", &SubsequentMoveType, &SubsequentMoveTypeSpecial, true,
                     "SUBSEQUENT_MOVE_TYPE: 0 or >= 2 expected");
    } else if (keyword == "SUBSEQUENT_PATCHING") {
        SubsequentPatching = YesNoValue(keyword);
    } else if (keyword == "TIME_LIMIT") {
        const double v = RealValue("TIME_LIMIT: real expected");
        if (v < 0)
            FatalError("TIME_LIMIT: >= 0 expected");
        TimeLimit = v;
    } else if (keyword == "TOTAL_TIME_LIMIT") {
        const double v = RealValue("TOTAL_TIME_LIMIT: real expected");
        if (v < 0)
            FatalError("TOTAL_TIME_LIMIT: >= 0 expected");
        TotalTimeLimit = v;
    } else if (keyword == "TOUR_FILE") {
        TourFileName = FileNameValue(keyword);
    } else if (keyword == "TRACE_LEVEL") {
        TraceLevel = CheckedInteger(keyword, -1);
    } else {
        FatalError("Unknown keyword: %s", keyword.c_str());
    }
    // Runs for every keyword except COMMENT and EOF; a leftover token starting with '#' opens a
    // trailing comment, while any other leftover token is an error.
    if (const auto junk = NextToken(); junk && (*junk)[0] != '#')
        FatalError("Junk at end of line: %s", junk->c_str());
    return true;
}

}  // namespace

// Reads one line ending in "\n", "\r\n" or a lone "\r", without the ending. It returns nullopt
// only when end of file comes before any character, so an unterminated last line is still returned
// and a blank line gives "". Example: "A\r\nB" gives "A", then "B", then nullopt.
std::optional<std::string> ReadTextLine(std::FILE* file) {
    std::string line;
    int c = std::getc(file);
    if (c == EOF)
        return std::nullopt;
    while (c != EOF && c != '\n') {
        if (c == '\r') {
            // A character after "\r" that is not "\n" belongs to the next line, so it is pushed
            // back.
            const int next = std::getc(file);
            if (next != '\n' && next != EOF)
                std::ungetc(next, file);
            break;
        }
        line.push_back(static_cast<char>(c));
        c = std::getc(file);
    }
    // The readers treat a line as a C string: it ends at a NUL byte.
    if (const auto nul = line.find('\0'); nul != std::string::npos)
        line.resize(nul);
    // The line is also kept in LineBuffer; the readers clear it through their LineBufferRelease
    // guards when they leave.
    LineBuffer = line;
    return line;
}

// Takes the next token of ParameterLine and sets *flag for a prefix of YES or NO; on failure *flag
// is left alone and nullopt is returned.
std::optional<std::string> ParseYesNo(int* flag) {
    const auto token = NextToken();
    if (!token)
        return std::nullopt;
    const std::string word = UpperCase(*token);
    if (IsPrefixOf(word, "YES"))
        *flag = 1;
    else if (IsPrefixOf(word, "NO"))
        *flag = 0;
    else
        return std::nullopt;
    return word;
}

// With a line given, the cursor is restarted on it; without one, it continues on the current line.
// The token is cut at kFileNameDelimiters and trimmed at both ends, and only when continuing is
// one leading "=" also removed, so a token " = a.tsp " becomes "a.tsp".
std::optional<std::string> ParseFileName(const std::optional<std::string>& line) {
    const bool continuing = !line.has_value();
    if (!continuing)
        ParameterLine.Start(*line);
    const auto token = ParameterLine.Next(kFileNameDelimiters);
    if (!token)
        return std::nullopt;
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::string_view name = *token;
    while (!name.empty() && is_space(name.front()))
        name.remove_prefix(1);
    if (continuing && !name.empty() && name.front() == '=') {
        name.remove_prefix(1);
        while (!name.empty() && is_space(name.front()))
            name.remove_prefix(1);
    }
    while (!name.empty() && is_space(name.back()))
        name.remove_suffix(1);
    // A token made only of blanks, or of a lone "=", counts as no name at all.
    if (name.empty())
        return std::nullopt;
    return std::string(name);
}

void EchoParameters() {
    // The echo is trace output only, and the engine's trace is silent, so
    // there is nothing to format; it must never change a parameter.
}

// Defaults come first, so nothing from an earlier parameter read leaks into this one.
void ReadParameterFile() {
    SetParameterDefaults();
    // Standard input carries the worker protocol, so there is no prompt for
    // a missing name.
    FileHandle file(ParameterFileName.empty() ? nullptr
                                              : std::fopen(ParameterFileName.c_str(), "r"));
    if (!file)
        FatalError("Cannot open PARAMETER_FILE: \"%s\"", ParameterFileName.c_str());
    PrintTrace("PARAMETER_FILE = %s\n", ParameterFileName.c_str());
    // Clears LineBuffer on every exit from this function that destroys locals, leaving nothing
    // behind from the last line read.
    struct LineBufferRelease {
        ~LineBufferRelease() { LineBuffer.clear(); }
    } release_line_buffer;
    while (const auto line = ReadTextLine(file.get())) {
        ParameterLine.Start(*line);
        const auto first = NextToken();
        // Blank lines and lines whose first token starts with '#' are skipped.
        if (!first || (*first)[0] == '#')
            continue;
        // Keywords are uppercased before matching, so their case in the file does not matter.
        if (!ApplyKeyword(UpperCase(*first)))
            break;
    }
    // The combination checks run only after the whole file has been read, so the order of the
    // keywords does not matter for them.
    if (ProblemFileName.empty())
        FatalError("Problem file name is missing");
    // A subproblem size and a subproblem tour file must be given together, and partitioning is
    // refused when there is more than one salesman.
    if (SubproblemSize > 0) {
        if (SubproblemTourFileName.empty())
            FatalError("SUBPROBLEM_TOUR_FILE specification is missing");
        if (Salesmen > 1)
            FatalError("SUBPROBLEM specification not possible for SALESMEN > 1");
    } else if (!SubproblemTourFileName.empty()) {
        FatalError("SUBPROBLEM_SIZE specification is missing");
    }
    // PURE is kept only if the final candidate set kind is DELAUNAY, since a later
    // CANDIDATE_SET_TYPE line may have replaced it.
    if (CandidateSetKind != CandidateSetCode::DELAUNAY)
        DelaunayPure = 0;
}

}  // namespace kls
