/*
 * Classifies an escaped exception by rethrowing it and letting the catch clauses choose the
 * answer; bad_alloc is caught first because it is itself a std::exception.
 */
#include "common/escaped_exception.hpp"

#include <new>

namespace trovane {

std::string describe_exception(std::exception_ptr error) {
    try {
        // A null pointer skips the rethrow and falls through to the default answer.
        if (error) std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return std::string(kOutOfMemoryText);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown exception";
}

bool is_out_of_memory(std::exception_ptr error) noexcept {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace trovane
