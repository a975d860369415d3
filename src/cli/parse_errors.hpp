// The texts of parse errors: "error: <message>", an optional tip, the usage line and the
// closing line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/styled_text.hpp"
#include "cli/value_parsers.hpp"

namespace qcli {

// Everything a message needs to know about where it happened.
struct ErrorContext {
    const CommandDef* command;
    std::string path;  // program name and subcommand names
};

// `word` did not fit anywhere; `similar` names a long option close to it.
StyledText unexpected_argument_error(const ErrorContext& at, std::string_view word,
                                     const std::optional<std::string>& similar);
StyledText unrecognized_subcommand_error(const ErrorContext& at, std::string_view word,
                                         const std::optional<std::string>& similar);
StyledText value_required_error(const ErrorContext& at, const ArgDef& arg);
StyledText unexpected_value_error(const ErrorContext& at, const ArgDef& arg,
                                  std::string_view value);
StyledText used_twice_error(const ErrorContext& at, const ArgDef& arg);
// `first` and `second` exclude each other and were both given, in that order.
StyledText conflict_error(const ErrorContext& at, const ArgDef& first, const ArgDef& second);
StyledText missing_required_error(const ErrorContext& at, const std::vector<const ArgDef*>& args);
StyledText value_error(const ErrorContext& at, const ArgDef& arg, const ValueError& error);
// A guard for a command with required subcommands that ended without one.
StyledText missing_subcommand_error(const ErrorContext& at);

}  // namespace qcli
