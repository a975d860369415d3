/*
 * Writes command output through out(): lines and tables drop any write failure, while a
 * pretty-printed JSON document is flushed and its write status returned.
 */
#include "commands/shared/output.hpp"

#include "core/json_writer.hpp"
#include "ui/output.hpp"

namespace qcli {

void print_line(std::string_view text) {
    (void)out().write(text);
}

void print_table(Table& table) {
    apply_rounded_style(table, RoundedStyle{});
    std::string text = table.render();
    text += '\n';
    (void)out().write(text);
}

Status print_json(const JsonValue& document) {
    std::string text = to_pretty_json(document);
    text += '\n';
    return out().write_flush(text);
}

std::string joined_command(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // A blank goes only between words: {"ls", "-l"} gives "ls -l", and an empty list gives an
        // empty string.
        text += i == 0 ? "" : " ";
        text += words[i];
    }
    return text;
}

}  // namespace qcli
