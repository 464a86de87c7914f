/*
 * Implements the buffered little-endian framing between the solve process and its KLS workers.
 * FrameWriter collects fields and sends them only on flush or when its buffer fills, so a request
 * is built whole and then flushed. FrameReader refills on demand: it waits without limit for a
 * frame's first byte (read_tag), while later refills are subject to the stall limit. The message
 * writers check 32-bit limits and map wire failures to TspError I/O or KlsBridge errors. Received
 * texts are decoded leniently, with bad UTF-8 replaced.
 */
#include "protocol/worker_wire.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace trovane {

namespace {

// Error category for the two wire-level errors: code 1 is an end of stream inside a field, and any
// other code reads as the too-long-string message.
class WireCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "worker_wire"; }
    std::string message(int code) const override {
        return code == 1 ? "failed to fill whole buffer" : "protocol string is too long";
    }
};

// A function-local static gives one category object, so error codes made on different calls
// compare equal.
const WireCategory& wire_category() {
    static const WireCategory category;
    return category;
}

// Must run right after the failing system call, before anything else can overwrite errno.
std::error_code os_error() { return std::error_code(errno, std::system_category()); }

template <class T>
std::array<std::uint8_t, sizeof(T)> little_endian(T value) {
    std::array<std::uint8_t, sizeof(T)> bytes{};
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

template <class T>
T from_little_endian(const std::array<std::uint8_t, sizeof(T)>& bytes) {
    T value = 0;
    // Each byte is widened to T before the shift, so the upper bytes of a u64 are not shifted as
    // an int, which is too narrow for shifts of 32 or more.
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
    return value;
}

// Wraps a wire error as a TspError I/O error, the form the worker-side functions return.
TspResult<void> as_tsp(WireResult result) {
    if (!result) return fail(TspError::io(result.error()));
    return {};
}

}  // namespace

std::error_code unexpected_end_of_stream_error() { return std::error_code(1, wire_category()); }
std::error_code protocol_string_too_long_error() { return std::error_code(2, wire_category()); }

TspError tour_dimension_protocol_error() { return TspError::kls_bridge(std::string(wire_text::tour_dimension)); }
TspError tour_node_protocol_error() { return TspError::kls_bridge(std::string(wire_text::tour_node)); }
TspError gpx2_dimension_protocol_error() { return TspError::kls_bridge(std::string(wire_text::gpx2_dimension)); }
TspError gpx2_node_protocol_error() { return TspError::kls_bridge(std::string(wire_text::gpx2_node)); }

WireResult FrameWriter::write_bytes(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // The buffer is flushed only when it is full, so a field may straddle two writes. Whatever
        // remains waits for an explicit flush.
        if (used_ == buffer_.size()) {
            auto flushed = flush();
            if (!flushed) return flushed;
        }
        const std::size_t take = std::min(bytes.size(), buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, bytes.data(), take);
        used_ += take;
        bytes = bytes.subspan(take);
    }
    return {};
}

WireResult FrameWriter::write_u8(std::uint8_t value) { return write_bytes(std::span(&value, 1)); }
WireResult FrameWriter::write_u32(std::uint32_t value) { return write_bytes(little_endian(value)); }
WireResult FrameWriter::write_u64(std::uint64_t value) { return write_bytes(little_endian(value)); }

WireResult FrameWriter::flush() {
    std::size_t done = 0;
    // Partial writes advance done until the whole buffer is out. The buffer is cleared only after
    // every byte is written.
    while (done < used_) {
        const ssize_t written = ::write(fd_, buffer_.data() + done, used_ - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            const auto error = os_error();
            // Keep what did not go out at the front, so a later flush resumes it.
            std::memmove(buffer_.data(), buffer_.data() + done, used_ - done);
            used_ -= done;
            return fail(error);
        }
        // A zero-byte write is treated as a closed pipe and reported as EPIPE, keeping the unsent
        // bytes just as on an error.
        if (written == 0) {
            std::memmove(buffer_.data(), buffer_.data() + done, used_ - done);
            used_ -= done;
            return fail(std::error_code(EPIPE, std::system_category()));
        }
        done += static_cast<std::size_t>(written);
    }
    used_ = 0;
    return {};
}

