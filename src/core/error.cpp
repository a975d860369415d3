#include "core/error.hpp"

#include <cstring>

namespace qcli {

std::string os_error_text(int code) {
    char buffer[256];
    // The GNU strerror_r: thread-safe, returns the text (not always in `buffer`).
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string Error::chain_text() const {
    std::string text = message_;
    for (const Error* c = cause(); c != nullptr; c = c->cause()) {
        text += ": ";
        text += c->message();
    }
    return text;
}

}  // namespace qcli
