// Failures are values: every step returns a Result, and an Error carries a message and
// an optional chain of causes. Only the outermost message is ever shown to the user.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace qcli {

class Error {
  public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // The message of this error alone, without its causes.
    const std::string& message() const { return message_; }
    // The error this one wraps, or nullptr.
    const Error* cause() const { return cause_.get(); }

    // Wraps this error under a new message; the old one becomes the cause.
    Error context(std::string message) && {
        Error outer(std::move(message));
        outer.cause_ = std::make_shared<Error>(std::move(*this));
        return outer;
    }

    // The whole chain, "outer: cause: cause", for logs and test failures.
    std::string chain_text() const;

  private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// An operating-system error as users read it: "No such file or directory (os error 2)".
std::string os_error_text(int code);

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

inline Status ok() {
    return {};
}

// Wraps the error of `result` (if any) under `message`.
template <typename T>
Result<T> context(Result<T> result, std::string message) {
    if (result) {
        return result;
    }
    return std::unexpected<Error>(std::move(result).error().context(std::move(message)));
}

}  // namespace qcli

// Evaluates a Result-valued expression; on failure returns its error from the enclosing
// function (which must return some Result), otherwise yields the value.
#define QCLI_TRY(expr)                                                                  \
    ({                                                                                  \
        auto qcli_try_result_ = (expr);                                                 \
        if (!qcli_try_result_) {                                                        \
            return std::unexpected<::qcli::Error>(std::move(qcli_try_result_).error()); \
        }                                                                               \
        std::move(qcli_try_result_).value();                                            \
    })

// The same for Status-valued expressions, where there is no value to yield.
#define QCLI_TRY_STATUS(expr)                                                           \
    do {                                                                                \
        auto qcli_try_status_ = (expr);                                                 \
        if (!qcli_try_status_) {                                                        \
            return std::unexpected<::qcli::Error>(std::move(qcli_try_status_).error()); \
        }                                                                               \
    } while (0)
