/*
 * Parses the command-line words against a command tree that is built fresh for each call. Parser
 * reads the words once, left to right, from the second word on. A bare word that names a
 * subcommand moves it down one level and resets the per-level state. Option values and positionals
 * are stored into the Cli through ArgDef::store. Help requests and errors both leave as a
 * ParseError holding already-rendered text. At the end, finish_level checks only the level reached
 * last: a pending value, a missing subcommand, conflicts, required arguments, then defaults, in
 * that order.
 */
#include "cli/parser.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "cli/color.hpp"
#include "cli/command_tree.hpp"
#include "cli/help.hpp"
#include "cli/parse_errors.hpp"
#include "cli/suggest.hpp"
#include "core/utf8_repair.hpp"
#include "ui/output.hpp"

namespace qcli {

Status ParseError::print() const {
    // The color decision follows the stream actually chosen, so help sent to stdout and errors
    // sent to stderr can differ.
    FdWriter& writer = to_stdout() ? out() : err();
    return writer.write_flush(render(color_wanted_for_fd(writer.fd())));
}

namespace {

// The program name shown in help and errors: the last path component of the first word
// when it is text, else "qcli".
std::string program_name_shown(const std::vector<std::string>& words) {
    if (words.empty()) {
        return "qcli";
    }
    std::string_view path = words.front();
    // A trailing separator or "." names the directory before it, as a path would.
    while (true) {
        if (path.size() > 1 && path.ends_with('/')) {
            path.remove_suffix(1);
        } else if (path.size() > 2 && path.ends_with("/.")) {
            path.remove_suffix(2);
        } else {
            break;
        }
    }
    std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A lone "/" gives an empty last component here and falls back to "qcli".
    if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) {
        return "qcli";
    }
    return std::string(last);
}

using Outcome = std::expected<Cli, ParseError>;

// Returns the ParseError of an expected-valued expression from the enclosing function.
#define QCLI_PARSE_TRY(expr)                                               \
    do {                                                                   \
        auto qcli_parse_result_ = (expr);                                  \
        if (!qcli_parse_result_) {                                         \
            return std::unexpected(std::move(qcli_parse_result_).error()); \
        }                                                                  \
    } while (0)

std::unexpected<ParseError> error(StyledText text) {
    return std::unexpected(ParseError(ParseError::Kind::Error, std::move(text)));
}

// One option of a word, checked before any of them acts.
struct OptionUse {
    const ArgDef* arg;
    std::optional<std::string> value;  // attached with '=' or to the short letter
};

// How a word that begins with '-' reads at one command.
struct OptionWord {
    bool known = false;
    std::vector<OptionUse> uses;
};

const ArgDef* find_long(const CommandDef& command, std::string_view name) {
    for (const ArgDef& arg : command.args) {
        if (!arg.is_positional() && arg.long_name == name) {
            return &arg;
        }
    }
    // The command's own arguments are searched first, so one of them wins over the help option if
    // the names clash.
    if (command.has_help_option && name == help_option().long_name) {
        return &help_option();
    }
    return nullptr;
}

const ArgDef* find_short(const CommandDef& command, char letter) {
    for (const ArgDef& arg : command.args) {
        if (arg.short_name == letter) {
            return &arg;
        }
    }
    if (command.has_help_option && help_option().short_name == letter) {
        return &help_option();
    }
    return nullptr;
}

// `word` begins with '-' and has more after it.
OptionWord read_option_word(const CommandDef& command, std::string_view word) {
    OptionWord result;
    if (word.starts_with("--")) {
        std::string_view body = word.substr(2);
        std::size_t equals = body.find('=');
        std::string_view name = body.substr(0, equals);
        const ArgDef* arg = name.empty() ? nullptr : find_long(command, name);
        if (arg == nullptr) {
            return result;
        }
        OptionUse use{arg, std::nullopt};
        if (equals != std::string_view::npos) {
            use.value = std::string(body.substr(equals + 1));
        }
        result.uses.push_back(std::move(use));
        result.known = true;
        return result;
    }
    std::string_view letters = word.substr(1);
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const ArgDef* arg = find_short(command, letters[i]);
        if (arg == nullptr) {
            result.uses.clear();
            return result;
        }
        std::string_view rest = letters.substr(i + 1);
        if (arg->takes_value()) {
            OptionUse use{arg, std::nullopt};
            if (rest.starts_with('=')) {
                rest.remove_prefix(1);
            }
            // The second test keeps "-r=" as an explicit empty value instead of leaving the option
            // waiting for the next word.
            if (!rest.empty() || letters.substr(i + 1).starts_with('=')) {
                use.value = std::string(rest);
            }
            result.uses.push_back(std::move(use));
            break;
        }
        if (rest.starts_with('=')) {
            // A flag given a value: the word is still made of known options, and acting
            // on it reports the value.
            result.uses.push_back(OptionUse{arg, std::string(rest.substr(1))});
            break;
        }
        result.uses.push_back(OptionUse{arg, std::nullopt});
    }
    result.known = true;
    return result;
}

