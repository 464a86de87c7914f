// One KLS worker process as the solve process sees it: its command line,
// spawning it with two close-on-exec pipes, checking its ready frame, and
// ending it (shutdown byte, pipes closed, bounded wait, kill, reap). Owned by
// a seed-race thread, then the solve pipeline, then a pool slot.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/kls_parameter_record.hpp"
#include "common/tsp_error.hpp"
#include "protocol/worker_wire.hpp"

namespace trovane {

// How long a worker may take to exit after its pipes are closed before it is
// killed.
inline constexpr std::chrono::milliseconds kWorkerExitWait{5000};

// A descriptor closed when its owner goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() noexcept;

private:
    int fd_ = -1;
};

class KlsWorker {
public:
    KlsWorker(UniqueFd input, UniqueFd output, pid_t pid, std::uint64_t index, CandidateSetType type);
    // Ends the process if that has not happened yet.
    ~KlsWorker();
    KlsWorker(const KlsWorker&) = delete;
    KlsWorker& operator=(const KlsWorker&) = delete;

    FrameWriter writer;  // on the worker's standard input
    FrameReader reader;  // on the worker's standard output

    [[nodiscard]] std::uint64_t index() const noexcept { return index_; }
    // Messages name the worker by index + 1.
    [[nodiscard]] std::uint64_t number() const noexcept { return index_ + 1; }
    [[nodiscard]] CandidateSetType candidate_set_type() const noexcept { return candidate_set_type_; }
    [[nodiscard]] pid_t pid() const noexcept { return pid_; }
    [[nodiscard]] bool is_shut_down() const noexcept { return shut_down_; }
    // A worker whose stream is out of step gets no shutdown byte.
    void mark_broken() noexcept { broken_ = true; }
    [[nodiscard]] bool is_broken() const noexcept { return broken_; }

    // Sends the shutdown byte (healthy workers only), closes both pipes,
    // waits up to kWorkerExitWait, then kills it. A worker that did not end
    // with its clean exit (killed by us or from outside, crashed) has its
    // workspace removed before it is reaped. Idempotent; never fails.
    void shutdown();

private:
    UniqueFd input_;
    UniqueFd output_;
    pid_t pid_;
    bool reaped_ = false;
    std::uint64_t index_;
    bool shut_down_ = false;
    bool broken_ = false;
    CandidateSetType candidate_set_type_;
};

using KlsWorkerPtr = std::unique_ptr<KlsWorker>;

// Decimal text of the value, or "none".
[[nodiscard]] std::string format_optional_u64(std::optional<std::uint64_t> value);

// Name of a type on the worker command line: "alpha", "delaunay",
// "delaunay-pure", "popmusic", "quadrant".
[[nodiscard]] std::string_view worker_candidate_set_type_text(CandidateSetType type) noexcept;

// The arguments after the executable: "--kls-worker" and the sixteen options.
[[nodiscard]] std::vector<std::string> worker_command_arguments(const std::filesystem::path& problem_path,
                                                                const KlsParameterRecord& record);

// Starts the executable in worker mode; does not wait for its ready frame.
[[nodiscard]] TspResult<KlsWorkerPtr> spawn_kls_worker_process(const std::filesystem::path& executable,
                                                               const std::filesystem::path& problem_path,
                                                               const KlsParameterRecord& record,
                                                               std::uint64_t index);

// Reads and checks the ready frame against the dimension the parent expects.
// A failure marks the worker broken.
[[nodiscard]] TspResult<void> read_worker_startup(KlsWorker& worker, std::uint64_t expected_dimension);

// Ends and releases the worker (shutdown first).
void drop_kls_worker(KlsWorkerPtr worker) noexcept;

// Removes the KLS workspaces a process with this id left in the temporary
// directory ("trovane_kls_{pid}_{n}"); ignores every error.
void remove_worker_workspaces(pid_t pid) noexcept;

}  // namespace trovane
