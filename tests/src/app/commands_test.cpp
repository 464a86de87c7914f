// The program's commands checked from outside: what reaches standard output
// and standard error, and the exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A status of -1 means popen failed or the program did not exit normally.
struct ProgramOutput {
    std::string out;
    std::string err;
    int status = -1;
};

// Reads a whole file in binary mode; a file that cannot be opened yields an empty string.
std::string slurp(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the program with `args` (shell words), `input` on standard input and
// `redirect` appended to the command (for closing or replacing stdout).
ProgramOutput run(std::string const& args, std::string const& input = "", std::string const& redirect = "") {
    // The temporary names carry the process id, so test processes running side by side do not
    // share files; calls within one process reuse the names one after another.
    std::string const dir = ::testing::TempDir();
    std::string const in_path = dir + "trovane_in_" + std::to_string(::getpid());
    std::string const err_path = dir + "trovane_err_" + std::to_string(::getpid());
    std::ofstream(in_path, std::ios::binary) << input;
    // Only standard output comes through the pipe; standard input and standard error go through
    // files. The redirect comes last, so ">&-" or ">/dev/full" acts on the program's standard
    // output.
    std::string const cmd = std::string(TROVANE_BINARY) + " " + args + " <" + in_path + " 2>" + err_path + " " + redirect;
    ProgramOutput r;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int const st = pclose(p);
    // WEXITSTATUS is meaningful only after a normal exit, so death by a signal is reported as -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // The error file is read after pclose, once the program has finished writing it.
    r.err = slurp(err_path);
    std::remove(in_path.c_str());
    std::remove(err_path.c_str());
    return r;
}

// Rejected words include no argument at all, an empty word, a wrong-case flag, prefixes and
// suffixes of real commands, and a bare "settings". Each leaves standard output empty and exits
// with 2.
TEST(Commands, UnsupportedWordsGoToStandardError) {
    for (char const* args : {"", "''", "--VERSION", "solve", "solve-jsonx", "settings", "--self-check2"}) {
        ProgramOutput const r = run(args);
        EXPECT_EQ(r.out, "") << args;
        EXPECT_EQ(r.err, "unsupported command\n") << args;
        EXPECT_EQ(r.status, 2) << args;
    }
}

TEST(Commands, VersionAndSelfCheck) {
    // Words after --version are ignored.
    ProgramOutput const version = run("--version extra words");
    EXPECT_EQ(version.out, "0.1.0\n");
    EXPECT_EQ(version.status, 0);
    // The JSON on standard input is not read; self-check prints the same fixed document whatever
    // it is given.
    ProgramOutput const check = run("--self-check", "{\"unread\":true}");
    EXPECT_EQ(check.out,
              "{\"schema_version\":1,\"status\":\"success\",\"engine_version\":\"0.1.0\","
              "\"settings_schema_version\":1,\"kls_version\":\"1.0.0\"}\n");
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.status, 0);
}

