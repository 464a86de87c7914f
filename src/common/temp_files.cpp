#include "common/temp_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace trovane {
namespace {

class WriteZeroCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "write_zero"; }
    std::string message(int) const override { return "failed to write whole buffer"; }
};

}  // namespace

std::error_code write_zero_error() {
    static const WriteZeroCategory category;
    return std::error_code(1, category);
}

std::filesystem::path system_temp_directory() {
    const char* value = std::getenv("TMPDIR");
    // An empty value would put request data into the working directory.
    if (value != nullptr && *value != '\0') return std::filesystem::path(value);
    return std::filesystem::path("/tmp");
}

Result<int, std::error_code> create_private_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::error_code(errno, std::system_category()));
    return fd;
}

Result<void, std::error_code> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(std::error_code(errno, std::system_category()));
        }
        if (written == 0) return fail(write_zero_error());
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace trovane
