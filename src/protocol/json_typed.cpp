/*
 * Typed readers built on the cursor: read_token classifies the next value, reading scalars whole
 * but leaving array and object brackets unconsumed, and each scalar reader checks that token's
 * kind and range, turning a mismatch into a type or value error whose text comes from
 * describe_token. read_choice accepts a name string, null when allowed, or a one-member object
 * whose value is null. read_record_impl walks an object or array, maps each key or position to a
 * member index and calls a type-erased member reader on the same cursor, then checks required
 * members after the closing bracket. Every failure returns at once as a JsonStatus.
 */
#include "protocol/json_typed.hpp"

#include <vector>

#include "protocol/json_writer.hpp"

namespace trovane {

// The start is recorded before reading so a container token, whose end is never set here, can
// still be positioned; for scalars the end is taken after the read even when it failed.
JsonStatus read_token(JsonCursor& cursor, JsonToken& token) {
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.error_here(json_reason::eof_value);
    token.start = cursor.pos();
    char const c = cursor.peek();
    JsonStatus status;
    switch (c) {
        case 'n':
            token.kind = JsonToken::Kind::null_value;
            status = cursor.read_literal("null");
            break;
        case 't':
        case 'f':
            token.kind = JsonToken::Kind::boolean;
            token.boolean = c == 't';
            status = cursor.read_literal(c == 't' ? "true" : "false");
            break;
        case '"':
            token.kind = JsonToken::Kind::string;
            status = cursor.read_string(token.text);
            break;
        // Brackets stay under the cursor so the caller can call enter() and walk the contents
        // itself; token.end is left as it was.
        case '[':
            token.kind = JsonToken::Kind::array;
            return std::nullopt;
        case '{':
            token.kind = JsonToken::Kind::object;
            return std::nullopt;
        default:
            // Only '-' or a digit can start a number; anything else, such as '+' or ']', is
            // reported as expected value at this byte.
            if (c != '-' && (c < '0' || c > '9')) return cursor.error_here(json_reason::expected_value);
            token.kind = JsonToken::Kind::number;
            status = cursor.read_number(token.number);
    }
    token.end = cursor.pos();
    return status;
}

// Numbers fall through to the second switch, which formats by number kind; floats use the bare
// exponent style, so 1e20 appears as `1e20` while the writer emits 1e+20.
std::string describe_token(JsonToken const& token) {
    switch (token.kind) {
        case JsonToken::Kind::null_value: return "null";
        case JsonToken::Kind::boolean: return token.boolean ? "boolean `true`" : "boolean `false`";
        case JsonToken::Kind::string: {
            std::string out = "string ";
            // The decoded text is escaped again as a JSON literal, so quotes and control
            // characters show up escaped in the message.
            append_json_string(out, token.text);
            return out;
        }
        case JsonToken::Kind::array: return "sequence";
        case JsonToken::Kind::object: return "map";
        case JsonToken::Kind::number: break;
    }
    switch (token.number.kind) {
        case JsonNumber::Kind::u64: return "integer `" + std::to_string(token.number.u) + "`";
        case JsonNumber::Kind::i64: return "integer `" + std::to_string(token.number.i) + "`";
        case JsonNumber::Kind::f64: break;
    }
    std::string out = "floating point `";
    append_float_text(out, token.number.f, FloatExponentStyle::bare_exponent);
    out.push_back('`');
    return out;
}

namespace {

bool is_container(JsonToken const& token) {
    return token.kind == JsonToken::Kind::array || token.kind == JsonToken::Kind::object;
}

// Reported at token.end, the byte count just past the scalar, so the position is the scalar's last
// byte unless typed_error substitutes a held position.
JsonReadError invalid_value_error(JsonCursor const& cursor, JsonToken const& token, std::string_view expected) {
    std::string message = "invalid value: " + describe_token(token) + ", expected ";
    message += expected;
    return cursor.typed_error(message, token.end);
}

// Reads an unsigned integer of at most `max`; floats are wrong types and
// negative or too large integers wrong values.
JsonStatus read_unsigned(JsonCursor& cursor, std::uint64_t max, std::string_view expected, bool nullable,
                         std::optional<std::uint64_t>& out) {
    JsonToken token;
    if (auto err = read_token(cursor, token)) return err;
    // Null counts as absent only for nullable readers; otherwise it falls through and fails as an
    // invalid type described as null.
    if (nullable && token.kind == JsonToken::Kind::null_value) {
        out.reset();
        return std::nullopt;
    }
    // Anything classified f64 is a type error, never a range error.
    if (token.kind != JsonToken::Kind::number || token.number.kind == JsonNumber::Kind::f64) {
        return invalid_type_error(cursor, token, expected);
    }
    // The i64 kind fails every unsigned reader as a value error; with max UINT32_MAX, a u64 of
    // 4294967296 passes the type check and fails here as invalid value: integer `4294967296`,
    // expected u32.
    if (token.number.kind == JsonNumber::Kind::i64 || token.number.u > max) {
        return invalid_value_error(cursor, token, expected);
    }
    out = token.number.u;
    return std::nullopt;
}

// Every integer kind is accepted and converted; integers above 2^53 may not convert exactly.
JsonStatus read_float(JsonCursor& cursor, bool nullable, std::optional<double>& out) {
    JsonToken token;
    if (auto err = read_token(cursor, token)) return err;
    if (nullable && token.kind == JsonToken::Kind::null_value) {
        out.reset();
        return std::nullopt;
    }
    // The expected text is always f64, for the nullable reader as well.
    if (token.kind != JsonToken::Kind::number) return invalid_type_error(cursor, token, "f64");
    switch (token.number.kind) {
        case JsonNumber::Kind::u64: out = static_cast<double>(token.number.u); break;
        case JsonNumber::Kind::i64: out = static_cast<double>(token.number.i); break;
        case JsonNumber::Kind::f64: out = token.number.f; break;
    }
    return std::nullopt;
}

// Linear search returning the first match; names.size() is the not-found value that callers
// compare against.
std::size_t find_name(std::span<std::string_view const> names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return names.size();
}

}  // namespace

JsonReadError invalid_type_error(JsonCursor const& cursor, JsonToken const& token, std::string_view expected) {
    std::string message = "invalid type: " + describe_token(token) + ", expected ";
    message += expected;
    // A container token has no end, so it is reported at its start, making the last counted byte
    // the one before the bracket.
    return cursor.typed_error(message, is_container(token) ? token.start : token.end);
}

std::string name_list(std::span<std::string_view const> names) {
    auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
    if (names.empty()) return "there are no fields";
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted(names[i]);
    }
    return out;
}

