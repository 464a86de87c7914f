/*
 * Request and reply exchanges with one KLS worker over its frame pipes: search (polish), GPX2,
 * seed and candidate export, plus wrappers that run search and GPX2 on a pooled worker. Each
 * exchange writes its request, flushes it, reads a status byte and then reads the reply fields in
 * a fixed order. Any failure that leaves the stream partway through a message marks the worker
 * broken, so it gets no shutdown byte and the pool retires it. A rejection whose text was read in
 * full leaves the worker usable. The pool wrappers acquire a slot and run the exchange under the
 * slot's lock. They then record statistics or a failure and release the slot.
 */
#include "kls_parallel/worker_exchanges.hpp"

#include <limits>

#include "common/candidate_artifact.hpp"
#include "kls_bridge/kls_export.hpp"

namespace trovane {

namespace {

// Written into every imported artifact's backend field.
constexpr std::string_view kKlsBackendLabel = "KLS_1_0_0_FFI";

// Example: head "parallel KLS worker ", number 3 and tail " rejected seed request: " give
// "parallel KLS worker 3 rejected seed request: ".
std::string worker_text(std::string_view head, std::uint64_t number, std::string_view tail) {
    return std::string(head) + std::to_string(number) + std::string(tail);
}

// Texts of one exchange kind.
struct ExchangeTexts {
    std::string_view rejected;  // "... rejected X: " + worker text
    std::string_view unknown;   // "... returned unknown X status " + byte
    std::string_view dimension; // "... returned X dimension " + got + ", expected " + want
    // Only the GPX2 texts replace this opening; the other kinds keep the default.
    std::string_view worker_word = "parallel KLS worker ";  // the dimension message's opening
};

// A search dimension mismatch reads, for example, "parallel KLS worker 2 returned dimension 99,
// expected 100".
constexpr ExchangeTexts kSearchTexts{" rejected polish request: ", " returned unknown response status ",
                                     " returned dimension "};
constexpr ExchangeTexts kGpx2Texts{" rejected GPX2 request: ", " returned unknown GPX2 status ",
                                   " returned dimension ", "parallel GPX2 worker "};
constexpr ExchangeTexts kSeedTexts{" rejected seed request: ", " returned unknown seed status ",
                                   " returned seed dimension "};
constexpr ExchangeTexts kCandidateTexts{" rejected candidate export: ", " returned unknown candidate status ",
                                        " returned candidate dimension "};

// Every failure below leaves the stream out of step unless it is a
// rejection read in full.
template <class T>
TspResult<T> broken(KlsWorker& worker, TspError error) {
    // Used for failures after part of a reply has been consumed, where the next byte on the stream
    // is no longer a message start.
    worker.mark_broken();
    return fail(std::move(error));
}

TspResult<void> send(KlsWorker& worker) {
    // A failed flush may have sent part of the request, so the worker cannot take another one.
    if (auto flushed = worker.writer.flush(); !flushed) {
        worker.mark_broken();
        return fail(TspError::io(flushed.error()));
    }
    return {};
}

// Reads the status byte; a rejection's text is read whole. Ok(true) for
// status 0.
TspResult<void> read_status(KlsWorker& worker, const ExchangeTexts& texts) {
    // Only the status byte is read with stall limit 0. The limit is set back to kReplyStallLimit
    // before any reply body is read.
    worker.reader.set_stall_limit(std::chrono::milliseconds(0));
    auto tag = worker.reader.read_tag();
    worker.reader.set_stall_limit(kReplyStallLimit);
    if (!tag) return broken<void>(worker, TspError::io(tag.error()));
    // No tag at all means the stream ended before the reply began.
    if (!*tag) return broken<void>(worker, TspError::io(unexpected_end_of_stream_error()));
    const std::uint8_t status = **tag;
    if (status == kReplyOk) return {};
    if (status == kReplyFailed) {
        // The rejection text is consumed whole, so the stream stays in step and the worker is not
        // marked broken unless this read fails.
        auto text = read_length_prefixed_text(worker.reader);
        if (!text) return broken<void>(worker, TspError::io(text.error()));
        return fail(TspError::kls_bridge(worker_text("parallel KLS worker ", worker.number(), texts.rejected) + *text));
    }
    // With an unknown status the length of what follows is unknown, so the worker is marked
    // broken.
    return broken<void>(worker, TspError::kls_bridge(worker_text("parallel KLS worker ", worker.number(),
                                                                 texts.unknown) +
                                                     std::to_string(status)));
}

TspResult<std::vector<std::uint64_t>> read_node_list(KlsWorker& worker, const ExchangeTexts& texts,
                                                     std::uint64_t expected) {
    // The count arrives as u32 and must equal the expected size exactly. Node values are only
    // widened to 64 bits here; their range is not checked.
    auto count = worker.reader.read_u32();
    if (!count) return broken<std::vector<std::uint64_t>>(worker, TspError::io(count.error()));
    if (*count != expected) {
        return broken<std::vector<std::uint64_t>>(
            worker, TspError::kls_bridge(worker_text(texts.worker_word, worker.number(), texts.dimension) +
                                         std::to_string(*count) + ", expected " + std::to_string(expected)));
    }
    std::vector<std::uint64_t> nodes;
    nodes.reserve(*count);
    for (std::uint32_t k = 0; k < *count; ++k) {
        auto node = worker.reader.read_u32();
        if (!node) return broken<std::vector<std::uint64_t>>(worker, TspError::io(node.error()));
        nodes.push_back(*node);
    }
    return nodes;
}

// Any short read marks the worker broken, because the reply was already partly consumed.
TspResult<std::uint64_t> read_u64(KlsWorker& worker) {
    auto value = worker.reader.read_u64();
    if (!value) return broken<std::uint64_t>(worker, TspError::io(value.error()));
    return *value;
}


// A request refused by its checks wrote nothing; a write failure is a
// broken pipe.
template <class T>
TspResult<T> request_failed(KlsWorker& worker, TspError error) {
    // A non-Io error came from the request checks, and discard drops whatever the writer had
    // buffered, so the next request starts clean and the worker stays usable.
    if (error.kind() == TspErrorKind::Io) {
        worker.mark_broken();
    } else {
        worker.writer.discard();
    }
    return fail(std::move(error));
}

// Checks a single write; a failed write may leave a partial request in the pipe, so the worker is
// marked broken.
TspResult<void> write_checked(KlsWorker& worker, WireResult result) {
    if (!result) {
        worker.mark_broken();
        return fail(TspError::io(result.error()));
    }
    return {};
}

// Clamps instead of overflowing. Examples: max minus -1 gives max; -5 minus max fits exactly; min
// minus 1 gives min. Used for the improvement, input cost minus reply cost.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// Runs one exchange on a pooled worker and settles the slot.
template <class Reply, class Exchange>
TspResult<Reply> with_pool_slot(KlsWorkerPool& pool, std::int64_t input_cost, Exchange&& exchange) {
    // If no slot can be acquired, the error is returned and nothing is counted.
    auto acquired = pool.acquire();
    if (!acquired) return fail(std::move(acquired).error());
    const std::size_t p = *acquired;
    // Counted for every acquired slot, even when the slot turns out to have no worker.
    pool.remote_requests.fetch_add(1);
    // This reply stays when the slot's worker has already been retired.
    TspResult<Reply> reply = fail(TspError::kls_bridge(std::string(kNoLiveWorkerText)));
    {
        WorkerSlot& slot = pool.slot(p);
        // The lock is held for the whole exchange, so one worker handles one request at a time.
        std::scoped_lock lock(slot.lock);
        const auto started = std::chrono::steady_clock::now();
        if (slot.worker) {
            reply = exchange(*slot.worker);
            if (reply) {
                const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now() - started);
                // The improvement is input cost minus reply cost, for example 1000 - 990 = 10. The
                // elapsed nanoseconds are clamped at 0 and widened to 128 bits.
                pool.record_stats(p, saturating_sub(input_cost, reply->cost),
                                  static_cast<unsigned __int128>(std::max<std::int64_t>(elapsed.count(), 0)));
            } else {
                pool.record_failure(p);
                // A rejection counts as a failure, but only a broken worker leaves the pool.
                if (slot.worker->is_broken()) pool.retire(p);
            }
        }
    }
    // The slot is released after its lock scope has ended.
    pool.release(p);
    return reply;
}

}  // namespace

