/*
 * Composes the texts of parse errors. Each public function builds a one-line message and passes it
 * to compose, which wraps it in the layout used throughout. That layout is the styled "error:"
 * prefix, an optional tip, the usage line of the command level where parsing stopped, and a
 * closing pointer to `--help`. Words typed by the user pass through to_utf8_lossy before they are
 * styled, so invalid bytes still render. Arguments are always named through arg_display, so
 * messages and help name them alike.
 */
#include "cli/parse_errors.hpp"

#include "cli/help.hpp"
#include "core/utf8_repair.hpp"

namespace qcli {

namespace {

// Only the text between the quotes is styled; the quotes themselves stay plain.
StyledText quoted(TextStyle style, std::string_view text) {
    return StyledText().plain("'").append(style, text).plain("'");
}

StyledText similar_tip(std::string_view kind, const std::string& name) {
    return StyledText()
        .append(TextStyle::Valid, "tip:")
        .plain(" a similar ")
        .plain(kind)
        .plain(" exists: ")
        .append(quoted(TextStyle::Valid, name));
}

// For example, a bad "--nod" at a command with `--node` yields "error: unexpected argument '--nod'
// found", a blank line, "  tip: a similar argument exists: '--node'", a blank line, the usage
// line, a blank line and "For more information, try '--help'." with a final line break.
StyledText compose(const ErrorContext& at, const StyledText& message,
                   const std::optional<StyledText>& tip = std::nullopt) {
    StyledText text;
    text.append(TextStyle::Error, "error:").plain(" ").append(message).plain("\n");
    if (tip) {
        text.plain("\n  ").append(*tip).plain("\n");
    }
    // `at.command` is dereferenced, so every ErrorContext must carry a command.
    text.plain("\n").append(usage_line(*at.command, at.path));
    text.plain("\n\nFor more information, try ")
        .append(quoted(TextStyle::Literal, "--help"))
        .plain(".\n");
    return text;
}

}  // namespace

StyledText unexpected_argument_error(const ErrorContext& at, std::string_view word,
                                     const std::optional<std::string>& similar) {
    StyledText message;
    message.plain("unexpected argument ")
        .append(quoted(TextStyle::Invalid, to_utf8_lossy(std::string(word))))
        .plain(" found");
    std::optional<StyledText> tip;
    // Without a close match, no tip block is added and the usage line follows the message after
    // one blank line.
    if (similar) {
        tip = similar_tip("argument", *similar);
    }
    return compose(at, message, tip);
}

StyledText unrecognized_subcommand_error(const ErrorContext& at, std::string_view word,
                                         const std::optional<std::string>& similar) {
    StyledText message;
    message.plain("unrecognized subcommand ")
        .append(quoted(TextStyle::Invalid, to_utf8_lossy(std::string(word))));
    std::optional<StyledText> tip;
    if (similar) {
        tip = similar_tip("subcommand", *similar);
    }
    return compose(at, message, tip);
}

StyledText value_required_error(const ErrorContext& at, const ArgDef& arg) {
    StyledText message;
    message.plain("a value is required for ")
        .plain("'")
        .append(arg_display(arg))
        .plain("' but none was supplied");
    return compose(at, message);
}

StyledText unexpected_value_error(const ErrorContext& at, const ArgDef& arg,
                                  std::string_view value) {
    StyledText message;
    message.plain("unexpected value ")
        .append(quoted(TextStyle::Invalid, to_utf8_lossy(std::string(value))))
        .plain(" for '")
        .append(arg_display(arg))
        .plain("' found; no more were expected");
    return compose(at, message);
}

StyledText used_twice_error(const ErrorContext& at, const ArgDef& arg) {
    StyledText message;
    message.plain("the argument '")
        .append(arg_display(arg))
        .plain("' cannot be used multiple times");
    return compose(at, message);
}

StyledText conflict_error(const ErrorContext& at, const ArgDef& first, const ArgDef& second) {
    StyledText message;
    message.plain("the argument '")
        .append(arg_display(first))
        .plain("' cannot be used with '")
        .append(arg_display(second))
        .plain("'");
    return compose(at, message);
}

StyledText missing_required_error(const ErrorContext& at, const std::vector<const ArgDef*>& args) {
    StyledText message;
    message.plain("the following required arguments were not provided:");
    for (const ArgDef* arg : args) {
        StyledText shown = arg_display(*arg);
        // Flattens each display to plain text and restyles the whole in one style. Each missing
        // argument then sits on its own line, indented two spaces.
        message.plain("\n  ").append(TextStyle::Valid, shown.plain_text());
    }
    return compose(at, message);
}

StyledText value_error(const ErrorContext& at, const ArgDef& arg, const ValueError& error) {
    // This case names neither the argument nor the value.
    if (error.kind == ValueError::Kind::InvalidUtf8) {
        return compose(at, StyledText("invalid UTF-8 was detected in one or more arguments"));
    }
    StyledText message;
    message.plain("invalid value ")
        .append(quoted(TextStyle::Invalid, error.value))
        .plain(" for '")
        .append(arg_display(arg))
        .plain("'");
    // Validation failures give their reason after a colon. Every other kind lists the accepted
    // values, for example "\n  [possible values: a, b]" for {"a", "b"}.
    if (error.kind == ValueError::Kind::Validation) {
        message.plain(": ").plain(error.reason);
    } else {
        message.plain("\n  [possible values: ");
        for (std::size_t i = 0; i < error.possible_values.size(); ++i) {
            if (i > 0) {
                message.plain(", ");
            }
            message.append(TextStyle::Valid, error.possible_values[i]);
        }
        message.plain("]");
    }
    std::optional<StyledText> tip;
    // A suggestion adds a tip for both of these kinds.
    if (error.suggestion) {
        tip = similar_tip("value", *error.suggestion);
    }
    return compose(at, message, tip);
}

StyledText missing_subcommand_error(const ErrorContext& at) {
    return compose(at, StyledText("a subcommand is required but one was not provided"));
}

}  // namespace qcli
