// The worker wire format byte for byte: request and reply encodings, the
// limits checked before anything is written, texts, and the reader's
// exactness at the end of a stream.
#include "protocol/worker_wire.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace trovane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A pipe whose write end feeds a FrameWriter and whose read end is drained.
struct PipePair {
    // Each descriptor becomes -1 once it is closed, so close_write and the destructor can run in
    // either order without closing the write end twice.
    int read_fd = -1;
    int write_fd = -1;
    PipePair() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read_fd = fds[0];
        write_fd = fds[1];
    }
    ~PipePair() {
        close_write();
        if (read_fd >= 0) ::close(read_fd);
    }
    void close_write() {
        if (write_fd >= 0) ::close(write_fd);
        write_fd = -1;
    }
    Bytes drain() {
        // The write end is closed first so that read returns 0 once the buffered bytes are used
        // up; with it still open, the loop would block instead of ending.
        close_write();
        Bytes out;
        std::uint8_t chunk[4096];
        for (;;) {
            const ssize_t got = ::read(read_fd, chunk, sizeof chunk);
            // A return of 0 means end of stream and a negative value means an error; both end the
            // loop and keep whatever was read so far.
            if (got <= 0) break;
            out.insert(out.end(), chunk, chunk + got);
        }
        return out;
    }
    void feed(const Bytes& bytes) {
        ASSERT_EQ(::write(write_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Closing right after the write puts end of stream directly after the given bytes, which
        // the reader test depends on.
        close_write();
    }
};

// Runs the given writes against a FrameWriter on a fresh pipe and returns exactly the bytes that
// reached it. A failing ASSERT inside the callback only leaves the lambda, so the flush still runs
// and the bytes written up to that point are still collected.
template <class Write>
Bytes written(Write&& write) {
    PipePair pipe;
    FrameWriter out(pipe.write_fd);
    write(out);
    EXPECT_TRUE(out.flush());
    return pipe.drain();
}

// Writes the value little-endian, least significant byte first: 500 gives F4 01 followed by six
// zero bytes.
Bytes u64_bytes(std::uint64_t v) {
    Bytes b;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

TEST(WorkerWire, SearchRequestBytes) {
    const std::vector<std::uint64_t> tour = {2, 0, 1};
    const Bytes bytes = written([&](FrameWriter& out) { ASSERT_TRUE(write_search_request(out, 2, 500, 0, 30, tour)); });
    // Tag 0x01, then the 2 as a single byte, then 500, 0 and 30 as little-endian u64s, then the
    // node count 3 as a u32 and each tour node as a u32: 1 + 1 + 3*8 + 4 + 3*4 = 42 bytes.
    const Bytes expected = {0x01, 0x02, 0xF4, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0, 0,
                            0x1E, 0,    0,    0,    0, 0, 0, 0, 3, 0, 0, 0, 0x02, 0, 0, 0, 0, 0,
                            0,    0,    0x01, 0,    0, 0};
    EXPECT_EQ(bytes, expected);
}

TEST(WorkerWire, Gpx2RequestBytesAndLimitsBeforeAnyByte) {
    const std::vector<std::uint64_t> a = {0, 1, 2};
    const std::vector<std::uint64_t> b = {2, 1, 0};
    Bytes bytes = written([&](FrameWriter& out) { ASSERT_TRUE(write_gpx2_request(out, -1, 7, a, b)); });
    Bytes expected = {0x04};
    // The -1 goes out as its 64-bit two's complement, all FF, followed by 7.
    for (auto v : {~std::uint64_t{0}, std::uint64_t{7}}) {
        auto field = u64_bytes(v);
        expected.insert(expected.end(), field.begin(), field.end());
    }
    // A single count of 3 covers both tours, followed by the nodes of a and then of b as u32s,
    // with no second count.
    for (std::uint32_t v : {3u, 0u, 1u, 2u, 2u, 1u, 0u})
        for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    EXPECT_EQ(bytes, expected);

    struct Case {
        std::vector<std::uint64_t> nodes;
        bool gpx2;
        std::string message;
    };
    // 1<<32 is the first value that does not fit a u32 node field, and each message names the
    // request that refused it.
    const std::vector<Case> cases = {
        {{0, 1ULL << 32, 2}, false, "KLS bridge error: tour node exceeds the parallel worker protocol"},
        {{0, 1ULL << 32, 2}, true, "KLS bridge error: GPX2 node exceeds the worker protocol"},
    };
    for (const auto& c : cases) {
        bytes = written([&](FrameWriter& out) {
            auto result = c.gpx2 ? write_gpx2_request(out, 0, 0, a, c.nodes) : write_search_request(out, 0, 0, 0, 0, c.nodes);
            ASSERT_FALSE(result);
            EXPECT_EQ(fmt_tsp_error(result.error()), c.message);
        });
        // written still flushes after the failed call, so an empty result shows the limit was
        // checked before the tag or any field was buffered.
        EXPECT_TRUE(bytes.empty()) << c.message;
    }
}

TEST(WorkerWire, TextsAndTourMessage) {
    EXPECT_EQ(written([](FrameWriter& out) {
                  // kReplyFailed is written as the byte 1, and an empty string as a zero u32
                  // length with no payload.
                  ASSERT_TRUE(worker_write_u8(out, kReplyFailed));
                  ASSERT_TRUE(write_protocol_string(out, ""));
              }),
              (Bytes{1, 0, 0, 0, 0}));
    const std::vector<std::uint64_t> nodes = {1, 0};
    // The cost 5 comes first as a u64 even though it is the last argument, followed by the count 2
    // and then nodes 1 and 0 as u32s.
    Bytes expected = u64_bytes(5);
    for (std::uint8_t b : {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}) expected.push_back(b);
    EXPECT_EQ(written([&](FrameWriter& out) { ASSERT_TRUE(write_tour_message(out, nodes, 5)); }), expected);
}

TEST(WorkerWire, CandidateMessageForThreeNodes) {
    CandidateArtifact artifact;
    artifact.dimension = 3;
    // Each row has no dad and no candidates; its third field does not show up anywhere in the
    // expected bytes.
    for (std::uint64_t i = 0; i < 3; ++i) artifact.rows.push_back({std::nullopt, {}, i});
    Bytes rows = {3, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        // A missing dad is written as kNoDad, followed by a zero u32 candidate count, which makes
        // 12 bytes per row.
        auto dad = u64_bytes(kNoDad);
        rows.insert(rows.end(), dad.begin(), dad.end());
        for (int k = 0; k < 4; ++k) rows.push_back(0);
    }
    Bytes without = rows;
    // A trailing 0 marks that no lower bound is present.
    without.push_back(0);
    EXPECT_EQ(written([&](FrameWriter& out) { ASSERT_TRUE(write_candidate_message(out, artifact)); }), without);
    EXPECT_EQ(without.size(), 4u + 3u * 12u + 1u);

    artifact.lower_bound = -5;
    Bytes with = rows;
    // A flag of 1, then -5 as a little-endian two's complement 64-bit value: FB followed by seven
    // FF.
    for (std::uint8_t b : {0x01, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) with.push_back(b);
    EXPECT_EQ(written([&](FrameWriter& out) { ASSERT_TRUE(write_candidate_message(out, artifact)); }), with);

    // A row with one candidate: Dad, count, node and two's-complement alpha.
    artifact.rows[1].dad = 0;
    artifact.rows[1].candidates = {{2, -1}};
    const Bytes one = written([&](FrameWriter& out) { ASSERT_TRUE(write_candidate_message(out, artifact)); });
    // Row 1 starts after the 4-byte row count and row 0's 12 bytes; with one candidate it takes 8
    // (dad) + 4 (count) + 4 (node) + 8 (alpha) = 24 bytes.
    const Bytes row1(one.begin() + 16, one.begin() + 16 + 24);
    Bytes expected_row1 = u64_bytes(0);
    for (std::uint8_t b : {1, 0, 0, 0, 2, 0, 0, 0}) expected_row1.push_back(b);
    auto alpha = u64_bytes(~std::uint64_t{0});
    expected_row1.insert(expected_row1.end(), alpha.begin(), alpha.end());
    EXPECT_EQ(row1, expected_row1);
}

TEST(WorkerWire, ReaderIsExactAndSkipsWithoutKeeping) {
    PipePair pipe;
    // Tag 7, u32 42, four bytes to skip, u8 5, then a text of length 3 whose middle byte is not
    // valid UTF-8.
    pipe.feed({7, 0x2A, 0, 0, 0, 9, 9, 9, 9, 5, 3, 0, 0, 0, 'a', 0xFF, 'b'});
    FrameReader in(pipe.read_fd);
    auto tag = in.read_tag();
    ASSERT_TRUE(tag);
    // read_tag nests an optional inside the result: the outer level reports I/O success, and the
    // inner value is absent only at end of stream.
    EXPECT_EQ(**tag, 7);
    EXPECT_EQ(in.read_u32().value(), 42u);
    ASSERT_TRUE(in.skip(4));
    EXPECT_EQ(in.read_u8().value(), 5);
    auto text = read_length_prefixed_text(in);
    ASSERT_TRUE(text);
    // The invalid byte 0xFF becomes the replacement character EF BF BD, with a and b kept on
    // either side.
    EXPECT_EQ(*text, "a\xEF\xBF\xBD" "b");
    auto end = in.read_tag();
    ASSERT_TRUE(end);
    // The stream ends exactly on a tag boundary, which gives a successful read with no tag rather
    // than an error.
    EXPECT_FALSE(end->has_value());
    auto cut = in.read_u64();
    // A read that needs more bytes than remain fails instead of returning a short value.
    ASSERT_FALSE(cut);
    EXPECT_EQ(fmt_tsp_error(TspError::io(cut.error())), "I/O error: failed to fill whole buffer");
}

TEST(WorkerWire, LossyUtf8KeepsValidTextAndReplacesEachBadSequence) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = "\xEF\xBF\xBD";
    // A truncated sequence counts once: C3 alone gives one replacement, and so does E2 82 before
    // x, while each lone continuation byte gives its own replacement.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xC3", r},
        {"\xE2\x82x", r + "x"},
        {"\xED\xA0\x80", r + r + r},  // a surrogate half is three bad bytes
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\x80\x80", r + r},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace trovane