JsonStatus read_u32(JsonCursor& cursor, std::uint32_t& out) {
    std::optional<std::uint64_t> value;
    // nullable is false, so value is set on success, and the narrowing cast keeps the value
    // because anything above UINT32_MAX was already rejected.
    if (auto err = read_unsigned(cursor, UINT32_MAX, "u32", false, value)) return err;
    out = static_cast<std::uint32_t>(*value);
    return std::nullopt;
}

JsonStatus read_u64(JsonCursor& cursor, std::uint64_t& out, std::string_view expected) {
    std::optional<std::uint64_t> value;
    // With UINT64_MAX as the bound only the kind checks can fail; expected lets callers name the
    // type, such as usize.
    if (auto err = read_unsigned(cursor, UINT64_MAX, expected, false, value)) return err;
    out = *value;
    return std::nullopt;
}

JsonStatus read_opt_u64(JsonCursor& cursor, std::optional<std::uint64_t>& out, std::string_view expected) {
    return read_unsigned(cursor, UINT64_MAX, expected, true, out);
}

JsonStatus read_i64(JsonCursor& cursor, std::int64_t& out) {
    JsonToken token;
    if (auto err = read_token(cursor, token)) return err;
    if (token.kind != JsonToken::Kind::number || token.number.kind == JsonNumber::Kind::f64) {
        return invalid_type_error(cursor, token, "i64");
    }
    // A number classified i64 is taken as is; only u64 values above INT64_MAX, such as
    // 9223372036854775808, are range errors.
    if (token.number.kind == JsonNumber::Kind::i64) {
        out = token.number.i;
        return std::nullopt;
    }
    if (token.number.u > static_cast<std::uint64_t>(INT64_MAX)) return invalid_value_error(cursor, token, "i64");
    out = static_cast<std::int64_t>(token.number.u);
    return std::nullopt;
}

