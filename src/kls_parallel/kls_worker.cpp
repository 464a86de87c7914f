/*
 * Starts KLS worker processes and ends them. spawn_kls_worker_process builds a command line from a
 * parameter record, connects the child's standard input and output to two close-on-exec pipes, and
 * wraps the parent's ends in a KlsWorker. read_worker_startup then reads the worker's first reply
 * and checks its dimension. shutdown sends a Shutdown byte, closes both pipes, waits with growing
 * pauses until a deadline, kills a worker that has not ended, removes the workspaces of one that
 * ended uncleanly, and reaps it.
 */
#include "kls_parallel/kls_worker.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include "common/temp_files.hpp"
#include "kls_bridge/kls_workspace.hpp"

extern char** environ;

namespace trovane {

namespace {

std::string worker_text(std::string_view head, std::uint64_t number, std::string_view tail) {
    return std::string(head) + std::to_string(number) + std::string(tail);
}

// How a child has ended, seen without reaping it, so that its process id
// (and with it the names of its workspaces) stays ours until it is reaped.
enum class ChildEnd {
    running,
    clean,    // exited with status 0: it removed its own workspace
    unclean,  // killed, crashed or failed: its workspace may be left
    gone,     // nothing to collect (reaped elsewhere)
};

ChildEnd peek_child_end(pid_t pid, bool wait) {
    for (;;) {
        // info is zeroed so that si_pid stays 0 when a WNOHANG poll finds the child still running.
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped. Any waitid error other than EINTR, such as a child
        // already collected, reads as gone.
        const int options = WEXITED | WNOWAIT | (wait ? 0 : WNOHANG);
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, options) != 0) {
            if (errno == EINTR) continue;
            return ChildEnd::gone;
        }
        if (info.si_pid == 0) return ChildEnd::running;
        // Only a normal exit with status 0 counts as clean; a signal or any non-zero status counts
        // as unclean.
        return info.si_code == CLD_EXITED && info.si_status == 0 ? ChildEnd::clean : ChildEnd::unclean;
    }
}

// Retries only on EINTR; a collected child or any other error ends the wait.
void reap_blocking(pid_t pid) {
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, 0);
        if (got < 0 && errno == EINTR) continue;
        return;
    }
}

}  // namespace

// Closes a held descriptor and leaves -1, so a second reset does nothing.
void UniqueFd::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

KlsWorker::KlsWorker(UniqueFd input, UniqueFd output, pid_t pid, std::uint64_t index, CandidateSetType type)
    : writer(input.get()),
      reader(output.get()),
      input_(std::move(input)),
      output_(std::move(output)),
      pid_(pid),
      index_(index),
      candidate_set_type_(type) {}

KlsWorker::~KlsWorker() { shutdown(); }

void KlsWorker::shutdown() {
    // shut_down_ is set first, so the destructor call after an explicit shutdown returns at once.
    if (shut_down_) return;
    shut_down_ = true;
    // No command is written to a worker that is marked broken or already reaped.
    if (!broken_ && !reaped_) {
        // A worker that has already gone makes this fail; the wait below copes.
        if (writer.write_u8(static_cast<std::uint8_t>(WorkerCommand::Shutdown))) (void)writer.flush();
    }
    // Pending output is discarded and both pipe ends are closed, so the worker sees end of input
    // even when the byte was not sent. The streams are pointed at -1 so they no longer use the
    // closed descriptors.
    writer.discard();
    input_.reset();
    output_.reset();
    writer.set_fd(-1);
    reader.set_fd(-1);
    if (reaped_) return;
    // The worker ends on the byte or on the end of its input; give it a
    // bounded time to clean up its own workspace.
    const auto deadline = std::chrono::steady_clock::now() + kWorkerExitWait;
    // Pauses double from 200 µs (400, 800 and so on up to 12800 µs) and then stay at 20000 µs
    // until kWorkerExitWait has passed.
    auto pause = std::chrono::microseconds(200);
    ChildEnd end = peek_child_end(pid_, false);
    while (end == ChildEnd::running) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            // After SIGKILL the peek blocks until the child has ended.
            end = peek_child_end(pid_, true);
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
        end = peek_child_end(pid_, false);
    }
    // A worker that did not end cleanly (killed from outside or by us,
    // crashed) may have left its workspace. Its id is not reaped yet, so the
    // name cannot belong to another process.
    if (end == ChildEnd::unclean) remove_worker_workspaces(pid_);
    // A gone child has nothing to reap. Every other case is collected here, which frees the
    // process id only after any workspace removal.
    if (end != ChildEnd::gone) reap_blocking(pid_);
    reaped_ = true;
}

