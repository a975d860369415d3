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

// What a charge holds goes back when it goes, or in part before; a share of it (a body)
// goes back to the charge, once, wherever the share was moved to, and what the charge kept
// stays counted after it; without a budget nothing is held and nothing refused.
TEST(BudgetCharge, GivesBackWhatItHoldsWhenItGoes) {
    auto budget = std::make_shared<ByteBudget>(100);
    {
        auto charge = std::make_shared<BudgetCharge>(budget);
        EXPECT_TRUE(charge->add(30));
        {
            BudgetShare share(charge);
            EXPECT_TRUE(share.add(20));
            BudgetShare moved(std::move(share));
            BudgetShare assigned;
            assigned = std::move(moved);
            EXPECT_EQ(charge->bytes(), 50u);
            assigned.give_back(5);
            EXPECT_EQ(budget->held(), 45u);
        }
        EXPECT_EQ(charge->bytes(), 30u);
        charge->give_back(10);
        EXPECT_EQ(budget->held(), 20u);
    }
    EXPECT_EQ(budget->held(), 0u);
    {
        BudgetCharge kept(budget);
        EXPECT_TRUE(kept.add(40));
        kept.keep();
    }
    EXPECT_EQ(budget->held(), 40u);

    BudgetCharge none;
    EXPECT_TRUE(none.add(~std::size_t{0}));
    EXPECT_EQ(none.budget(), nullptr);
}

// A charge that may be refused (room taken ahead) is refused without spending the budget; a
// refused charge that must be had spends it, and the first one tells who spent it and
// whether what that one held alone passed the limit.
TEST(BudgetCharge, TheFirstRefusedChargeNamesWhoSpentTheBudget) {
    auto budget = std::make_shared<ByteBudget>(100);
    BudgetCharge listing(budget, "GET /list", true);
    BudgetCharge single(budget, "GET /one");
    EXPECT_TRUE(listing.add(60));
    EXPECT_FALSE(single.try_add(50));
    EXPECT_FALSE(budget->spent());
    EXPECT_TRUE(single.try_add(40));
    EXPECT_EQ(budget->held(), 100u);
    single.give_back(40);

    EXPECT_FALSE(single.add(41));
    EXPECT_TRUE(budget->spent());
    EXPECT_FALSE(listing.add(50));
    EXPECT_FALSE(single.try_add(1)) << "nothing fits once the budget is spent";
    auto spender = budget->spender();
    ASSERT_TRUE(spender.has_value());
    EXPECT_EQ(spender->label, "GET /one");
    EXPECT_FALSE(spender->paged);
    EXPECT_FALSE(spender->alone) << "41 bytes passed the limit only with what the listing held";

    auto other = std::make_shared<ByteBudget>(100);
    BudgetCharge pages(other, "GET /list", true);
    EXPECT_TRUE(pages.add(90));
    EXPECT_FALSE(pages.add(11));
    EXPECT_TRUE(other->spender()->alone);
    EXPECT_TRUE(other->spender()->paged);
}

}  // namespace
}  // namespace qcli
