// Stand-in for the solve-json handler until it is built: it says plainly
// that the command is not available and never answers with a tour.
#include <unistd.h>

#include <cerrno>

#include "commands.hpp"
#include "protocol/response_documents.hpp"

namespace trovane {

std::uint32_t run_solve_json() {
    // Drain the request so that a client writing it does not fail on a
    // closed pipe before it reads the answer.
    char buf[65536];
    while (true) {
        ssize_t const n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ProtocolError const error = make_protocol_error(protocol_code::initialization_failure,
                                                    "the solve-json command is not available in this build");
    return write_error_response(error_response(error), error.exit_code);
}

}  // namespace trovane
