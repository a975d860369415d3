#include "core/error.hpp"

namespace qcli {

std::string Error::chain_text() const {
    std::string text = message_;
    for (const Error* c = cause(); c != nullptr; c = c->cause()) {
        text += ": ";
        text += c->message();
    }
    return text;
}

}  // namespace qcli
