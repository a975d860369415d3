// Public-key texts come from the user's files and from the service, and spot prices from the
// service: normalising and labelling a key, and reading a price, must never crash, and the
// results must keep their shape.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/instance/bid_ssh_keys.hpp"
#include "core/decimal_float.hpp"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string normal = qcli::normalize_public_key(text);
    require(normal.size() <= text.size());
    require(qcli::normalize_public_key(normal) == normal);
    require(normal.empty() || (normal.front() != ' ' && normal.back() != ' '));

    qcli::NewSshKeyModel key;
    key.name = std::string(text.substr(0, text.size() / 2));
    key.public_key = std::string(text);
    for (char c : qcli::ssh_key_choice_label(key)) {
        require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    }

    (void)qcli::read_decimal_float(text);
    return 0;
}
