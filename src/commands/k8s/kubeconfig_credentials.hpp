// The credentials that kubeconfig documents hold, masked in what a child's error output says
// about those documents: kubectl quotes whole entries in some of its errors (two entries of
// one name, for one), tokens, passwords and decoded key data among them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/k8s/kubeconfig.hpp"

namespace qcli {

class KnownCredentials {
  public:
    // Every text of the document's users' credentials, and of its top level beyond the three
    // lists (where a merge key can hide entries from our reading but not from kubectl's),
    // in the spellings kubectl quotes them in: as written and, where it is base64, decoded
    // and as the list of byte values that Go prints for decoded data.
    void add(const KubeConfig& document);

    // `text` with every known credential replaced by "***", the longest first.
    std::string masked(std::string_view text) const;

  private:
    void add_value(const YamlValue& value);
    void add_text(std::string_view text);

    std::vector<std::string> known_;
};

}  // namespace qcli
