// The pool of KLS worker processes that serves polish and GPX2 requests of
// one solve: free-slot handout with the learned slot choice, per-slot
// statistics for the diagnostics, retirement of workers whose stream broke,
// and shutdown. Held by the solve's KLS backend.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/tsp_error.hpp"
#include "kls_parallel/kls_worker.hpp"
#include "protocol/response_documents.hpp"

namespace trovane {

inline constexpr std::string_view kNoLiveWorkerText = "no live KLS worker remains in the pool";

// Learned performance of one slot.
struct WorkerStats {
    unsigned __int128 elapsed_ns = 0;  // wall time of completed calls, saturating
    std::uint64_t calls = 0;           // completed calls, saturating
    std::uint64_t improvements = 0;    // calls with a positive gain
    std::int64_t cumulative_gain = 0;  // sum of positive gains, saturating
    // Exchanges that failed; not reported, but counted with `calls` when
    // slots are ranked, so a worker that always fails is not preferred forever.
    std::uint64_t failed_attempts = 0;
};

struct WorkerSlot {
    std::mutex lock;                                            // held for one whole exchange
    KlsWorkerPtr worker;                                        // null once retired
    CandidateSetType candidate_set_type = CandidateSetType::Alpha;  // of the worker it was given
};

// Declared as a struct where the backend names it.
struct KlsWorkerPool {
public:
    explicit KlsWorkerPool(std::vector<KlsWorkerPtr> workers);
    ~KlsWorkerPool() { shutdown(); }
    KlsWorkerPool(const KlsWorkerPool&) = delete;
    KlsWorkerPool& operator=(const KlsWorkerPool&) = delete;

    // The next slot by the learned choice; waits while every live slot is
    // busy; fails when no live slot is left.
    [[nodiscard]] TspResult<std::size_t> acquire();
    // Gives the slot back. A retired slot is not handed out again.
    void release(std::size_t position);
    // Tears down the slot's worker (the caller holds the slot's lock) and
    // takes the slot out of the handout; the statistics row stays.
    void retire(std::size_t position);
    void record_stats(std::size_t position, std::int64_t gain, unsigned __int128 elapsed_ns);
    void record_failure(std::size_t position);
    [[nodiscard]] std::vector<WorkerVariantStats> snapshot();
    // Shuts every worker down in slot order. Idempotent.
    void shutdown();

    [[nodiscard]] std::size_t slot_count() const noexcept { return slots_.size(); }
    [[nodiscard]] WorkerSlot& slot(std::size_t position) { return slots_[position]; }
    [[nodiscard]] std::vector<WorkerStats> stats_copy();

    std::atomic<std::uint64_t> remote_requests{0};
    std::atomic<std::uint64_t> busy{0};
    std::atomic<std::uint64_t> peak_busy{0};
    std::atomic<std::uint64_t> acquisitions{0};

private:
    std::deque<WorkerSlot> slots_;  // fixed after construction
    std::mutex free_lock_;
    std::vector<std::size_t> free_slots_;
    std::vector<bool> retired_;  // per slot, under free_lock_
    std::size_t live_ = 0;       // slots not retired, under free_lock_
    std::condition_variable slot_freed_;
    std::mutex stats_lock_;
    std::vector<WorkerStats> stats_;
};

// Rank of a free slot for `acquire`: the position among `free_slots` of the
// winner, for acquisition number `r` (0-based).
[[nodiscard]] std::size_t choose_worker_slot(const std::vector<std::size_t>& free_slots,
                                             const std::vector<WorkerStats>& stats, std::uint64_t r);

}  // namespace trovane
