/*
 * Holds the process-wide level and the one installed logger as atomics, so any thread logs without
 * a lock. The level starts at Off, so every record is dropped until install_logger succeeds.
 */
#include "core/log.hpp"

#include "core/error.hpp"

namespace qcli {

namespace log_detail {
std::atomic<int> max_level{static_cast<int>(LogLevel::Off)};
}

namespace {
// Set once and never freed: records may be emitted from any thread until the process ends.
std::atomic<Logger*> installed{nullptr};
}  // namespace

void log_record(LogLevel level, std::string_view target, std::string_view message) {
    if (!log_enabled(level)) {
        return;
    }
    if (Logger* logger = installed.load(std::memory_order_acquire)) {
        logger->log(level, target, message);
    }
}

void log_error_chain(LogLevel level, std::string_view target, const Error& error) noexcept {
    if (!log_enabled(level)) {
        return;
    }
    try {
        log_record(level, target, error.chain_text());
    } catch (...) {
    }
}

bool install_logger(std::unique_ptr<Logger> logger, LogLevel max_level) {
    Logger* expected = nullptr;
    Logger* raw = logger.get();
    if (!installed.compare_exchange_strong(expected, raw, std::memory_order_acq_rel)) {
        return false;
    }
    // Ownership passes to the process only after the swap succeeded; when a logger was already
    // installed, `logger` still owns this one and frees it on return.
    logger.release();
    log_detail::max_level.store(static_cast<int>(max_level), std::memory_order_relaxed);
    return true;
}

}  // namespace qcli
