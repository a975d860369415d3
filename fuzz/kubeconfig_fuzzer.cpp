// Every input must end in a document or an error: no crash, no sanitizer report, no
// exception, no unbounded memory. A document that reads must write (within the bound on what
// is written), and what is written must read back as the same document; the same holds for
// the generic value of any collection.
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/k8s/kubeconfig.hpp"
#include "commands/k8s/kubeconfig_files.hpp"
#include "core/yaml.hpp"

namespace {

void check_kubeconfig(std::string_view text) {
    auto config = qcli::parse_kubeconfig(text);
    if (!config) {
        return;
    }
    // The remote refusal judges any document that reads, whatever keys and values it holds.
    (void)qcli::refuse_unlisted_keys(*config);
    auto written = qcli::serialize_kubeconfig(*config);
    if (!written) {
        // Aliases can make a short input a document too large to write; nothing else may fail.
        if (written.error().message() !=
            fmt::format("cannot write YAML: the text passes {} bytes", qcli::kMaxKubeconfigBytes)) {
            std::abort();
        }
        return;
    }
    auto again = qcli::parse_kubeconfig(*written);
    if (!again || !(*again == *config)) {
        std::abort();
    }
}

void check_generic(std::string_view text) {
    auto document = qcli::read_yaml_document(text);
    if (!document || document->root() == nullptr ||
        document->root()->type == qcli::YamlDocument::Node::Type::Scalar) {
        return;
    }
    auto value = qcli::yaml_value_of(*document, *document->root());
    if (!value) {
        return;
    }
    qcli::YamlWriter writer;
    auto status = writer.value(*value);
    auto written =
        status ? writer.finish() : qcli::Result<std::string>(std::unexpected(status.error()));
    if (!written) {
        std::abort();
    }
    auto reread = qcli::read_yaml_document(*written);
    if (!reread || reread->root() == nullptr) {
        std::abort();
    }
    auto again = qcli::yaml_value_of(*reread, *reread->root());
    if (!again || !(*again == *value)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    check_kubeconfig(text);
    check_generic(text);
    return 0;
}
