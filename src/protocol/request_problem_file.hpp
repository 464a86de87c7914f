// The request problem file: a solve request's problem validated and written
// as TSPLIB text in the system's temporary directory, owned by a guard. The
// solve-json handler keeps the guard for the whole solve; the solve pipeline
// reads the file back and copies it into each KLS workspace.
#pragma once

#include <filesystem>

#include "common/result.hpp"
#include "protocol/problem_request.hpp"
#include "protocol/protocol_error.hpp"

namespace trovane {

// Owns the path of a request's temporary TSPLIB file; releasing it (or
// destroying the guard) removes the file, ignoring any failure, and forgets
// its registration for removal by a terminating signal.
class TempProblemFile {
public:
    explicit TempProblemFile(std::filesystem::path path) : path_(std::move(path)) {}
    TempProblemFile(TempProblemFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempProblemFile& operator=(TempProblemFile&& other) noexcept;
    TempProblemFile(const TempProblemFile&) = delete;
    TempProblemFile& operator=(const TempProblemFile&) = delete;
    ~TempProblemFile() { release(); }

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

    // Removes the file now; later calls do nothing.
    void release() noexcept;

private:
    std::filesystem::path path_;
};

// Validates the problem (invalid_input with a field path on failure) and
// writes it to a new file created with mode 0600 (initialization_failure on a
// file error). No file is left behind on any failure.
[[nodiscard]] Result<TempProblemFile, ProtocolError> write_request_problem_file(const ProblemRequest& problem);

// The TSPLIB text of an already validated problem, as the file holds it.
[[nodiscard]] std::string request_problem_text(const ProblemRequest& problem);

}  // namespace trovane
