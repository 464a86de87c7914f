// Generic JSON document: the first reading stage of a solve request. The
// document is kept as a flat sequence of nodes (16 bytes each) so that a
// request of a million points stays a small multiple of its text; it is then
// written out as canonical text (sorted members, last repeat wins).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json_text.hpp"

namespace trovane {

class JsonDocument {
public:
    enum class Kind : std::uint8_t { null_value, false_value, true_value, u64, i64, f64, string, array, object };

    // One node. Containers are followed by their children (an object by
    // key, value pairs); `extent` is the number of nodes of the subtree for
    // containers and the byte length for strings.
    struct Node {
        std::uint64_t payload;  // number bits, string offset, or child count
        std::uint64_t meta;     // kind in the top byte, extent below
    };

    [[nodiscard]] Kind kind(std::size_t node) const { return static_cast<Kind>(nodes_[node].meta >> 56); }
    [[nodiscard]] std::uint64_t extent(std::size_t node) const { return nodes_[node].meta & extent_mask; }
    [[nodiscard]] std::string_view string(std::size_t node) const;
    // Nodes taken by the subtree at `node`.
    [[nodiscard]] std::size_t subtree_size(std::size_t node) const {
        Kind const k = kind(node);
        return k == Kind::array || k == Kind::object ? extent(node) : 1;
    }
    [[nodiscard]] std::size_t node_count() const { return nodes_.size(); }

    // Canonical text of the subtree at `node`: compact, object members in
    // ascending byte order of their names, each name once (its last value).
    void write_canonical(std::string& out, std::size_t node = 0) const;

    friend JsonStatus parse_json_document(JsonCursor& cursor, JsonDocument& doc);

private:
    static constexpr std::uint64_t extent_mask = (std::uint64_t{1} << 56) - 1;
    [[nodiscard]] std::size_t push(Kind kind, std::uint64_t payload, std::uint64_t extent);
    [[nodiscard]] JsonStatus parse_value(JsonCursor& cursor);
    [[nodiscard]] JsonStatus parse_container(JsonCursor& cursor, bool object);

    std::vector<Node> nodes_;
    std::string strings_;  // decoded texts, back to back
    std::string scratch_;
};

// Reads one value at the cursor into `doc` (the cursor stops after it).
[[nodiscard]] JsonStatus parse_json_document(JsonCursor& cursor, JsonDocument& doc);

}  // namespace trovane