Result<std::size_t, std::error_code> FrameReader::fill(bool bounded) {
    // Discards the buffer indices before refilling, so fill is called only once every buffered
    // byte has been consumed.
    begin_ = 0;
    end_ = 0;
    // Only bounded refills with a positive limit poll first. A timeout becomes ETIMEDOUT, and an
    // interrupted poll restarts with the full limit.
    if (bounded && stall_limit_.count() > 0) {
        pollfd entry{fd_, POLLIN, 0};
        for (;;) {
            const int ready = ::poll(&entry, 1, static_cast<int>(stall_limit_.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return fail(os_error());
            if (ready == 0) return fail(std::error_code(ETIMEDOUT, std::system_category()));
            break;
        }
    }
    for (;;) {
        // A single read takes what is available, so got may be fewer bytes than the buffer holds;
        // 0 means end of stream.
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(os_error());
        }
        end_ = static_cast<std::size_t>(got);
        return end_;
    }
}

Result<std::optional<std::uint8_t>, std::error_code> FrameReader::read_tag() {
    // An end of stream before a tag is the clean end of the exchange, returned as an empty
    // optional rather than an error.
    if (begin_ == end_) {
        auto got = fill(false);
        if (!got) return fail(got.error());
        if (*got == 0) return std::optional<std::uint8_t>{};
    }
    return std::optional<std::uint8_t>(buffer_[begin_++]);
}

WireResult FrameReader::read_exact(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        if (begin_ == end_) {
            auto got = fill(true);
            if (!got) return fail(got.error());
            if (*got == 0) return fail(unexpected_end_of_stream_error());
        }
        const std::size_t take = std::min(out.size(), end_ - begin_);
        std::memcpy(out.data(), buffer_.data() + begin_, take);
        begin_ += take;
        out = out.subspan(take);
    }
    return {};
}

WireResult FrameReader::skip(std::uint64_t count) {
    while (count > 0) {
        if (begin_ == end_) {
            auto got = fill(true);
            if (!got) return fail(got.error());
            if (*got == 0) return fail(unexpected_end_of_stream_error());
        }
        // take never exceeds the buffered byte count, so the cast from u64 to size_t loses
        // nothing.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, end_ - begin_));
        begin_ += take;
        count -= take;
    }
    return {};
}

Result<std::uint8_t, std::error_code> FrameReader::read_u8() {
    std::array<std::uint8_t, 1> bytes{};
    auto read = read_exact(bytes);
    if (!read) return fail(read.error());
    return bytes[0];
}

Result<std::uint32_t, std::error_code> FrameReader::read_u32() {
    std::array<std::uint8_t, 4> bytes{};
    auto read = read_exact(bytes);
    if (!read) return fail(read.error());
    return from_little_endian<std::uint32_t>(bytes);
}

Result<std::uint64_t, std::error_code> FrameReader::read_u64() {
    std::array<std::uint8_t, 8> bytes{};
    auto read = read_exact(bytes);
    if (!read) return fail(read.error());
    return from_little_endian<std::uint64_t>(bytes);
}

TspResult<void> worker_write_u8(FrameWriter& out, std::uint8_t value) { return as_tsp(out.write_u8(value)); }
TspResult<void> worker_write_u32(FrameWriter& out, std::uint32_t value) { return as_tsp(out.write_u32(value)); }
TspResult<void> worker_write_u64(FrameWriter& out, std::uint64_t value) { return as_tsp(out.write_u64(value)); }

TspResult<void> worker_read_u64(FrameReader& in, std::uint64_t& value) {
    auto read = in.read_u64();
    if (!read) return fail(TspError::io(read.error()));
    value = *read;
    return {};
}

