// What one command may hold of what it fetches: the bodies being received and the records
// read from them, across every request it makes, however many are in flight at once. Each
// answer has bounds of its own, but those add up over a fan-out, and records can take many
// times the bytes that brought them (an empty text is two bytes of JSON and a whole string
// object once read). So the memory is charged before it is taken, as bodies grow and as
// records are made, and given back when it goes; whatever is reading stops as soon as the
// budget is spent.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qcli {

// Whose charge first passed the bound, for the error that names it.
struct BudgetSpender {
    std::string label;  // the request, "GET /v2/spot/bids" say; empty when nobody said
    bool paged = false;
    // Its own charges alone passed the bound, rather than together with the others'.
    bool alone = false;
};

class ByteBudget {
  public:
    explicit ByteBudget(std::size_t limit) : limit_(limit) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // Counts `bytes` more as held. False, with nothing counted, when that would pass the
    // limit, and from then on for every charge: a reading that gave memory back must not
    // let another one go on once the command as a whole has passed its bound. `spender`
    // tells who is charging, remembered when this is the charge that spends the budget.
    bool charge(std::size_t bytes, const BudgetSpender& spender = {});
    // As charge, but a refusal spends nothing: for memory that is only worth taking at once
    // while it fits (room for a body of declared length), never for memory that must be had.
    bool try_charge(std::size_t bytes);
    // Bytes charged earlier that are held no more.
    void release(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

    bool spent() const { return spent_.load(std::memory_order_acquire); }
    // Who spent it, once it is spent.
    std::optional<BudgetSpender> spender() const;
    std::size_t limit() const { return limit_; }
    std::size_t held() const { return held_.load(std::memory_order_relaxed); }

  private:
    bool fits(std::size_t bytes);

    const std::size_t limit_;
    std::atomic<std::size_t> held_{0};
    std::atomic<bool> spent_{false};
    mutable std::mutex spender_mutex_;
    std::optional<BudgetSpender> spender_;
};

// What one thing (a fetch, with the body it is receiving and the records read from it)
// holds of a budget, given back when it goes. Without a budget it counts nothing and every
// charge succeeds.
class BudgetCharge {
  public:
    BudgetCharge() = default;
    explicit BudgetCharge(std::shared_ptr<ByteBudget> budget, std::string label = {},
                          bool paged = false)
        : budget_(std::move(budget)), label_(std::move(label)), paged_(paged) {}
    BudgetCharge(const BudgetCharge&) = delete;
    BudgetCharge& operator=(const BudgetCharge&) = delete;
    ~BudgetCharge() { give_back(bytes_); }

    // As ByteBudget::charge and try_charge; what is charged here is held until given back.
    bool add(std::size_t bytes);
    bool try_add(std::size_t bytes);
    // Part of what is held here, held no more.
    void give_back(std::size_t bytes) noexcept;
    // What is held here stays counted for the rest of the command, no longer as this one's.
    void keep() noexcept { bytes_ = 0; }

    std::size_t bytes() const { return bytes_; }
    ByteBudget* budget() const { return budget_.get(); }

  private:
    std::shared_ptr<ByteBudget> budget_;
    std::string label_;
    bool paged_ = false;
    std::size_t bytes_ = 0;
};

// Bytes that one thing (a response's body) holds of a charge that outlives it: given back
// to that charge when it goes.
class BudgetShare {
  public:
    BudgetShare() = default;
    explicit BudgetShare(std::shared_ptr<BudgetCharge> charge) : charge_(std::move(charge)) {}
    BudgetShare(BudgetShare&& other) noexcept
        : charge_(std::move(other.charge_)), bytes_(std::exchange(other.bytes_, 0)) {}
    BudgetShare& operator=(BudgetShare&& other) noexcept;
    ~BudgetShare() { give_back(bytes_); }

    bool add(std::size_t bytes) { return charge(bytes, &BudgetCharge::add); }
    bool try_add(std::size_t bytes) { return charge(bytes, &BudgetCharge::try_add); }
    void give_back(std::size_t bytes) noexcept;

    std::size_t bytes() const { return bytes_; }
    // The charge the share is part of, where what is read from the body goes too.
    BudgetCharge* charge() const { return charge_.get(); }

  private:
    bool charge(std::size_t bytes, bool (BudgetCharge::*how)(std::size_t));

    std::shared_ptr<BudgetCharge> charge_;
    std::size_t bytes_ = 0;
};

// A value with what it holds of its command's budget: the charge is given back when the
// value goes, so that the budget bounds what is held at once rather than all that was read.
template <typename T>
struct Held {
    Held(T v = T{}, std::shared_ptr<BudgetCharge> c = nullptr)
        : value(std::move(v)), charge(std::move(c)) {}
    T value;
    std::shared_ptr<BudgetCharge> charge;
};

}  // namespace qcli
