// Calls the API layer's fetch functions against whatever QUELMAR_API_URL names, the way a
// command would: inside a Runtime with the signal task, one ApiConfig for the whole run.
//
//   api_driver [--log] [--settled] CALL [ARG...] [-- CALL [ARG...]]...
//
// One call runs through its plain fetch function; several separated by "--" run together
// through fetch_concurrently (or fetch_each_settled with --settled). Each result is printed
// on its own line as its debug text; a failure prints "error: <message>" and exits 1.
// --log installs a logger that writes every record to standard error as
// "<LEVEL> <target>: <message>".
//
// Calls: projects | ssh_keys P | teammates | instance_types | availability |
// types_and_availability | instances P | bid_instances P B | bids_by_name N |
// all_bids LIMIT PROJECT STATUS ("-" for absent) | bid B | cancel_bid B | clusters P |
// cluster C | create_bid PROJECT REGION TYPE PRICE QUANTITY NAME KEYS(comma-separated) CLUSTER|-
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/config.hpp"
#include "api/fetch.hpp"
#include "cli/signal_task.hpp"
#include "core/debug_text.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "rest/create_bid.hpp"
#include "ui/output.hpp"

namespace qcli {
namespace {

// Writes each record as one line "<LEVEL> <target>: <message>" to standard error and flushes it at
// once, so the log stays in step with the output even if the run ends abruptly.
class StderrLogger : public Logger {
  public:
    void log(LogLevel level, std::string_view target, std::string_view message) override {
        // The level's integer value indexes this table directly, so it must lie between 0 and 5;
        // the names run in that order from OFF to TRACE.
        static const char* names[] = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
        // The lock covers both the formatting and the flushed write, so records logged from
        // concurrent fetches come out as whole lines rather than interleaved fragments.
        std::lock_guard lock(mutex_);
        (void)err().write_flush(
            fmt::format("{} {}: {}\n", names[static_cast<int>(level)], target, message));
    }

  private:
    std::mutex mutex_;
};

using Args = std::vector<std::string>;

// "-" on the command line stands for an absent value. Any other text is returned as a view into
// `arg`, so the Args it came from must outlive the call that uses it.
std::optional<std::string_view> optional_arg(const std::string& arg) {
    if (arg == "-") {
        return std::nullopt;
    }
    return arg;
}

// The generic fallback renders any value through append_debug_text. The non-template overloads
// below win overload resolution for the types they name.
template <typename T>
std::string text_of(const T& value) {
    std::string out;
    append_debug_text(out, value);
    return out;
}

// Keys are sorted so that the printed order never depends on how the map iterates; pointers to the
// entries avoid copying them. For example, keys "b" and "a" print as {"a": …, "b": …}, and an
// empty map prints "{}".
std::string text_of(const InstanceTypeMap& map) {
    std::vector<const InstanceTypeMap::value_type*> entries;
    for (const auto& entry : map) {
        entries.push_back(&entry);
    }
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::string out = "{";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out += i == 0 ? "" : ", ";
        append_debug_string(out, entries[i]->first);
        out += ": ";
        append_debug_text(out, entries[i]->second);
    }
    return out + "}";
}

// Prints each pair as a parenthesised tuple with its second part quoted, giving "[(…, "x"), (…,
// "y")]"; no pairs give "[]".
std::string text_of(const std::vector<InstancePair>& pairs) {
    std::string out = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        out += i == 0 ? "(" : ", (";
        append_debug_text(out, pairs[i].first);
        out += ", ";
        append_debug_string(out, pairs[i].second);
        out += ")";
    }
    return out + "]";
}

std::string text_of(const TypesAndAvailability& both) {
    return "(" + text_of(both.first) + ", " + text_of(both.second) + ")";
}

// A call that yields no value prints "()", the same text that run_one prints for cancel_bid.
std::string text_of(const std::monostate&) {
    return "()";
}

std::string text_of(const BidModel& bid) {
    return debug_text(bid);
}
std::string text_of(const KubernetesClusterModel& cluster) {
    return debug_text(cluster);
}

