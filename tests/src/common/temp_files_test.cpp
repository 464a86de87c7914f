#include "common/temp_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace trovane {
namespace {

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
        ScopedTmpdir env("");
        EXPECT_EQ(system_temp_directory(), std::filesystem::path("/tmp"));
    }
}

TEST(TempFiles, PrivateFileIsExclusiveAndNeverFollowsLinks) {
    const auto dir = std::filesystem::temp_directory_path() / ("trovane_temp_files_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "file";
    auto fd = create_private_file(path);
    ASSERT_TRUE(fd.ok());
    ASSERT_TRUE(write_all(*fd, "hello\n").ok());
    ::close(*fd);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "hello\n");

    auto again = create_private_file(path);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), std::errc::file_exists);

    const auto target = dir / "target";
    const auto link = dir / "link";
    std::filesystem::create_symlink(target, link);
    auto through_link = create_private_file(link);
    EXPECT_FALSE(through_link.ok());
    EXPECT_FALSE(std::filesystem::exists(target));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace trovane
