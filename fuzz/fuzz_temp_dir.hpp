// A private temporary directory for one fuzz process: TMPDIR points into it
// (the request problem file lands there) and it is removed at exit.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace trovane::fuzz {

inline std::string& private_temp_dir() {
    static std::string dir;
    return dir;
}

inline void remove_private_temp_dir() {
    std::error_code ignored;
    if (!private_temp_dir().empty()) std::filesystem::remove_all(private_temp_dir(), ignored);
}

inline void use_private_temp_dir() {
    char const* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/trovane-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) __builtin_trap();
    private_temp_dir() = pattern;
    setenv("TMPDIR", pattern.c_str(), 1);
    atexit(remove_private_temp_dir);
}

// Writes `data` as the file `name` of the private directory; returns its path.
inline std::string write_private_file(std::string_view name, std::string_view data) {
    std::string path = private_temp_dir() + "/" + std::string(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) __builtin_trap();
    return path;
}

}  // namespace trovane::fuzz
