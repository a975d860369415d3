#include "core/byte_budget.hpp"

#include <utility>

namespace qcli {

bool ByteBudget::charge(std::size_t bytes) {
    if (spent()) {
        return false;
    }
    std::size_t before = held_.fetch_add(bytes, std::memory_order_relaxed);
    if (before + bytes < before || before + bytes > limit_) {
        held_.fetch_sub(bytes, std::memory_order_relaxed);
        spent_.store(true, std::memory_order_relaxed);
        return false;
    }
    return true;
}

BudgetCharge& BudgetCharge::operator=(BudgetCharge&& other) noexcept {
    if (this != &other) {
        give_back();
        budget_ = std::move(other.budget_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool BudgetCharge::add(std::size_t bytes) {
    if (!budget_) {
        return true;
    }
    if (!budget_->charge(bytes)) {
        return false;
    }
    bytes_ += bytes;
    return true;
}

void BudgetCharge::give_back() noexcept {
    if (budget_ && bytes_ > 0) {
        budget_->release(bytes_);
    }
    bytes_ = 0;
}

}  // namespace qcli
