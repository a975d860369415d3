// A clock that moves only when the code under test sleeps or the test says so, and an output
// writer whose text the test reads back afterwards.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "ui/output.hpp"

namespace qcli::testing {

struct FakeTime {
    std::chrono::steady_clock::time_point now{};
    std::chrono::system_clock::time_point wall{};
    std::vector<std::chrono::milliseconds> sleeps;

    Clock clock() {
        return Clock{
            [this] { return now; },
            [this] { return wall; },
            [this](std::chrono::milliseconds d) {
                sleeps.push_back(d);
                now += d;
            },
        };
    }
};

// An FdWriter on an anonymous temporary file, which no amount of output can block.
class CapturedOutput {
  public:
    CapturedOutput() : file_(std::tmpfile(), &std::fclose), writer_(::fileno(file_.get()), true) {}

    FdWriter& writer() { return writer_; }

    std::string text() {
        (void)writer_.flush();
        std::string text;
        char buffer[4096];
        ssize_t n;
        off_t at = 0;
        while ((n = ::pread(::fileno(file_.get()), buffer, sizeof buffer, at)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
        return text;
    }

  private:
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    FdWriter writer_;
};

}  // namespace qcli::testing
