// Process entry of the trovane program: hands the command line to the dispatcher.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("0.1.0\n", stdout);
        return 0;
    }
    std::fputs("unsupported command\n", stderr);
    return 2;
}
