// Host routines of the engine: fatal errors, trace output, processor clock.
#include "kls/setup/fatal.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kls {

int FatalErrorArmed = 0;

void FatalError(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    message[sizeof message - 1] = '\0';
    if (FatalErrorArmed <= 0)
        std::abort();
    throw KlsFatalError(message);
}

void PrintTrace(const char*, ...) {}

double CpuSeconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0)
        return 0.0;
    // The clock is read in whole microseconds.
    const long long micros = static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
    return static_cast<double>(micros) / 1000000.0;
}

}  // namespace kls
