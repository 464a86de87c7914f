// A private temporary directory that stands in as TMPDIR while a test runs,
// so that what a solve or a KLS workspace leaves behind can be checked and
// is removed afterwards. Fixtures enter it in SetUp; it restores TMPDIR and
// removes the directory when it goes.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace trovane_test {

class PrivateTmpdir {
public:
    PrivateTmpdir() = default;
    PrivateTmpdir(const PrivateTmpdir&) = delete;
    PrivateTmpdir& operator=(const PrivateTmpdir&) = delete;
    ~PrivateTmpdir() { leave(); }

    // Creates the directory (named after `prefix`) and points TMPDIR at it,
    // or at its subdirectory `inner` when one is given. False when the
    // directory cannot be made.
    [[nodiscard]] bool enter(std::string_view prefix, std::string_view inner = {}) {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) return false;
        root_ = pattern;
        tmpdir_ = inner.empty() ? root_ : root_ / inner;
        std::error_code error;
        if (!inner.empty() && !fs::create_directory(tmpdir_, error)) return false;
        if (const char* old = std::getenv("TMPDIR")) saved_ = old;
        ::setenv("TMPDIR", tmpdir_.c_str(), 1);
        entered_ = true;
        return true;
    }

    void leave() {
        if (!entered_) return;
        if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
        else ::unsetenv("TMPDIR");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        entered_ = false;
    }

    // The directory made by `enter`, and the one TMPDIR names.
    std::filesystem::path const& root() const { return root_; }
    std::filesystem::path const& tmpdir() const { return tmpdir_; }
    bool tmpdir_empty() const { return std::filesystem::is_empty(tmpdir_); }

private:
    std::filesystem::path root_;
    std::filesystem::path tmpdir_;
    std::optional<std::string> saved_;
    bool entered_ = false;
};

}  // namespace trovane_test
