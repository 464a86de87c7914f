// A KLS worker double that misbehaves on purpose, for the parent-side tests.
// It ignores its options; TROVANE_FAKE_WORKER_MODE picks the behaviour and
// TROVANE_FAKE_WORKER_DIMENSION the dimension of its ready frame:
//   wrong-status  answers every request with status 7
//   long-reply    answers a search with a count one too large, then stalls
//   exit-ready    exits right after its ready frame
//   reject-all    reads each request whole and rejects it
//   echo          answers a search with the tour it was given, claiming a
//                 cost one lower
//   short-seed    answers a seed request with one node too few
//   short-candidates  answers a candidate request with a dimension one too small
//   bad-marker    answers a candidate request with whole rows and then the
//                 lower-bound marker 2
//   gpx2-secondary  answers GPX2 with the secondary parent and the cost the
//                 request gave for it, as three components
// Every stall is bounded, so a test that goes wrong leaves nothing behind.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool read_exact(void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t got = ::read(STDIN_FILENO, bytes, size);
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void write_bytes(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(STDOUT_FILENO, bytes, size);
        if (put <= 0) std::_Exit(3);
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
}

template <class T>
void put(T value) {  // little-endian on the test machine
    write_bytes(&value, sizeof value);
}

template <class T>
bool get(T& value) {
    return read_exact(&value, sizeof value);
}

void put_text(const std::string& text) {
    put(static_cast<std::uint32_t>(text.size()));
    write_bytes(text.data(), text.size());
}

// Reads the rest of a request; the search tour (or the GPX2 primary) and
// its cost are kept, and the GPX2 secondary with its cost.
bool read_request(std::uint8_t tag, std::vector<std::uint32_t>& tour, std::uint64_t& cost,
                  std::vector<std::uint32_t>& secondary, std::uint64_t& secondary_cost) {
    std::uint8_t mode = 0;
    std::uint64_t value = 0;
    std::uint32_t n = 0;
    switch (tag) {
        case 1:
            if (!get(mode) || !get(value) || !get(value) || !get(cost) || !get(n)) return false;
            tour.assign(n, 0);
            return read_exact(tour.data(), n * 4u);
        case 2: return get(value);
        case 3: return true;
        case 4: {
            if (!get(cost) || !get(secondary_cost) || !get(n)) return false;
            tour.assign(n, 0);
            secondary.assign(n, 0);
            return read_exact(tour.data(), n * 4u) && read_exact(secondary.data(), n * 4u);
        }
        default: return true;
    }
}

// A candidate reply's rows for `dimension` nodes: no Dad, the two
// neighbours on the ring as candidates.
void put_ring_rows(std::uint32_t dimension) {
    for (std::uint32_t i = 0; i < dimension; ++i) {
        put(~std::uint64_t{0});
        put(std::uint32_t{2});
        put((i + 1) % dimension);
        put(std::uint64_t{0});
        put((i + dimension - 1) % dimension);
        put(std::uint64_t{0});
    }
}

}  // namespace

int main() {
    const char* mode_text = std::getenv("TROVANE_FAKE_WORKER_MODE");
    const char* dimension_text = std::getenv("TROVANE_FAKE_WORKER_DIMENSION");
    const std::string mode = mode_text ? mode_text : "";
    const auto dimension = static_cast<std::uint32_t>(dimension_text ? std::atoi(dimension_text) : 5);
    put(std::uint8_t{0});
    put(dimension);
    if (mode == "exit-ready") return 0;
    for (;;) {
        std::uint8_t tag = 0;
        if (!get(tag) || tag == 255) return 0;
        std::vector<std::uint32_t> tour;
        std::uint64_t cost = 0;
        std::vector<std::uint32_t> secondary;
        std::uint64_t secondary_cost = 0;
        if (!read_request(tag, tour, cost, secondary, secondary_cost)) return 0;
        if (mode == "wrong-status") {
            put(std::uint8_t{7});
        } else if (mode == "reject-all") {
            put(std::uint8_t{1});
            put_text("KLS bridge error: refused");
        } else if (mode == "long-reply" && tag == 1) {
            put(std::uint8_t{0});
            put(cost);
            put(std::uint64_t{0});
            put(std::uint8_t{0});
            put(static_cast<std::uint32_t>(tour.size() + 1));
            put(std::uint32_t{0});
            // Never finishes: holds its pipes open well past any test.
            for (int k = 0; k < 600; ++k) ::sleep(1);
            return 0;
        } else if (mode == "echo" && tag == 1) {
            put(std::uint8_t{0});
            put(cost - 1);
            put(std::uint64_t{tour.size()});
            put(std::uint8_t{0});
            put(static_cast<std::uint32_t>(tour.size()));
            write_bytes(tour.data(), tour.size() * 4u);
        } else if (mode == "short-seed" && tag == 2) {
            put(std::uint8_t{0});
            put(std::uint64_t{0});
            put(dimension - 1);
            for (std::uint32_t k = 0; k + 1 < dimension; ++k) put(k);
        } else if (mode == "short-candidates" && tag == 3) {
            put(std::uint8_t{0});
            put(dimension - 1);
            put_ring_rows(dimension - 1);
            put(std::uint8_t{0});
        } else if (mode == "bad-marker" && tag == 3) {
            put(std::uint8_t{0});
            put(dimension);
            put_ring_rows(dimension);
            put(std::uint8_t{2});
        } else if (mode == "gpx2-secondary" && tag == 4) {
            put(std::uint8_t{0});
            put(secondary_cost);
            put(std::uint64_t{3});
            put(static_cast<std::uint32_t>(secondary.size()));
            write_bytes(secondary.data(), secondary.size() * 4u);
        } else {
            put(std::uint8_t{1});
            put_text("unsupported");
        }
    }
}
