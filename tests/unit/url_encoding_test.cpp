/*
 * Tests form_urlencode, which encodes text byte by byte for a URL query, and QueryWriter, which
 * appends encoded key/value pairs to a URL string it holds by reference.
 */
#include "rest/url_encoding.hpp"

#include <gtest/gtest.h>

#include "rest/query_values.hpp"

namespace qcli {
namespace {

// Only letters, digits and "*-._" pass unchanged. A space becomes "+", and every other byte, "~"
// included, becomes "%" and two uppercase hex digits.
TEST(FormUrlencode, KeepsTheUnreservedSetAndEncodesEveryOtherByte) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"AZaz09*-._", "AZaz09*-._"},
        {"a b/c", "a+b%2Fc"},
        {"\"abc\"", "%22abc%22"},
        {"~!'()", "%7E%21%27%28%29"},
        {"%+&=?#", "%25%2B%26%3D%3F%23"},
        {"\xc3\xa9", "%C3%A9"},  // each byte of a UTF-8 character on its own
        {std::string_view("\0\x7f\xff", 3), "%00%7F%FF"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(form_urlencode(c.in), c.out) << c.in;
    }
}

// The first add writes "?" and each later one writes "&". An empty value still writes "key=", and
// a writer that adds nothing leaves the URL unchanged.
TEST(QueryWriter, OpensWithAQuestionMarkAndEncodesKeysAndValues) {
    std::string url = "http://h/v2/instances";
    QueryWriter query(url);
    query.add("next_cursor", "\"C\"");
    query.add("project", "");
    query.add("bid_fid_in", "a b");
    EXPECT_EQ(url, "http://h/v2/instances?next_cursor=%22C%22&project=&bid_fid_in=a+b");

    std::string untouched = "http://h/v2/projects";
    QueryWriter none(untouched);
    EXPECT_EQ(untouched, "http://h/v2/projects");
}

}  // namespace
}  // namespace qcli