std::vector<std::string> long_names(const CommandDef& command) {
    std::vector<std::string> names;
    for (const ArgDef& arg : command.args) {
        if (!arg.is_positional()) {
            names.push_back("--" + arg.long_name);
        }
    }
    if (command.has_help_option) {
        names.push_back("--help");
    }
    return names;
}

std::vector<std::string> subcommand_names(const CommandDef& command) {
    std::vector<std::string> names;
    for (const CommandDef& sub : command.subcommands) {
        names.push_back(sub.name);
    }
    // Always offered, because `help` is accepted at every level that has subcommands.
    names.push_back("help");
    return names;
}

// A close long option for a mistyped "--word" or "--word=value".
std::optional<std::string> similar_option(const CommandDef& command, std::string_view word) {
    if (!word.starts_with("--")) {
        return std::nullopt;
    }
    std::string_view name = word.substr(2);
    name = name.substr(0, name.find('='));
    std::vector<std::string> names = long_names(command);
    for (std::string& candidate : names) {
        candidate.erase(0, 2);
    }
    auto close = closest_name(name, names);
    if (!close) {
        return std::nullopt;
    }
    return "--" + *close;
}

// A conflict declared on either side counts, so declaring it once is enough to be found.
bool in_conflict(const ArgDef& a, const ArgDef& b) {
    auto names = [](const ArgDef& arg, const ArgDef& other) {
        return std::ranges::find(arg.conflicts_with, other.id) != arg.conflicts_with.end();
    };
    return names(a, b) || names(b, a);
}

class Parser {
  public:
    // words_ is declared before path_, so it is already filled when program_name_shown reads it.
    Parser(const CommandDef& tree, std::vector<std::string> words)
        : words_(std::move(words)), command_(&tree), path_(program_name_shown(words_)) {}

    Outcome run();

  private:
    ErrorContext here() const { return ErrorContext{command_, path_}; }

    // Returns the positional in declared order whose index equals positionals_filled_. A trailing
    // positional never raises that count, so once it is reached it stays next.
    const ArgDef* next_positional() const {
        std::size_t seen = 0;
        for (const ArgDef& arg : command_->args) {
            if (arg.is_positional() && seen++ == positionals_filled_) {
                return &arg;
            }
        }
        return nullptr;
    }
    bool trailing_list_is_next() const {
        const ArgDef* next = next_positional();
        return next != nullptr && next->trailing;
    }

    std::expected<void, ParseError> store(const ArgDef& arg, std::string_view word);
    // Acts on the options of one word; a help request ends the parse.
    std::expected<void, ParseError> act(const OptionWord& word);
    Outcome help_for_names(std::size_t first_name);
    Outcome finish_level();

    std::vector<std::string> words_;
    const CommandDef* command_;
    std::string path_;
    Cli cli_;