std::string format_optional_u64(std::optional<std::uint64_t> value) {
    return value ? std::to_string(*value) : std::string("none");
}

// This is the spelling passed after --candidate-set-type; a value outside the listed enumerators
// falls back to "alpha".
std::string_view worker_candidate_set_type_text(CandidateSetType type) noexcept {
    switch (type) {
        case CandidateSetType::Alpha: return "alpha";
        case CandidateSetType::Delaunay: return "delaunay";
        case CandidateSetType::DelaunayPure: return "delaunay-pure";
        case CandidateSetType::Popmusic: return "popmusic";
        case CandidateSetType::Quadrant: return "quadrant";
    }
    return "alpha";
}

std::vector<std::string> worker_command_arguments(const std::filesystem::path& problem_path,
                                                  const KlsParameterRecord& record) {
    auto yes_no = [](bool value) { return std::string(value ? "yes" : "no"); };
    // Every record field becomes a flag and value pair after --kls-worker. Unset optional values
    // are written as "none" and booleans as "yes" or "no".
    return {"--kls-worker",
            "--problem", problem_path.string(),
            "--candidate-set-type", std::string(worker_candidate_set_type_text(record.candidate_set_type)),
            "--move-type", std::to_string(record.move_type),
            "--patching-c", std::to_string(record.patching_c),
            "--patching-a", std::to_string(record.patching_a),
            "--runs", std::to_string(record.runs),
            "--max-candidates", std::to_string(record.max_candidates),
            "--max-trials", format_optional_u64(record.max_trials),
            "--initial-period", format_optional_u64(record.initial_period),
            "--popmusic-solutions", std::to_string(record.popmusic_solutions),
            "--max-breadth", format_optional_u64(record.max_breadth),
            "--gain23", yes_no(record.gain23),
            "--restricted-search", yes_no(record.restricted_search),
            "--precision", format_optional_u64(record.precision),
            "--max-matrix-dimension", std::to_string(record.max_matrix_dimension),
            "--seed", std::to_string(record.seed)};
}

