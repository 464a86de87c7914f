// Shared fixture of the engine setup tests: a fresh engine per test, a
// temporary directory for the written files, and a runner that turns an
// engine error into its message.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "kls/setup/candidate_files.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"

namespace kls::testing {

class EngineSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngine();
        std::string pattern = (std::filesystem::temp_directory_path() / "kls-setup-XXXXXX").string();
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
    }

    // Writes `text` to a file of the temporary directory; returns its path.
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs `step` under an armed error frame: the engine's message, or ""
    // when it finished.
    static std::string Run(const std::function<void()>& step) {
        FatalErrorFrame frame;
        try {
            step();
        } catch (const KlsFatalError& error) {
            return error.what();
        }
        return "";
    }

    std::filesystem::path dir_;
};

}  // namespace kls::testing
