/*
 * Connects the program to the KLS bridge functions through a fixed table of function pointers and
 * a process-wide mutex that serialises in-process bridge calls. It converts between the program's
 * unsigned node ids and the 32-bit C integers the bridge uses, and it builds error texts from the
 * bridge's status codes and error buffers. init_inprocess_kls prepares a workspace, initialises
 * the bridge under the mutex and returns a KlsBackend that owns that workspace. The backend's
 * destructor stops its worker pool, resets the bridge if this backend initialised it and removes
 * the workspace.
 */
#include "kls_bridge/kls_backend.hpp"

#include <string>
#include <utility>

#include "kls/bridge/bridge.hpp"

namespace trovane {

namespace {

// 2^31, one past the largest 32-bit signed integer.
constexpr std::uint64_t kCIntLimit = 2147483648ULL;

std::mutex& global_kls_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::string decode_utf8_lossy(std::string_view text) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto const c = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        std::uint32_t min = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // C0, C1, F5 to FF and the continuation bytes 80 to BF cannot start a valid sequence; they
        // leave len at 0, and each becomes one replacement character.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            min = 0x10000;
        }
        if (len == 0) {
            out += replacement;
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte: 5 for a two-byte lead, 4 for a three-byte lead,
        // 3 for a four-byte lead.
        std::uint32_t cp = c & (0x7Fu >> len);
        std::size_t k = 1;
        // Stops early at a byte that is not a continuation byte, or at the end of the text, which
        // leaves k below len.
        for (; k < len && i + k < text.size(); ++k) {
            auto const cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0u) != 0x80u) break;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // A truncated, overlong, above-U+10FFFF or surrogate sequence yields one replacement for
        // the k bytes read. E0 80 80 decodes to 0, below 0x800, so its three bytes become one
        // U+FFFD; a lone E2 82 at the end becomes one U+FFFD for its two bytes.
        if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += replacement;
            i += k == 0 ? 1 : k;
            continue;
        }
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    auto const blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

const KlsBridgeApi& kls_engine_bridge() noexcept {
    // Positional aggregate initialisation, so the entries must follow the field order of
    // KlsBridgeApi.
    static constexpr KlsBridgeApi api{
        &kls::kls_bridge_init,       &kls::kls_bridge_reset, &kls::kls_bridge_candidate_count,
        &kls::kls_bridge_candidates, &kls::kls_bridge_lower_bound, &kls::kls_bridge_seed,
        &kls::kls_bridge_polish,     &kls::kls_bridge_gpx2,
    };
    return api;
}

std::unique_lock<std::mutex> lock_global_kls_mutex() { return std::unique_lock<std::mutex>(global_kls_mutex()); }

KlsBackend::~KlsBackend() {
    // The pool's owner shuts its workers down.
    worker_pool.reset();
    // Reset happens only when this backend initialised the in-process bridge, and under the same
    // mutex that guards the other in-process calls.
    if (in_process_initialised) {
        auto const lock = lock_global_kls_mutex();
        bridge->reset();
    }
    if (workspace) remove_kls_workspace(*workspace);
}

void KlsBackend::record_bridge_failure(const TspError& error) {
    counters.bridge_failures.fetch_add(1);
    // Formatted before the lock is taken, so the lock guards only the store; the newest message
    // replaces any earlier one.
    std::string text = fmt_tsp_error(error);
    std::scoped_lock const lock(last_error_mutex_);
    last_bridge_error_ = std::move(text);
}

std::optional<std::string> KlsBackend::last_bridge_error() const {
    std::scoped_lock const lock(last_error_mutex_);
    return last_bridge_error_;
}

void record_bridge_failure(KlsBackend& backend, const TspError& error) { backend.record_bridge_failure(error); }

std::optional<std::string> kls_last_bridge_error(const KlsBackend& backend) { return backend.last_bridge_error(); }

std::vector<std::int32_t> new_c_int_buffer(std::size_t n) { return std::vector<std::int32_t>(n, 0); }

TspResult<std::int32_t> to_c_int(std::uint64_t value, std::string_view label) {
    // Values at or above the limit fail with the label in the message: 3000000000 labelled
    // "maximum matrix dimension" gives "maximum matrix dimension 3000000000 exceeds the C integer
    // range".
    if (value >= kCIntLimit) {
        return fail(TspError::kls_bridge(std::string(label) + " " + std::to_string(value) +
                                         " exceeds the C integer range"));
    }
    return static_cast<std::int32_t>(value);
}

TspResult<std::vector<std::int32_t>> tour_to_c_ints(std::span<const std::uint64_t> nodes, std::string_view label) {
    std::vector<std::int32_t> out;
    out.reserve(nodes.size());
    for (std::uint64_t const node : nodes) {
        auto value = to_c_int(node, label);
        // The first out-of-range node ends the conversion, and no partial buffer is returned.
        if (!value) return fail(std::move(value).error());
        out.push_back(*value);
    }
    return out;
}