    // State of the current command level.
    std::size_t positionals_filled_ = 0;
    // Once set, it takes every remaining word, including ones that begin with '-'.
    const ArgDef* trailing_ = nullptr;
    const ArgDef* pending_ = nullptr;  // an option waiting for its value
    bool after_double_dash_ = false;
    // Lets finish_level tell a level with no words at all apart from one given only options.
    bool any_word_ = false;
    // Holds the ids of the arguments given at this level; it drives the duplicate, required and
    // default checks.
    std::set<std::string> seen_;
    std::vector<const ArgDef*> given_;  // options and positionals, in the order first given
};

std::expected<void, ParseError> Parser::store(const ArgDef& arg, std::string_view word) {
    auto stored = arg.store(cli_, word);
    if (!stored) {
        return error(value_error(here(), arg, stored.error()));
    }
    return {};
}

std::expected<void, ParseError> Parser::act(const OptionWord& word) {
    for (const OptionUse& use : word.uses) {
        const ArgDef& arg = *use.arg;
        // Help is tested before the duplicate check, so it ends the parse even when repeated. Uses
        // earlier in the same word are already stored by then.
        if (&arg == &help_option()) {
            if (use.value) {
                return error(unexpected_value_error(here(), arg, *use.value));
            }
            return std::unexpected(
                ParseError(ParseError::Kind::HelpRequested, render_help(*command_, path_)));
        }
        // A repeat is caught by id, whether it comes in a later word or in the same bundle.
        if (!seen_.insert(arg.id).second) {
            return error(used_twice_error(here(), arg));
        }
        given_.push_back(&arg);
        if (!arg.takes_value()) {
            if (use.value) {
                return error(unexpected_value_error(here(), arg, *use.value));
            }
            QCLI_PARSE_TRY(store(arg, ""));
        } else if (use.value) {
            QCLI_PARSE_TRY(store(arg, *use.value));
        } else {
            // Only the last use of a word can land here, because read_option_word stops after a
            // letter that takes a value.
            pending_ = &arg;
        }
    }
    return {};
}

// `first_name` points just past "help". Each later word must name a subcommand of the current
// target, so "help instance list" renders the help of `instance list`. Reaching the help
// subcommand stops any further descent. Errors use the context of the level where "help" appeared.
Outcome Parser::help_for_names(std::size_t first_name) {
    CommandDef help = help_subcommand();
    const CommandDef* target = command_;
    std::string path = path_;
    for (std::size_t i = first_name; i < words_.size(); ++i) {
        const std::string& name = words_[i];
        const CommandDef* next = nullptr;
        if (target != &help && !target->subcommands.empty()) {
            next = name == "help" ? &help : target->find_subcommand(name);
        }
        if (next == nullptr) {
            std::optional<std::string> similar;
            if (target != &help && !target->subcommands.empty()) {
                similar = closest_name(name, subcommand_names(*target));
            }
            return error(unrecognized_subcommand_error(here(), name, similar));
        }
        target = next;
        path += " " + target->name;
    }
    return std::unexpected(ParseError(ParseError::Kind::HelpRequested, render_help(*target, path)));
}

Outcome Parser::finish_level() {
    if (pending_ != nullptr) {
        return error(value_required_error(here(), *pending_));
    }
    if (command_->subcommand_required) {
        // A bare command with no words shows its help, while options without a subcommand are an
        // error.
        if (!any_word_ && command_->help_when_empty) {
            return std::unexpected(
                ParseError(ParseError::Kind::MissingSubcommandHelp, render_help(*command_, path_)));
        }
        return error(missing_subcommand_error(here()));
    }
    // Pairs are checked in the order given, so the first conflicting pair found is reported with
    // the earlier argument first.
    for (std::size_t later = 1; later < given_.size(); ++later) {
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            if (in_conflict(*given_[earlier], *given_[later])) {
                return error(conflict_error(here(), *given_[earlier], *given_[later]));
            }
        }
    }
    std::vector<const ArgDef*> missing;
    for (const ArgDef& arg : command_->args) {
        if (arg.required && !seen_.contains(arg.id)) {
            missing.push_back(&arg);
        }
    }
    if (!missing.empty()) {
        return error(missing_required_error(here(), missing));
    }
    // Defaults are stored only after the required check passes, and only for arguments not given.
    for (const ArgDef& arg : command_->args) {
        if (arg.default_value && !seen_.contains(arg.id)) {
            QCLI_PARSE_TRY(store(arg, *arg.default_value));
        }
    }
    return std::move(cli_);
}

