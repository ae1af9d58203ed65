#include "dashboard/status_poll.h"

#include <gtest/gtest.h>

namespace ravlin::dashboard {
namespace {

TEST(CountUpdates, NewerCatalogueVersions) {
  struct Case {
    std::string deployed;
    std::vector<std::string> versions;
    std::string want;
  } cases[] = {
      {"1.2.0", {"1.2.0", "1.3.0", "2.0.0"}, "2"},
      {"2.0.0", {"1.2.0", "2.0.0"}, "✅"},
      {"1.2.0", {}, "✅"},                                // recipe missing from the catalogue
      {"8f0e2c1", {"1.0.0"}, "🤷"},                       // a commit hash
      {"", {"1.0.0"}, "🤷"},                              // an empty version label
      {"1.2.0", {"latest", "nonsense", "1.4.0"}, "1"},    // unparsable versions skipped
      {"1.2.0", {"1.3.0", "1.3.0"}, "2"},                 // a duplicate counts twice
      {"1.2.0+5.4", {"1.2.0+5.4", "1.2.0+5.5"}, "✅"},    // metadata takes no part
      {"1.2.0", {"v1.2.1", "1.2"}, "2"},                  // "v" and a shorter shape count
      {"1.2", {"1.2", "1.3"}, "1"},                       // the deployed text itself never counts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::CountUpdates(c.deployed, c.versions), c.want) << c.deployed;
    std::vector<std::string> reversed(c.versions.rbegin(), c.versions.rend());
    EXPECT_EQ(detail::CountUpdates(c.deployed, reversed), c.want) << "order must not matter";
  }
}

}  // namespace
}  // namespace ravlin::dashboard
