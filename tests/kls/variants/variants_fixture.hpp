// Shared fixture of the problem-variant tests: a fresh engine per test, small
// problem and parameter files written to a temporary directory and read by
// the engine's readers, tours set by node order, and a check that a tour is
// one cycle over every node without a forbidden edge.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kls/setup/candidate_files.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/setup/readers.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/utilities.hpp"
#include "kls/variants/variants.hpp"

namespace kls::variants_test {

class VariantTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngine();
        std::string pattern = (std::filesystem::temp_directory_path() / "kls-variants-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        ResetEngine();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    static void ResetEngine() {
        FreeSearchStructures();
        ResetEngineState();
        ResetPenaltyLatch();
        HeapFree();
        ResetRandom();
        TourReversed = 0;
        SwapCount = 0;
    }

    // Runs `step` under an armed error frame: the engine's message, or "".
    static std::string Run(const std::function<void()>& step) {
        FatalErrorFrame frame;
        try {
            step();
        } catch (const KlsFatalError& error) {
            return error.what();
        }
        return "";
    }

    // Reads the parameter lines (PROBLEM_FILE added) and the problem text;
    // the engine error message, or "". Below `matrix_limit` nodes the reader
    // stores a cost matrix, which holds no Precision factor until the
    // candidate builder scales it.
    std::string Load(const std::string& problem, const std::string& parameters = "",
                     int matrix_limit = 1000) {
        const std::string problem_path = (dir_ / "problem.tsp").string();
        std::ofstream(problem_path, std::ios::binary) << problem;
        ParameterFileName = (dir_ / "bridge.par").string();
        std::ofstream(ParameterFileName, std::ios::binary)
            << "PROBLEM_FILE = " << problem_path << "\n" << parameters;
        MatrixDimensionLimit = matrix_limit;
        return Run([] {
            ReadParameterFile();
            ReadProblem();
        });
    }

    // Links the nodes in the given order of Ids into the tour.
    static void SetTour(const std::vector<int>& ids) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            KlsNode* a = NodeAt(ids[i]);
            KlsNode* b = NodeAt(ids[(i + 1) % ids.size()]);
            a->Suc = b;
            b->Pred = a;
        }
        HeadNode = NodeAt(ids.front());
    }

    // The same for a doubled instance: each problem node follows its twin.
    static void SetTwinTour(const std::vector<int>& ids) {
        std::vector<int> full;
        for (int id : ids) {
            full.push_back(id + DimensionSaved);
            full.push_back(id);
        }
        SetTour(full);
        HeadNode = NodeAt(ids.front());
    }

    // The exact penalty of the current tour.
    static std::int64_t Penalty() {
        CurrentPenalty = INT64_MAX;
        MoveGain = 0;
        return PenaltyFn();
    }

    // Node Ids along Suc from `from`.
    static std::vector<int> TourFrom(int from) {
        std::vector<int> ids;
        KlsNode* n = NodeAt(from);
        do {
            ids.push_back(n->Id);
            n = n->Suc;
        } while (n != NodeAt(from) && static_cast<int>(ids.size()) <= Dimension);
        return ids;
    }

    // The current tour is one cycle through all Dimension nodes with
    // consistent links, and no edge of it is forbidden.
    static void ExpectValidTour() {
        std::set<int> seen;
        KlsNode* n = HeadNode;
        for (int i = 0; i < Dimension; ++i) {
            ASSERT_TRUE(seen.insert(n->Id).second) << "node " << n->Id << " twice";
            ASSERT_EQ(n->Suc->Pred, n) << "links of node " << n->Id;
            EXPECT_EQ(Forbidden(n, n->Suc), 0) << "edge " << n->Id << "-" << n->Suc->Id;
            n = n->Suc;
        }
        EXPECT_EQ(n, HeadNode);
        EXPECT_EQ(static_cast<int>(seen.size()), Dimension);
    }

    std::filesystem::path dir_;
};

// A TSPLIB text of explicit full-matrix weights.
inline std::string Matrix(const std::vector<std::vector<int>>& rows) {
    std::string text = "EDGE_WEIGHT_TYPE: EXPLICIT\nEDGE_WEIGHT_FORMAT: FULL_MATRIX\nEDGE_WEIGHT_SECTION\n";
    for (const auto& row : rows) {
        for (int v : row)
            text += std::to_string(v) + " ";
        text += "\n";
    }
    return text;
}

// A full matrix of size n with every off-diagonal entry `w`.
inline std::vector<std::vector<int>> Uniform(int n, int w) {
    std::vector<std::vector<int>> rows(static_cast<std::size_t>(n), std::vector<int>(static_cast<std::size_t>(n), w));
    for (int i = 0; i < n; ++i)
        rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] = 0;
    return rows;
}

}  // namespace kls::variants_test
