/*
 * Tests parse_command_line, which turns the argument words into one of three results: a Cli with a
 * typed command, a Cli with no command and the words passed through, or a ParseError whose kind,
 * text, exit status and target stream are checked. It also tests the value parsers for prices,
 * state filters and 32-bit integers, the colour decision from environment values, and the
 * similarity score and closest-name choice behind error tips. The helpers prepend a program word,
 * label cases for traces, and wrap each leaf option struct in the nested Commands variant so a
 * whole result compares in one step.
 */
#include "cli/parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli/color.hpp"
#include "cli/suggest.hpp"
#include "cli/value_parsers.hpp"

// The expected values name only the fields that differ from the not-given state.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qcli {
namespace {

using I = InstanceCommands;
using K = K8sCommands;

// The first word is taken as the program path, and its last part names the program in help, so
// every case gets one in front.
std::vector<std::string> with_program(std::vector<std::string> words) {
    words.insert(words.begin(), "qcli");
    return words;
}

// Brackets each word so that empty words and spaces show in the trace: {"", "a b"} gives "[] [a
// b]".
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) {
        text += text.empty() ? "[" + w + "]" : " [" + w + "]";
    }
    return text;
}

// Without a newline, find gives npos and the whole text is returned.
std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Each overload nests one leaf of the instance group in InstanceCommands and then in Commands, the
// same shape the parser returns.
Commands instance(I::List v) {
    return Commands{Commands::Instance{I{v}}};
}
Commands instance(I::Create v) {
    return Commands{Commands::Instance{I{v}}};
}
Commands instance(I::Delete v) {
    return Commands{Commands::Instance{I{v}}};
}
Commands instance(I::Info v) {
    return Commands{Commands::Instance{I{v}}};
}
Commands instance(I::ListTypes v) {
    return Commands{Commands::Instance{I{v}}};
}
// Nests the same SshArgs under the instance group, while ssh() below places them at the top level.
Commands instance_ssh(SshArgs v) {
    return Commands{Commands::Instance{I{I::Ssh{v}}}};
}
Commands ssh(SshArgs v) {
    return Commands{Commands::Ssh{v}};
}
// Wraps any k8s leaf the same way; the leaf type picks the K8sCommands alternative.
template <typename Leaf>
Commands k8s(Leaf v) {
    return Commands{Commands::K8s{K{v}}};
}

// --- Command lines that name none of our commands ------------------------------------

struct PassThroughCase {
    // words are the words given after the program word; args are the words expected back.
    std::vector<std::string> words;
    std::vector<std::string> args;
};

