// How the listings write to standard output. Lines and tables are best effort: when the
// reader has gone away (`qcli instance list | head -1`) the command still ends quietly. A
// JSON document is what a script reads, so failing to write it is the command's error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "ui/table.hpp"

namespace qcli {

void print_line(std::string_view text);
// Styles the table with the rounded frame and prints it with a line break.
void print_table(Table& table);
// The pretty-printed document and a line break, flushed.
Status print_json(const JsonValue& document);

// The words joined with single blanks, as the printed lines show a command.
std::string joined_command(const std::vector<std::string>& words);

}  // namespace qcli
