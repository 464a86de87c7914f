/*
 * Tests the temp-file helpers. system_temp_directory follows TMPDIR and falls back to /tmp.
 * create_private_file makes an owner-only file, and only when the path does not exist and is not a
 * link. The signal-cleanup registry removes registered files and directories when a terminating
 * signal arrives. The signal test forks a child for each case, because a handled signal still ends
 * the process. The parent then checks the exit status and what remains on disk.
 */
#include "common/temp_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace trovane {
namespace {

// Sets TMPDIR for one scope, or unsets it when given nullptr. The earlier value comes back when
// the scope ends, so later tests see the environment they started with.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const char* value) {
        if (const char* old = std::getenv("TMPDIR")) saved_ = old;
        if (value) {
            ::setenv("TMPDIR", value, 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    ~ScopedTmpdir() {
        // If TMPDIR was unset before, it is unset again rather than left at the test value.
        if (saved_) {
            ::setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

private:
    std::optional<std::string> saved_;
};

TEST(TempFiles, TemporaryDirectoryFollowsTmpdir) {
    {
        ScopedTmpdir env("/var/somewhere");
        EXPECT_EQ(system_temp_directory(), std::filesystem::path("/var/somewhere"));
    }
    {
        ScopedTmpdir env(nullptr);
        EXPECT_EQ(system_temp_directory(), std::filesystem::path("/tmp"));
    }
    {
        // An empty TMPDIR is treated like an unset one.
        ScopedTmpdir env("");
        EXPECT_EQ(system_temp_directory(), std::filesystem::path("/tmp"));
    }
}

TEST(TempFiles, PrivateFileIsExclusiveAndNeverFollowsLinks) {
    // The process id in the name keeps test runs that share a temp directory apart.
    const auto dir = std::filesystem::temp_directory_path() / ("trovane_temp_files_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "file";
    auto fd = create_private_file(path);
    ASSERT_TRUE(fd.ok());
    ASSERT_TRUE(write_all(*fd, "hello\n").ok());
    ::close(*fd);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits. 0600 means only the owner may read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "hello\n");

    // Creation is exclusive, so an existing path is refused with file_exists rather than
    // truncated.
    auto again = create_private_file(path);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), std::errc::file_exists);

    const auto target = dir / "target";
    const auto link = dir / "link";
    // The link dangles because target is never made. Opening through it would create target, which
    // the check below rules out.
    std::filesystem::create_symlink(target, link);
    auto through_link = create_private_file(link);
    EXPECT_FALSE(through_link.ok());
    EXPECT_FALSE(std::filesystem::exists(target));
    std::filesystem::remove_all(dir);
}

TEST(TempFiles, TerminatingSignalRemovesRegisteredPathsAndEndsWithTheSignal) {
    namespace fs = std::filesystem;
    // The workspace is given exactly these entries, and each directory is registered with them.
    static constexpr const char* names[] = {"a", "b"};
    struct Case {
        int signal_number;
        bool ignored_at_start;  // as under nohup or in a background job
    };
    // The two ignored cases model a process started with the signal already set to ignore.
    const Case cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGHUP, true}, {SIGINT, true}};
    for (const Case& c : cases) {
        // The root is removed and rebuilt on every pass, so each case starts from the same tree.
        const fs::path root = fs::temp_directory_path() / ("trovane_signal_test_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "target");
        // "link" points at a real directory that holds an entry also called "a". Cleanup must
        // leave that entry alone.
        std::ofstream(root / "target" / "a") << "not ours";
        fs::create_directory_symlink(root / "target", root / "link");
        const fs::path file = root / "file", forgotten = root / "forgotten", workspace = root / "workspace";

        // Forking lets the signal end only the child, and the parent inspects the result.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The ignore is set before the handlers are installed. The expectations below need an
            // ignored signal to stay ignored, so raise returns and the child exits normally.
            if (c.ignored_at_start) std::signal(c.signal_number, SIG_IGN);
            install_cleanup_signal_handlers();
            // A failed registration makes the child exit with 3. That exit is reached only when
            // the signal is ignored.
            bool ok = register_signal_cleanup_file(file) && register_signal_cleanup_file(forgotten) &&
                      register_signal_cleanup_directory(workspace, names) &&
                      register_signal_cleanup_directory(root / "link", names);
            std::ofstream(file) << "x";
            std::ofstream(forgotten) << "x";
            // The file is forgotten after registration and creation, so it must survive in every
            // case.
            forget_signal_cleanup(forgotten);
            fs::create_directory(workspace);
            for (const char* name : names) std::ofstream(workspace / name) << "x";
            ::raise(c.signal_number);
            ::_exit(ok ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // With the signal ignored, nothing is cleaned up and the child reaches _exit(0).
        if (c.ignored_at_start) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.signal_number;
            EXPECT_TRUE(fs::exists(file) && fs::exists(workspace / "a")) << c.signal_number;
        } else {
            // Otherwise the child must die by the same signal it raised, not exit with a status,
            // after the registered paths are gone.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << c.signal_number;
            EXPECT_FALSE(fs::exists(file)) << c.signal_number;
            EXPECT_FALSE(fs::exists(workspace)) << c.signal_number;
        }
        EXPECT_TRUE(fs::exists(forgotten)) << c.signal_number;
        // A registered directory name that turned out to be a link is never followed.
        EXPECT_TRUE(fs::exists(root / "target" / "a")) << c.signal_number;
        fs::remove_all(root);
    }
}

}  // namespace
}  // namespace trovane