// Stop reasons 0, 1 and 2 pass; 3 and above are errors.
TspResult<std::uint8_t> checked_stop_reason(std::uint8_t byte) {
    if (byte > 2) return fail(TspError::kls_bridge("KLS returned unknown stop reason " + std::to_string(byte)));
    return byte;
}

// Reply after the status: cost (u64), active nodes processed (u64), stop reason (u8), then a node
// list whose length must equal nodes.size().
TspResult<SearchReply> exchange_search(KlsWorker& worker, std::uint8_t mode, std::uint64_t time_limit_ms,
                                       std::uint64_t budget, std::int64_t cost,
                                       std::span<const std::uint64_t> nodes) {
    if (auto w = write_search_request(worker.writer, mode, time_limit_ms, budget, cost, nodes); !w)
        return request_failed<SearchReply>(worker, std::move(w).error());
    if (auto s = send(worker); !s) return fail(std::move(s).error());
    if (auto s = read_status(worker, kSearchTexts); !s) return fail(std::move(s).error());
    SearchReply reply;
    auto reply_cost = read_u64(worker);
    if (!reply_cost) return fail(std::move(reply_cost).error());
    // The 64 bits are read unsigned and converted to int64.
    reply.cost = static_cast<std::int64_t>(*reply_cost);
    auto active = read_u64(worker);
    if (!active) return fail(std::move(active).error());
    reply.active_nodes_processed = *active;
    auto reason = worker.reader.read_u8();
    if (!reason) return broken<SearchReply>(worker, TspError::io(reason.error()));
    auto checked = checked_stop_reason(*reason);
    // The node list that follows is still unread, so the worker is marked broken.
    if (!checked) return broken<SearchReply>(worker, std::move(checked).error());
    reply.stop_reason = *checked;
    auto order = read_node_list(worker, kSearchTexts, nodes.size());
    if (!order) return fail(std::move(order).error());
    reply.order = std::move(*order);
    return reply;
}