// A line whose first word names no command, option or help is passed through whole, with no
// command. Even --version and -V pass through, and so does "-hx", although "-hh" asks for help.
// Only one leading "--" is removed, and -h after it stays a plain word. A known word after an
// unknown one, or after an option such as --node, is kept as given. "SSH" passes through because
// names match by exact case.
TEST(ParseCommandLine, PassThroughKeepsEveryWordAndHasNoCommand) {
    const std::vector<PassThroughCase> cases = {
        {{}, {}},
        {{"foo"}, {"foo"}},
        {{"foo", "bar", "--x"}, {"foo", "bar", "--x"}},
        {{"--"}, {}},
        {{"--", "ssh"}, {"ssh"}},
        {{"--", "--", "-h"}, {"--", "-h"}},
        {{"--version"}, {"--version"}},
        {{"-V"}, {"-V"}},
        {{"-x"}, {"-x"}},
        {{"--x"}, {"--x"}},
        {{"-hx"}, {"-hx"}},
        {{"-1"}, {"-1"}},
        {{"-"}, {"-"}},
        {{"SSH", "list"}, {"SSH", "list"}},
        {{"--node", "1", "ssh"}, {"--node", "1", "ssh"}},
        {{"foo", "-h", "--help", "ssh", "help", "--"},
         {"foo", "-h", "--help", "ssh", "help", "--"}},
        {{""}, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        auto cli = parse_command_line(with_program(c.words));
        ASSERT_TRUE(cli) << cli.error().text();
        EXPECT_FALSE(cli->command.has_value());
        EXPECT_EQ(cli->args, c.args);
    }
    // An empty list, with not even a program word, gives the default Cli.
    auto empty = parse_command_line({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Cli{});
}

// --- Command lines that parse into a command ----------------------------------------

struct CommandCase {
    std::vector<std::string> words;
    Commands expected;
};

// For ssh, options may come before or after the bid name. Once the name is taken, the first word
// that is not an ssh option starts the command, and every later word belongs to it, options and
// "--" included. A hyphen word before the name is refused, unless "--" comes first and makes that
// word the name. A negative value is accepted after '=' or, for ssh, once the name is set.
TEST(ParseCommandLine, EveryCommandParsesIntoItsTypedOptions) {
    // Short flags group with a value-taking option last, its value attached or in the next word,
    // as "-dwia100" shows. A short option's '=' is dropped, as "-s=open" shows. Empty strings, a
    // zero or negative count and a price with one leading '$' all parse as values.
    const std::vector<CommandCase> cases = {
        // ssh: positionals, trailing list, hyphen values, `--`, options after positionals.
        {{"ssh"}, ssh({})},
        {{"ssh", ""}, ssh({.bid_name = ""})},
        {{"ssh", "help"}, ssh({.bid_name = "help"})},
        {{"ssh", "mybid", "uptime", "-h"}, ssh({.bid_name = "mybid", .command = {"uptime", "-h"}})},
        {{"ssh", "--node", "2", "mybid", "ls", "-la"},
         ssh({.bid_name = "mybid", .node = 2, .command = {"ls", "-la"}})},
        {{"ssh", "mybid", "--node", "2", "ls", "-la"},
         ssh({.bid_name = "mybid", .node = 2, .command = {"ls", "-la"}})},
        {{"ssh", "mybid", "-x"}, ssh({.bid_name = "mybid", .command = {"-x"}})},
        {{"ssh", "mybid", "ls", "--show", "--", "--node"},
         ssh({.bid_name = "mybid", .command = {"ls", "--show", "--", "--node"}})},
        {{"ssh", "--node=-1"}, ssh({.node = -1})},
        {{"ssh", "--node=-3"}, ssh({.node = -3})},
        {{"ssh", "--node=2147483647"}, ssh({.node = 2147483647})},
        {{"ssh", "--node=-2147483648"}, ssh({.node = std::numeric_limits<std::int32_t>::min()})},
        {{"ssh", "--node=+7"}, ssh({.node = 7})},
        {{"ssh", "mybid", "--node", "-1"}, ssh({.bid_name = "mybid", .node = -1})},
        {{"ssh", "mybid", "--node", "-1", "-x"},
         ssh({.bid_name = "mybid", .node = -1, .command = {"-x"}})},
        {{"ssh", "--show", "--no-wait", "b"},
         ssh({.bid_name = "b", .show = true, .no_wait = true})},
        {{"ssh", "--", "-x", "--show"}, ssh({.bid_name = "-x", .command = {"--show"}})},
        {{"ssh", "b1", "--node", "1", "--", "ls", "-la"},
         ssh({.bid_name = "b1", .node = 1, .command = {"ls", "-la"}})},
        {{"instance", "ssh", "b1", "--node", "1", "--", "ls", "-la"},
         instance_ssh({.bid_name = "b1", .node = 1, .command = {"ls", "-la"}})},
        {{"instance", "ssh", "b1", "--no-wait"}, instance_ssh({.bid_name = "b1", .no_wait = true})},

        // instance list
        {{"instance", "list"}, instance(I::List{})},
        {{"instance", "list", "-s", "running", "--limit", "5", "--json"},
         instance(I::List{.state = StateFilter::Running, .limit = 5, .json = true})},
        {{"instance", "list", "--state=cancelled", "--all", "--limit=-1"},
         instance(I::List{.all = true, .state = StateFilter::Cancelled, .limit = -1})},
        {{"instance", "list", "-sallocated"}, instance(I::List{.state = StateFilter::Allocated})},
        {{"instance", "list", "-s=open"}, instance(I::List{.state = StateFilter::Open})},

        // instance create: required options, the default, short groups with a value last.
        {{"instance", "create", "-i", "a100", "-r", "us-west1-b", "-m", "8"},
         instance(I::Create{
             .instance_type = "a100", .region = "us-west1-b", .max_price_per_hour = 8.0})},
        {{"instance", "create", "-i", "a", "-r", "b", "-m", "$8.5", "-N", "0", "-n", "x", "-p",
          "proj", "--k8s", "c", "--wait", "-dw", "--json"},
         instance(I::Create{.instance_type = "a",
                            .region = "b",
                            .name = "x",
                            .max_price_per_hour = 8.5,
                            .num_instances = 0,
                            .project = "proj",
                            .k8s = "c",
                            .wait = true,
                            .dry_run = true,
                            .watch = true,
                            .json = true})},
        {{"instance", "create", "--num-instances=-2", "--max-price-per-hour=-1",
          "--instance-type=", "--region", ""},
         instance(I::Create{
             .instance_type = "", .region = "", .max_price_per_hour = -1.0, .num_instances = -2})},
        {{"instance", "create", "-dwia100", "-rX", "-m1e3"},
         instance(I::Create{.instance_type = "a100",
                            .region = "X",
                            .max_price_per_hour = 1000.0,
                            .dry_run = true,
                            .watch = true})},

        // instance delete, info, list-types
        {{"instance", "delete", "--all", "-y"}, instance(I::Delete{.yes = true, .all = true})},
        {{"instance", "delete", "mybid", "-y"},
         instance(I::Delete{.bid_name = "mybid", .yes = true})},
        {{"instance", "delete", "-n", "dev-*"}, instance(I::Delete{.name_pattern = "dev-*"})},
        {{"instance", "info"}, instance(I::Info{})},
        {{"instance", "info", "b1", "--json"}, instance(I::Info{.bid_name = "b1", .json = true})},
        {{"instance", "list-types", "-v", "-r", "us-east1"},
         instance(I::ListTypes{.region = "us-east1", .verbose = true})},
        {{"instance", "list-types", "-vrus-east1"},
         instance(I::ListTypes{.region = "us-east1", .verbose = true})},

        // k8s
        {{"k8s", "list"}, k8s(K::List{})},
        {{"k8s", "list", "--all", "--json"}, k8s(K::List{.all = true, .json = true})},
        {{"k8s", "info", ""}, k8s(K::Info{.cluster = ""})},
        {{"k8s", "ssh", "c1", "-i", "key", "uptime", "-a"},
         k8s(K::Ssh{.cluster = "c1", .identity = "key", .command = {"uptime", "-a"}})},
        {{"k8s", "ssh", "c1", "-ikey", "--show"},
         k8s(K::Ssh{.cluster = "c1", .show = true, .identity = "key"})},
        {{"k8s", "ssh", "c1", "--", "ls"}, k8s(K::Ssh{.cluster = "c1", .command = {"ls"}})},
        {{"k8s", "ssh", "c1", "-i", "-x"}, k8s(K::Ssh{.cluster = "c1", .identity = "-x"})},
        {{"k8s", "update-kubeconfig", "-y"}, k8s(K::UpdateKubeconfig{.yes = true})},
        {{"k8s", "update-kubeconfig", "c", "-yi", "id", "--no-backup", "--skip-validation"},
         k8s(K::UpdateKubeconfig{.cluster = "c",
                                 .identity = "id",
                                 .yes = true,
                                 .no_backup = true,
                                 .skip_validation = true})},
    };
    // Every case must parse to a command equal to the expected one and must pass no words through.
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        auto cli = parse_command_line(with_program(c.words));
        ASSERT_TRUE(cli) << cli.error().text();
        ASSERT_TRUE(cli->command.has_value());
        EXPECT_TRUE(*cli->command == c.expected);
        EXPECT_TRUE(cli->args.empty());
    }
}

// Each tail is run after "ssh" and after "instance ssh". The SshArgs taken from the two nestings
// must be equal, including for an empty tail.
TEST(ParseCommandLine, SshAndInstanceSshParseAlike) {
    const std::vector<std::vector<std::string>> tails = {
        {"b1", "--node", "1", "--", "ls", "-la"},
        {"--show", "x", "--no-wait", "cmd", "--show"},
        {},
    };
    for (const auto& tail : tails) {
        auto top = with_program({"ssh"});
        top.insert(top.end(), tail.begin(), tail.end());
        auto nested = with_program({"instance", "ssh"});
        nested.insert(nested.end(), tail.begin(), tail.end());
        auto a = parse_command_line(top);
        auto b = parse_command_line(nested);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(
            std::get<Commands::Ssh>(a->command->command).args,
            std::get<I::Ssh>(std::get<Commands::Instance>(b->command->command).command.command)
                .args);
    }
}

// --- Help --------------------------------------------------------------------------

struct HelpCase {
    // kind is the expected outcome. first_line is the first line of the help shown, which is the
    // about text of the command whose help it is.
    std::vector<std::string> words;
    ParseError::Kind kind;
    std::string first_line;
};

// A help request ends parsing with that command's help as kind HelpRequested, exit status 0, meant
// for standard output. Words after it are not checked, even unknown ones such as --bogus or
// nosuch, and a repeated -h is no error. The help subcommand shows the help of the path after it.
// A group named without a subcommand gives its help as MissingSubcommandHelp, with exit status 2
// and not for standard output.
TEST(ParseCommandLine, HelpOutcomes) {
    using Kind = ParseError::Kind;
    const std::string top = "Quelmar CLI";
    const std::string instance_about = "Manage compute instances (spot bids)";
    const std::string k8s_about = "Manage Kubernetes clusters";
    const std::vector<HelpCase> cases = {
        {{"-h"}, Kind::HelpRequested, top},
        {{"--help"}, Kind::HelpRequested, top},
        {{"-hh"}, Kind::HelpRequested, top},
        {{"-h", "ssh", "--bogus"}, Kind::HelpRequested, top},
        {{"help"}, Kind::HelpRequested, top},
        {{"help", "instance"}, Kind::HelpRequested, instance_about},
        {{"help", "k8s", "ssh"}, Kind::HelpRequested, "SSH into Kubernetes cluster control node"},
        {{"help", "k8s", "update-kubeconfig"},
         Kind::HelpRequested,
         "Fetch k8s cluster credentials and update local kubeconfig"},
        {{"help", "help"},
         Kind::HelpRequested,
         "Print this message or the help of the given subcommand(s)"},
        {{"instance", "help"}, Kind::HelpRequested, instance_about},
        {{"instance", "help", "list"}, Kind::HelpRequested, "List instances/bids"},
        {{"instance", "list", "-h"}, Kind::HelpRequested, "List instances/bids"},
        {{"instance", "-h", "nosuch"}, Kind::HelpRequested, instance_about},
        {{"instance", "create", "--help"}, Kind::HelpRequested, "Create a new instance/bid"},
        // Help wins over missing required options, wherever it stands.
        {{"instance", "create", "-i", "a", "-h"}, Kind::HelpRequested, "Create a new instance/bid"},
        {{"instance", "create", "-dh"}, Kind::HelpRequested, "Create a new instance/bid"},
        {{"instance", "delete", "b", "--all", "-h"},
         Kind::HelpRequested,
         "Delete (cancel) an instance/bid"},
        {{"ssh", "-h"},
         Kind::HelpRequested,
         "SSH into an instance by spot bid name, or interactively select an instance"},
        {{"ssh", "bid", "-h"},
         Kind::HelpRequested,
         "SSH into an instance by spot bid name, or interactively select an instance"},
        {{"k8s", "--help"}, Kind::HelpRequested, k8s_about},
        {{"instance"}, Kind::MissingSubcommandHelp, instance_about},
        {{"k8s"}, Kind::MissingSubcommandHelp, k8s_about},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        auto cli = parse_command_line(with_program(c.words));
        ASSERT_FALSE(cli);
        EXPECT_EQ(cli.error().kind(), c.kind);
        EXPECT_EQ(first_line(cli.error().text()), c.first_line);
        EXPECT_EQ(cli.error().exit_status(), c.kind == Kind::HelpRequested ? 0 : 2);
        EXPECT_EQ(cli.error().to_stdout(), c.kind == Kind::HelpRequested);
    }
}

// The program name in the usage line is the last part of the first word, with a trailing slash
// ignored, so "tools/other/" gives "other". Every case after "qc" falls back to the built-in name.
TEST(ParseCommandLine, HelpShowsTheProgramNameFromThePath) {
    struct Case {
        std::string first_word;
        std::string usage;
    };
    const std::vector<Case> cases = {
        {"/usr/local/bin/qcli", "Usage: qcli [ARGS]... [COMMAND]"},
        {"tools/other/", "Usage: other [ARGS]... [COMMAND]"},
        {"qc", "Usage: qc [ARGS]... [COMMAND]"},
        {"", "Usage: qcli [ARGS]... [COMMAND]"},
        {"/", "Usage: qcli [ARGS]... [COMMAND]"},
        {"bin/..", "Usage: qcli [ARGS]... [COMMAND]"},
        {"/opt/\xff\xfe", "Usage: qcli [ARGS]... [COMMAND]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_word);
        auto cli = parse_command_line({c.first_word, "--help"});
        ASSERT_FALSE(cli);
        EXPECT_NE(cli.error().text().find("\n" + c.usage + "\n"), std::string::npos)
            << cli.error().text();
    }
}

// The whole text is fixed: the about line, then the usage line with the optional positional, then
// the argument and option sections. Descriptions are aligned to the widest entry, long-only
// options are indented where a short form would stand, and help comes last.
TEST(ParseCommandLine, HelpOfUpdateKubeconfigIsCompleteAndAligned) {
    auto cli = parse_command_line({"/usr/bin/qcli", "k8s", "update-kubeconfig", "--help"});
    ASSERT_FALSE(cli);
    EXPECT_EQ(cli.error().text(),
              "Fetch k8s cluster credentials and update local kubeconfig\n"
              "\n"
              "Usage: qcli k8s update-kubeconfig [OPTIONS] [CLUSTER]\n"
              "\n"
              "Arguments:\n"
              "  [CLUSTER]  Cluster name or FID (interactive if omitted)\n"
              "\n"
              "Options:\n"
              "  -i, --identity <IDENTITY>  Path to SSH identity file (auto-detected if omitted)\n"
              "  -y, --yes                  Skip confirmation prompt\n"
              "      --no-backup            Skip creating backup of existing kubeconfig\n"
              "      --skip-validation      Skip validation with kubectl\n"
              "  -h, --help                 Print help\n");
}

// --- Errors ------------------------------------------------------------------------

struct ErrorCase {
    // An empty tip asserts that the text has no tip line at all; an empty usage leaves the usage
    // line unchecked.
    std::vector<std::string> words;
    std::string head;        // the first line of the text
    std::string tip = "";    // the tip line, when one is expected
    std::string usage = "";  // the usage line, when checked
};

// Every refusal has kind Error and exit status 2 and ends with the same closing line. A tip sits
// between blank lines just before the usage line, and the usage line sits just before the closing
// line. "LIST" and "nosuch" get no tip. A top-level "--" passes through, but under a group it is
// an unexpected argument.
TEST(ParseCommandLine, ErrorsCarryTheirHeadTipUsageAndClosingLine) {
    const std::string list_usage = "Usage: qcli instance list [OPTIONS]";
    const std::string ssh_usage = "Usage: qcli ssh [OPTIONS] [BID_NAME] [COMMAND]...";
    const std::string create_usage =
        "Usage: qcli instance create [OPTIONS] --instance-type <INSTANCE_TYPE> --region <REGION> "
        "--max-price-per-hour <MAX_PRICE_PER_HOUR>";
    const std::string create = "instance create -i a -r b";
    // Numbers that fit in 64 bits but not 32 get the range message, and larger ones get the
    // overflow message. A following option or "--" is never taken as a value. A flag given any
    // value, even an empty one, is refused, and so is a repeated option in any spelling. For
    // delete, the bid name, --all and --name-pattern exclude each other, and the first two in word
    // order are named.
    const std::vector<ErrorCase> cases = {
        // Subcommands of instance and k8s.
        {{"instance", "lst"},
         "error: unrecognized subcommand 'lst'",
         "  tip: a similar subcommand exists: 'list'",
         "Usage: qcli instance <COMMAND>"},
        {{"instance", "LIST"}, "error: unrecognized subcommand 'LIST'"},
        {{"k8s", "nosuch"},
         "error: unrecognized subcommand 'nosuch'",
         "",
         "Usage: qcli k8s <COMMAND>"},
        {{"k8s", "update-kubecfg"},
         "error: unrecognized subcommand 'update-kubecfg'",
         "  tip: a similar subcommand exists: 'update-kubeconfig'"},
        {{"instance", "--json"}, "error: unexpected argument '--json' found"},
        {{"instance", "--"}, "error: unexpected argument '--' found"},
        {{"instance", "-x"}, "error: unexpected argument '-x' found"},
        {{"help", "nosuch"}, "error: unrecognized subcommand 'nosuch'"},
        {{"help", "instance", "lst"},
         "error: unrecognized subcommand 'lst'",
         "  tip: a similar subcommand exists: 'list'"},
        {{"help", "ssh", "x"}, "error: unrecognized subcommand 'x'"},
        // Words that fit nowhere.
        {{"ssh", "-x"}, "error: unexpected argument '-x' found", "", ssh_usage},
        {{"ssh", "--nod", "1"},
         "error: unexpected argument '--nod' found",
         "  tip: a similar argument exists: '--node'"},
        {{"ssh", "--no-wiat"},
         "error: unexpected argument '--no-wiat' found",
         "  tip: a similar argument exists: '--no-wait'"},
        {{"ssh", "--node", "-1", "mybid"}, "error: unexpected argument '-1' found"},
        {{"ssh", "-"}, "error: unexpected argument '-' found"},
        {{"instance", "info", "b1", "extra"}, "error: unexpected argument 'extra' found"},
        {{"instance", "list", "help"}, "error: unexpected argument 'help' found", "", list_usage},
        {{"instance", "create", "-m", "-1"}, "error: unexpected argument '-1' found"},
        {{"k8s", "update-kubeconfig", "-yx"}, "error: unexpected argument '-yx' found"},
        {{"k8s", "info", "--jsn"},
         "error: unexpected argument '--jsn' found",
         "  tip: a similar argument exists: '--json'"},
        // Values.
        {{"ssh", "--node"}, "error: a value is required for '--node <NODE>' but none was supplied"},
        {{"ssh", "--node", "--show"},
         "error: a value is required for '--node <NODE>' but none was supplied"},
        {{"ssh", "b", "--node", "--"},
         "error: a value is required for '--node <NODE>' but none was supplied"},
        {{"k8s", "ssh", "-i"},
         "error: a value is required for '--identity <IDENTITY>' but none was supplied"},
        {{"ssh", "--node=2147483648"},
         "error: invalid value '2147483648' for '--node <NODE>': 2147483648 is not in "
         "-2147483648..=2147483647"},
        {{"ssh", "--node=-2147483649"},
         "error: invalid value '-2147483649' for '--node <NODE>': -2147483649 is not in "
         "-2147483648..=2147483647"},
        {{"ssh", "--node", "3000000000"},
         "error: invalid value '3000000000' for '--node <NODE>': 3000000000 is not in "
         "-2147483648..=2147483647"},
        {{"ssh", "--node", "99999999999999999999"},
         "error: invalid value '99999999999999999999' for '--node <NODE>': number too large to "
         "fit in target type"},
        {{"ssh", "--node", "x"},
         "error: invalid value 'x' for '--node <NODE>': invalid digit found in string"},
        {{"ssh", "--node="},
         "error: invalid value '' for '--node <NODE>': cannot parse integer from empty string"},
        {{"instance", "list", "--limit", "ten"},
         "error: invalid value 'ten' for '--limit <LIMIT>': invalid digit found in string"},
        {{"instance", "create", "-i", "a", "-r", "b", "-m", "1", "-N", "2147483648"},
         "error: invalid value '2147483648' for '--num-instances <NUM_INSTANCES>': 2147483648 is "
         "not in -2147483648..=2147483647"},
        {{"instance", "list", "--state", "Running"},
         "error: invalid value 'Running' for '--state <STATE>'",
         "  tip: a similar value exists: 'running'",
         list_usage},
        {{"instance", "list", "-s", "terminated"},
         "error: invalid value 'terminated' for '--state <STATE>'"},
        {{"instance", "list", "--state", ""}, "error: invalid value '' for '--state <STATE>'"},
        {{"instance", "create", "-i", "a", "-r", "b", "-m", "$$8"},
         "error: invalid value '$$8' for '--max-price-per-hour <MAX_PRICE_PER_HOUR>': invalid "
         "float literal",
         "",
         create_usage},
        {{"instance", "create", "-i", "a", "-r", "b", "-m", ""},
         "error: invalid value '' for '--max-price-per-hour <MAX_PRICE_PER_HOUR>': cannot parse "
         "float from empty string"},
        // Flags given a value, repeated options.
        {{"instance", "list", "--json=1"},
         "error: unexpected value '1' for '--json' found; no more were expected",
         "",
         list_usage},
        {{"instance", "list", "--json="},
         "error: unexpected value '' for '--json' found; no more were expected"},
        {{"k8s", "update-kubeconfig", "-y=no"},
         "error: unexpected value 'no' for '--yes' found; no more were expected"},
        {{"--help=x"}, "error: unexpected value 'x' for '--help' found; no more were expected"},
        {{"instance", "list", "--json", "--json"},
         "error: the argument '--json' cannot be used multiple times"},
        {{"ssh", "mybid", "--show", "--show"},
         "error: the argument '--show' cannot be used multiple times"},
        {{"ssh", "--node", "1", "--node", "2"},
         "error: the argument '--node <NODE>' cannot be used multiple times"},
        {{"instance", "list", "-s", "open", "--state=open"},
         "error: the argument '--state <STATE>' cannot be used multiple times"},
        {{"instance", "create", "-dd"},
         "error: the argument '--dry-run' cannot be used multiple times"},
        // What delete cancels is named one way only; the first two named are reported.
        {{"instance", "delete", "eval-sweep", "--all", "-y"},
         "error: the argument '[BID_NAME]' cannot be used with '--all'",
         "",
         "Usage: qcli instance delete [OPTIONS] [BID_NAME]"},
        {{"instance", "delete", "--all", "eval-sweep"},
         "error: the argument '--all' cannot be used with '[BID_NAME]'"},
        {{"instance", "delete", "prod", "-n", "dev-*"},
         "error: the argument '[BID_NAME]' cannot be used with '--name-pattern <NAME_PATTERN>'"},
        {{"instance", "delete", "-yn", "dev-*", "--all"},
         "error: the argument '--name-pattern <NAME_PATTERN>' cannot be used with '--all'"},
        {{"instance", "delete", "--all", "-n", "x", "b"},
         "error: the argument '--all' cannot be used with '--name-pattern <NAME_PATTERN>'"},
        // Missing required options, all named in one message.
        {{"instance", "create"},
         "error: the following required arguments were not provided:",
         "",
         create_usage},
        // Invalid UTF-8 where text is expected.
        {{"k8s", "info", "\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
        {{"foo", "b\xc3"}, "error: invalid UTF-8 was detected in one or more arguments"},
        // A word that is no text is shown with one U+FFFD per maximal ill-formed sequence.
        {{"instance", "info", "b1", "a\xe2\x82z\xc0\x80"},
         "error: unexpected argument 'a\uFFFDz\uFFFD\uFFFD' found"},
        {{"k8s", "\xf0\x9f\x98", "x"}, "error: unrecognized subcommand '\uFFFD'"},
        {{"k8s", "list", "--json=\xed\xa0\x80"},
         "error: unexpected value '\uFFFD\uFFFD\uFFFD' for '--json' found; no more were expected"},
    };
    // Each case checks the shared frame first, then the head line, then the tip and usage only
    // where the case sets them.
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        auto cli = parse_command_line(with_program(c.words));
        ASSERT_FALSE(cli);
        const ParseError& error = cli.error();
        EXPECT_EQ(error.kind(), ParseError::Kind::Error);
        EXPECT_EQ(error.exit_status(), 2);
        const std::string& text = error.text();
        EXPECT_EQ(first_line(text), c.head) << text;
        EXPECT_TRUE(text.ends_with("\n\nFor more information, try '--help'.\n")) << text;
        // The tip is looked for anywhere in the text, so a case without one also proves that no
        // tip was added.
        bool has_tip = text.find("\n  tip: ") != std::string::npos;
        EXPECT_EQ(has_tip, !c.tip.empty()) << text;
        if (!c.tip.empty()) {
            EXPECT_NE(text.find("\n\n" + c.tip + "\n\nUsage: "), std::string::npos) << text;
        }
        if (!c.usage.empty()) {
            EXPECT_NE(text.find("\n\n" + c.usage + "\n\nFor more"), std::string::npos) << text;
        }
    }
}

// All missing required options are listed in one message, one per indented line, in usage-line
// order. With only the price missing, only the price is listed.
TEST(ParseCommandLine, MissingRequiredOptionsAreNamedTogether) {
    auto cli = parse_command_line(with_program({"instance", "create", "-r", "x"}));
    ASSERT_FALSE(cli);
    EXPECT_EQ(cli.error().text(),
              "error: the following required arguments were not provided:\n"
              "  --instance-type <INSTANCE_TYPE>\n"
              "  --max-price-per-hour <MAX_PRICE_PER_HOUR>\n"
              "\n"
              "Usage: qcli instance create [OPTIONS] --instance-type <INSTANCE_TYPE> --region "
              "<REGION> --max-price-per-hour <MAX_PRICE_PER_HOUR>\n"
              "\n"
              "For more information, try '--help'.\n");

    auto only_price =
        parse_command_line(with_program({"instance", "create", "-i", "a100", "-r", "us-west1-b"}));
    ASSERT_FALSE(only_price);
    EXPECT_NE(only_price.error().text().find(
                  "provided:\n  --max-price-per-hour <MAX_PRICE_PER_HOUR>\n\nUsage"),
              std::string::npos);
}

// An unknown state value lists all ten accepted values in order. Since "RUNNING" gets no tip, the
// usage line follows directly after the blank line.
TEST(ParseCommandLine, StateFilterErrorListsTheTenValuesInOrder) {
    auto cli = parse_command_line(with_program({"instance", "list", "--state", "RUNNING"}));
    ASSERT_FALSE(cli);
    EXPECT_EQ(cli.error().text(),
              "error: invalid value 'RUNNING' for '--state <STATE>'\n"
              "  [possible values: allocated, pending, open, starting, running, paused, "
              "preempting, completed, failed, cancelled]\n"
              "\n"
              "Usage: qcli instance list [OPTIONS]\n"
              "\n"
              "For more information, try '--help'.\n");
}

// render(true) marks the error label, the refused word and the suggested name with escape
// sequences, and render(false) returns text unchanged. Removing the escapes from the coloured text
// must give back the plain text exactly, so colouring adds bytes but never changes or moves the
// words.
TEST(ParseCommandLine, ColouredTextKeepsThePlainTextUnderTheEscapes) {
    auto cli = parse_command_line(with_program({"instance", "lst"}));
    ASSERT_FALSE(cli);
    std::string coloured = cli.error().render(true);
    EXPECT_TRUE(coloured.starts_with("\x1b[1m\x1b[31merror:\x1b[0m ")) << coloured;
    EXPECT_NE(coloured.find("\x1b[33mlst\x1b[0m"), std::string::npos);
    EXPECT_NE(coloured.find("\x1b[32mlist\x1b[0m"), std::string::npos);
    EXPECT_EQ(cli.error().render(false), cli.error().text());
    EXPECT_EQ(cli.error().text().find('\x1b'), std::string::npos);

    // Strip the escapes from the coloured text: what remains is the plain text.
    std::string stripped;
    // Each escape runs from ESC to the next 'm'. Setting i there and letting the loop step past it
    // skips the whole sequence.
    for (std::size_t i = 0; i < coloured.size(); ++i) {
        if (coloured[i] == '\x1b') {
            i = coloured.find('m', i);
            continue;
        }
        stripped += coloured[i];
    }
    EXPECT_EQ(stripped, cli.error().text());
}

// --- Value parsers -----------------------------------------------------------------

TEST(ParsePrice, AcceptsTheFloatGrammarWithOneLeadingDollar) {
    struct Case {
        std::string text;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // One leading '$' may come before the sign, and exponent letters and infinity names are
    // accepted in any case. Results round to nearest: 1e400 becomes infinity and 1e-400 becomes 0.
    // "...158e308" rounds down to the largest double, while "...159e308" rounds up to infinity.
    // 2.4703282292062328e-324 lies just above half the smallest subnormal and rounds up to it; the
    // next case, just below, rounds to 0. 9007199254740993 is 2^53 + 1, halfway between two
    // doubles, and goes to the even one, 2^53.
    const std::vector<Case> cases = {
        {"8", 8.0},
        {"8.0", 8.0},
        {"$8.0", 8.0},
        {"$8.5", 8.5},
        {"$.5", 0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"1E+3", 1000.0},
        {"25e-1", 2.5},
        {"+2", 2.0},
        {"-1", -1.0},
        {"$-0.25", -0.25},
        {"0", 0.0},
        {"0.1", 0.1},
        {"1e400", inf},
        {"-1e400", -inf},
        {"0.000001e309", 1e303},
        {"1e-400", 0.0},
        {"123456789e-330", 1.23456789e-322},
        {"inf", inf},
        {"-Infinity", -inf},
        {"$INF", inf},
        {"+iNfInItY", inf},
        {"1" + std::string(308, '0'), 1e308},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"1.7976931348623158e308", std::numeric_limits<double>::max()},
        {"1.7976931348623159e308", inf},
        {"2.4703282292062328e-324", 4.9406564584124654e-324},
        {"2.4703282292062327e-324", 0.0},
        {"1e99999999999999999999", inf},
        {"9007199254740993", 9007199254740992.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = parse_price(c.text);
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(*value, c.value);
    }
    // Spellings of nan in any case, signed or after '$', give NaN. They are checked with isnan
    // because EXPECT_EQ cannot compare NaN.
    for (std::string nan : {"nan", "NaN", "-nan", "$+NAN"}) {
        auto value = parse_price(nan);
        ASSERT_TRUE(value) << nan;
        EXPECT_TRUE(std::isnan(*value)) << nan;
    }
    // "-0" keeps its sign, which a comparison with 0.0 would not show.
    auto negative_zero = parse_price("-0");
    ASSERT_TRUE(negative_zero);
    EXPECT_TRUE(std::signbit(*negative_zero));
}

TEST(ParsePrice, RefusesEverythingElseWithTheReaderReason) {
    // An empty text and a lone '$' both report the empty-string reason, as if the '$' were removed
    // first. Every other refusal reports the invalid-literal reason, including spaces, separators,
    // hex, a '$' after the sign, a bare '.', an exponent without digits, partial or parenthesised
    // special names and a full-width digit.
    const std::string empty = "cannot parse float from empty string";
    const std::string invalid = "invalid float literal";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", empty},         {"$", empty},      {"$$8", invalid},   {" 8", invalid},
        {"8 ", invalid},     {"8USD", invalid}, {"8$", invalid},    {"1,5", invalid},
        {"0x10", invalid},   {".", invalid},    {"$.", invalid},    {"e5", invalid},
        {"1e", invalid},     {"1e+", invalid},  {"1.2.3", invalid}, {"1_000", invalid},
        {"+", invalid},      {"-", invalid},    {"++1", invalid},   {"infin", invalid},
        {"nan(1)", invalid}, {"in", invalid},   {"-$8", invalid},   {"1e5.0", invalid},
        {"８", invalid},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        auto value = parse_price(text);
        ASSERT_FALSE(value) << *value;
        EXPECT_EQ(value.error(), reason);
    }
}

TEST(ParseStateFilter, MatchesExactlyAndSuggestsTheClosestName) {
    // Each of the ten names parses exactly to the enum value at its index. status_query_text gives
    // the query spelling, whose case differs between values. Anything else is refused as
    // InvalidValue carrying the word, all ten names and a suggestion. Near misses such as "run",
    // "canceled" or a word with a space get the nearest name, while "RUNNING", the empty word and
    // "terminated" get none.
    const std::vector<std::string> names = state_filter_names();
    ASSERT_EQ(names.size(), 10u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto value = parse_state_filter(names[i]);
        ASSERT_TRUE(value);
        EXPECT_EQ(static_cast<std::size_t>(*value), i);
    }
    EXPECT_EQ(status_query_text(parse_state_filter("running").value()), "running");
    EXPECT_EQ(status_query_text(parse_state_filter("allocated").value()), "Allocated");
    EXPECT_EQ(status_query_text(parse_state_filter("open").value()), "Open");
    EXPECT_EQ(status_query_text(std::nullopt), std::nullopt);

    struct Case {
        std::string word;
        std::optional<std::string> suggestion;
    };
    const std::vector<Case> refused = {
        {"Running", "running"},    {"RUNNING", std::nullopt},    {" running", "running"},
        {"run", "running"},        {"", std::nullopt},           {"cancelled ", "cancelled"},
        {"canceled", "cancelled"}, {"terminated", std::nullopt},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.word);
        auto value = parse_state_filter(c.word);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().kind, ValueError::Kind::InvalidValue);
        EXPECT_EQ(value.error().value, c.word);
        EXPECT_EQ(value.error().possible_values, names);
        EXPECT_EQ(value.error().suggestion, c.suggestion);
    }
    // A word with an ill-formed byte is refused, and the value kept for the message has that byte
    // replaced by U+FFFD, which is "\xef\xbf\xbd" in UTF-8.
    auto bytes = parse_state_filter("run\xffning");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().value, "run\xef\xbf\xbdning");
}

