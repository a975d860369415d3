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

}  // namespace

int add_signal_cleanup(std::function<void()> cleanup) {
    Cleanups& c = cleanups();
    std::lock_guard lock(c.mutex);
    int token = ++c.next;
    c.functions.emplace(token, std::move(cleanup));
    return token;
}

void remove_signal_cleanup(int token) {
    Cleanups& c = cleanups();
    std::lock_guard lock(c.mutex);
    c.functions.erase(token);
}

void run_signal_cleanups() {
    Cleanups& c = cleanups();
    std::unique_lock lock(c.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    for (auto& [token, fn] : c.functions) {
        try {
            fn();
        } catch (...) {
        }
    }
}

}  // namespace qcli
