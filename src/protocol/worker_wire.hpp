// The binary wire format between the solve process and its KLS workers:
// buffered frame readers and writers over pipe descriptors, the field
// encodings (little-endian u8/u32/u64, texts, node lists, candidate sets) and
// the encoding-limit errors. Used by the worker loop and by the parent side
// of every worker exchange.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "common/candidate_artifact.hpp"
#include "common/result.hpp"
#include "common/tsp_error.hpp"

namespace trovane {

// The first byte of every request.
enum class WorkerCommand : std::uint8_t {
    Search = 1,
    Seed = 2,
    Candidates = 3,
    Gpx2 = 4,
    Shutdown = 255,
};

inline constexpr std::uint8_t kReplyOk = 0;
inline constexpr std::uint8_t kReplyFailed = 1;
inline constexpr std::size_t kFrameBufferSize = 8192;
// Dad of a node without one, as workers write it.
inline constexpr std::uint64_t kNoDad = ~std::uint64_t{0};

// Texts of the encoding limits (KlsBridge messages).
namespace wire_text {
inline constexpr std::string_view problem_dimension = "problem dimension exceeds the parallel worker protocol";
inline constexpr std::string_view tour_dimension = "tour dimension exceeds the parallel worker protocol";
inline constexpr std::string_view tour_node = "tour node exceeds the parallel worker protocol";
inline constexpr std::string_view gpx2_dimension = "GPX2 dimension exceeds the worker protocol";
inline constexpr std::string_view gpx2_node = "GPX2 node exceeds the worker protocol";
inline constexpr std::string_view candidate_dimension = "candidate dimension exceeds the parallel worker protocol";
inline constexpr std::string_view candidate_row = "candidate row exceeds the parallel worker protocol";
inline constexpr std::string_view candidate_node = "candidate node exceeds the parallel worker protocol";
}  // namespace wire_text

// I/O errors of the wire itself: an end of stream inside a field ("failed to
// fill whole buffer") and a text too long for its u32 length ("protocol
// string is too long").
[[nodiscard]] std::error_code unexpected_end_of_stream_error();
[[nodiscard]] std::error_code protocol_string_too_long_error();

[[nodiscard]] TspError tour_dimension_protocol_error();
[[nodiscard]] TspError tour_node_protocol_error();
[[nodiscard]] TspError gpx2_dimension_protocol_error();
[[nodiscard]] TspError gpx2_node_protocol_error();

// True when the value fits a u32 field.
[[nodiscard]] constexpr bool fits_u32(std::uint64_t value) noexcept { return value <= 0xFFFFFFFFULL; }

// Checks a node list for the wire before anything is written: its count and
// every node must fit 32 bits.
[[nodiscard]] TspResult<void> check_node_list(std::span<const std::uint64_t> nodes, const TspError& count_error,
                                              const TspError& node_error);

using WireResult = Result<void, std::error_code>;

// Appends fields to an 8192-byte buffer in front of a descriptor it does not
// own; a full buffer goes out before more is appended.
class FrameWriter {
public:
    explicit FrameWriter(int fd) : fd_(fd) {}

    [[nodiscard]] WireResult write_u8(std::uint8_t value);
    [[nodiscard]] WireResult write_u32(std::uint32_t value);
    [[nodiscard]] WireResult write_u64(std::uint64_t value);
    [[nodiscard]] WireResult write_bytes(std::span<const std::uint8_t> bytes);
    // Writes out the buffer.
    [[nodiscard]] WireResult flush();
    // Drops what is buffered (a request that failed its checks part way).
    void discard() noexcept { used_ = 0; }
    [[nodiscard]] int fd() const noexcept { return fd_; }
    void set_fd(int fd) noexcept { fd_ = fd; }

private:
    int fd_;
    std::size_t used_ = 0;
    std::array<std::uint8_t, kFrameBufferSize> buffer_{};
};

// Reads fields through an 8192-byte buffer from a descriptor it does not own.
// Every field read is exact: an end of stream inside it is an error.
class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd) {}

    // One byte, or none at end of stream (a single read when the buffer is
    // empty). Never subject to the stall limit: the first byte of a reply
    // may take as long as the work behind it.
    [[nodiscard]] Result<std::optional<std::uint8_t>, std::error_code> read_tag();
    // Every later byte of a frame follows at once, since the other side
    // writes whole frames; with a limit set, a refill that sees no data for
    // that long fails with ETIMEDOUT instead of waiting forever.
    void set_stall_limit(std::chrono::milliseconds limit) noexcept { stall_limit_ = limit; }
    [[nodiscard]] Result<std::uint8_t, std::error_code> read_u8();
    [[nodiscard]] Result<std::uint32_t, std::error_code> read_u32();
    [[nodiscard]] Result<std::uint64_t, std::error_code> read_u64();
    [[nodiscard]] WireResult read_exact(std::span<std::uint8_t> out);
    // Consumes `count` bytes without keeping them.
    [[nodiscard]] WireResult skip(std::uint64_t count);
    [[nodiscard]] int fd() const noexcept { return fd_; }
    void set_fd(int fd) noexcept { fd_ = fd; }

private:
    // Refills the empty buffer; 0 bytes at end of stream.
    [[nodiscard]] Result<std::size_t, std::error_code> fill(bool bounded);
    int fd_;
    std::chrono::milliseconds stall_limit_{0};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::array<std::uint8_t, kFrameBufferSize> buffer_{};
};

// Worker-side writers (each an I/O error as TspError on failure).
[[nodiscard]] TspResult<void> worker_write_u8(FrameWriter& out, std::uint8_t value);
[[nodiscard]] TspResult<void> worker_write_u32(FrameWriter& out, std::uint32_t value);
[[nodiscard]] TspResult<void> worker_write_u64(FrameWriter& out, std::uint64_t value);
[[nodiscard]] TspResult<void> worker_read_u64(FrameReader& in, std::uint64_t& value);
// u32 byte length, then the bytes; a text of 2^32 bytes or more is refused
// before anything is written.
[[nodiscard]] TspResult<void> write_protocol_string(FrameWriter& out, std::string_view text);
// u64 cost, u32 count, the nodes; the "tour" limit errors.
[[nodiscard]] TspResult<void> write_tour_message(FrameWriter& out, std::span<const std::uint64_t> nodes,
                                                 std::int64_t cost);
// A node list (u32 count, u32 nodes) with the given limit errors.
[[nodiscard]] TspResult<void> write_node_list(FrameWriter& out, std::span<const std::uint64_t> nodes,
                                              const TspError& count_error, const TspError& node_error);
// The candidate reply's payload: dimension, rows, lower-bound trailer.
[[nodiscard]] TspResult<void> write_candidate_message(FrameWriter& out, const CandidateArtifact& artifact);

// Parent side: a whole search request (command byte included). Counts and
// node ids are checked before the first byte is written.
[[nodiscard]] TspResult<void> write_search_request(FrameWriter& out, std::uint8_t mode, std::uint64_t time_limit_ms,
                                                   std::uint64_t budget, std::int64_t cost,
                                                   std::span<const std::uint64_t> nodes);
// Parent side: a whole GPX2 request; both parents have one count.
[[nodiscard]] TspResult<void> write_gpx2_request(FrameWriter& out, std::int64_t primary_cost,
                                                 std::int64_t secondary_cost, std::span<const std::uint64_t> primary,
                                                 std::span<const std::uint64_t> secondary);

// Parent side: u32 length, then the bytes, invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] Result<std::string, std::error_code> read_length_prefixed_text(FrameReader& in);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view text);

}  // namespace trovane
