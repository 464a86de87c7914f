// The engine's host routines: the fatal-error routine every reader, builder
// and search step reports through, the (silent) trace output and the
// processor clock that every engine time limit counts.
#pragma once

#include <stdexcept>
#include <string>

namespace kls {

// Thrown by FatalError; the bridge entry points catch it and answer status 4
// with what() as the message (at most 1023 bytes).
class KlsFatalError : public std::runtime_error {
public:
    explicit KlsFatalError(const std::string& message) : std::runtime_error(message) {}
};

// Number of error frames armed around the running engine call. FatalError
// throws only while it is positive; with no frame armed it aborts the process.
extern int FatalErrorArmed;

// Arms an error frame for its lifetime (bridge entry points, tests).
class FatalErrorFrame {
public:
    FatalErrorFrame() { ++FatalErrorArmed; }
    ~FatalErrorFrame() { --FatalErrorArmed; }
    FatalErrorFrame(const FatalErrorFrame&) = delete;
    FatalErrorFrame& operator=(const FatalErrorFrame&) = delete;
};

// Formats the message (printf-style, cut at 1023 bytes) and throws
// KlsFatalError; never returns. Aborts when no error frame is armed.
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The engine's trace output: writes nothing.
void PrintTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Processor time of the whole process (all threads) in seconds.
double CpuSeconds();

}  // namespace kls