Outcome Parser::run() {
    std::size_t i = 1;
    while (i < words_.size()) {
        const std::string& word = words_[i];
        ++i;
        any_word_ = true;

        // Trailing-list mode swallows everything, "--" included.
        if (trailing_ != nullptr) {
            QCLI_PARSE_TRY(store(*trailing_, word));
            continue;
        }
        bool hyphen = !after_double_dash_ && word.starts_with('-');

        if (pending_ != nullptr) {
            if (hyphen) {
                // An unknown hyphen word is taken as the pending value only when a trailing list
                // is the next positional; otherwise it is rejected.
                if (word == "--" || (word.size() > 1 && read_option_word(*command_, word).known)) {
                    return error(value_required_error(here(), *pending_));
                }
                if (!trailing_list_is_next()) {
                    return error(unexpected_argument_error(here(), word, std::nullopt));
                }
            }
            const ArgDef& arg = *pending_;
            pending_ = nullptr;
            QCLI_PARSE_TRY(store(arg, word));
            continue;
        }

        if (hyphen) {
            // At a level that requires a subcommand, "--" is not a separator; it falls through to
            // the unexpected-argument error below.
            if (word == "--" && !command_->subcommand_required) {
                after_double_dash_ = true;
                continue;
            }
            if (word.size() > 1 && word != "--") {
                OptionWord options = read_option_word(*command_, word);
                if (options.known) {
                    QCLI_PARSE_TRY(act(options));
                    continue;
                }
            }
            // Not our options: only a trailing list that is next in line may take it.
            if (trailing_list_is_next() && !command_->subcommand_required) {
                trailing_ = next_positional();
                QCLI_PARSE_TRY(store(*trailing_, word));
                continue;
            }
            return error(unexpected_argument_error(here(), word, similar_option(*command_, word)));
        }

        // Subcommands are recognized only before any positional is filled and before "--".
        if (!after_double_dash_ && !command_->subcommands.empty() && positionals_filled_ == 0) {
            if (word == "help") {
                return help_for_names(i);
            }
            if (const CommandDef* sub = command_->find_subcommand(word)) {
                command_ = sub;
                path_ += " " + sub->name;
                // Levels without `make` leave the command set by an upper level in place.
                if (sub->make) {
                    cli_.command = sub->make();
                }
                // pending_ is already null here. Clearing seen_ and given_ means finish_level
                // judges only the options of the final level.
                positionals_filled_ = 0;
                trailing_ = nullptr;
                after_double_dash_ = false;
                any_word_ = false;
                seen_.clear();
                given_.clear();
                continue;
            }
        }
        if (command_->subcommand_required) {
            return error(unrecognized_subcommand_error(
                here(), word, closest_name(word, subcommand_names(*command_))));
        }
        const ArgDef* next = next_positional();
        if (next == nullptr) {
            return error(unexpected_argument_error(here(), word, std::nullopt));
        }
        if (next->trailing) {
            trailing_ = next;
        } else {
            ++positionals_filled_;
        }
        // Positionals are recorded too, so a positional can conflict with an option. A trailing
        // list is recorded once, because its later words go through the branch above.
        given_.push_back(next);
        QCLI_PARSE_TRY(store(*next, word));
    }
    return finish_level();
}

}  // namespace

std::expected<Cli, ParseError> parse_command_line(std::vector<std::string> words) {
    // The Parser keeps pointers into `tree`, which lives until this function returns, after run()
    // has finished.
    CommandDef tree = build_command_tree();
    Parser parser(tree, std::move(words));
    return parser.run();
}

}  // namespace qcli
