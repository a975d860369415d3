#include "core/signal_cleanup.hpp"

#include <map>
#include <mutex>

namespace qcli {

namespace {

struct Cleanups {
    std::mutex mutex;
    int next = 0;
    std::map<int, std::function<void()>> functions;
};

Cleanups& cleanups() {
    // Never destroyed: the signal path may run while static destructors do.
    static Cleanups* c = new Cleanups();
    return *c;
}

void run_ignoring_exceptions(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
    }
}

}  // namespace

int add_signal_cleanup(std::function<void()> cleanup) {
    Cleanups& c = cleanups();
    std::lock_guard lock(c.mutex);
    int token = ++c.next;
    c.functions.emplace(token, std::move(cleanup));
    return token;
}

int add_signal_cleanup_if(const std::function<bool()>& make, std::function<void()> cleanup) {
    Cleanups& c = cleanups();
    std::lock_guard lock(c.mutex);
    if (!make()) {
        return 0;
    }
    int token = ++c.next;
    c.functions.emplace(token, std::move(cleanup));
    return token;
}

void remove_signal_cleanup(int token) {
    Cleanups& c = cleanups();
    std::lock_guard lock(c.mutex);
    c.functions.erase(token);
}

void finish_signal_cleanup(int token) {
    Cleanups& c = cleanups();
    std::lock_guard lock(c.mutex);
    auto found = c.functions.find(token);
    if (found == c.functions.end()) {
        return;
    }
    run_ignoring_exceptions(found->second);
    c.functions.erase(found);
}

void run_signal_cleanups() {
    Cleanups& c = cleanups();
    // Waits for a thread that holds the registry: every registry call is short, and none is
    // made while waiting for something the signal path holds. The lock is never given back;
    // the process ends right after this, and a thread that comes to the registry meanwhile
    // stays there.
    c.mutex.lock();
    for (auto& [token, fn] : c.functions) {
        run_ignoring_exceptions(fn);
    }
}

}  // namespace qcli