TspResult<std::vector<std::uint64_t>> kls_tour_to_order(std::span<const std::int32_t> buffer) {
    std::vector<std::uint64_t> order;
    order.reserve(buffer.size());
    for (std::int32_t const node : buffer) {
        if (node < 0) return fail(TspError::kls_bridge("KLS returned invalid node id " + std::to_string(node)));
        order.push_back(static_cast<std::uint64_t>(node));
    }
    return order;
}

TspError kls_failure_error(std::string_view operation, std::int32_t status, std::span<const char> error_buffer) {
    std::string_view raw(error_buffer.data(), error_buffer.size());
    // The buffer is cut at its first NUL, then decoded and trimmed. Status 3 with "bad file\n"
    // gives "KLS initialize failed with status 3: bad file", and a blank buffer leaves only the
    // status sentence.
    if (auto const nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
    std::string const decoded = decode_utf8_lossy(raw);
    std::string_view const text = trim_white_space(decoded);
    std::string message = "KLS " + std::string(operation) + " failed with status " + std::to_string(status);
    if (!text.empty()) message += ": " + std::string(text);
    return TspError::kls_bridge(std::move(message));
}

Result<void, TspError> check_cost_agreement(std::string_view label, std::int64_t program_cost,
                                            std::int64_t kls_cost) {
    if (program_cost == kls_cost) return {};
    return fail(TspError::kls_bridge(std::string(label) + " cost disagreement: program computed " +
                                     std::to_string(program_cost) + ", KLS reported " + std::to_string(kls_cost)));
}

TspError metric_dimension_mismatch_error(std::uint64_t metric_dimension, std::uint64_t kls_dimension) {
    return TspError::kls_bridge("metric dimension " + std::to_string(metric_dimension) +
                                " does not match KLS dimension " + std::to_string(kls_dimension));
}

TspError invalid_kls_dimension_error() { return TspError::kls_bridge("KLS returned an invalid dimension"); }

TspResult<std::shared_ptr<KlsBackend>> init_inprocess_kls(const std::filesystem::path& tsplib_path,
                                                          const KlsParameterRecord& record,
                                                          const KlsBridgeApi& bridge) {
    auto prepared = prepare_kls_workspace(tsplib_path, record);
    if (!prepared) return fail(std::move(prepared).error());
    // Removes the workspace on every failure below; dismissed once the backend owns it.
    struct WorkspaceCleanup {
        KlsWorkspace workspace;
        bool dismissed = false;
        ~WorkspaceCleanup() {
            if (!dismissed) remove_kls_workspace(workspace);
        }
    } cleanup{std::move(prepared).value()};
    const KlsWorkspace& workspace = cleanup.workspace;

    std::string const parameter_path = workspace.parameter_path.string();
    // c_str would end the path at an interior NUL and hand the bridge a different path, so such a
    // path is refused.
    if (parameter_path.find('\0') != std::string::npos) {
        return fail(TspError::kls_bridge("temporary KLS parameter path contains an interior NUL"));
    }

    // The lock lives until the function returns, covering init, the reset after a too-small
    // dimension and the backend setup.
    auto const lock = lock_global_kls_mutex();
    std::vector<char> error(kKlsErrorBufferSize, '\0');
    std::int32_t dimension = 0;
    auto matrix_limit = to_c_int(record.max_matrix_dimension, "maximum matrix dimension");
    if (!matrix_limit) return fail(std::move(matrix_limit).error());
    std::int32_t const status = bridge.init(parameter_path.c_str(), *matrix_limit, &dimension, error.data(), error.size());
    if (status != 0) return fail(kls_failure_error("initialize", status, error));
    // A negative dimension after a zero status is reported as invalid. A dimension below 3 first
    // resets the bridge, since no backend will exist to reset it later.
    if (dimension < 0) return fail(invalid_kls_dimension_error());
    if (dimension < 3) {
        bridge.reset();
        return fail(TspError::dimension_too_small(static_cast<std::uint64_t>(dimension)));
    }

    auto backend = std::make_shared<KlsBackend>();
    backend->bridge = &bridge;
    backend->dimension = static_cast<std::uint64_t>(dimension);
    backend->precision = workspace.precision;
    backend->runs = record.runs;
    backend->candidate_set_type = record.candidate_set_type;
    // The backend receives a copy of the workspace and dismissed is set, so from here the
    // backend's destructor, not WorkspaceCleanup, removes the files.
    backend->workspace = workspace;
    backend->in_process_initialised = true;
    cleanup.dismissed = true;
    return backend;
}

}  // namespace trovane
