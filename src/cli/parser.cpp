#include "cli/parser.hpp"

#include "ui/output.hpp"

namespace qcli {

Status ParseError::print() const {
    FdWriter& writer = to_stdout() ? out() : err();
    return writer.write_flush(text_);
}

std::expected<Cli, ParseError> parse_command_line(std::vector<std::string> words) {
    Cli cli;
    if (!words.empty()) {
        cli.args.assign(words.begin() + 1, words.end());
    }
    return cli;
}

}  // namespace qcli
