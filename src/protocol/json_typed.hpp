// Typed reading of JSON request records: scalar readers with the reader's
// type and range messages, choice readers, and one generic record reader
// driven by a table of members, so that each request record is declared as
// a short table (see request_readers.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "protocol/json_text.hpp"

namespace trovane {

// One JSON value as met by a typed reader. Scalars are read whole; for an
// array or object only the opening bracket has been seen (not consumed).
struct JsonToken {
    enum class Kind : std::uint8_t { null_value, boolean, string, number, array, object } kind = Kind::null_value;
    bool boolean = false;
    JsonNumber number;
    std::string text;
    std::size_t start = 0;  // index of the first byte
    std::size_t end = 0;    // index after the last byte (scalars)
};

[[nodiscard]] JsonStatus read_token(JsonCursor& cursor, JsonToken& token);

// "null", "boolean `true`", "integer `5`", "floating point `1.0`",
// "string \"x\"", "sequence", "map".
[[nodiscard]] std::string describe_token(JsonToken const& token);

// "invalid type: {found}, expected {expected}" at the value's last byte, or
// just before an array or object.
[[nodiscard]] JsonReadError invalid_type_error(JsonCursor const& cursor, JsonToken const& token,
                                               std::string_view expected);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string name_list(std::span<std::string_view const> names);

// Scalars. `expected` is the type name used in messages ("u32", "u64",
// "usize", "i64"); nullable readers take null as absent.
[[nodiscard]] JsonStatus read_u32(JsonCursor& cursor, std::uint32_t& out);
[[nodiscard]] JsonStatus read_u64(JsonCursor& cursor, std::uint64_t& out, std::string_view expected);
[[nodiscard]] JsonStatus read_opt_u64(JsonCursor& cursor, std::optional<std::uint64_t>& out,
                                      std::string_view expected);
[[nodiscard]] JsonStatus read_i64(JsonCursor& cursor, std::int64_t& out);
[[nodiscard]] JsonStatus read_f64(JsonCursor& cursor, double& out);
[[nodiscard]] JsonStatus read_opt_f64(JsonCursor& cursor, std::optional<double>& out);
[[nodiscard]] JsonStatus read_opt_bool(JsonCursor& cursor, std::optional<bool>& out);
[[nodiscard]] JsonStatus read_text(JsonCursor& cursor, std::string& out);

// A choice: one of `names` as a string, or the one-member object form with
// null as its value; null stands for absent only when `nullable`. `out` gets
// the index of the name.
[[nodiscard]] JsonStatus read_choice(JsonCursor& cursor, std::span<std::string_view const> names, bool nullable,
                                     std::optional<std::size_t>& out);

// Byte count to report for a fault of a value held whole that ended at
// `value_end`: the value's last byte, or the closing brace right after it.
[[nodiscard]] std::size_t held_value_position(JsonCursor const& cursor, std::size_t value_end);

// A record member: its name, whether it must be given, and its reader.
template <class Record>
struct MemberEntry {
    std::string_view name;
    bool required;
    JsonStatus (*read)(JsonCursor&, Record&);
};

// A record: its expected-text, the expected-text of its array form when a
// member is required, and its members in member order.
struct RecordShape {
    std::string_view expected;
    std::string_view array_expected;
    std::span<std::string_view const> names;
    std::span<bool const> required;
};

// Reads the object or array form of a record; `read_field(i)` reads the value
// of member i at the cursor.
template <class F>
[[nodiscard]] JsonStatus read_record_with(JsonCursor& cursor, RecordShape const& shape, F&& read_field);

namespace detail {
// The record walk without the member readers; `read_field` is type-erased.
struct FieldReaderRef {
    void* object;
    JsonStatus (*call)(void*, std::size_t);
};
[[nodiscard]] JsonStatus read_record_impl(JsonCursor& cursor, RecordShape const& shape, FieldReaderRef reader);
}  // namespace detail

template <class F>
JsonStatus read_record_with(JsonCursor& cursor, RecordShape const& shape, F&& read_field) {
    detail::FieldReaderRef ref{static_cast<void*>(&read_field), [](void* object, std::size_t index) -> JsonStatus {
                                   return (*static_cast<std::remove_reference_t<F>*>(object))(index);
                               }};
    return detail::read_record_impl(cursor, shape, ref);
}

// Member tables: names and required flags laid out as the record walk wants.
template <class Record, std::size_t N>
struct RecordTable {
    std::string_view expected;
    std::string_view array_expected;
    std::array<MemberEntry<Record>, N> fields;
    std::array<std::string_view, N> names{};
    std::array<bool, N> required{};

    constexpr RecordTable(std::string_view exp, std::string_view array_exp, std::array<MemberEntry<Record>, N> f)
        : expected(exp), array_expected(array_exp), fields(f) {
        for (std::size_t i = 0; i < N; ++i) {
            names[i] = fields[i].name;
            required[i] = fields[i].required;
        }
    }
};

template <class Record, std::size_t N>
[[nodiscard]] JsonStatus read_record(JsonCursor& cursor, RecordTable<Record, N> const& table, Record& out) {
    RecordShape const shape{table.expected, table.array_expected, table.names, table.required};
    return read_record_with(cursor, shape, [&](std::size_t i) { return table.fields[i].read(cursor, out); });
}

}  // namespace trovane
