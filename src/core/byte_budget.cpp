/*
 * Counts held bytes against one shared limit with an atomic counter. ByteBudget refuses any charge
 * that would pass the limit, and once a refusal has spent it, it refuses every charge after.
 * BudgetCharge keeps the bytes one holder took from a budget and gives them back. BudgetShare does
 * the same for a part of a BudgetCharge.
 */
#include "core/byte_budget.hpp"

#include <algorithm>
#include <utility>

namespace qcli {

bool ByteBudget::fits(std::size_t bytes) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    // Counted only where it fits, so that no other charge ever sees more than the limit held.
    do {
        // Written as a subtraction so that held + bytes cannot wrap. Since only charges that fit
        // are counted, held never exceeds limit_. Example: limit 100, held 90, bytes 20: 20 > 10,
        // so the charge is refused.
        if (bytes > limit_ - held) {
            return false;
        }
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

bool ByteBudget::charge(std::size_t bytes, const BudgetSpender& spender) {
    if (spent()) {
        return false;
    }
    if (fits(bytes)) {
        return true;
    }
    // Only the first charge that spends the budget records its spender; the mutex guards the
    // optional that spender() copies.
    std::lock_guard lock(spender_mutex_);
    if (!spent_.load(std::memory_order_relaxed)) {
        spender_ = spender;
        spent_.store(true, std::memory_order_release);
    }
    return false;
}

bool ByteBudget::try_charge(std::size_t bytes) {
    return !spent() && fits(bytes);
}

std::optional<BudgetSpender> ByteBudget::spender() const {
    std::lock_guard lock(spender_mutex_);
    return spender_;
}

bool BudgetCharge::add(std::size_t bytes) {
    if (!budget_) {
        return true;
    }
    // Whether this holder's own bytes would pass the limit with no other holder counted, tested
    // without overflow. Example: limit 100, bytes_ 60, bytes 50: 60 > 100 - 50, so alone is true.
    bool alone = bytes > budget_->limit() || bytes_ > budget_->limit() - bytes;
    if (!budget_->charge(bytes, BudgetSpender{label_, paged_, alone})) {
        return false;
    }
    bytes_ += bytes;
    return true;
}

bool BudgetCharge::try_add(std::size_t bytes) {
    if (!budget_) {
        return true;
    }
    if (!budget_->try_charge(bytes)) {
        return false;
    }
    bytes_ += bytes;
    return true;
}

void BudgetCharge::give_back(std::size_t bytes) noexcept {
    // Clamped to what this charge holds, so it never releases bytes that other holders charged.
    bytes = std::min(bytes, bytes_);
    if (budget_ && bytes > 0) {
        budget_->release(bytes);
    }
    bytes_ -= bytes;
}

BudgetShare& BudgetShare::operator=(BudgetShare&& other) noexcept {
    if (this != &other) {
        give_back(bytes_);
        charge_ = std::move(other.charge_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

// `how` picks add or try_add on the shared charge; this share counts the bytes only when that
// succeeds.
bool BudgetShare::charge(std::size_t bytes, bool (BudgetCharge::*how)(std::size_t)) {
    if (!charge_) {
        return true;
    }
    if (!((*charge_).*how)(bytes)) {
        return false;
    }
    bytes_ += bytes;
    return true;
}

void BudgetShare::give_back(std::size_t bytes) noexcept {
    bytes = std::min(bytes, bytes_);
    if (charge_ && bytes > 0) {
        charge_->give_back(bytes);
    }
    bytes_ -= bytes;
}

}  // namespace qcli
