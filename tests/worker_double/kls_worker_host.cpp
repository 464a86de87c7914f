// The worker mode alone, for tests that need real worker processes without
// the whole solver program: `kls_worker_host --kls-worker <options>`.
#include <csignal>
#include <span>

#include "commands.hpp"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::span<char* const> args(argv, static_cast<std::size_t>(argc));
    if (args.size() < 2) return 2;
    return trovane::run_kls_worker(args.subspan(2));
}
