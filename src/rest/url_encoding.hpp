// Building request URLs: form encoding of path and query values, and the query string.
#pragma once

#include <string>
#include <string_view>

namespace qcli {

// The application/x-www-form-urlencoded byte serializer: A-Z a-z 0-9 * - . _ stay, a space
// becomes '+', every other byte becomes %XX with upper-case hex digits.
std::string form_urlencode(std::string_view text);
void append_form_urlencoded(std::string& out, std::string_view text);

// Appends key=value pairs to a URL: the first opens the query with '?', later ones are
// joined with '&'; key and value are form-encoded.
class QueryWriter {
  public:
    explicit QueryWriter(std::string& url) : url_(url) {}
    void add(std::string_view key, std::string_view value);

  private:
    std::string& url_;
    bool first_ = true;
};

}  // namespace qcli