TEST(ParseI32, CoversTheFullRangeAndNoMore) {
    // A sign and leading zeros are accepted, and -0 gives 0. Every refusal is Validation with a
    // reason. A number that fits 64 bits but not 32 is reported against the 32-bit range, one
    // beyond 64 bits as too large or too small, an empty word as empty, and any other non-digit,
    // such as a second sign or a point, as an invalid digit.
    EXPECT_EQ(parse_i32("0").value(), 0);
    EXPECT_EQ(parse_i32("-0").value(), 0);
    EXPECT_EQ(parse_i32("+17").value(), 17);
    EXPECT_EQ(parse_i32("007").value(), 7);
    EXPECT_EQ(parse_i32("2147483647").value(), 2147483647);
    EXPECT_EQ(parse_i32("-2147483648").value(), std::numeric_limits<std::int32_t>::min());
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"2147483648", "2147483648 is not in -2147483648..=2147483647"},
        {"-2147483649", "-2147483649 is not in -2147483648..=2147483647"},
        {"9223372036854775807", "9223372036854775807 is not in -2147483648..=2147483647"},
        {"-9223372036854775808", "-9223372036854775808 is not in -2147483648..=2147483647"},
        {"9223372036854775808", "number too large to fit in target type"},
        {"-9223372036854775809", "number too small to fit in target type"},
        {"", "cannot parse integer from empty string"},
        {"-", "invalid digit found in string"},
        {"1.0", "invalid digit found in string"},
        {" 1", "invalid digit found in string"},
        {"1e3", "invalid digit found in string"},
        {"--1", "invalid digit found in string"},
    };
    for (const auto& [word, reason] : refused) {
        SCOPED_TRACE(word);
        auto value = parse_i32(word);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().kind, ValueError::Kind::Validation);
        EXPECT_EQ(value.error().reason, reason);
    }
    // Ill-formed bytes get their own kind rather than a Validation reason.
    EXPECT_EQ(parse_i32("\xc0\x80").error().kind, ValueError::Kind::InvalidUtf8);
}

