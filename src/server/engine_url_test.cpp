/*
 * Checks that versions are ordered by their numeric parts and that query escaping works on bytes.
 */
#include "server/engine_url.h"

#include <gtest/gtest.h>

namespace ravlin::server {
namespace {

TEST(EngineUrl, VersionsAndEscapes) {
  EXPECT_EQ(LowerVersion("1.43", "1.41"), "1.41");
  EXPECT_EQ(LowerVersion("1.9", "1.41"), "1.9");
  EXPECT_EQ(LowerVersion("1.41", "1.41"), "1.41");
  EXPECT_EQ(LowerVersion("2.0", "1.41"), "1.41");
  EXPECT_TRUE(VersionAtLeast("1.41", "1.41"));
  EXPECT_TRUE(VersionAtLeast("1.43", "1.41"));
  EXPECT_TRUE(VersionAtLeast("1.41.0", "1.41"));
  EXPECT_TRUE(VersionAtLeast("2.0", "1.41"));
  EXPECT_FALSE(VersionAtLeast("1.40", "1.41"));
  EXPECT_FALSE(VersionAtLeast("1.9", "1.41"));  // by number, not by text
  EXPECT_FALSE(VersionAtLeast("1.24", "1.41"));
  // In UTF-8 é is the two bytes C3 and A9, so one letter gives two escapes.
  EXPECT_EQ(QueryEscape("a b/~-_.é"), "a+b%2F~-_.%C3%A9");
}

}  // namespace
}  // namespace ravlin::server