// Reply after the status: cost (u64), component count (u64), then a node list as long as the
// primary tour.
TspResult<Gpx2Reply> exchange_gpx2(KlsWorker& worker, std::int64_t primary_cost, std::int64_t secondary_cost,
                                   std::span<const std::uint64_t> primary, std::span<const std::uint64_t> secondary) {
    if (auto w = write_gpx2_request(worker.writer, primary_cost, secondary_cost, primary, secondary); !w)
        return request_failed<Gpx2Reply>(worker, std::move(w).error());
    if (auto s = send(worker); !s) return fail(std::move(s).error());
    if (auto s = read_status(worker, kGpx2Texts); !s) return fail(std::move(s).error());
    Gpx2Reply reply;
    auto cost = read_u64(worker);
    if (!cost) return fail(std::move(cost).error());
    reply.cost = static_cast<std::int64_t>(*cost);
    auto components = read_u64(worker);
    if (!components) return fail(std::move(components).error());
    reply.components = *components;
    auto order = read_node_list(worker, kGpx2Texts, primary.size());
    if (!order) return fail(std::move(order).error());
    reply.order = std::move(*order);
    return reply;
}

// The request is the Seed command byte followed by the u64 time limit, each write checked. The
// reply is a cost and then exactly expected_dimension nodes.
TspResult<SeedReply> exchange_seed(KlsWorker& worker, std::uint64_t time_limit_ms, std::uint64_t expected_dimension) {
    if (auto w = write_checked(worker, worker.writer.write_u8(static_cast<std::uint8_t>(WorkerCommand::Seed))); !w)
        return fail(std::move(w).error());
    if (auto w = write_checked(worker, worker.writer.write_u64(time_limit_ms)); !w) return fail(std::move(w).error());
    if (auto s = send(worker); !s) return fail(std::move(s).error());
    if (auto s = read_status(worker, kSeedTexts); !s) return fail(std::move(s).error());
    SeedReply reply;
    auto cost = read_u64(worker);
    if (!cost) return fail(std::move(cost).error());
    reply.cost = static_cast<std::int64_t>(*cost);
    auto order = read_node_list(worker, kSeedTexts, expected_dimension);
    if (!order) return fail(std::move(order).error());
    reply.order = std::move(*order);
    return reply;
}