// --- Colour and suggestions --------------------------------------------------------

TEST(ColorWanted, FollowsTheEnvironmentRulesInOrder) {
    using S = std::optional<std::string>;
    struct Case {
        S no_color, force, clicolor, term;
        bool terminal;
        bool expected;
    };
    // Traced through the cases, a non-empty no_color turns colour off even when force is set, and
    // an empty one counts as unset. A force other than "0", even an empty one, turns colour on
    // without a terminal and outranks clicolor "0", while force "0" turns it off. clicolor "0"
    // turns colour off on a terminal. Otherwise colour needs a terminal and a term that is set and
    // not "dumb"; clicolor "1" does not make up for a missing terminal.
    const std::vector<Case> cases = {
        {{}, {}, {}, "xterm", true, true},    {{}, {}, {}, "xterm", false, false},
        {{}, {}, {}, {}, true, false},        {{}, {}, {}, "dumb", true, false},
        {"1", "1", {}, "xterm", true, false}, {"", {}, {}, "xterm", true, true},
        {"", "1", {}, {}, false, true},       {{}, "1", {}, {}, false, true},
        {{}, "", {}, {}, false, true},        {{}, "0", {}, {}, false, false},
        {{}, "1", "0", {}, false, true},      {{}, {}, "0", "xterm", true, false},
        {{}, {}, "1", "xterm", true, true},   {{}, {}, "1", "xterm", false, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        ColorEnvironment env{c.no_color, c.force, c.clicolor, c.term, c.terminal};
        EXPECT_EQ(color_wanted(env), c.expected);
    }
}

TEST(Suggest, JaroSimilarityAndThreshold) {
    // The score counts characters that match within a window of half the longer length minus one.
    // It then averages m/len1, m/len2 and (m - t)/m, where t is half the number of out-of-order
    // matches. For "lst" and "list" the window is 1 and all three letters match in order: (3/3 +
    // 3/4 + 3/3)/3 = 0.916667. "MARTHA" and "MARHTA" match six letters with one transposition: (1
    // + 1 + 5/6)/3 = 0.944444.
    EXPECT_DOUBLE_EQ(jaro_similarity("abc", "abc"), 1.0);
    // Two empty words score 1, while an empty word against a non-empty one, or words with no
    // common letter, score 0.
    EXPECT_DOUBLE_EQ(jaro_similarity("", ""), 1.0);
    EXPECT_DOUBLE_EQ(jaro_similarity("abc", ""), 0.0);
    EXPECT_DOUBLE_EQ(jaro_similarity("abc", "xyz"), 0.0);
    EXPECT_NEAR(jaro_similarity("MARTHA", "MARHTA"), 0.944444, 1e-6);
    EXPECT_NEAR(jaro_similarity("DIXON", "DICKSONX"), 0.766667, 1e-6);
    EXPECT_NEAR(jaro_similarity("lst", "list"), 0.916667, 1e-6);
    // Bytes that are no text compare as the U+FFFD each ill-formed sequence shows as.
    EXPECT_DOUBLE_EQ(jaro_similarity("a\xe2\x82", "a\uFFFD"), 1.0);
    EXPECT_DOUBLE_EQ(jaro_similarity("a\xc0\x80", "a\uFFFD\uFFFD"), 1.0);
    // The same character written as bytes and as a universal character name compares as equal.
    EXPECT_DOUBLE_EQ(jaro_similarity("\xc3\xa9", "\u00e9"), 1.0);

    const std::vector<std::string> commands = {"list",       "create", "delete", "info",
                                               "list-types", "ssh",    "help"};
    // Typos such as "lst", "craete" and "list-type" get the intended name. "sh" and "zzz" get no
    // name at all, even though "ssh" is in the list.
    EXPECT_EQ(closest_name("lst", commands), "list");
    EXPECT_EQ(closest_name("craete", commands), "create");
    EXPECT_EQ(closest_name("list-type", commands), "list-types");
    EXPECT_EQ(closest_name("sh", commands), std::nullopt);
    EXPECT_EQ(closest_name("zzz", commands), std::nullopt);
}

}  // namespace
}  // namespace qcli
