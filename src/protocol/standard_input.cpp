/*
 * Reads standard input in 64 KiB chunks until a zero-byte read, then checks the whole text as
 * UTF-8. A read failure and invalid bytes both come back as an "invalid_json" error value, not an
 * exception.
 */
#include "protocol/standard_input.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/json_writer.hpp"

namespace trovane {

Result<std::string, ProtocolError> read_standard_input_text() {
    std::string text;
    char buf[1 << 16];
    while (true) {
        ssize_t const n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) break;
        // A read interrupted by a signal is retried rather than reported.
        if (errno == EINTR) continue;
        return fail(make_protocol_error(protocol_code::invalid_json,
                                        std::string("unable to read stdin: ") + std::strerror(errno)));
    }
    if (!is_valid_utf8(text)) {
        return fail(make_protocol_error(protocol_code::invalid_json,
                                        "unable to read stdin: stream did not contain valid UTF-8"));
    }
    return text;
}

}  // namespace trovane
