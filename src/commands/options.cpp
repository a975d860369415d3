/*
 * Maps each StateFilter to the name the user types and to the status text sent to the service,
 * through one table indexed by the enum's value.
 */
#include "commands/options.hpp"

#include <array>

namespace qcli {

namespace {

// `name` is what the user types; `query` is the status text sent to the service.
struct StateFilterEntry {
    std::string_view name;
    std::string_view query;
};

// Indexed by StateFilter. The service's status words keep their capitals.
constexpr std::array<StateFilterEntry, 10> kStateFilters = {{
    {"allocated", "Allocated"},
    {"pending", "pending"},
    {"open", "Open"},
    {"starting", "starting"},
    {"running", "running"},
    {"paused", "Paused"},
    {"preempting", "Preempting"},
    {"completed", "completed"},
    {"failed", "failed"},
    {"cancelled", "cancelled"},
}};

}  // namespace

// The names come out in table order, which matches the enum's order.
std::vector<std::string> state_filter_names() {
    std::vector<std::string> names;
    names.reserve(kStateFilters.size());
    for (const auto& entry : kStateFilters) {
        names.emplace_back(entry.name);
    }
    return names;
}

std::optional<std::string_view> status_query_text(std::optional<StateFilter> value) {
    if (!value) {
        return std::nullopt;
    }
    // The enum's value is used as the index, so the table must follow the enum's declaration
    // order. Example: Paused is 5, which gives "Paused".
    return kStateFilters[static_cast<std::size_t>(*value)].query;
}

}  // namespace qcli