JsonStatus read_f64(JsonCursor& cursor, double& out) {
    std::optional<double> value;
    if (auto err = read_float(cursor, false, value)) return err;
    out = *value;
    return std::nullopt;
}

JsonStatus read_opt_f64(JsonCursor& cursor, std::optional<double>& out) {
    return read_float(cursor, true, out);
}

JsonStatus read_opt_bool(JsonCursor& cursor, std::optional<bool>& out) {
    JsonToken token;
    if (auto err = read_token(cursor, token)) return err;
    // Null always means absent here; this reader has no non-nullable form.
    if (token.kind == JsonToken::Kind::null_value) {
        out.reset();
        return std::nullopt;
    }
    if (token.kind != JsonToken::Kind::boolean) return invalid_type_error(cursor, token, "a boolean");
    out = token.boolean;
    return std::nullopt;
}

JsonStatus read_text(JsonCursor& cursor, std::string& out) {
    JsonToken token;
    if (auto err = read_token(cursor, token)) return err;
    if (token.kind != JsonToken::Kind::string) return invalid_type_error(cursor, token, "a string");
    // The decoded text is moved out of the token, which is discarded afterwards.
    out = std::move(token.text);
    return std::nullopt;
}

JsonStatus read_choice(JsonCursor& cursor, std::span<std::string_view const> names, bool nullable,
                       std::optional<std::size_t>& out) {
    // Given cursor.pos() after a name string, the reported byte is its closing quote; the message
    // lists every accepted name.
    auto unknown_variant = [&](std::string_view text, std::size_t consumed) {
        return cursor.typed_error("unknown variant `" + std::string(text) + "`, expected " + name_list(names),
                                  consumed);
    };
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.error_here(json_reason::eof_value);
    char const c = cursor.peek();
    if (c == '"') {
        std::string text;
        if (auto err = cursor.read_string(text)) return err;
        std::size_t const index = find_name(names, text);
        if (index == names.size()) return unknown_variant(text, cursor.pos());
        out = index;
        return std::nullopt;
    }
    // Without nullable a leading n is not read as a literal: it falls to the brace check and fails
    // as expected value at that byte.
    if (c == 'n' && nullable) {
        if (auto err = cursor.read_literal("null")) return err;
        out.reset();
        return std::nullopt;
    }
    if (c != '{') return cursor.error_here(json_reason::expected_value);
    // The one-member object form: {"name": null}.
    if (auto err = cursor.enter()) return err;
    cursor.advance();
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.error_here(json_reason::eof_value);
    if (cursor.peek() != '"') return cursor.error_here(json_reason::expected_value);
    std::string name;
    if (auto err = cursor.read_string(name)) return err;
    std::size_t const index = find_name(names, name);
    // The name is checked before the colon, so an unknown name is reported even if the rest of the
    // object is malformed.
    if (index == names.size()) return unknown_variant(name, cursor.pos());
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.error_here(json_reason::eof_object);
    if (cursor.peek() != ':') return cursor.error_here(json_reason::expected_colon);
    cursor.advance();
    JsonToken unit;
    if (auto err = read_token(cursor, unit)) return err;
    // The member value must be null; {"fast": 1} fails as invalid type: integer `1`, expected
    // unit.
    if (unit.kind != JsonToken::Kind::null_value) return invalid_type_error(cursor, unit, "unit");
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.error_here(json_reason::eof_object);
    // Only one member is allowed: a comma here is reported as expected value.
    if (cursor.peek() != '}') return cursor.error_here(json_reason::expected_value);
    cursor.advance();
    cursor.leave();
    out = index;
    return std::nullopt;
}

