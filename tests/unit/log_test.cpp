/*
 * Tests log_error_chain through a recording logger installed at Debug level, at most once per
 * process. Each record is stored under a mutex. The checks are: the error's context chain is
 * joined outermost first down to the system's reason, a call above the admitted level leaves no
 * record, and a logger that throws loses only that one record.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace qcli {
namespace {

struct Record {
    LogLevel level;
    std::string target;
    std::string message;
};

// Shared between the logger and the tests. The mutex guards records, because the logger may run on
// any thread.
std::mutex records_mutex;
std::vector<Record> records;
std::atomic<bool> logger_throws{false};

class RecordingLogger : public Logger {
  public:
    // The throw comes before the lock is taken, so no lock is held when the exception leaves.
    void log(LogLevel level, std::string_view target, std::string_view message) override {
        if (logger_throws.load()) {
            throw std::runtime_error("logger broke");
        }
        std::lock_guard lock(records_mutex);
        records.push_back({level, std::string(target), std::string(message)});
    }
};

// A process takes one logger for good: these tests need theirs to be the one (ctest runs each
// test in a process of its own).
bool recording() {
    // Only the first call installs the logger; later calls reuse the stored result. False means
    // another logger was installed first. Clearing records on every call gives each test an empty
    // list.
    static const bool installed =
        install_logger(std::make_unique<RecordingLogger>(), LogLevel::Debug);
    std::lock_guard lock(records_mutex);
    records.clear();
    return installed;
}

// Contexts added later appear earlier in the joined message; the innermost text is the system's
// description of EACCES.
Error failed_write() {
    return Error(os_error_text(EACCES))
        .context("Failed to rename /home/u/.kube/config.tmp")
        .context("Failed to write kubeconfig");
}

TEST(LogErrorChain, ADebugRecordTracesTheErrorToTheSystemsReason) {
    if (!recording()) {
        GTEST_SKIP() << "another logger was installed in this process first";
    }
    log_error_chain(LogLevel::Debug, "_qcli", failed_write());
    // Above the level the logger admits: no record.
    log_error_chain(LogLevel::Trace, "_qcli", failed_write());
    std::lock_guard lock(records_mutex);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Debug);
    EXPECT_EQ(records[0].target, "_qcli");
    EXPECT_EQ(records[0].message,
              "Failed to write kubeconfig: Failed to rename /home/u/.kube/config.tmp: "
              "Permission denied (os error 13)");
}

TEST(LogErrorChain, ALoggerThatThrowsLosesTheRecordOnly) {
    if (!recording()) {
        GTEST_SKIP() << "another logger was installed in this process first";
    }
    // Reset right after the call, so the next call logs normally. A single record reading "next"
    // shows the failed call left nothing behind.
    logger_throws.store(true);
    log_error_chain(LogLevel::Debug, "_qcli", failed_write());  // noexcept: a throw would abort
    logger_throws.store(false);
    log_error_chain(LogLevel::Debug, "_qcli", Error("next"));
    std::lock_guard lock(records_mutex);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "next");
}

}  // namespace
}  // namespace qcli
