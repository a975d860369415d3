/*
 * Builds the message for a spent byte budget and ties each fetch's requests to one BudgetCharge,
 * made when first needed. A fetch whose reading failed can then report the spent budget instead,
 * naming the request that spent it.
 */
#include "api/fetch_tasks.hpp"

namespace qcli {

Error budget_spent_error(const BudgetSpender& spender) {
    std::string_view verb = spender.paged ? "Paging through" : "Fetching";
    if (spender.alone) {
        return Error(fmt::format(
            "{} {} stopped: {} more than {} MiB, the most that is fetched", verb, spender.label,
            spender.paged ? "its pages take" : "its answer takes", kMaxFetchedBytes >> 20));
    }
    return Error(fmt::format(
        "{} {} stopped: the command's answers take more than {} MiB together, the most that is "
        "held at once",
        verb, spender.label, kMaxFetchedBytes >> 20));
}

RequestResult FetchCharge::charged(const ApiConfig& config, RequestResult request) {
    if (!charge_) {
        // Made on the first request and reused for every later page, so all of a fetch's answers
        // draw on one charge.
        charge_ = std::make_shared<BudgetCharge>(config.budget, label_, paged_);
    }
    // A request that failed to build gets no charge attached; its error passes through unchanged.
    if (request) {
        request->charge = charge_;
    }
    return request;
}

std::optional<Error> FetchCharge::spent_error() const {
    const ByteBudget* budget = charge_ ? charge_->budget() : nullptr;
    if (budget == nullptr || !budget->spent()) {
        return std::nullopt;
    }
    BudgetSpender spender = budget->spender().value_or(BudgetSpender{});
    if (spender.label.empty()) {
        // Spent by a charge that named nobody: this fetch is the one that noticed.
        spender = BudgetSpender{label_, paged_, false};
    }
    return budget_spent_error(spender);
}

}  // namespace qcli
