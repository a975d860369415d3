// A process-wide logging facade. Library code emits records through it; whether they go
// anywhere is up to the host, which may install one logger. The program itself installs
// none, so by default every record is dropped after a single relaxed read of the level.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

namespace qcli {

class Error;

enum class LogLevel { Off = 0, Error, Warn, Info, Debug, Trace };

class Logger {
  public:
    virtual ~Logger() = default;
    // Called from any thread; must synchronise itself.
    virtual void log(LogLevel level, std::string_view target, std::string_view message) = 0;
};

namespace log_detail {
extern std::atomic<int> max_level;
}

// Whether a record of `level` would reach a logger. Cheap enough to guard every record.
inline bool log_enabled(LogLevel level) {
    return static_cast<int>(level) <= log_detail::max_level.load(std::memory_order_relaxed);
}

// Passes a record to the installed logger, if any admits it.
void log_record(LogLevel level, std::string_view target, std::string_view message);

// Passes the whole chain of `error`, "outer: cause: cause", as one record: where the user is
// shown only the outermost message, a log can still trace it to its reason. Never throws: a
// record that cannot be made or taken is lost.
void log_error_chain(LogLevel level, std::string_view target, const Error& error) noexcept;

// Installs `logger` for the rest of the process, admitting records up to `max_level`.
// Only the first installation takes effect; returns whether this one did.
bool install_logger(std::unique_ptr<Logger> logger, LogLevel max_level);

}  // namespace qcli
