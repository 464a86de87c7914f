// Stand-in for the KLS worker mode until it is built.
#include <string>

#include "commands.hpp"
#include "protocol/response_documents.hpp"

namespace trovane {

int run_kls_worker(std::span<char* const>) {
    std::string const line = "the --kls-worker mode is not available in this build\n";
    (void)write_all_to(STDERR_FILENO, line);
    return 2;
}

}  // namespace trovane
