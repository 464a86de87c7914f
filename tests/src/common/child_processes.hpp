// What /proc says of this process's children, for tests that check no worker
// process is left behind or wait for a killed one to die. Reads /proc with
// plain system calls so that a process ending mid-read is no error.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace trovane_test {

// The text of /proc/<pid>/stat, empty when the process is gone.
inline std::string proc_stat(const std::string& pid) {
    const int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// The one-letter state of `pid` ("R", "S", "Z", ...), empty when it is gone.
inline std::string process_state(pid_t pid) {
    const std::string text = proc_stat(std::to_string(pid));
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? std::string() : text.substr(close + 2, 1);
}

// Children of this process that are still running (zombies excluded).
inline std::vector<pid_t> live_children() {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = proc_stat(name);
        const auto close = text.rfind(')');
        if (close == std::string::npos || close + 4 >= text.size()) continue;
        const long parent = std::strtol(text.c_str() + close + 4, nullptr, 10);
        if (parent == ::getpid() && text[close + 2] != 'Z') children.push_back(std::stoi(name));
    }
    return children;
}

}  // namespace trovane_test
