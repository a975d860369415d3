/*
 * Checks the header grammar helpers in two ways. The first test checks which texts pass as header
 * names and which pass as values. The second shows how add_header_field turns raw field lines into
 * name and value pairs, joining folded continuation lines and dropping lines it cannot parse.
 */
#include "rest/header_grammar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qcli {
namespace {

TEST(HeaderGrammar, NamesAreTokensAndValuesHoldNoLineBreakOrControl) {
    struct Case {
        std::string text;
        bool name;
        bool value;
    };
    // By these cases a name must be a non-empty run of token characters, so a space, colon, tab or
    // non-ASCII byte rejects it. A value takes tab and UTF-8 bytes but not CR, LF, other control
    // bytes, DEL or NUL.
    const Case cases[] = {
        {"Content-Type", true, true},
        {"!#$%&'*+-.^_`|~09azAZ", true, true},
        {"", false, true},
        {"X Y", false, true},
        {"a:b", false, true},
        {"tab\tinside", false, true},
        {"caf\xc3\xa9", false, true},
        {"line\r\nX-Injected: 1", false, false},
        {"bell\x07", false, false},
        {"del\x7f", false, false},
        {std::string("nul\0", 4), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(valid_header_name(c.text), c.name);
        EXPECT_EQ(valid_header_value(c.text), c.value);
    }
}

TEST(HeaderGrammar, FieldLinesSplitAtTheFirstColonAndFoldedLinesContinueTheValue) {
    std::vector<HttpHeader> headers;
    for (const char* line :
         {"Content-Type: \t text/plain; charset=utf-8 ", "Link: <a>,", " \t<b>; rel=next ",
          "\tlast", "no colon here", "X-Empty:", "Location:http://h:1/p"}) {
        // A line opening with space or tab continues the previous value: "<a>," then "<b>;
        // rel=next" then "last" join with single spaces after trimming. The line without a colon
        // is dropped, an empty value is kept, and only the first colon splits, so the Location URL
        // keeps its own.
        add_header_field(headers, line);
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "text/plain; charset=utf-8"},
        {"Link", "<a>, <b>; rel=next last"},
        {"X-Empty", ""},
        {"Location", "http://h:1/p"},
    };
    ASSERT_EQ(headers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(headers[i].name, expected[i].first);
        EXPECT_EQ(headers[i].value, expected[i].second);
    }
}

}  // namespace
}  // namespace qcli
