#include "envfile/env_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravlin::envfile {
namespace {

// Packed and read back: every key and value as the map has them, in key order,
// whatever their bytes and lengths (one length byte below 128, more above).
TEST(EnvView, PackedMapReadsBackWhole) {
  const std::string nul("a\0b", 3);
  const std::string long_value(300, 'v'), longer(70'000, 'w');
  const EnvMap maps[] = {
      {},
      {{"RECIPE", "wordpress"}, {"DOMAIN", "blog.example.org"}, {"EMPTY", ""}},
      {{"NUL", nul}, {"LONG", long_value}, {"LONGER", longer}, {std::string(200, 'K'), "k"}},
  };
  for (const EnvMap& map : maps) {
    std::vector<char> room(EnvView::PackedBytes(map));
    const EnvView view = EnvView::Pack(map, room.data());
    ASSERT_EQ(view.size(), map.size());
    std::vector<EnvView::value_type> got(view.begin(), view.end());
    std::vector<EnvView::value_type> want(map.begin(), map.end());
    EXPECT_EQ(got, want);
    for (const auto& [key, value] : map) {
      EXPECT_TRUE(view.contains(key));
      EXPECT_EQ(view.at(key), value);
    }
    EXPECT_FALSE(view.contains("MISSING"));
    EXPECT_EQ(view.at("MISSING"), "");
  }
  EXPECT_EQ(EnvView::PackedBytes({{"K", std::string(127, 'v')}}), 1 + 1 + 1 + 127u);
  EXPECT_EQ(EnvView::PackedBytes({{"K", std::string(128, 'v')}}), 1 + 1 + 2 + 128u);
}

// Views of the map's values handed to Pack come back as views of their copies;
// others are left as they are.
TEST(EnvView, PackFollowsValuesToTheirCopies) {
  const EnvMap map{{"DOMAIN", "blog.example.org"}, {"EMPTY", ""}, {"TYPE", "wordpress"}};
  const std::string elsewhere = "wordpress";
  std::string_view follow[] = {map.at("TYPE"), map.at("DOMAIN"), elsewhere, map.at("EMPTY")};
  std::vector<char> room(EnvView::PackedBytes(map));
  const EnvView view = EnvView::Pack(map, room.data(), follow);
  EXPECT_EQ(view.Bytes(), room.size());
  EXPECT_EQ(follow[0].data(), view.at("TYPE").data());
  EXPECT_EQ(follow[0], "wordpress");
  EXPECT_EQ(follow[1].data(), view.at("DOMAIN").data());
  EXPECT_EQ(follow[2].data(), elsewhere.data());
  EXPECT_EQ(follow[3], "");
}

}  // namespace
}  // namespace ravlin::envfile
