/*
 * Turns each worker setting, an integer or the text "auto", into a count, with the automatic
 * values derived from the processor count. Run workers are resolved first and batch workers from
 * the automatic run count. KLS workers come last, from the chosen run and batch counts, so callers
 * keep that order. Each failure names the full dotted setting path.
 */
#include "protocol/worker_counts.hpp"

#include <algorithm>
#include <string>

namespace trovane {

namespace {

// Compares against "auto" ignoring ASCII case, so "AUTO" and "Auto" pass, and any text of another
// length fails at once.
bool is_auto(std::string_view text) {
    if (text.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "auto"[i]) return false;
    }
    return true;
}

// Caps the product at UINT64_MAX instead of wrapping, so a huge run times batch cannot wrap to a
// small value and pass the processor check.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

}  // namespace

Result<std::uint64_t, SettingsError> parse_worker_value(std::string_view field, WorkerSetting const& setting,
                                                        std::uint64_t auto_value, bool zero_allowed) {
    if (auto const* count = std::get_if<std::uint64_t>(&setting.value)) {
        if (*count == 0 && !zero_allowed) {
            return fail(SettingsError{std::string(field), "must be positive or 'auto'"});
        }
        return *count;
    }
    std::string const& text = std::get<std::string>(setting.value);
    if (!is_auto(text)) {
        return fail(SettingsError{std::string(field),
                                  "unknown worker value '" + text + "'; expected 'auto' or an integer"});
    }
    return auto_value;
}

Result<std::pair<std::uint64_t, std::uint64_t>, SettingsError> resolve_run_batch_workers(
    WorkerSettings const& workers, std::uint64_t runs, std::uint64_t processors) {
    std::uint64_t const p = std::max<std::uint64_t>(processors, 1);
    // Automatic run workers are one per run up to the processor count: 3 runs on 8 processors give
    // 3, and 20 runs give 8. A run count of 0 counts as 1.
    std::uint64_t const auto_run = std::min(p, std::max<std::uint64_t>(runs, 1));
    auto run = parse_worker_value("runtime.workers.run", workers.run, auto_run, false);
    if (!run) return fail(std::move(run.error()));
    // The batch default follows the automatic run count, even when the
    // request fixed the run count.
    std::uint64_t const auto_batch = p / auto_run;
    auto batch = parse_worker_value("runtime.workers.batch", workers.batch, auto_batch, false);
    if (!batch) return fail(std::move(batch.error()));
    if (*run > processors || *batch > processors || saturating_product(*run, *batch) > processors) {
        return fail(SettingsError{"runtime.workers", "run_workers * batch_workers must not exceed " +
                                                         std::to_string(processors) + " available processors"});
    }
    return std::pair<std::uint64_t, std::uint64_t>{*run, *batch};
}

Result<std::uint64_t, SettingsError> resolve_kls_workers(WorkerSetting const& kls, std::uint64_t run,
                                                         std::uint64_t batch, std::uint64_t processors) {
    // With one run worker and one batch worker the automatic KLS count is 0. Otherwise it is run
    // times batch, capped by processors: run 2 and batch 4 on 8 processors give 8.
    std::uint64_t const auto_kls =
        run == 1 && batch == 1 ? 0 : std::min(std::max<std::uint64_t>(processors, 1), saturating_product(run, batch));
    auto value = parse_worker_value("runtime.workers.kls", kls, auto_kls, true);
    if (!value) return fail(std::move(value.error()));
    if (*value > processors) {
        return fail(SettingsError{"runtime.workers.kls",
                                  "must not exceed " + std::to_string(processors) + " available processors"});
    }
    return *value;
}

}  // namespace trovane