TspResult<void> write_protocol_string(FrameWriter& out, std::string_view text) {
    // A text longer than a u32 can count is refused before its length is written, so nothing
    // partial reaches the buffer.
    if (!fits_u32(text.size())) return fail(TspError::io(protocol_string_too_long_error()));
    auto length = out.write_u32(static_cast<std::uint32_t>(text.size()));
    if (!length) return fail(TspError::io(length.error()));
    return as_tsp(out.write_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

TspResult<void> write_node_list(FrameWriter& out, std::span<const std::uint64_t> nodes,
                                const TspError& count_error, const TspError& node_error) {
    // The count is checked first, but each node is checked only when it is reached, so a bad node
    // leaves the count and the earlier nodes already buffered.
    if (!fits_u32(nodes.size())) return fail(count_error);
    auto count = out.write_u32(static_cast<std::uint32_t>(nodes.size()));
    if (!count) return fail(TspError::io(count.error()));
    for (const std::uint64_t node : nodes) {
        if (!fits_u32(node)) return fail(node_error);
        auto written = out.write_u32(static_cast<std::uint32_t>(node));
        if (!written) return fail(TspError::io(written.error()));
    }
    return {};
}

TspResult<void> write_tour_message(FrameWriter& out, std::span<const std::uint64_t> nodes, std::int64_t cost) {
    // The signed cost goes out as its two's-complement u64 bit pattern, ahead of the node list.
    auto written = out.write_u64(static_cast<std::uint64_t>(cost));
    if (!written) return fail(TspError::io(written.error()));
    return write_node_list(out, nodes, tour_dimension_protocol_error(), tour_node_protocol_error());
}

TspResult<void> write_candidate_message(FrameWriter& out, const CandidateArtifact& artifact) {
    // limit turns a size overflow into a KlsBridge error with the given text, and io wraps a write
    // failure as an I/O error.
    auto limit = [](std::string_view text) { return fail(TspError::kls_bridge(std::string(text))); };
    if (!fits_u32(artifact.dimension)) return limit(wire_text::candidate_dimension);
    auto io = [](const std::error_code& error) { return fail(TspError::io(error)); };
    if (auto w = out.write_u32(static_cast<std::uint32_t>(artifact.dimension)); !w) return io(w.error());
    for (const CandidateRow& row : artifact.rows) {
        // A row with no dad is sent as kNoDad, all bits set.
        if (auto w = out.write_u64(row.dad ? *row.dad : kNoDad); !w) return io(w.error());
        if (!fits_u32(row.candidates.size())) return limit(wire_text::candidate_row);
        if (auto w = out.write_u32(static_cast<std::uint32_t>(row.candidates.size())); !w) return io(w.error());
        for (const CandidateEntry& entry : row.candidates) {
            if (!fits_u32(entry.node)) return limit(wire_text::candidate_node);
            if (auto w = out.write_u32(static_cast<std::uint32_t>(entry.node)); !w) return io(w.error());
            if (auto w = out.write_u64(static_cast<std::uint64_t>(entry.alpha)); !w) return io(w.error());
        }
    }
    // The trailer is a flag byte: 1 followed by the u64 bound, or a lone 0 when there is none.
    if (artifact.lower_bound) {
        if (auto w = out.write_u8(1); !w) return io(w.error());
        if (auto w = out.write_u64(static_cast<std::uint64_t>(*artifact.lower_bound)); !w) return io(w.error());
    } else if (auto w = out.write_u8(0); !w) {
        return io(w.error());
    }
    return {};
}

TspResult<void> check_node_list(std::span<const std::uint64_t> nodes, const TspError& count_error,
                                const TspError& node_error) {
    if (!fits_u32(nodes.size())) return fail(count_error);
    for (const std::uint64_t node : nodes)
        if (!fits_u32(node)) return fail(node_error);
    return {};
}

namespace {

// Writes the nodes unchecked and relies on check_node_list having run, since the u32 cast would
// otherwise truncate them.
TspResult<void> write_nodes(FrameWriter& out, std::span<const std::uint64_t> nodes) {
    for (const std::uint64_t node : nodes)
        if (auto w = out.write_u32(static_cast<std::uint32_t>(node)); !w) return fail(TspError::io(w.error()));
    return {};
}

}  // namespace

TspResult<void> write_search_request(FrameWriter& out, std::uint8_t mode, std::uint64_t time_limit_ms,
                                     std::uint64_t budget, std::int64_t cost, std::span<const std::uint64_t> nodes) {
    // Validation runs before the command byte, so a list over the limits leaves the buffer
    // untouched.
    if (auto c = check_node_list(nodes, tour_dimension_protocol_error(), tour_node_protocol_error()); !c) return c;
    // Frame layout: command, mode, time limit, budget, cost, node count, then the nodes.
    if (auto w = worker_write_u8(out, static_cast<std::uint8_t>(WorkerCommand::Search)); !w) return w;
    if (auto w = worker_write_u8(out, mode); !w) return w;
    if (auto w = worker_write_u64(out, time_limit_ms); !w) return w;
    if (auto w = worker_write_u64(out, budget); !w) return w;
    if (auto w = worker_write_u64(out, static_cast<std::uint64_t>(cost)); !w) return w;
    if (auto w = worker_write_u32(out, static_cast<std::uint32_t>(nodes.size())); !w) return w;
    return write_nodes(out, nodes);
}

TspResult<void> write_gpx2_request(FrameWriter& out, std::int64_t primary_cost, std::int64_t secondary_cost,
                                   std::span<const std::uint64_t> primary, std::span<const std::uint64_t> secondary) {
    // Both parents share one count field, so unequal lengths are refused before any check or
    // write.
    if (primary.size() != secondary.size())
        return fail(TspError::kls_bridge("parallel GPX2 parents have different dimensions"));
    for (auto parent : {primary, secondary})
        if (auto c = check_node_list(parent, gpx2_dimension_protocol_error(), gpx2_node_protocol_error()); !c) return c;
    if (auto w = worker_write_u8(out, static_cast<std::uint8_t>(WorkerCommand::Gpx2)); !w) return w;
    if (auto w = worker_write_u64(out, static_cast<std::uint64_t>(primary_cost)); !w) return w;
    if (auto w = worker_write_u64(out, static_cast<std::uint64_t>(secondary_cost)); !w) return w;
    // After the command byte come the two costs and the shared count, then the primary nodes
    // followed by the secondary nodes.
    if (auto w = worker_write_u32(out, static_cast<std::uint32_t>(primary.size())); !w) return w;
    if (auto w = write_nodes(out, primary); !w) return w;
    return write_nodes(out, secondary);
}

Result<std::string, std::error_code> read_length_prefixed_text(FrameReader& in) {
    auto length = in.read_u32();
    if (!length) return fail(length.error());
    // The string is sized to the u32 length, and the bytes are then read into it in place.
    std::string bytes(*length, '\0');
    auto read = in.read_exact(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    if (!read) return fail(read.error());
    return utf8_lossy(bytes);
}

std::string utf8_lossy(std::string_view text) {
    // The U+FFFD replacement character encoded as UTF-8.
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < n) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // C0 and C1 would be overlong two-byte forms, and F5 to FF would exceed U+10FFFF. Those
        // leads, like stray continuation bytes, keep length 0.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // The narrowed second-byte ranges exclude overlong forms after E0 and F0, surrogates
            // after ED, and code points above U+10FFFF after F4.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        // The longest valid prefix is replaced as one unit.
        std::size_t k = 1;
        while (k < length && i + k < n) {
            const unsigned char b = byte(i + k);
            const bool ok = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
            if (!ok) break;
            ++k;
        }
        if (k == length) {
            out.append(text.substr(i, length));
        } else {
            out += replacement;
        }
        // Advancing by k rather than length means the byte that broke a sequence is read again as
        // a new lead: E2 82 41 gives one U+FFFD, then A.
        i += k;
    }
    return out;
}

}  // namespace trovane
