#include "tui/renderer.h"

#include <gtest/gtest.h>

namespace ravlin::tui {
namespace {

TEST(RendererTest, FirstFrameClearsAndDrawsEveryLine) {
  Renderer r;
  r.Resize(10, 5);
  EXPECT_EQ(r.Frame("ab\ncd"), "\x1b[H\x1b[2J\x1b[1;1Hab\x1b[2;1Hcd");
}

TEST(RendererTest, RewritesOnlyChangedLines) {
  Renderer r;
  r.Resize(10, 5);
  r.Frame("one\ntwo\nthree");
  EXPECT_EQ(r.Frame("one\nTWO\nthree"), "\x1b[2;1HTWO\x1b[K");
  EXPECT_EQ(r.Frame("one\nTWO\nthree"), "");
}

TEST(RendererTest, ClearsLinesThatAreGone) {
  Renderer r;
  r.Resize(10, 5);
  r.Frame("one\ntwo\nthree");
  EXPECT_EQ(r.Frame("one"), "\x1b[2;1H\x1b[J");
}

// Width 5 holds ab and one emoji of width 2, 4 columns in all, so that row still gets its erase.
TEST(RendererTest, CutsLinesToTheWidthByDisplayWidth) {
  Renderer r;
  r.Resize(5, 5);
  r.Frame("");
  // a wide character that would straddle the edge is left out; a full row gets no erase
  EXPECT_EQ(r.Frame("ab🤷🤷\nabcdefgh"), "\x1b[1;1Hab🤷\x1b[K\x1b[2;1Habcde");
}

TEST(RendererTest, NeverWritesPastTheLastRow) {
  Renderer r;
  r.Resize(10, 2);
  EXPECT_EQ(r.Frame("1\n2\n3"), "\x1b[H\x1b[2J\x1b[1;1H2\x1b[2;1H3");
}

TEST(RendererTest, ResizeRepaintsEverything) {
  Renderer r;
  r.Resize(10, 5);
  r.Frame("a\nb");
  r.Resize(20, 5);
  EXPECT_EQ(r.Frame("a\nb"), "\x1b[H\x1b[2J\x1b[1;1Ha\x1b[2;1Hb");
}

// The bell goes after the frame's last sequence, once, also when no line changed.
TEST(RendererTest, RingsTheBellAfterTheFrame) {
  Renderer r;
  r.Resize(10, 5);
  EXPECT_EQ(r.Frame("ab", true), "\x1b[H\x1b[2J\x1b[1;1Hab\a");
  EXPECT_EQ(r.Frame("ab", true), "\a");
  EXPECT_EQ(r.Frame("ac"), "\x1b[1;1Hac\x1b[K");
}

}  // namespace
}  // namespace ravlin::tui
