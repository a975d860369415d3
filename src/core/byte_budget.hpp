// What one command may hold of what it fetches: the bodies being received and the records
// read from them, across every request it makes, however many are in flight at once. Each
// answer has bounds of its own, but those add up over a fan-out, and records can take many
// times the bytes that brought them (an empty text is two bytes of JSON and a whole string
// object once read). So the bytes are charged as they arrive and as records are made, and
// whatever is reading stops as soon as the budget is spent, before the memory is taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace qcli {

class ByteBudget {
  public:
    explicit ByteBudget(std::size_t limit) : limit_(limit) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // Counts `bytes` more as held. False, with nothing counted, when that would pass the
    // limit, and from then on for every charge: a reading that gave memory back must not
    // let another one go on once the command as a whole has passed its bound.
    bool charge(std::size_t bytes);
    // Bytes charged earlier that are held no more.
    void release(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

    bool spent() const { return spent_.load(std::memory_order_relaxed); }
    std::size_t limit() const { return limit_; }
    std::size_t held() const { return held_.load(std::memory_order_relaxed); }

  private:
    const std::size_t limit_;
    std::atomic<std::size_t> held_{0};
    std::atomic<bool> spent_{false};
};

// What one thing (a response body, say) holds of a budget, given back when it goes. Without
// a budget it counts nothing and every charge succeeds.
class BudgetCharge {
  public:
    BudgetCharge() = default;
    explicit BudgetCharge(std::shared_ptr<ByteBudget> budget) : budget_(std::move(budget)) {}
    BudgetCharge(BudgetCharge&& other) noexcept
        : budget_(std::move(other.budget_)), bytes_(other.bytes_) {
        other.bytes_ = 0;
    }
    BudgetCharge& operator=(BudgetCharge&& other) noexcept;
    ~BudgetCharge() { give_back(); }

    // As ByteBudget::charge; what is charged here is held until this goes.
    bool add(std::size_t bytes);
    ByteBudget* budget() const { return budget_.get(); }

  private:
    void give_back() noexcept;

    std::shared_ptr<ByteBudget> budget_;
    std::size_t bytes_ = 0;
};

}  // namespace qcli
