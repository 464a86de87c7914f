// Shared by the worker tests: a private temporary directory (also the
// workers' TMPDIR, so their workspaces can be checked), TSPLIB problems, and
// whether a process is still running.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace trovane::test {

class WorkerDirectory {
public:
    WorkerDirectory() {
        char pattern[] = "/tmp/trovane_worker_test_XXXXXX";
        path_ = ::mkdtemp(pattern);
        const char* old = std::getenv("TMPDIR");
        if (old) old_tmpdir_ = old;
        ::setenv("TMPDIR", path_.c_str(), 1);
    }
    ~WorkerDirectory() {
        if (old_tmpdir_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // A problem of `n` points on two interleaved circles (EUC_2D).
    [[nodiscard]] std::filesystem::path problem(std::size_t n, const std::string& name = "problem.tsp") const {
        std::ofstream out(path_ / name);
        out << "NAME : test\nTYPE : TSP\nDIMENSION : " << n << "\nEDGE_WEIGHT_TYPE : EUC_2D\nNODE_COORD_SECTION\n";
        for (std::size_t i = 0; i < n; ++i) {
            const double angle = 6.283185307179586 * static_cast<double>(i) / static_cast<double>(n);
            const double radius = i % 2 == 0 ? 1000.0 : 700.0 + static_cast<double>(i % 7) * 30.0;
            out << i + 1 << ' ' << std::lround(radius * std::cos(angle)) << ' ' << std::lround(radius * std::sin(angle))
                << '\n';
        }
        out << "EOF\n";
        return path_ / name;
    }

    // Entries other than the test's own problem files.
    [[nodiscard]] std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".tsp") == std::string::npos) names.push_back(name);
        }
        return names;
    }

private:
    std::filesystem::path path_;
    std::string old_tmpdir_;
};

// True while the process exists and is not a zombie.
inline bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Waits up to `limit` for the process to go.
inline bool process_gone_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!process_alive(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !process_alive(pid);
}

}  // namespace trovane::test
