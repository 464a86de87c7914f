/*
 * Hands out free worker slots to concurrent callers and learns which slot to prefer. acquire picks
 * a free slot with choose_worker_slot. Its ranking reads the per-slot statistics that record_stats
 * and record_failure fill in under stats_lock_. release returns the slot to the free list, or, if
 * retire took the slot out meanwhile, only wakes the waiters. free_slots_, retired_ and live_
 * change only under free_lock_. acquire takes stats_lock_ while holding free_lock_, so no path may
 * take the two locks in the other order.
 */
#include "kls_parallel/worker_pool.hpp"

#include <limits>
#include <tuple>

namespace trovane {

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

// Ranking key of one slot. better compares the fields in declaration order: larger klass, primary
// and secondary win first, then fewer calls, then the lower position.
struct SlotKey {
    int klass = 0;
    i128 primary = 0;
    i128 secondary = 0;
    std::uint64_t calls = 0;
    std::size_t position = 0;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

SlotKey slot_key(const WorkerStats& s, std::size_t position, std::uint64_t r) {
    SlotKey key;
    key.position = position;
    key.calls = saturating_add(s.calls, s.failed_attempts);
    if (key.calls == 0) {
        // A slot with no attempts, counting failures, outranks every tried slot, so a free untried
        // slot is always chosen before any tried one.
        key.klass = 2;
        return key;
    }
    key.klass = 1;
    // Every fourth acquisition (r = 3, 7, 11, ...) ranks by fewest attempts alone, so slots with
    // poor rates still get calls; secondary stays 0 on this path.
    const bool rotation = r % 4 == 3;
    if (rotation) {
        key.primary = -static_cast<i128>(key.calls);
        return key;
    }
    // Improvement rate in millionths: 3 improvements over 4 attempts gives 3000000 / 4 = 750000.
    key.primary = static_cast<i128>(static_cast<u128>(s.improvements) * 1000000u / key.calls);
    // Gain per second: a gain of 500 over 2000000000 ns gives 500e9 / 2e9 = 250. Any int64 gain
    // times 1e9 fits in 128 bits.
    const i128 scaled = static_cast<i128>(s.cumulative_gain) * 1000000000;
    if (s.elapsed_ns == 0) {
        key.secondary = scaled;
    } else {
        // elapsed_ns above the signed range divides every gain down to 0.
        const u128 limit = static_cast<u128>(std::numeric_limits<i128>::max());
        key.secondary = s.elapsed_ns > limit ? 0 : scaled / static_cast<i128>(s.elapsed_ns);
    }
    return key;
}

bool better(const SlotKey& a, const SlotKey& b) {
    if (a.klass != b.klass) return a.klass > b.klass;
    if (a.primary != b.primary) return a.primary > b.primary;
    if (a.secondary != b.secondary) return a.secondary > b.secondary;
    // Ties on both rates favour fewer attempts, then the lower position. Free positions are
    // distinct, so the order is strict and the winner does not depend on the order of free_slots.
    if (a.calls != b.calls) return a.calls < b.calls;
    return a.position < b.position;
}

}  // namespace

// Precondition: free_slots is not empty, since its first entry seeds the search. The result
// indexes free_slots, not the slot positions.
std::size_t choose_worker_slot(const std::vector<std::size_t>& free_slots, const std::vector<WorkerStats>& stats,
                               std::uint64_t r) {
    std::size_t winner = 0;
    SlotKey best = slot_key(stats[free_slots[0]], free_slots[0], r);
    for (std::size_t k = 1; k < free_slots.size(); ++k) {
        const SlotKey key = slot_key(stats[free_slots[k]], free_slots[k], r);
        if (better(key, best)) {
            best = key;
            winner = k;
        }
    }
    return winner;
}

KlsWorkerPool::KlsWorkerPool(std::vector<KlsWorkerPtr> workers) {
    const std::size_t n = workers.size();
    for (KlsWorkerPtr& worker : workers) {
        // A deque never relocates existing elements on emplace_back, which a WorkerSlot needs
        // because its mutex cannot move.
        WorkerSlot& slot = slots_.emplace_back();
        // The type is read before the move, which leaves worker null.
        slot.candidate_set_type = worker->candidate_set_type();
        slot.worker = std::move(worker);
    }
    for (std::size_t k = n; k > 0; --k) free_slots_.push_back(k - 1);
    // With no workers, live_ is 0 and acquire fails at once.
    live_ = n;
    retired_.assign(n, false);
    stats_.assign(n, WorkerStats{});
}

TspResult<std::size_t> KlsWorkerPool::acquire() {
    std::unique_lock free(free_lock_);
    // The loop re-checks after every wakeup, spurious ones included.
    while (free_slots_.empty()) {
        // Waiting ends with a release or with the last live slot retired.
        if (live_ == 0) return fail(TspError::kls_bridge(std::string(kNoLiveWorkerText)));
        slot_freed_.wait(free);
    }
    // fetch_add returns the prior count, so r is the 0-based acquisition number that drives the
    // rotation in slot_key.
    const std::uint64_t r = acquisitions.fetch_add(1);
    std::size_t winner = 0;
    {
        std::scoped_lock stats(stats_lock_);
        winner = choose_worker_slot(free_slots_, stats_, r);
    }
    const std::size_t position = free_slots_[winner];
    // Swap-remove in O(1): the last free entry fills the winner's place, which the position
    // tie-break makes harmless.
    free_slots_[winner] = free_slots_.back();
    free_slots_.pop_back();
    free.unlock();
    const std::uint64_t now = busy.fetch_add(1) + 1;
    std::uint64_t peak = peak_busy.load();
    // On failure the compare-exchange reloads peak; the loop stops once a value at least as high
    // is stored.
    while (now > peak && !peak_busy.compare_exchange_weak(peak, now)) {
    }
    return position;
}

void KlsWorkerPool::release(std::size_t position) {
    busy.fetch_sub(1);
    {
        std::scoped_lock free(free_lock_);
        if (retired_[position]) {
            // Retired: waiters may now find no live slot at all.
            slot_freed_.notify_all();
            return;
        }
        free_slots_.push_back(position);
    }
    // One freed slot can serve only one waiter.
    slot_freed_.notify_one();
}

void KlsWorkerPool::retire(std::size_t position) {
    // The slot is left null, so a second retire, or a retire after shutdown, returns at once and
    // live_ drops only once per slot.
    KlsWorkerPtr worker = std::move(slots_[position].worker);
    if (!worker) return;
    worker->mark_broken();
    drop_kls_worker(std::move(worker));
    std::scoped_lock free(free_lock_);
    // retire itself wakes no waiter; releasing the retired slot does, with notify_all.
    retired_[position] = true;
    --live_;
}

void KlsWorkerPool::record_stats(std::size_t position, std::int64_t gain, unsigned __int128 elapsed_ns) {
    std::scoped_lock lock(stats_lock_);
    WorkerStats& s = stats_[position];
    s.calls = saturating_add(s.calls, 1);
    if (gain > 0) {
        s.improvements = saturating_add(s.improvements, 1);
        // cumulative_gain only grows from 0 by positive gains, so max minus it cannot overflow;
        // the sum sticks at the int64 maximum.
        s.cumulative_gain = gain > std::numeric_limits<std::int64_t>::max() - s.cumulative_gain
                                ? std::numeric_limits<std::int64_t>::max()
                                : s.cumulative_gain + gain;
    }
    const u128 max = ~u128{0};
    s.elapsed_ns = elapsed_ns > max - s.elapsed_ns ? max : s.elapsed_ns + elapsed_ns;
}

void KlsWorkerPool::record_failure(std::size_t position) {
    std::scoped_lock lock(stats_lock_);
    // Failures raise only failed_attempts, which slot_key adds to calls, so each failure lowers
    // the slot's rates without entering the reported figures.
    stats_[position].failed_attempts = saturating_add(stats_[position].failed_attempts, 1);
}

std::vector<WorkerStats> KlsWorkerPool::stats_copy() {
    std::scoped_lock lock(stats_lock_);
    return stats_;
}

std::vector<WorkerVariantStats> KlsWorkerPool::snapshot() {
    // Copying first keeps stats_lock_ free while waiting on slot locks, which an exchange holds
    // for its whole length.
    const std::vector<WorkerStats> copied = stats_copy();
    std::vector<WorkerVariantStats> rows;
    rows.reserve(slots_.size());
    for (std::size_t p = 0; p < slots_.size(); ++p) {
        CandidateSetType type;
        {
            std::scoped_lock slot(slots_[p].lock);
            type = slots_[p].candidate_set_type;
        }
        const WorkerStats& s = copied[p];
        rows.push_back({std::string(candidate_set_type_name(type)), s.calls, s.improvements, s.cumulative_gain,
                        static_cast<double>(s.elapsed_ns) / 1e9});
    }
    return rows;
}

void KlsWorkerPool::shutdown() {
    // Every worker gets its shutdown call before any worker is dropped.
    for (WorkerSlot& slot : slots_) {
        std::scoped_lock lock(slot.lock);
        if (slot.worker) slot.worker->shutdown();
    }
    for (WorkerSlot& slot : slots_) {
        std::scoped_lock lock(slot.lock);
        drop_kls_worker(std::move(slot.worker));
    }
    std::scoped_lock free(free_lock_);
    free_slots_.clear();
    // An empty free list with live_ at 0 makes every waiting and later acquire fail.
    live_ = 0;
    slot_freed_.notify_all();
}

}  // namespace trovane
