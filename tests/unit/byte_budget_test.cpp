#include "core/byte_budget.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace qcli {
namespace {

// Charges fit up to the limit itself; the one that would pass it counts nothing and spends
// the budget, and nothing fits any more, not even once bytes have been given back.
TEST(ByteBudget, IsSpentByTheChargeThatWouldPassItsLimitAndStaysSpent) {
    ByteBudget budget(100);
    EXPECT_TRUE(budget.charge(60));
    EXPECT_TRUE(budget.charge(40));
    EXPECT_FALSE(budget.spent());
    EXPECT_FALSE(budget.charge(1));
    EXPECT_TRUE(budget.spent());
    EXPECT_EQ(budget.held(), 100u);
    budget.release(100);
    EXPECT_FALSE(budget.charge(1));
    EXPECT_EQ(budget.held(), 0u);

    ByteBudget huge(~std::size_t{0} - 1);
    EXPECT_TRUE(huge.charge(10));
    EXPECT_FALSE(huge.charge(~std::size_t{0} - 5)) << "a sum that wraps around passes the limit";
}

// Threads that charge the same budget together fit exactly as much as one would alone.
TEST(ByteBudget, CountsChargesFromManyThreadsTogether) {
    constexpr std::size_t kThreads = 8;
    constexpr std::size_t kCharges = 20000;
    ByteBudget budget(kThreads * kCharges);
    std::vector<std::thread> threads;
    std::vector<int> refused(kThreads, 0);
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < kCharges; ++i) {
                refused[t] += budget.charge(1) ? 0 : 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(refused, std::vector<int>(kThreads, 0));
    EXPECT_EQ(budget.held(), kThreads * kCharges);
    EXPECT_FALSE(budget.charge(1));
}

// What a charge holds goes back when it goes, once, wherever it was moved to; without a
// budget it holds nothing and refuses nothing.
TEST(BudgetCharge, GivesBackWhatItHoldsWhenItGoes) {
    auto budget = std::make_shared<ByteBudget>(100);
    {
        BudgetCharge first(budget);
        EXPECT_TRUE(first.add(30));
        EXPECT_FALSE(first.add(71));
        EXPECT_EQ(budget->held(), 30u);
        BudgetCharge moved(std::move(first));
        BudgetCharge assigned;
        assigned = std::move(moved);
        EXPECT_EQ(budget->held(), 30u);
        assigned = BudgetCharge();
        EXPECT_EQ(budget->held(), 0u);
    }
    EXPECT_EQ(budget->held(), 0u);

    BudgetCharge none;
    EXPECT_TRUE(none.add(~std::size_t{0}));
    EXPECT_EQ(none.budget(), nullptr);
}

}  // namespace
}  // namespace qcli