// Scans the same four white-space bytes JSON allows; for a value ending at 10 followed by two
// spaces and a brace, the brace is at 12 and 13 is returned, making the brace the reported byte.
std::size_t held_value_position(JsonCursor const& cursor, std::size_t value_end) {
    std::string_view const text = cursor.text();
    std::size_t i = value_end;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i < text.size() && text[i] == '}') return i + 1;
    return value_end;
}

namespace detail {

// The opening bracket picks the form: an object maps keys to members by name, an array maps
// element k to member k.
JsonStatus read_record_impl(JsonCursor& cursor, RecordShape const& shape, FieldReaderRef reader) {
    JsonToken token;
    if (auto err = read_token(cursor, token)) return err;
    if (token.kind != JsonToken::Kind::object && token.kind != JsonToken::Kind::array) {
        return invalid_type_error(cursor, token, shape.expected);
    }
    bool const object = token.kind == JsonToken::Kind::object;
    // Entering before consuming the bracket reports the recursion limit at the bracket itself.
    if (auto err = cursor.enter()) return err;
    cursor.advance();
    std::size_t const count = shape.names.size();
    // seen is indexed like shape.names and drives both the duplicate check and the required check.
    std::vector<bool> seen(count, false);
    char const close = object ? '}' : ']';
    std::size_t given = 0;  // elements of the array form
    cursor.skip_whitespace();
    if (cursor.at_end()) return cursor.error_here(object ? json_reason::eof_object : json_reason::eof_list);
    // An empty container skips the loop, but the required check below still runs, so {} fails when
    // any member is required.
    if (cursor.peek() != close) {
        std::string key;
        while (true) {
            std::size_t index = 0;
            if (object) {
                if (auto err = cursor.read_key(key)) return err;
                index = find_name(shape.names, key);
                if (index == count) {
                    // Reported with the count the cursor reached after the key, before the colon,
                    // and lists every member name.
                    return cursor.error_at("unknown field `" + key + "`, expected " + name_list(shape.names),
                                           cursor.pos());
                }
                if (seen[index]) return cursor.error_at("duplicate field `" + key + "`", cursor.pos());
                if (auto err = cursor.expect_colon()) return err;
            } else {
                cursor.skip_whitespace();
                // More elements than members: the first extra element is reported where it starts.
                if (given == count) return cursor.error_here(json_reason::trailing_characters);
                index = given++;
            }
            seen[index] = true;
            // The member reader consumes one value from this same cursor; its error ends the walk
            // unchanged.
            if (auto err = reader.call(reader.object, index)) return err;
            bool closed = false;
            // When closed, next_entry leaves the cursor on the closing bracket, which the advance
            // below consumes.
            if (auto err = cursor.next_entry(object, closed)) return err;
            if (closed) break;
        }
    }
    cursor.advance();
    cursor.leave();
    // Required members are checked in member order after the bracket, so only the first missing
    // one is named, positioned at the bracket; with three members, the first two required, the
    // array [5] gives invalid length 1.
    for (std::size_t i = 0; i < count; ++i) {
        if (seen[i] || !shape.required[i]) continue;
        if (!object) {
            return cursor.error_at(
                "invalid length " + std::to_string(given) + ", expected " + std::string(shape.array_expected),
                cursor.pos());
        }
        return cursor.error_at("missing field `" + std::string(shape.names[i]) + "`", cursor.pos());
    }
    return std::nullopt;
}

}  // namespace detail

}  // namespace trovane
