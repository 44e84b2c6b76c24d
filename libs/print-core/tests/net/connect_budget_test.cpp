/*
 * Checks how connect_attempt_budget splits the time left among the addresses still to be tried.
 * The table runs the same function under three budget rules, and each row gives the address count,
 * the index being tried, the time left and the exact result expected.
 */
#include <gtest/gtest.h>

#include "print_core/net/connect_first.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;

// The budget rules of the three ways a host is reached, against worked budgets.
TEST(ConnectBudget, EachRuleSharesTheTimeLeftAsItsCallersNeed) {
  // In the cases the second field acts as a percentage of the even share and the third as a
  // minimum, itself capped by the time left. For certificate with two addresses and 3 s, half is
  // 1.5 s and 75% of that is 1125 ms.
  const ConnectBudget guarded{4, 100, 500ms};
  const ConnectBudget certificate{4, 75, 400ms};
  const ConnectBudget http{};
  struct Case {
    const char* what;
    ConnectBudget budget;
    std::size_t count;
    std::size_t index;
    std::chrono::nanoseconds remaining;
    std::chrono::nanoseconds expected;
  };
  // A single address gets all the time, but the last of several still gets the percentage: with 3
  // s left, certificate gives 3 s in the first situation and 2250 ms in the second.
  const Case cases[] = {
      {"guarded, two addresses, 60 s: the first gets half", guarded, 2, 0, 60s, 30s},
      {"guarded, the second after a refusal at 1 s: all that is left", guarded, 2, 1, 59s, 59s},
      {"guarded, four addresses, 1 s: a share of 250 ms is raised to 500 ms", guarded, 4, 0, 1s, 500ms},
      {"guarded, the second with 500 ms left: raised, then cut to what is left", guarded, 4, 1, 500ms, 500ms},
      {"guarded, a single address: all of it", guarded, 1, 0, 300ms, 300ms},
      {"certificate, two addresses, 3 s: three quarters of a half", certificate, 2, 0, 3s, 1125ms},
      {"certificate, the second with 3 s left: three quarters", certificate, 2, 1, 3s, 2250ms},
      {"certificate, four addresses, 1 s: 3/16 s is raised to 400 ms", certificate, 4, 0, 1s, 400ms},
      {"certificate, a single address: all of it", certificate, 1, 0, 3s, 3s},
      {"certificate, 300 ms left for two: never more than what is left", certificate, 2, 0, 300ms, 300ms},
      {"http, three addresses, 6 s: an even share", http, 3, 0, 6s, 2s},
      {"http, the last: all that is left", http, 3, 2, 700ms, 700ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connect_attempt_budget(c.budget, c.count, c.index, c.remaining), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tolv
