// The KLS worker mode: options, start-up with the ready frame, and the
// request loop that serves one request at a time until shutdown or the end
// of its input. Standard output carries only frames; diagnostics go to
// standard error.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "common/escaped_exception.hpp"
#include "common/temp_files.hpp"
#include "kls_bridge/kls_backend.hpp"
#include "kls_bridge/kls_export.hpp"
#include "kls_parallel/kls_worker.hpp"
#include "kls_parallel/worker_handlers.hpp"
#include "kls_parallel/worker_options.hpp"
#include "kls_worker_loop.hpp"
#include "protocol/response_documents.hpp"
#include "protocol/worker_wire.hpp"
#include "tsplib/tsplib.hpp"

namespace trovane {

namespace {

constexpr std::chrono::milliseconds kParentCheckInterval{200};

void report_error(std::string_view text) {
    (void)write_all_to(STDERR_FILENO, "KLS worker error: " + std::string(text) + "\n");
}

// Ends the worker when its parent goes while KLS is busy and no request is
// being read: the parent can no longer read an answer, and its end of our
// input may be held open by nobody. Leaves nothing behind but exits at once.
class ParentWatch {
public:
    ParentWatch() : parent_(::getppid()), thread_([this](std::stop_token stop) { watch(stop); }) {}
    ~ParentWatch() {
        thread_.request_stop();
        wake_.notify_all();
    }
    ParentWatch(const ParentWatch&) = delete;
    ParentWatch& operator=(const ParentWatch&) = delete;

private:
    void watch(std::stop_token stop) {
        std::mutex lock;
        std::unique_lock guard(lock);
        while (!stop.stop_requested()) {
            wake_.wait_for(guard, stop, kParentCheckInterval, [] { return false; });
            if (stop.stop_requested()) return;
            if (::getppid() != parent_) {
                remove_worker_workspaces(::getpid());
                ::_exit(2);
            }
        }
    }
    pid_t parent_;
    std::condition_variable_any wake_;
    std::jthread thread_;
};

TspResult<std::string> read_problem_text(const std::string& path) {
    auto os_error = [] { return fail(TspError::io(std::error_code(errno, std::system_category()))); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error();
    UniqueFd file(fd);
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return os_error();
        }
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    if (utf8_lossy(text) != text) return fail(TspError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
    return text;
}

struct WorkerState {
    std::shared_ptr<KlsBackend> backend;
    Metric metric;
};

TspResult<WorkerState> start_up(const KlsWorkerOptions& options) {
    auto text = read_problem_text(options.problem_path);
    if (!text) return fail(std::move(text).error());
    auto problem = parse_tsplib(*text);
    if (!problem) return fail(std::move(problem).error());
    auto backend = init_inprocess_kls(options.problem_path, options.record);
    if (!backend) return fail(std::move(backend).error());
    return WorkerState{std::move(*backend), std::move(problem->metric)};
}

// An error reply; failing to write it ends the worker.
TspResult<void> write_error_reply(FrameWriter& out, std::string_view text) {
    if (auto w = worker_write_u8(out, kReplyFailed); !w) return w;
    return write_protocol_string(out, text);
}

template <class T, class Writer>
TspResult<void> answer(FrameWriter& out, TspResult<T> result, Writer&& write_payload) {
    if (!result) return write_error_reply(out, fmt_tsp_error(result.error()));
    if (auto w = worker_write_u8(out, kReplyOk); !w) return w;
    return write_payload(*result);
}

TspResult<void> flush(FrameWriter& out) {
    if (auto flushed = out.flush(); !flushed) return fail(TspError::io(flushed.error()));
    return {};
}

}  // namespace

TspResult<void> serve_kls_worker_requests(FrameReader& in, FrameWriter& out, KlsBackend& backend,
                                          const Metric& metric) {
    for (;;) {
        auto tag = in.read_tag();
        if (!tag) return fail(TspError::io(tag.error()));
        if (!*tag) return {};
        TspResult<void> replied;
        switch (**tag) {
            case static_cast<std::uint8_t>(WorkerCommand::Search):
                replied = answer(out, serve_search_request(in, backend, metric),
                                 [&](const PolishOutcome& outcome) { return write_search_reply(out, outcome); });
                break;
            case static_cast<std::uint8_t>(WorkerCommand::Seed): {
                std::uint64_t time_limit = 0;
                if (auto read = worker_read_u64(in, time_limit); !read) return read;
                replied = answer(out, find_kls_seed(backend, metric, time_limit),
                                 [&](const Tour& tour) { return write_tour_message(out, tour.nodes(), tour.cost); });
                break;
            }
            case static_cast<std::uint8_t>(WorkerCommand::Candidates):
                replied = answer(out, export_kls_candidate_artifact(backend),
                                 [&](const CandidateArtifact& artifact) { return write_candidate_message(out, artifact); });
                break;
            case static_cast<std::uint8_t>(WorkerCommand::Gpx2):
                replied = answer(out, serve_gpx2_request(in, backend, metric),
                                 [&](const Gpx2Outcome& outcome) { return write_gpx2_reply(out, outcome); });
                break;
            case static_cast<std::uint8_t>(WorkerCommand::Shutdown):
                return {};
            default:
                replied = write_error_reply(out, "unknown worker command " + std::to_string(**tag));
                break;
        }
        if (!replied) return replied;
        if (auto flushed = flush(out); !flushed) return flushed;
    }
}

namespace {

int serve_as_kls_worker(std::span<char* const> args) {
    std::vector<std::string_view> words(args.begin(), args.end());
    auto options = parse_kls_worker_options(words);
    if (!options) {
        report_error(fmt_cli_error(options.error()));
        return 2;
    }
    // A signal to the whole process group (an interrupt at the terminal)
    // reaches the workers too: each removes its own workspace.
    install_cleanup_signal_handlers();
    FrameWriter out(STDOUT_FILENO);
    ParentWatch watch;
    auto state = start_up(*options);
    if (!state) {
        TspError error = state.error();
        auto written = write_error_reply(out, fmt_tsp_error(error));
        if (written) written = flush(out);
        report_error(fmt_tsp_error(written ? error : written.error()));
        return 2;
    }
    const std::uint64_t dimension = metric_dimension(state->metric);
    TspResult<void> outcome;
    if (!fits_u32(dimension)) {
        outcome = fail(TspError::kls_bridge(std::string(wire_text::problem_dimension)));
    } else {
        outcome = worker_write_u8(out, kReplyOk);
        if (outcome) outcome = worker_write_u32(out, static_cast<std::uint32_t>(dimension));
        if (outcome) outcome = flush(out);
    }
    if (outcome) {
        FrameReader in(STDIN_FILENO);
        outcome = serve_kls_worker_requests(in, out, *state->backend, state->metric);
    }
    // Resets KLS and removes the workspace on either end.
    state->backend.reset();
    (void)out.flush();
    if (!outcome) {
        report_error(fmt_tsp_error(outcome.error()));
        return 2;
    }
    return 0;
}

}  // namespace

int run_kls_worker(std::span<char* const> args) {
    try {
        return serve_as_kls_worker(args);
    } catch (...) {
        // A fatal end like any other: the backend, and with it the
        // workspace, is gone by now; the parent sees our output end.
        try {
            report_error(describe_exception(std::current_exception()));
        } catch (...) {
            (void)write_all_to(STDERR_FILENO, "KLS worker error: out of memory\n");
        }
        return 2;
    }
}

}  // namespace trovane
