// Candidate, edge, penalty and tour files: readers and writers.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "kls/setup/candidate_files.hpp"
#include "kls/candidates/candidates.hpp"
#include "kls/setup/distance.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/setup/readers.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/text_input.hpp"

namespace kls {

namespace {

struct FileCloser {
    // Deleter for FileHandle; unique_ptr never calls it for a null pointer, so a failed fopen
    // needs no close.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Once penalties are in place they stay for the whole process.
bool PenaltiesInPlace = false;

// An empty optional means no integer could be read; callers treat it either as the end of the data
// or as a format error.
std::optional<int> NextInt(std::FILE* in) {
    int value = 0;
    if (!ReadIntToken(in, &value))
        return std::nullopt;
    return value;
}

KlsNode* NodeById(int id, const char* file_kind, const std::string& name) {
    // Ids are 1-based; 0, negatives and ids above Dimension abort, naming the file kind and file.
    if (id < 1 || id > Dimension)
        FatalError("%s \"%s\": node number out of range: %d", file_kind, name.c_str(), id);
    return NodeAt(id);
}

void ReadOneCandidateFile(std::FILE* in, const std::string& name) {
    PrintTrace("Reading CANDIDATE_FILE: \"%s\" ... ", name.c_str());
    // The first integer must equal Dimension; records follow as id, parent (0 for none), count,
    // then count pairs of candidate id and alpha.
    const auto dimension = NextInt(in);
    if (!dimension || *dimension != Dimension)
        FatalError("CANDIDATE_FILE \"%s\" does not match problem", name.c_str());
    for (;;) {
        const auto id = NextInt(in);
        // The list ends at -1 or at the end of the input.
        if (!id || *id == -1)
            break;
        KlsNode* from = NodeById(*id, "CANDIDATE_FILE", name);
        const auto parent = NextInt(in);
        if (!parent)
            FatalError("CANDIDATE_FILE \"%s\": missing parent of node %d", name.c_str(), *id);
        // A parent of 0 leaves Dad as it was.
        if (*parent != 0)
            from->Dad = NodeById(*parent, "CANDIDATE_FILE", name);
        // Checked after the update, so a Dad that already equals the node also aborts.
        if (from->Dad == from)
            FatalError("CANDIDATE_FILE \"%s\": node %d is its own parent", name.c_str(), *id);
        const auto count = NextInt(in);
        // A node has at most Dimension - 1 other nodes, so counts outside 0..Dimension-1 abort.
        if (!count || *count < 0 || *count >= Dimension)
            FatalError("CANDIDATE_FILE \"%s\": illegal candidate count for node %d", name.c_str(), *id);
        // count + 1 value-initialized entries, the extra one ending the list with To == nullptr; a
        // node that already has an array from an earlier file keeps it.
        if (from->Candidates == nullptr)
            from->Candidates = new KlsCandidate[static_cast<std::size_t>(*count) + 1]();
        for (int k = 0; k < *count; ++k) {
            const auto to_id = NextInt(in);
            // The alpha is read only when the candidate id was read.
            const auto alpha = to_id ? NextInt(in) : std::nullopt;
            if (!to_id || !alpha)
                FatalError("CANDIDATE_FILE \"%s\": missing candidate of node %d", name.c_str(), *id);
            KlsNode* to = NodeById(*to_id, "CANDIDATE_FILE", name);
            // The cost is computed by PiCostFn, while alpha is taken from the file as written.
            AppendCandidate(from, to, PiCostFn(from, to), *alpha);
        }
    }
    PrintTrace("done\n");
}

}  // namespace

int ReadCandidates(int max_candidates) {
    // 0 tells the caller that no candidates were read.
    if (CandidateFileCount == 0 || CandidateFileNames.empty())
        return 0;
    for (const std::string& name : CandidateFileNames) {
        FileHandle file(std::fopen(name.c_str(), "r"));
        if (!file) {
            // A single missing file is created after the computation instead.
            if (CandidateFileNames.size() == 1)
                return 0;
            // With several names listed, every one of them must open.
            FatalError("Cannot open CANDIDATE_FILE: \"%s\"", name.c_str());
        }
        ReadOneCandidateFile(file.get(), name);
    }
    // Normalization and trimming run once, after every file has been read.
    NormalizeCandidateSet();
    // A non-positive max_candidates keeps every candidate.
    if (max_candidates > 0)
        TrimCandidates(max_candidates);
    return 1;
}

int ReadEdges(int max_candidates) {
    if (EdgeFileCount == 0 || EdgeFileNames.empty())
        return 0;
    // ATSP edge files must state Dimension; all others must state DimensionSaved.
    const int expected = ProblemType == ProblemTypeCode::ATSP ? Dimension : DimensionSaved;
    struct GatheredEdge {
        int to;
        int weight;
    };
    for (const std::string& name : EdgeFileNames) {
        FileHandle file(std::fopen(name.c_str(), "r"));
        if (!file)
            FatalError("Cannot open EDGE_FILE: \"%s\"", name.c_str());
        PrintTrace("Reading EDGE_FILE: \"%s\" ... ", name.c_str());
        const auto dimension = NextInt(file.get());
        // Header: dimension, then edge count; the count is read only when the dimension was.
        const auto edge_count = dimension ? NextInt(file.get()) : std::nullopt;
        if (!dimension || *dimension != expected)
            FatalError("EDGE_FILE \"%s\" does not match problem", name.c_str());
        if (!edge_count || *edge_count < 0)
            FatalError("EDGE_FILE \"%s\": Wrong format\n%s", name.c_str(), LineBuffer.c_str());
        // Edges per from-node in reading order.
        std::vector<std::vector<GatheredEdge>> gathered(static_cast<std::size_t>(Dimension) + 1);
        int values_per_line = 0;
        int read = 0;
        while (read < *edge_count) {
            // A file that ends before edge_count lines ends the loop with fewer edges read.
            auto line = ReadTextLine(file.get());
            if (!line)
                break;
            // A blank line is skipped only before the first edge is read.
            if (line->find_first_not_of(" \t\r\n\f\v") == std::string::npos && read == 0 &&
                values_per_line == 0)
                continue;  // the rest of the header line
            // Only the first 80 characters of a line are parsed.
            if (line->size() > 80)
                line->resize(80);
            TokenCursor cursor;
            cursor.Start(*line);
            int values[3] = {0, 0, 0};
            int found = 0;
            // Up to three integers are taken, stopping at the first token that does not start with
            // one.
            while (found < 3) {
                const auto token = cursor.Next(" \t\r\n\f\v");
                if (!token)
                    break;
                const auto value = IntAtStart(*token);
                if (!value)
                    break;
                values[found++] = *value;
            }
            // The first edge line fixes the form, 2 values (from, to) or 3 (from, to, weight);
            // every later line must have the same count.
            if (values_per_line == 0 && found != 2 && found != 3)
                FatalError("EDGE_FILE \"%s\": Wrong format\n%s", name.c_str(), line->c_str());
            if (values_per_line != 0 && found != values_per_line)
                FatalError("EDGE_FILE \"%s\": Wrong format\n%s", name.c_str(), line->c_str());
            values_per_line = found;
            // Ids are 0-based in the file: the line "0 4 17" gives from 1, to 5 and weight 17.
            const int from = values[0] + 1;
            const int to = values[1] + 1;
            // Called only to abort on ids outside 1..Dimension; the returned nodes are not used.
            NodeById(from, "EDGE_FILE", name);
            NodeById(to, "EDGE_FILE", name);
            // values[2] stays 0 in the two-value form, where the cost ignores it.
            gathered[static_cast<std::size_t>(from)].push_back(GatheredEdge{to, values[2]});
            ++read;
        }
        for (int id = 1; id <= Dimension; ++id) {
            KlsNode* from = NodeAt(id);
            const auto& list = gathered[static_cast<std::size_t>(id)];
            // Each new edge of a node goes in front: the last one read comes first.
            for (auto it = list.rbegin(); it != list.rend(); ++it) {
                const GatheredEdge& edge = *it;
                KlsNode* to = NodeAt(edge.to);
                // With a weight column the cost is weight * Precision plus both penalties, summed
                // in 64 bits before saturation; without one PiCostFn gives it.
                const int cost =
                    values_per_line == 3
                        ? SaturateToInt(static_cast<long long>(edge.weight) * Precision + from->Pi + to->Pi)
                        : PiCostFn(from, to);
                // Each edge is added at both of its ends, with alpha 1.
                AppendCandidate(from, to, cost, 1);
                AppendCandidate(to, from, cost, 1);
            }
        }
        PrintTrace("done\n");
    }
    // As in ReadCandidates, normalization and trimming follow the last file.
    NormalizeCandidateSet();
    if (max_candidates > 0)
        TrimCandidates(max_candidates);
    return 1;
}

int ReadPenalties() {
    // The return is 0 when no penalties were read and 1 when penalties are in place.
    if (PiFileName.empty())
        return 0;
    // Later calls return 1 without reading again until ResetPenaltyLatch runs.
    if (PenaltiesInPlace)
        return 1;
    if (PiFileName == "0") {
        // Keep the penalties as they are and run no ascent.
        PenaltiesInPlace = true;
        return 1;
    }
    FileHandle file(std::fopen(PiFileName.c_str(), "r"));
    if (!file)
        return 0;  // the ascent computes them and WritePiFile creates the file
    const char* name = PiFileName.c_str();
    PrintTrace("Reading PI_FILE: \"%s\" ... ", name);
    const auto dimension = NextInt(file.get());
    if (!dimension || *dimension != Dimension)
        FatalError("PI_FILE \"%s\" does not match problem", name);
    // The ring built below needs at least two nodes.
    if (Dimension <= 1)
        FatalError("PI_FILE \"%s\": dimension %d is too small", name, Dimension);
    // The file order becomes the node order; every node must appear once.
    std::vector<bool> seen(static_cast<std::size_t>(Dimension) + 1, false);
    KlsNode* first = nullptr;
    KlsNode* last = nullptr;
    // Exactly Dimension pairs of id and penalty are read; with ids limited to 1..Dimension and
    // duplicates rejected, every node appears once.
    for (int k = 0; k < Dimension; ++k) {
        const auto id = NextInt(file.get());
        const auto pi = id ? NextInt(file.get()) : std::nullopt;
        if (!id || !pi)
            FatalError("PI_FILE \"%s\": missing penalty (%d of %d read)", name, k, Dimension);
        KlsNode* node = NodeById(*id, "PI_FILE", PiFileName);
        if (seen[static_cast<std::size_t>(*id)])
            FatalError("PI_FILE \"%s\": node %d occurs twice", name, *id);
        seen[static_cast<std::size_t>(*id)] = true;
        node->Pi = *pi;
        // Nodes are linked in file order: ids 3, 1, 2 give 3 -> 1 -> 2 and back to 3.
        if (first == nullptr) {
            first = node;
        } else {
            last->Suc = node;
            node->Pred = last;
        }
        last = node;
    }
    // Closing the ring makes HeadNode the first node read.
    last->Suc = first;
    first->Pred = last;
    HeadNode = first;
    PenaltiesInPlace = true;
    PrintTrace("done\n");
    return 1;
}

// Lets the next ReadPenalties call read the file again.
void ResetPenaltyLatch() { PenaltiesInPlace = false; }

void WriteCandidateFile() {
    if (CandidateFileNames.empty())
        return;
    // Only the first candidate file name is written, and a file that cannot be opened is skipped
    // without an error.
    const std::string& name = CandidateFileNames.front();
    FileHandle file(std::fopen(name.c_str(), "w"));
    if (!file)
        return;
    PrintTrace("Writing CANDIDATE_FILE: \"%s\" ... ", name.c_str());
    std::FILE* out = file.get();
    std::fprintf(out, "%d\n", Dimension);
    for (int id = 1; id <= Dimension; ++id) {
        const KlsNode* node = NodeAt(id);
        int count = 0;
        // Counts entries up to the terminating To == nullptr.
        if (node->Candidates != nullptr)
            for (const KlsCandidate* c = node->Candidates; c->To != nullptr; ++c)
                ++count;
        // The same record layout that ReadOneCandidateFile reads: id, parent or 0, count, then id
        // and alpha pairs.
        std::fprintf(out, "%d %d", node->Id, node->Dad != nullptr ? node->Dad->Id : 0);
        std::fprintf(out, " %d ", count);
        for (int k = 0; k < count; ++k)
            std::fprintf(out, "%d %d ", node->Candidates[k].To->Id, node->Candidates[k].Alpha);
        std::fprintf(out, "\n");
    }
    // The reader stops at -1, so the EOF line is never read back.
    std::fprintf(out, "-1\nEOF\n");
    PrintTrace("done\n");
}

void WritePiFile() {
    // Nothing is written without a name or a HeadNode, and a file that cannot be opened is skipped
    // as well.
    if (PiFileName.empty() || HeadNode == nullptr)
        return;
    FileHandle file(std::fopen(PiFileName.c_str(), "w"));
    if (!file)
        return;
    PrintTrace("Writing PI_FILE: \"%s\" ... ", PiFileName.c_str());
    std::FILE* out = file.get();
    std::fprintf(out, "%d\n", Dimension);
    const KlsNode* node = HeadNode;
    // One pass around the Suc ring from HeadNode, so the written order is the ring order that
    // ReadPenalties rebuilds.
    do
        std::fprintf(out, "%d %d\n", node->Id, node->Pi);
    while ((node = node->Suc) != HeadNode);
    std::fprintf(out, "-1\nEOF\n");
    PrintTrace("done\n");
}

std::string ExpandFileName(const std::string& name, std::int64_t cost) {
    if (name.find('$') == std::string::npos)
        return name;
    // 48 bytes hold two 64-bit decimals of up to 20 characters each, an underscore and the
    // terminator.
    char text[48];
    // Each '$' becomes the cost, or penalty_cost when a penalty is set: "best.$.tour" with cost
    // 123 gives "best.123.tour", or "best.4_123.tour" with penalty 4.
    if (CurrentPenalty != 0)
        std::snprintf(text, sizeof text, "%lld_%lld", static_cast<long long>(CurrentPenalty),
                      static_cast<long long>(cost));
    else
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(cost));
    std::string out;
    for (char c : name) {
        if (c == '$')
            out += text;
        else
            out.push_back(c);
    }
    return out;
}

namespace {

// The Id at a tour position, positions taken cyclically over 1..n.
int TourIdAt(const int* tour, int n, int position) {
    // Wraps into 0..n-1 and shifts onto the 1-based array: with n = 5, position 0 reads tour[5]
    // and position 6 reads tour[1].
    const int p = ((position - 1) % n + n) % n;
    return tour[p + 1];
}

// Group priority violations of the walk from `start` in one direction: each
// grouped node counts the earlier nodes whose group lies more than the
// relaxation level above its own (it should have come before them). This is
// the group penalty's sum for the opposite walk, so the smaller of the two
// directions is the penalty the search reported.
std::int64_t GroupOrderViolations(const int* tour, int n, int start, bool forwards) {
    // The tree is sized to the largest group seen on the tour, so every group index used below
    // fits.
    int groups = std::max(Groups, 0);
    for (int k = 0; k < n; ++k)
        groups = std::max(groups, NodeAt(TourIdAt(tour, n, start + k))->Group);
    // Fenwick tree over group numbers that counts, per group, the grouped nodes already passed.
    std::vector<std::int64_t> tree(static_cast<std::size_t>(groups) + 1, 0);
    std::int64_t seen = 0;
    std::int64_t violations = 0;
    for (int k = 0; k < n; ++k) {
        const int group = NodeAt(TourIdAt(tour, n, forwards ? start + k : start - k))->Group;
        if (group <= 0)
            continue;  // the depot and ungrouped nodes take no part
        // Clamped to groups so that the prefix query stays inside the tree.
        const std::int64_t bound = std::min<std::int64_t>(static_cast<std::int64_t>(group) + RelaxationLevel, groups);
        std::int64_t not_above = 0;
        // Prefix sum over groups 1..bound: earlier nodes whose group is at most the relaxation
        // level above this one.
        for (std::int64_t g = bound; g > 0; g -= g & -g)
            not_above += tree[static_cast<std::size_t>(g)];
        // Example with relaxation 0: groups 2 then 1 give, at the second node, seen 1 and
        // not_above 0, so one violation.
        violations += seen - not_above;
        for (std::int64_t g = group; g <= groups; g += g & -g)
            ++tree[static_cast<std::size_t>(g)];
        ++seen;
    }
    return violations;
}

// Writes a reduced Steiner node as its number in the problem file, followed
// by the intermediate nodes of its stored shortest path to `next`.
void WriteSteinerStep(std::FILE* out, const KlsNode* node, const KlsNode* next) {
    std::fprintf(out, "%d\n", node->FileId);
    // A node followed by itself, as in a one-node walk, has no path to print.
    if (node == next)
        return;
    if (node->PathLengths == nullptr)
        FatalError("WriteTourFile: no stored paths of node %d", node->FileId);
    // PathLengths and Paths are indexed by the next node's Id, and the path entries are printed
    // exactly as stored.
    const int length = node->PathLengths[next->Id];
    if (length > 0 && (node->Paths == nullptr || node->Paths[next->Id] == nullptr))
        FatalError("WriteTourFile: no stored path from node %d to node %d", node->FileId, next->FileId);
    for (int k = 0; k < length; ++k)
        std::fprintf(out, "%d\n", node->Paths[next->Id][k]);
}

}  // namespace

void WriteTourFile(const std::string& name, const int* tour, std::int64_t cost) {
    if (name.empty() || tour == nullptr)
        return;
    // With a penalty set and MtspObjective == -1, only the listed problem types get a tour file;
    // all others return without writing.
    if (CurrentPenalty != 0 && MtspObjective == -1) {
        switch (ProblemType) {
            case ProblemTypeCode::CCVRP: case ProblemTypeCode::MLP: case ProblemTypeCode::TRP:
            case ProblemTypeCode::KTSP: case ProblemTypeCode::CBTSP: case ProblemTypeCode::CBNTSP:
            case ProblemTypeCode::PTSP: break;
            default: return;
        }
    }
    const bool steiner = ProblemType == ProblemTypeCode::STTSP;
    // '$' in the name is expanded first, so each cost can get its own file.
    const std::string file_name = ExpandFileName(name, cost);
    FileHandle file(std::fopen(file_name.c_str(), "w"));
    if (!file)
        FatalError("Cannot open tour file for writing: \"%s\"", file_name.c_str());
    PrintTrace("Writing%s: \"%s\" ... ", " TOUR_FILE", file_name.c_str());
    std::FILE* out = file.get();
    const long long c = static_cast<long long>(cost);
    const long long p = static_cast<long long>(CurrentPenalty);
    if (CurrentPenalty != 0) {
        std::fprintf(out, "NAME : %s.%lld_%lld.tour\n", ProblemName.c_str(), p, c);
        std::fprintf(out, "COMMENT : Cost = %lld_%lld\n", p, c);
    } else {
        std::fprintf(out, "NAME : %s.%lld.tour\n", ProblemName.c_str(), c);
        std::fprintf(out, "COMMENT : Length = %lld\n", c);
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[64];
    std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &local);
    std::fprintf(out, "COMMENT : Found by the trovane KLS engine %s\n", date);
    std::fprintf(out, "TYPE : TOUR\n");
    // DIMENSION is BaseDimension, since ids above it are left out of the section below.
    std::fprintf(out, "DIMENSION : %d\n", BaseDimension);
    std::fprintf(out, "TOUR_SECTION\n");
    const int n = DimensionSaved;
    // The Steiner reduction renumbers the nodes; its depot record keeps the
    // depot's place among the required nodes.
    const int depot_id = steiner && DepotNode != nullptr ? DepotNode->Id : Depot;
    // If the depot is not on the tour, writing starts at position 1.
    int start = 1;
    for (int i = 1; i <= n; ++i)
        if (tour[i] == depot_id) {
            start = i;
            break;
        }
    auto at = [&](int position) { return TourIdAt(tour, n, position); };
    // Neighbours are compared by the numbers the file shows.
    auto shown = [&](int id) { return steiner ? NodeAt(id)->FileId : id; };
    // A symmetric tour runs toward the neighbour with the smaller shown number: neighbours 7 ahead
    // and 3 behind make it run backwards. An asymmetric tour keeps its stored direction.
    bool forwards = Asymmetric || shown(at(start + 1)) < shown(at(start - 1));
    if (!Asymmetric && ProblemType == ProblemTypeCode::CTSP_D) {
        const std::int64_t ahead = GroupOrderViolations(tour, n, start, true);
        const std::int64_t behind = GroupOrderViolations(tour, n, start, false);
        // For CTSP_D the direction with fewer group order violations wins, and a tie keeps the
        // neighbour rule.
        if (ahead != behind)
            forwards = ahead < behind;
    }
    const int step = forwards ? 1 : -1;
    for (int k = 0; k < n; ++k) {
        const int id = at(start + step * k);
        // Ids above BaseDimension are not written.
        if (id > BaseDimension)
            continue;
        if (steiner)
            WriteSteinerStep(out, NodeAt(id), NodeAt(at(start + step * (k + 1))));
        else
            std::fprintf(out, "%d\n", id);
    }
    std::fprintf(out, "-1\nEOF\n");
    PrintTrace("done\n");
}

}  // namespace kls
