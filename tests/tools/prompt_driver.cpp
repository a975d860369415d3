// Runs one prompt on the real terminal and prints its outcome on standard output, so that the
// end-to-end tests can drive the prompts through a pseudo-terminal.
//
//   prompt_driver select PROMPT ITEM...      -> "chose 2"
//   prompt_driver multi PROMPT ITEM...       -> "chose 0,3" ("chose " when nothing is marked)
//   prompt_driver confirm PROMPT yes|no      -> "answer yes"
//   any failure                              -> "error: <message and causes>", exit status 1
//
// The signal watch of the program runs meanwhile, as in a real command, so a signal during a
// prompt takes the real signal path. With PROMPT_DRIVER_PID_FILE set, the driver writes its
// process id there first, for the tests that send it a signal.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/signal_task.hpp"
#include "core/runtime.hpp"
#include "ui/output.hpp"
#include "ui/prompt.hpp"

namespace {

int report(const qcli::Error& error) {
    (void)qcli::out().write_flush("error: " + error.chain_text() + "\n");
    return 1;
}

int say(const std::string& line) {
    (void)qcli::out().write_flush(line + "\n");
    return 0;
}

std::string join(const std::vector<std::size_t>& indexes) {
    std::string text;
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        text += (i ? "," : "") + std::to_string(indexes[i]);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        (void)qcli::err().write_flush("usage: prompt_driver select|multi|confirm PROMPT ...\n");
        return 2;
    }
    if (const char* pid_file = std::getenv("PROMPT_DRIVER_PID_FILE")) {
        std::ofstream(pid_file) << ::getpid() << "\n";
    }
    qcli::Runtime runtime;
    qcli::spawn_signal_task(runtime);
    std::string_view kind = argv[1];
    std::string prompt = argv[2];
    std::vector<std::string> items(argv + 3, argv + argc);
    (void)qcli::out().write_flush("before the prompt\n");

    int status = 0;
    if (kind == "select") {
        auto chosen = qcli::select_one(prompt, items);
        status = chosen ? say("chose " + std::to_string(*chosen)) : report(chosen.error());
    } else if (kind == "multi") {
        auto chosen = qcli::select_many(prompt, items);
        status = chosen ? say("chose " + join(*chosen)) : report(chosen.error());
    } else if (kind == "confirm") {
        bool default_answer = !items.empty() && items[0] == "yes";
        auto answer = qcli::confirm(prompt, default_answer);
        status = answer ? say(std::string("answer ") + (*answer ? "yes" : "no"))
                        : report(answer.error());
    } else {
        (void)qcli::err().write_flush("unknown prompt kind\n");
        status = 2;
    }
    runtime.shutdown();
    return status;
}
