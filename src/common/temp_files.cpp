#include "common/temp_files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace trovane {
namespace {

class WriteZeroCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "write_zero"; }
    std::string message(int) const override { return "failed to write whole buffer"; }
};

// One registered path. The handler reads a slot only after taking it from
// `armed`, and nobody writes a slot that is not `filling`, so the handler
// never sees a half-written path.
enum SlotState : int { kFree, kFilling, kArmed, kTakenByHandler };

struct CleanupSlot {
    std::atomic<int> state{kFree};
    bool directory = false;
    const char* const* names = nullptr;  // files the directory may hold
    std::size_t name_count = 0;
    char path[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slot states");

constexpr std::size_t kCleanupSlots = 64;
CleanupSlot cleanup_slots[kCleanupSlots];
// Serializes registering and forgetting; the handler never takes it.
std::mutex cleanup_mutex;

constexpr int kCleanupSignals[] = {SIGTERM, SIGINT, SIGHUP};

bool register_slot(const std::filesystem::path& path, bool directory, std::span<const char* const> names) noexcept {
    const auto& native = path.native();
    if (native.empty() || native.size() >= PATH_MAX) return false;
    std::scoped_lock const lock(cleanup_mutex);
    for (CleanupSlot& slot : cleanup_slots) {
        int expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(slot.path, native.c_str(), native.size() + 1);
        slot.directory = directory;
        slot.names = names.data();
        slot.name_count = names.size();
        slot.state.store(kArmed);
        return true;
    }
    return false;
}

// Only async-signal-safe calls: the other threads may hold any lock.
extern "C" void remove_registered_and_end(int signal_number) {
    for (CleanupSlot& slot : cleanup_slots) {
        int expected = kArmed;
        if (!slot.state.compare_exchange_strong(expected, kTakenByHandler)) continue;
        if (slot.directory) {
            // Opened without following a link, so only files inside our own
            // directory are unlinked.
            const int directory = ::open(slot.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (directory >= 0) {
                for (std::size_t k = 0; k < slot.name_count; ++k) (void)::unlinkat(directory, slot.names[k], 0);
                (void)::close(directory);
            }
            (void)::rmdir(slot.path);
        } else {
            (void)::unlink(slot.path);
        }
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    (void)::sigaction(signal_number, &default_action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    (void)::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    (void)::raise(signal_number);
    ::_exit(128 + signal_number);
}

}  // namespace

bool register_signal_cleanup_file(const std::filesystem::path& path) noexcept { return register_slot(path, false, {}); }

bool register_signal_cleanup_directory(const std::filesystem::path& path,
                                       std::span<const char* const> names) noexcept {
    return register_slot(path, true, names);
}

void forget_signal_cleanup(const std::filesystem::path& path) noexcept {
    const auto& native = path.native();
    std::scoped_lock const lock(cleanup_mutex);
    for (CleanupSlot& slot : cleanup_slots) {
        if (slot.state.load() != kArmed || native != slot.path) continue;
        int expected = kArmed;
        // Fails only when the handler has taken the slot; the process is ending then.
        (void)slot.state.compare_exchange_strong(expected, kFree);
        return;
    }
}

void install_cleanup_signal_handlers() noexcept {
    struct sigaction action {};
    action.sa_handler = &remove_registered_and_end;
    sigemptyset(&action.sa_mask);
    // A second signal waits until the first has cleaned up.
    for (int signal_number : kCleanupSignals) sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : kCleanupSignals) {
        struct sigaction previous {};
        if (::sigaction(signal_number, nullptr, &previous) != 0) continue;
        // nohup and background jobs start with the signal ignored: keep it so.
        if (previous.sa_handler == SIG_IGN) continue;
        (void)::sigaction(signal_number, &action, nullptr);
    }
}

std::error_code write_zero_error() {
    static const WriteZeroCategory category;
    return std::error_code(1, category);
}

std::filesystem::path system_temp_directory() {
    const char* value = std::getenv("TMPDIR");
    // An empty value would put request data into the working directory.
    if (value != nullptr && *value != '\0') return std::filesystem::path(value);
    return std::filesystem::path("/tmp");
}

Result<int, std::error_code> create_private_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::error_code(errno, std::system_category()));
    return fd;
}

Result<void, std::error_code> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(std::error_code(errno, std::system_category()));
        }
        if (written == 0) return fail(write_zero_error());
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace trovane
