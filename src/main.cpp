// Process entry of the trovane program: hands the command line to the dispatcher.
#include <span>

#include "dispatch.hpp"

int main(int argc, char** argv) {
    return trovane::run_command_line(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
}