// Arguments are positional, as in the usage line. Keys split on commas: "a,b" gives {"a","b"},
// "a," gives {"a"} because the loop stops once the rest is empty, and "" gives no keys. strtod and
// atoi turn text that is not a number into 0. A short argument list throws out_of_range from at(),
// which drive catches.
CreateBidRequest create_request(const Args& a) {
    std::vector<std::string> keys;
    std::string_view list = a.at(7);
    while (!list.empty()) {
        auto comma = list.find(',');
        keys.emplace_back(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    std::optional<std::string> cluster;
    if (a.at(8) != "-") {
        cluster = a.at(8);
    }
    return build_create_bid_request(
        a.at(1), a.at(2), a.at(3), std::strtod(a.at(4).c_str(), nullptr),
        std::atoi(a.at(5).c_str()), a.at(6), std::move(keys), std::move(cluster));
}

// "-" means no limit; any other text goes through atoi, so "abc" becomes 0.
std::optional<std::int32_t> limit_arg(const std::string& arg) {
    if (arg == "-") {
        return std::nullopt;
    }
    return std::atoi(arg.c_str());
}

// One call through its plain function, start to end.
Result<std::string> run_one(const ApiConfig& config, const Args& a) {
    const std::string& call = a.at(0);
    // Passes a failed fetch's error through unchanged, otherwise renders the value. Because the
    // lambda is generic, each fetch's result type selects its own text_of overload.
    auto shown = [](auto result) -> Result<std::string> {
        if (!result) {
            return std::unexpected(std::move(result).error());
        }
        return text_of(*result);
    };
    if (call == "projects")
        return shown(fetch_projects(config));
    if (call == "ssh_keys")
        return shown(fetch_ssh_keys(config, a.at(1)));
    if (call == "teammates")
        return shown(fetch_teammates(config));
    if (call == "instance_types")
        return shown(fetch_instance_types(config));
    if (call == "availability")
        return shown(fetch_availability(config));
    if (call == "types_and_availability")
        return shown(fetch_types_and_availability(config));
    if (call == "instances")
        return shown(fetch_instances(config, a.at(1)));
    if (call == "bid_instances")
        return shown(fetch_bid_instances(config, a.at(1), a.at(2)));
    if (call == "bids_by_name")
        return shown(find_bids_by_name(config, a.at(1)));
    if (call == "all_bids") {
        return shown(fetch_all_bids(config, limit_arg(a.at(1)), optional_arg(a.at(2)),
                                    optional_arg(a.at(3))));
    }
    if (call == "bid")
        return shown(fetch_bid(config, a.at(1)));
    if (call == "create_bid")
        return shown(create_bid(config, create_request(a)));
    // cancel_bid yields only a status, so success is shown as "()".
    if (call == "cancel_bid") {
        QCLI_TRY_STATUS(cancel_bid(config, a.at(1)));
        return std::string("()");
    }
    if (call == "clusters")
        return shown(fetch_clusters(config, a.at(1)));
    if (call == "cluster")
        return shown(fetch_cluster(config, a.at(1)));
    // An unknown name here is an ordinary failure, which drive prints as "error: …" with exit
    // status 1.
    return fail("unknown call: " + call);
}

// The same call, unstarted, for a join; its value shown as text.
Fetch<std::string> later_one(const Args& a) {
    const std::string& call = a.at(0);
    // Mapping every value to its text gives all fetches the one type Fetch<std::string>, so they
    // fit in a single vector.
    auto shown = [](auto fetch) {
        return map_fetch(std::move(fetch), [](auto&& value) { return text_of(value); });
    };
    if (call == "projects")
        return shown(later::fetch_projects());
    if (call == "ssh_keys")
        return shown(later::fetch_ssh_keys(a.at(1)));
    if (call == "teammates")
        return shown(later::fetch_teammates());
    if (call == "instance_types")
        return shown(later::fetch_instance_types());
    if (call == "availability")
        return shown(later::fetch_availability());
    if (call == "instances")
        return shown(later::fetch_instances(a.at(1)));
    if (call == "bid_instances")
        return shown(later::fetch_bid_instances(a.at(1), a.at(2)));
    if (call == "bids_by_name")
        return shown(later::find_bids_by_name(a.at(1)));
    if (call == "all_bids") {
        return shown(later::fetch_all_bids(limit_arg(a.at(1)), optional_arg(a.at(2)),
                                           optional_arg(a.at(3))));
    }
    if (call == "bid")
        return shown(later::fetch_bid(a.at(1)));
    if (call == "create_bid")
        return shown(later::create_bid(create_request(a)));
    if (call == "cancel_bid")
        return shown(later::cancel_bid(a.at(1)));
    if (call == "clusters")
        return shown(later::fetch_clusters(a.at(1)));
    if (call == "cluster")
        return shown(later::fetch_cluster(a.at(1)));
    // Returns no Fetch; instead the process ends here with status 2, before any fetch has started.
    std::fprintf(stderr, "unknown call: %s\n", call.c_str());
    std::exit(2);
}

// out() and err() are written without flushing elsewhere in this file, so every normal return goes
// through here.
int finish(int status) {
    (void)out().flush();
    (void)err().flush();
    return status;
}

int drive(Runtime& runtime, std::vector<std::string> words) {
    spawn_signal_task(runtime);
    bool settled = false;
    // Only leading words that start with "--" are options, and unknown ones are dropped silently.
    // The bare "--" separator, or the first call name, ends option parsing.
    while (!words.empty() && words.front().starts_with("--") && words.front() != "--") {
        if (words.front() == "--log") {
            install_logger(std::make_unique<StderrLogger>(), LogLevel::Trace);
        } else if (words.front() == "--settled") {
            settled = true;
        }
        words.erase(words.begin());
    }
    // Starts with one empty call, and each "--" opens another. "projects -- bid B" gives
    // [["projects"], ["bid","B"]]. A leading "--" leaves the first call empty, so its at(0) throws
    // and the run reports "missing argument".
    std::vector<Args> calls(1);
    for (auto& w : words) {
        if (w == "--") {
            calls.emplace_back();
        } else {
            calls.back().push_back(std::move(w));
        }
    }

    // A configuration failure is reported on standard output, like a failed call, with exit status
    // 1.
    auto config = load_api_config();
    if (!config) {
        (void)out().write("error: " + config.error().message() + "\n");
        return finish(1);
    }
    try {
        if (calls.size() == 1) {
            auto result = run_one(*config, calls[0]);
            if (!result) {
                (void)out().write("error: " + result.error().message() + "\n");
                return finish(1);
            }
            (void)out().write(*result + "\n");
            return finish(0);
        }
        std::vector<Fetch<std::string>> fetches;
        for (const auto& call : calls) {
            fetches.push_back(later_one(call));
        }
        // Every result is printed in call order, failures as "error: …" lines among the values.
        // Any single failure makes the exit status 1.
        if (settled) {
            int status = 0;
            for (auto& result : fetch_each_settled(*config, std::move(fetches))) {
                if (result) {
                    (void)out().write(*result + "\n");
                } else {
                    (void)out().write("error: " + result.error().message() + "\n");
                    status = 1;
                }
            }
            return finish(status);
        }
        // The result holds either every value or one error. On an error, nothing from the fetches
        // that succeeded is printed.
        auto results = fetch_concurrently(*config, std::move(fetches));
        if (!results) {
            (void)out().write("error: " + results.error().message() + "\n");
            return finish(1);
        }
        for (const auto& r : *results) {
            (void)out().write(r + "\n");
        }
        return finish(0);
    } catch (const std::out_of_range&) {
        std::fprintf(stderr, "missing argument\n");
        return 2;
    }
}

}  // namespace
}  // namespace qcli

int main(int argc, char** argv) {
    // The program name is left out, so words holds only options, calls and their arguments.
    std::vector<std::string> words(argv + 1, argv + argc);
    int status = 0;
    {
        qcli::Runtime runtime;
        qcli::Runtime::Enter enter(runtime);
        // The status is kept so that shutdown and the Runtime's destruction both happen inside
        // this block, before main returns.
        status = qcli::drive(runtime, std::move(words));
        runtime.shutdown();
    }
    return status;
}
