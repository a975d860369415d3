/*
 * Keeps a message as styled pieces and flattens it once the stream is known: appends merge
 * neighbours of one style and drop empty text, and ansi_text wraps each styled piece in its prefix
 * and a reset.
 */
#include "cli/styled_text.hpp"

namespace qcli {

namespace {

// Plain and Placeholder get no prefix, so ansi_text writes them bare, without a reset after them.
std::string_view style_prefix(TextStyle style) {
    switch (style) {
        case TextStyle::Plain:
        case TextStyle::Placeholder:
            return "";
        case TextStyle::Header:
            return "\x1b[1m\x1b[4m";
        case TextStyle::Error:
            return "\x1b[1m\x1b[31m";
        case TextStyle::Literal:
            return "\x1b[1m";
        case TextStyle::Valid:
            return "\x1b[32m";
        case TextStyle::Invalid:
            return "\x1b[33m";
    }
    return "";
}

}  // namespace

// Dropping empty text keeps every piece non-empty, so empty() is true exactly when the text is;
// "a" then "b" in one style become the single piece "ab".
StyledText& StyledText::append(TextStyle style, std::string_view text) {
    if (text.empty()) {
        return *this;
    }
    if (!pieces_.empty() && pieces_.back().style == style) {
        pieces_.back().text.append(text);
    } else {
        pieces_.push_back(Piece{style, std::string(text)});
    }
    return *this;
}

StyledText& StyledText::append(const StyledText& other) {
    for (const Piece& piece : other.pieces_) {
        append(piece.style, piece.text);
    }
    return *this;
}

std::string StyledText::plain_text() const {
    std::string text;
    for (const Piece& piece : pieces_) {
        text += piece.text;
    }
    return text;
}

std::string StyledText::ansi_text() const {
    std::string text;
    for (const Piece& piece : pieces_) {
        std::string_view prefix = style_prefix(piece.style);
        if (prefix.empty()) {
            text += piece.text;
        } else {
            text += prefix;
            text += piece.text;
            text += "\x1b[0m";
        }
    }
    return text;
}

}  // namespace qcli
