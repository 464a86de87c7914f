// Checks the program's answers from outside, as a user runs it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct ProgramRun {
    std::string out;
    int status = -1;
};

ProgramRun run_program(std::string const& args) {
    std::string cmd = std::string(TROVANE_BINARY) + " " + args + " 2>/dev/null";
    ProgramRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(Program, VersionPrintsVersionLine) {
    ProgramRun r = run_program("--version");
    EXPECT_EQ(r.out, "0.1.0\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
