// Turns the words of a run() call into a Cli value, or into a parse failure that carries
// its complete text and knows where it belongs.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "cli/styled_text.hpp"
#include "core/error.hpp"

namespace qcli {

class ParseError {
  public:
    enum class Kind {
        HelpRequested,          // -h, --help or `help`: stdout, status 0
        MissingSubcommandHelp,  // `instance` or `k8s` alone: help on stderr, status 2
        Error,                  // every other parse error: stderr, status 2
    };

    ParseError(Kind kind, StyledText text)
        : kind_(kind), styled_(std::move(text)), text_(styled_.plain_text()) {}

    Kind kind() const { return kind_; }
    bool to_stdout() const { return kind_ == Kind::HelpRequested; }
    int exit_status() const { return to_stdout() ? 0 : 2; }
    // The text without colour.
    const std::string& text() const { return text_; }
    // The text with or without colour.
    std::string render(bool color) const { return styled_.render(color); }

    // Writes the text to its stream, coloured as that stream's environment asks.
    Status print() const;

  private:
    Kind kind_;
    StyledText styled_;
    std::string text_;
};

std::expected<Cli, ParseError> parse_command_line(std::vector<std::string> words);

}  // namespace qcli