TspResult<KlsWorkerPtr> spawn_kls_worker_process(const std::filesystem::path& executable,
                                                 const std::filesystem::path& problem_path,
                                                 const KlsParameterRecord& record, std::uint64_t index) {
    // A worker that has gone must make our writes fail, not end this process;
    // the program ignores the signal from the start, and so does every
    // other user of workers.
    static std::once_flag ignore_broken_pipe;
    // Runs once per process and sets SIGPIPE to ignored, so a write to a pipe whose reader has
    // exited returns an error instead of ending the process.
    std::call_once(ignore_broken_pipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    const std::uint64_t number = index + 1;
    auto start_error = [&](int error) {
        return fail(TspError::kls_bridge("unable to start parallel KLS worker " + std::to_string(number) +
                                         " from " + executable.string() + ": " +
                                         std::system_category().message(error)));
    };
    // Close-on-exec from birth, so a worker started by another thread at the
    // same moment never inherits these ends.
    int to_child[2] = {-1, -1};
    int from_child[2] = {-1, -1};
    if (::pipe2(to_child, O_CLOEXEC) != 0) return start_error(errno);
    UniqueFd child_in(to_child[0]);
    UniqueFd parent_out(to_child[1]);
    // If this pipe fails, the UniqueFds of the first pipe close its ends on return.
    if (::pipe2(from_child, O_CLOEXEC) != 0) return start_error(errno);
    UniqueFd parent_in(from_child[0]);
    UniqueFd child_out(from_child[1]);

    std::vector<std::string> arguments = worker_command_arguments(problem_path, record);
    std::string program = executable.string();
    std::vector<char*> argv;
    // argv points into program and arguments, which stay alive through the posix_spawn call that
    // reads them.
    argv.push_back(program.data());
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return start_error(rc);
    // dup2 onto 0 and 1 clears close-on-exec on the child's copies only.
    int rc = ::posix_spawn_file_actions_adddup2(&actions, child_in.get(), STDIN_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, child_out.get(), STDOUT_FILENO);
    pid_t pid = -1;
    // The child gets this process's environment. A failure in init, the dup2 setup or the spawn is
    // reported through start_error with the returned code.
    if (rc == 0) rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return start_error(rc);
    // The parent drops the child's ends, so its reads see end of file once the worker exits and
    // the worker sees end of input once the parent's write end closes.
    child_in.reset();
    child_out.reset();
    return std::make_unique<KlsWorker>(std::move(parent_out), std::move(parent_in), pid, index,
                                       record.candidate_set_type);
}

// The first frame is a status byte, then either a length-prefixed failure text or a 32-bit
// dimension that must equal expected_dimension. Every failure marks the worker broken, so shutdown
// sends it no command.
TspResult<void> read_worker_startup(KlsWorker& worker, std::uint64_t expected_dimension) {
    const std::uint64_t number = worker.number();
    auto broken = [&](TspError error) {
        worker.mark_broken();
        return fail(std::move(error));
    };
    auto status = worker.reader.read_u8();
    if (!status) {
        return broken(TspError::kls_bridge(worker_text("parallel KLS worker ", number, " closed during startup: ") +
                                           status.error().message()));
    }
    if (*status == kReplyFailed) {
        auto text = read_length_prefixed_text(worker.reader);
        if (!text) return broken(TspError::io(text.error()));
        // The worker exits after this frame.
        worker.mark_broken();
        return fail(TspError::kls_bridge(worker_text("parallel KLS worker ", number, " failed to initialize: ") +
                                         *text));
    }
    if (*status != kReplyOk) {
        return broken(TspError::kls_bridge(worker_text("parallel KLS worker ", number,
                                                       " returned unknown startup status ") +
                                           std::to_string(*status)));
    }
    auto dimension = worker.reader.read_u32();
    if (!dimension) return broken(TspError::io(dimension.error()));
    if (*dimension != expected_dimension) {
        return broken(TspError::kls_bridge(worker_text("parallel KLS worker ", number, " initialized dimension ") +
                                           std::to_string(*dimension) + ", expected " +
                                           std::to_string(expected_dimension)));
    }
    return {};
}

void drop_kls_worker(KlsWorkerPtr worker) noexcept {
    if (worker) worker->shutdown();
}

void remove_worker_workspaces(pid_t pid) noexcept {
    std::error_code error;
    const std::filesystem::path directory = system_temp_directory();
    // For pid 4321 the prefix is "trovane_kls_4321_". "trovane_kls_4321_7" matches, while
    // "trovane_kls_43210_7" and "trovane_kls_4321_7x" are skipped, so at least one digit and
    // nothing else must follow the prefix.
    const std::string prefix = "trovane_kls_" + std::to_string(pid) + "_";
    std::filesystem::directory_iterator it(directory, error);
    // An error opening or advancing the listing ends the scan without a report.
    if (error) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return;
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
        KlsWorkspace workspace;
        workspace.directory = it->path();
        // These names match kKlsWorkspaceFiles, so remove_kls_workspace can empty each matched
        // directory before removing it.
        workspace.problem_path = it->path() / "problem.tsp";
        workspace.parameter_path = it->path() / "bridge.par";
        remove_kls_workspace(workspace);
    }
}

}  // namespace trovane
