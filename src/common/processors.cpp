/*
 * Counts the processors the process may use. It starts from the affinity mask and caps it by the
 * smallest CPU quota found in the control groups listed in /proc/self/cgroup. For cgroup v2 it
 * reads cpu.max of the group and of each ancestor. For v1 it reads the CFS quota and period files
 * under the cpu controller's mount. A missing or unparsable file adds no limit, and the result is
 * never below 1.
 */
#include "common/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace trovane {

namespace {

std::optional<std::string> read_first_line(std::string const& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

std::optional<std::uint64_t> parse_u64(std::string const& text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Checks before the multiply-add, rejecting any value whose next digit would wrap past
        // UINT64_MAX.
        if (value > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Whole processors granted by a quota over a period (at least 1).
std::uint64_t quota_processors(std::uint64_t quota, std::uint64_t period) {
    // Integer division rounds down, so a quota of 150000 over a period of 100000 grants 1
    // processor, and a quota below one period still grants 1.
    return std::max<std::uint64_t>(1, quota / period);
}

// The smallest cgroup v2 `cpu.max` quota from the process's group up to the root.
std::optional<std::uint64_t> cgroup_v2_limit(std::string const& group) {
    std::optional<std::uint64_t> limit;
    std::string dir = group;
    while (true) {
        if (auto line = read_first_line("/sys/fs/cgroup" + dir + "/cpu.max")) {
            std::istringstream fields(*line);
            std::string quota_text;
            std::string period_text;
            fields >> quota_text >> period_text;
            auto const quota = parse_u64(quota_text);
            auto const period = parse_u64(period_text);
            if (quota && period && *period > 0) {
                std::uint64_t const n = quota_processors(*quota, *period);
                // A group's quota caps every group beneath it, so the tightest quota along the
                // path wins.
                limit = limit ? std::min(*limit, n) : n;
            }
        }
        if (dir.empty() || dir == "/") break;
        std::size_t const slash = dir.rfind('/');
        // Strips the last path component: "/a/b" becomes "/a", then "/a" becomes the empty root,
        // whose cpu.max is read once more before the loop stops.
        dir = slash == 0 || slash == std::string::npos ? std::string() : dir.substr(0, slash);
    }
    return limit;
}

// A cgroup v1 CFS quota of the `cpu` controller, when one is set.
std::optional<std::uint64_t> cgroup_v1_limit(std::string const& group) {
    for (std::string_view const mount_name : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
        std::string const mount(mount_name);
        // Tries the process's own group under the mount first, then the mount's root; the first
        // directory that has both files decides the answer.
        for (std::string const& dir : {mount + group, mount}) {
            auto const quota_line = read_first_line(dir + "/cpu.cfs_quota_us");
            auto const period_line = read_first_line(dir + "/cpu.cfs_period_us");
            if (!quota_line || !period_line) continue;
            auto const quota = parse_u64(*quota_line);  // -1 (no quota) does not parse
            auto const period = parse_u64(*period_line);
            if (quota && period && *period > 0) return quota_processors(*quota, *period);
            // A quota that is present but does not parse, such as -1, ends the search with no
            // limit instead of trying the next directory.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> cgroup_limit() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    std::optional<std::uint64_t> limit;
    while (std::getline(in, line)) {
        // "hierarchy-id:controllers:path"
        std::size_t const first = line.find(':');
        std::size_t const second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::string const controllers = line.substr(first + 1, second - first - 1);
        std::string const path = line.substr(second + 1);
        std::optional<std::uint64_t> found;
        // A v2 entry has hierarchy id 0 and an empty controller list; "/" maps to the empty string
        // so the joined paths get no doubled slash.
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            found = cgroup_v2_limit(path == "/" ? std::string() : path);
        } else {
            std::istringstream names(controllers);
            std::string name;
            while (std::getline(names, name, ',')) {
                if (name == "cpu") found = cgroup_v1_limit(path == "/" ? std::string() : path);
            }
        }
        // Limits found on several lines combine to the smallest.
        if (found) limit = limit ? std::min(*limit, *found) : *found;
    }
    return limit;
}

}  // namespace

std::uint64_t available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::uint64_t count = 1;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int const n = CPU_COUNT(&set);
        if (n > 0) count = static_cast<std::uint64_t>(n);
    }
    if (auto const limit = cgroup_limit()) count = std::min(count, *limit);
    return std::max<std::uint64_t>(count, 1);
}

int setup_thread_count() {
    constexpr std::uint64_t kMaxSetupThreads = 8;
    return static_cast<int>(std::min(available_processors(), kMaxSetupThreads));
}

}  // namespace trovane
