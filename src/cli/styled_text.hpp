// Text with a role per piece, so one message can be written with or without colour once
// the target stream is known.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qcli {

enum class TextStyle {
    Plain,
    Header,       // section headings and "Usage:"
    Error,        // "error:"
    Literal,      // what the user types as it stands: command and option names
    Placeholder,  // value names and other stand-ins
    Valid,        // suggested words, "tip:"
    Invalid,      // the offending word
};

class StyledText {
  public:
    StyledText() = default;
    // Plain text.
    StyledText(std::string text) { append(TextStyle::Plain, std::move(text)); }
    StyledText(const char* text) : StyledText(std::string(text)) {}

    StyledText& append(TextStyle style, std::string_view text);
    StyledText& plain(std::string_view text) { return append(TextStyle::Plain, text); }
    StyledText& append(const StyledText& other);

    // The text without any escape sequence.
    std::string plain_text() const;
    // The text with ANSI colours; every styled piece ends with a reset.
    std::string ansi_text() const;
    std::string render(bool color) const { return color ? ansi_text() : plain_text(); }

    bool empty() const { return pieces_.empty(); }

  private:
    struct Piece {
        TextStyle style;
        std::string text;
    };
    std::vector<Piece> pieces_;
};

}  // namespace qcli