// Each of the dimension rows carries a dad (u64), a candidate count (u32) and that many pairs of
// node (u32) and alpha (u64).
TspResult<std::vector<CandidateRow>> exchange_candidate_rows(KlsWorker& worker, std::uint64_t expected_dimension) {
    using Rows = std::vector<CandidateRow>;
    if (auto w = write_checked(worker, worker.writer.write_u8(static_cast<std::uint8_t>(WorkerCommand::Candidates)));
        !w)
        return fail(std::move(w).error());
    if (auto s = send(worker); !s) return fail(std::move(s).error());
    if (auto s = read_status(worker, kCandidateTexts); !s) return fail(std::move(s).error());
    auto dimension = worker.reader.read_u32();
    if (!dimension) return broken<Rows>(worker, TspError::io(dimension.error()));
    if (*dimension != expected_dimension) {
        return broken<Rows>(worker, TspError::kls_bridge(worker_text("parallel KLS worker ", worker.number(),
                                                                     kCandidateTexts.dimension) +
                                                         std::to_string(*dimension) + ", expected " +
                                                         std::to_string(expected_dimension)));
    }
    Rows rows;
    rows.reserve(*dimension);
    for (std::uint32_t i = 0; i < *dimension; ++i) {
        CandidateRow row;
        // Rows arrive in node order, so the loop counter is the node.
        row.node = i;
        auto dad = read_u64(worker);
        if (!dad) return fail(std::move(dad).error());
        // A dad with bit 63 set leaves row.dad empty; a value such as 7 is kept as the dad.
        if ((*dad >> 63) == 0) row.dad = *dad;
        auto count = worker.reader.read_u32();
        if (!count) return broken<Rows>(worker, TspError::io(count.error()));
        for (std::uint32_t k = 0; k < *count; ++k) {
            auto node = worker.reader.read_u32();
            if (!node) return broken<Rows>(worker, TspError::io(node.error()));
            auto alpha = read_u64(worker);
            if (!alpha) return fail(std::move(alpha).error());
            // The count and the candidate nodes are not bounded here; validate_candidate_rows
            // checks them afterwards.
            row.candidates.push_back({*node, static_cast<std::int64_t>(*alpha)});
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The trailer is one marker byte: 1 is followed by a u64 lower bound, 0 means no bound, and any
// other value marks the worker broken.
TspResult<CandidateArtifact> read_candidate_trailer(KlsWorker& worker, CandidateArtifact artifact) {
    auto marker = worker.reader.read_u8();
    if (!marker) return broken<CandidateArtifact>(worker, TspError::io(marker.error()));
    if (*marker == 1) {
        auto bound = read_u64(worker);
        if (!bound) return fail(std::move(bound).error());
        artifact.lower_bound = static_cast<std::int64_t>(*bound);
    } else if (*marker == 0) {
        artifact.lower_bound.reset();
    } else {
        return broken<CandidateArtifact>(
            worker, TspError::kls_bridge(worker_text("parallel KLS worker ", worker.number(),
                                                     " returned invalid lower-bound marker ") +
                                         std::to_string(*marker)));
    }
    // The metric scale is cleared, and the artifact is labelled with the worker's candidate-set
    // type and the KLS backend label.
    artifact.metric_scale.reset();
    artifact.candidate_set_type = std::string(candidate_set_type_name(worker.candidate_set_type()));
    artifact.backend = std::string(kKlsBackendLabel);
    return artifact;
}

// The rows are read first and validated against dimension, and only then is the trailer read from
// the stream.
TspResult<CandidateArtifact> import_candidates(KlsWorker& worker, std::uint64_t dimension) {
    auto rows = exchange_candidate_rows(worker, dimension);
    if (!rows) return fail(std::move(rows).error());
    auto artifact = validate_candidate_rows(dimension, std::move(*rows));
    if (!artifact) return fail(std::move(artifact).error());
    return read_candidate_trailer(worker, std::move(*artifact));
}

TspResult<SearchReply> pool_search(KlsWorkerPool& pool, std::uint8_t mode, std::uint64_t time_limit_ms,
                                   std::uint64_t budget, std::int64_t cost, std::span<const std::uint64_t> nodes) {
    // Checked before a slot is taken, so no byte of a refused request is sent.
    if (auto c = check_node_list(nodes, tour_dimension_protocol_error(), tour_node_protocol_error()); !c)
        return fail(std::move(c).error());
    // The request's own cost is the input cost for the improvement statistic.
    return with_pool_slot<SearchReply>(pool, cost, [&](KlsWorker& worker) {
        return exchange_search(worker, mode, time_limit_ms, budget, cost, nodes);
    });
}

TspResult<Gpx2Reply> pool_gpx2(KlsWorkerPool& pool, std::int64_t primary_cost, std::int64_t secondary_cost,
                               std::span<const std::uint64_t> primary, std::span<const std::uint64_t> secondary) {
    // Improvement is measured against the primary tour's cost.
    return with_pool_slot<Gpx2Reply>(pool, primary_cost, [&](KlsWorker& worker) {
        return exchange_gpx2(worker, primary_cost, secondary_cost, primary, secondary);
    });
}

}  // namespace trovane
