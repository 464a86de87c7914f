/*
 * Builds the flat node array of JsonDocument from a JsonCursor and writes any subtree back as
 * canonical text. parse_value dispatches on the first character: it pushes one node per scalar and
 * goes through parse_container for arrays and objects. A container pushes a placeholder node first
 * and patches its child count and subtree size once its children are in, so every subtree fills a
 * contiguous run of nodes starting at its container. Decoded string bytes are appended to strings_
 * and referenced by offset and length. write_canonical walks these runs, using subtree_size to
 * step from one child to the next.
 */
#include "protocol/json_document.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "protocol/json_writer.hpp"

namespace trovane {

// The kind goes into the top 8 bits and the extent into the low 56, so the mask drops any higher
// extent bits. The returned index lets parse_container patch its own node later.
std::size_t JsonDocument::push(Kind kind, std::uint64_t payload, std::uint64_t extent) {
    nodes_.push_back(Node{payload, (static_cast<std::uint64_t>(kind) << 56) | (extent & extent_mask)});
    return nodes_.size() - 1;
}

// Meaningful only for string nodes, whose payload is an offset into strings_ and whose extent is a
// byte length.
std::string_view JsonDocument::string(std::size_t node) const {
    return std::string_view(strings_).substr(nodes_[node].payload, extent(node));
}

// Parsing only appends to `doc` and never clears it, so a document filled twice holds both trees,
// and node 0 stays the first root.
JsonStatus parse_json_document(JsonCursor& cursor, JsonDocument& doc) {
    return doc.parse_value(cursor);
}

JsonStatus JsonDocument::parse_value(JsonCursor& cursor) {
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.error_here(json_reason::eof_value);
    char const c = cursor.peek();
    switch (c) {
        // Scalars carry extent 1, although subtree_size ignores the extent for anything that is
        // not a container.
        case 'n':
            if (auto err = cursor.read_literal("null")) return err;
            (void)push(Kind::null_value, 0, 1);
            return std::nullopt;
        case 't':
            if (auto err = cursor.read_literal("true")) return err;
            (void)push(Kind::true_value, 0, 1);
            return std::nullopt;
        case 'f':
            if (auto err = cursor.read_literal("false")) return err;
            (void)push(Kind::false_value, 0, 1);
            return std::nullopt;
        case '"': {
            // The string node records the current size of strings_ as its offset before the bytes
            // are appended. Example: with 5 bytes already stored, reading "ab" gives payload 5 and
            // extent 2, and strings_ grows to 7 bytes. scratch_ is reused from one read to the
            // next.
            if (auto err = cursor.read_string(scratch_)) return err;
            (void)push(Kind::string, strings_.size(), scratch_.size());
            strings_.append(scratch_);
            return std::nullopt;
        }
        case '[': return parse_container(cursor, false);
        case '{': return parse_container(cursor, true);
        default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        JsonNumber number;
        if (auto err = cursor.read_number(number)) return err;
        switch (number.kind) {
            case JsonNumber::Kind::u64: (void)push(Kind::u64, number.u, 1); break;
            // A negative integer is stored as the bit pattern of its two's-complement value and
            // cast back in write_canonical. A double is stored as its raw bits via bit_cast, so
            // all three number kinds share the one 64-bit payload.
            case JsonNumber::Kind::i64: (void)push(Kind::i64, static_cast<std::uint64_t>(number.i), 1); break;
            case JsonNumber::Kind::f64: (void)push(Kind::f64, std::bit_cast<std::uint64_t>(number.f), 1); break;
        }
        return std::nullopt;
    }
    return cursor.error_here(json_reason::expected_value);
}

JsonStatus JsonDocument::parse_container(JsonCursor& cursor, bool object) {
    // enter() checks depth against the limit before the bracket is consumed, so a document nested
    // too deeply fails at that bracket.
    if (auto err = cursor.enter()) return err;
    cursor.advance();
    // Placeholder with count 0 and extent 1, both overwritten below once the children are known.
    // If parsing fails midway, the placeholder keeps these values and the node array holds a
    // partial tree.
    std::size_t const self = push(object ? Kind::object : Kind::array, 0, 1);
    char const close = object ? '}' : ']';
    std::string_view const eof_reason = object ? json_reason::eof_object : json_reason::eof_list;
    std::uint64_t count = 0;
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.error_here(eof_reason);
    // An empty container skips the loop, so its count stays 0 and its extent becomes 1.
    if (cursor.peek() != close) {
        while (true) {
            if (object) {
                // Keys become ordinary string nodes placed directly before their value. count
                // counts members, so an object of n members has 2n direct children in the node
                // array.
                if (auto err = cursor.read_key(scratch_)) return err;
                (void)push(Kind::string, strings_.size(), scratch_.size());
                strings_.append(scratch_);
                if (auto err = cursor.expect_colon()) return err;
            }
            if (auto err = parse_value(cursor)) return err;
            ++count;
            bool closed = false;
            // next_entry consumes a comma but stops on the closing bracket without consuming it,
            // which is why advance() below steps over that bracket.
            if (auto err = cursor.next_entry(object, closed)) return err;
            if (closed) break;
        }
    }
    cursor.advance();
    cursor.leave();
    // Example: for [1,[2]] the outer array sits at index 0, the 1 at 1, the inner array at 2 and
    // the 2 at 3. The inner array gets extent 4-2=2, and the outer gets extent 4-0=4 with payload
    // 2.
    nodes_[self].payload = count;
    nodes_[self].meta = (static_cast<std::uint64_t>(object ? Kind::object : Kind::array) << 56) |
                        ((nodes_.size() - self) & extent_mask);
    return std::nullopt;
}

void JsonDocument::write_canonical(std::string& out, std::size_t node) const {
    switch (kind(node)) {
        case Kind::null_value: out.append("null"); return;
        case Kind::false_value: out.append("false"); return;
        case Kind::true_value: out.append("true"); return;
        case Kind::u64: out.append(std::to_string(nodes_[node].payload)); return;
        case Kind::i64: out.append(std::to_string(static_cast<std::int64_t>(nodes_[node].payload))); return;
        case Kind::f64:
            append_float_text(out, std::bit_cast<double>(nodes_[node].payload), FloatExponentStyle::bare_exponent);
            return;
        case Kind::string: append_json_string(out, string(node)); return;
        case Kind::array: {
            out.push_back('[');
            std::size_t child = node + 1;
            // For an array the payload is its element count. subtree_size moves past a nested
            // container's whole run to reach the next element.
            for (std::uint64_t k = 0; k < nodes_[node].payload; ++k) {
                if (k > 0) out.push_back(',');
                write_canonical(out, child);
                child += subtree_size(child);
            }
            out.push_back(']');
            return;
        }
        case Kind::object: {
            // (key node, value node) pairs sorted by name; among repeats the
            // stable sort keeps them in order, so the last one is the one kept.
            std::vector<std::pair<std::size_t, std::size_t>> members;
            // The payload of an object node is its member count.
            members.reserve(nodes_[node].payload);
            std::size_t child = node + 1;
            for (std::uint64_t k = 0; k < nodes_[node].payload; ++k) {
                members.emplace_back(child, child + 1);
                // Each member takes one key node plus the whole subtree of its value.
                child += 1 + subtree_size(child + 1);
            }
            // Names are compared as decoded bytes through string_view's operator<, giving plain
            // byte order.
            std::stable_sort(members.begin(), members.end(), [this](auto const& a, auto const& b) {
                return string(a.first) < string(b.first);
            });
            out.push_back('{');
            bool first = true;
            for (std::size_t k = 0; k < members.size(); ++k) {
                // A member is skipped when the next one in sorted order has the same name, so only
                // the last of a run of equal names is written. Example: {"a":1,"a":2} becomes
                // {"a":2}.
                if (k + 1 < members.size() && string(members[k].first) == string(members[k + 1].first)) continue;
                if (!first) out.push_back(',');
                first = false;
                append_json_string(out, string(members[k].first));
                out.push_back(':');
                write_canonical(out, members[k].second);
            }
            out.push_back('}');
            return;
        }
    }
}

}  // namespace trovane
