// Runs one selection against the service named by QUELMAR_API_URL and prints what it chose,
// for the end-to-end tests (prompts included, through a pseudo-terminal).
//
//   selection_driver project [NAME]          -> "project <fid>"
//   selection_driver cluster PROJECT TEXT    -> "cluster <fid>"
//   selection_driver bid NAME                -> "bid <fid> project <fid> nodes <fid>,<fid>..."
//   any failure                              -> "error: <outermost message>", exit status 1
#include <optional>
#include <string>
#include <string_view>

#include "api/config.hpp"
#include "api/selection.hpp"
#include "cli/signal_task.hpp"
#include "core/runtime.hpp"
#include "ui/output.hpp"

namespace {

int say(const std::string& line) {
    (void)qcli::out().write_flush(line + "\n");
    return 0;
}

int report(const qcli::Error& error) {
    say("error: " + error.message());
    return 1;
}

int run(int argc, char** argv) {
    std::string_view kind = argc > 1 ? argv[1] : "";
    auto config = qcli::load_api_config();
    if (!config) {
        return report(config.error());
    }
    if (kind == "project") {
        std::optional<std::string> name;
        if (argc > 2) {
            name = argv[2];
        }
        auto project = qcli::select_project(*config, name);
        return project ? say("project " + project->fid) : report(project.error());
    }
    if (kind == "cluster" && argc == 4) {
        auto cluster = qcli::select_cluster(*config, argv[2], argv[3]);
        return cluster ? say("cluster " + cluster->fid) : report(cluster.error());
    }
    if (kind == "bid" && argc == 3) {
        auto found = qcli::resolve_bid_instances(*config, argv[2]);
        if (!found) {
            return report(found.error());
        }
        std::string nodes;
        for (const auto& instance : found->instances) {
            nodes += (nodes.empty() ? "" : ",") + instance.fid;
        }
        return say("bid " + found->bid.fid + " project " + found->project + " nodes " + nodes);
    }
    (void)qcli::err().write_flush("usage: selection_driver project|cluster|bid ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    qcli::Runtime runtime;
    qcli::spawn_signal_task(runtime);
    int status = run(argc, argv);
    runtime.shutdown();
    return status;
}
