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
    // and as the list of byte values that Go prints for decoded data. Likewise the user
    // information of every URL of its clusters and contexts (`https://bob:secret@host`, a
    // `proxy-url`): as written, percent-decoded and as Go writes a URL back, whole and its
    // password alone.
    void add(const KubeConfig& document);

    // `text` with every known credential replaced by "***", the longest first, as far as the
    // first `max_bytes` bytes of the result go, and a byte more where `text` goes on: what is
    // cut off after it is never read, while a credential that the cut would split is still
    // seen whole and masked.
    std::string masked(std::string_view text, std::size_t max_bytes) const;

  private:
    void add_value(const YamlValue& value);
    void add_text(std::string_view text);
    void add_url_values(const YamlValue& value);
    void add_url_userinfo(std::string_view text);
    void keep(std::string spelling);

    std::vector<std::string> known_;
};

}  // namespace qcli
