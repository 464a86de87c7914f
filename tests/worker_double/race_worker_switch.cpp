// Stands in for the program in a seed race where one variant's worker
// misbehaves: started with the worker command line, it becomes the worker
// double (behaviour from TROVANE_FAKE_WORKER_MODE) when its
// `--candidate-set-type` is TROVANE_SWITCH_FAKE_TYPE, and the real worker
// mode (kls_worker_host) for every other type.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* fake_type = std::getenv("TROVANE_SWITCH_FAKE_TYPE");
    for (int i = 1; fake_type != nullptr && i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--candidate-set-type") == 0 && std::strcmp(argv[i + 1], fake_type) == 0) {
            ::execv(TROVANE_FAKE_WORKER, argv);
            return 127;
        }
    }
    ::execv(TROVANE_WORKER_HOST, argv);
    return 127;
}