TEST(Commands, ResolveSettingsAnswers) {
    std::string const error_prefix = R"({"schema_version":1,"status":"error","error":)";
    struct Case {
        std::string input;
        std::string expected;  // whole line for errors, prefix for successes
        int status;
    };
    // Errors are checked in this order: schema 2 with a bad profile reports the schema first. The
    // padded upper-case " QUALITY " resolves to heavy, while " nope" is quoted back with its
    // space, and a 0xff byte fails as invalid UTF-8 before any JSON parsing.
    Case const cases[] = {
        {"", error_prefix + R"({"code":"invalid_json","message":"EOF while parsing a value at line 1 column 0"}})", 2},
        {"{\"schema_version\":1,\"profile\":\"fast\"} {}",
         error_prefix + R"({"code":"invalid_json","message":"trailing characters at line 1 column 39"}})", 2},
        {"{\"schema_version\":1,\"profile\":\"fast\",\"extra\":1}",
         error_prefix + R"({"code":"invalid_json","message":"unknown field `extra`, expected one of `schema_version`, `profile`, `overrides`, `runtime` at line 1 column 44"}})",
         2},
        {"{\"schema_version\":2,\"profile\":\"nope\"}",
         error_prefix + R"({"code":"invalid_input","message":"unsupported protocol schema 2; expected 1","field":"schema_version"}})",
         2},
        {"{\"schema_version\":1,\"profile\":\" nope\"}",
         error_prefix + R"({"code":"invalid_input","message":"unknown profile ' nope'; expected fast, balanced, or heavy","field":"profile"}})",
         2},
        {"{\"schema_version\":1,\"profile\":\"fast\",\"overrides\":{\"refined\":{\"beam_width\":0}}}",
         error_prefix + R"({"code":"invalid_settings","message":"must be between 1 and 64, got 0","field":"overrides.refined.beam_width"}})",
         2},
        {"{\"schema_version\":1,\"profile\":\"fast\",\"runtime\":{\"workers\":{\"run\":0}}}",
         error_prefix + R"({"code":"invalid_settings","message":"must be positive or 'auto'","field":"runtime.workers.run"}})",
         2},
        {"{\"schema_version\":1,\"profile\":\"\xff\"}",
         error_prefix + R"({"code":"invalid_json","message":"unable to read stdin: stream did not contain valid UTF-8"}})", 2},
        {"{\"schema_version\":1,\"profile\":\" QUALITY \",\"runtime\":{\"max_seconds\":60}}",
         R"({"schema_version":1,"status":"success","engine_version":"0.1.0","settings_schema_version":1,"effective_settings":{"profile":"heavy","refined":{"runs":11,)",
         0},
    };
    for (auto const& c : cases) {
        ProgramOutput const r = run("resolve-settings-json", c.input);
        EXPECT_EQ(r.status, c.status) << c.input;
        EXPECT_EQ(r.err, "") << c.input;
        if (c.status == 0) {
            // rfind(prefix, 0) == 0 is a starts-with test.
            EXPECT_EQ(r.out.rfind(c.expected, 0), 0u) << r.out;
            // The integer 60 given for max_seconds is echoed back as 60.0.
            EXPECT_NE(r.out.find(R"("max_seconds":60.0,)"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, c.expected + "\n") << c.input;
        }
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
    }
}

// The array [1, "balanced"] supplies schema_version and profile by position and must resolve to
// output identical to the object form, whose keys are in a different order.
TEST(Commands, ResolveArrayFormMatchesObjectForm) {
    ProgramOutput const array = run("resolve-settings-json", "[1,\"balanced\"]");
    ProgramOutput const object = run("resolve-settings-json", "{\"profile\":\"balanced\",\"schema_version\":1}");
    EXPECT_EQ(array.status, 0);
    EXPECT_EQ(array.out, object.out);
    EXPECT_NE(array.out.find(R"("runtime":{"seed":1,"seed_count":7,"max_seconds":null,"wall_time_scope":"search","workers":{"run":)"),
              std::string::npos);
}

TEST(Commands, SettingsJsonListsProfilesAndProcessors) {
    ProgramOutput const r = run("settings-json");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(R"({"schema_version":1,"status":"success","engine_version":"0.1.0","settings_schema_version":1,"capabilities":{"schema_version":1,"available_processors":)",
                          0),
              0u);
    // The profiles must appear in the order balanced, fast, heavy.
    EXPECT_LT(r.out.find(R"("balanced":{)"), r.out.find(R"("fast":{)"));
    EXPECT_LT(r.out.find(R"("fast":{)"), r.out.find(R"("heavy":{)"));
    // Runs only where taskset exists and at least two processors are online. Pinned to CPU 0, the
    // program must report one processor and worker counts of run 1, batch 1 and kls 0.
    if (::access("/usr/bin/taskset", X_OK) == 0 && ::sysconf(_SC_NPROCESSORS_ONLN) >= 2) {
        std::string const cmd = "/usr/bin/taskset -c 0 " + std::string(TROVANE_BINARY) + " settings-json";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        std::array<char, 4096> buf{};
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        EXPECT_EQ(pclose(p), 0);
        EXPECT_NE(out.find(R"("available_processors":1,)"), std::string::npos);
        EXPECT_NE(out.find(R"("workers":{"run":1,"batch":1,"kls":0})"), std::string::npos);
    }
}

TEST(Commands, SolveJsonReadsItsRequest) {
    // The extra word after solve-json is ignored. The request {"schema_version":1} is 20
    // characters long, so the missing job_id is reported at column 20.
    ProgramOutput const solve = run("solve-json extra", R"({"schema_version":1})");
    EXPECT_EQ(solve.out,
              R"({"schema_version":1,"status":"error","error":{"code":"invalid_json","message":"missing field `job_id` at line 1 column 20"}})"
              "\n");
    EXPECT_EQ(solve.status, 2);
}

TEST(Commands, ArgumentsThatAreNotUtf8GetNoAnswer) {
    // The three bad arguments are a lone 0xff byte, a two-byte sequence cut short after 0xc3, and
    // 0xed 0xa0 0x80, which encodes a UTF-16 surrogate that UTF-8 forbids. The error comes first
    // whatever the command or position.
    for (char const* args : {"--version '\xff'", "'\xc3' --self-check", "solve-json '\xed\xa0\x80'"}) {
        ProgramOutput const r = run(args, R"({"schema_version":1})");
        EXPECT_EQ(r.out, "") << args;
        EXPECT_EQ(r.err, "command-line argument is not valid UTF-8\n") << args;
        EXPECT_EQ(r.status, 2) << args;
    }
    // 0xc3 0xa9 is a complete two-byte sequence, so the extra word is accepted and --version
    // answers as usual.
    EXPECT_EQ(run("--version \xc3\xa9").out, "0.1.0\n");
}

TEST(Commands, UnbuiltHandlersSayTheyAreNotAvailable) {
    // --kls-worker is recognised as a mode but has no handler in this build.
    ProgramOutput const worker = run("--kls-worker --problem x");
    EXPECT_EQ(worker.out, "");
    EXPECT_EQ(worker.err, "the --kls-worker mode is not available in this build\n");
    EXPECT_EQ(worker.status, 2);
}

TEST(Commands, UnwritableOutputNeverExitsZero) {
    // ">&-" closes standard output and writes to /dev/full fail for lack of space. Every command
    // must then exit with 2, not 0.
    for (char const* redirect : {">&-", ">/dev/full"}) {
        EXPECT_EQ(run("--self-check", "", redirect).status, 2) << redirect;
        EXPECT_EQ(run("settings-json", "", redirect).status, 2) << redirect;
        EXPECT_EQ(run("--version", "", redirect).status, 2) << redirect;
        EXPECT_EQ(run("resolve-settings-json", "[1,\"fast\"]", redirect).status, 2) << redirect;
    }
}

}  // namespace
