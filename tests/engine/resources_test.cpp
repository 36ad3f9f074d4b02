// An SVG's natural size, read from the <svg> element's own attributes.

#include "engine/render/resources.h"

#include <gtest/gtest.h>

namespace {

using engine::SvgNaturalSize;
using engine::Vec2;

TEST(SvgNaturalSizeTest, ReadsWidthAndHeightElseTheViewBox) {
  struct Case {
    const char* svg;
    Vec2 size;
  };
  const Case cases[] = {
      {R"(<svg width="40" height="20.5"></svg>)", {40, 20.5f}},
      {"<svg\n\twidth = \" 12\"  height=\"7\">", {12, 7}},
      {R"(<?xml version="1.0"?><svg xmlns="x" viewBox="0 0 300 150">)", {300, 150}},
      {R"(<svg viewBox="-10,-5 , 64 32">)", {64, 32}},
      {R"(<svg viewBox = " 0 0 8 9">)", {8, 9}},
      // "stroke-width" is not the width; the number must be there.
      {R"(<svg stroke-width="3" width="5" height="6">)", {5, 6}},
      {R"(<svg width="" width="4" height="2">)", {4, 2}},
      // Only the <svg> element counts, not what follows it.
      {R"(<svg viewBox="0 0 10 20"><rect width="99" height="99"/></svg>)", {10, 20}},
      // Width without height falls back to the viewBox.
      {R"(<svg width="50" viewBox="0 0 30 60">)", {30, 60}},
      {R"(<svg width="50%" height="50%">)", {50, 50}},
      {R"(<svg viewBox="0 0 30">)", {0, 0}},
      {R"(<svg>)", {0, 0}},
      {R"(<rect width="3" height="4"/>)", {0, 0}},
      {"", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.svg);
    Vec2 got = SvgNaturalSize(c.svg);
    EXPECT_FLOAT_EQ(got.x, c.size.x);
    EXPECT_FLOAT_EQ(got.y, c.size.y);
  }
}

}  // namespace
