#pragma once

// Checks a test label's dots as a person with a magnifier would: both
// frames where the paper's and the imageable area's edges are, one dot
// thick, nothing in the margins, and each ruler's ticks at the dots its unit
// puts them on (tick n of a unit of u per inch n / u inches from the paper's
// edge, rounded to the nearest dot), nothing between them, ticks of a kind
// equally long, longer every fifth and longest every tenth. Used on the
// label as drawn and on a printed label rendered back at the printer's
// resolution. Header only: the unit and the integration tests both use it.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

namespace qrl::testing {

// The label's dots: (x, y) inked, 0 <= x < width, 0 <= y < height.
using DotReader = std::function<bool(int x, int y)>;

struct LabelGeometry {
  int dpi = 0;
  int width = 0;  // dots
  int height = 0;
  // The imageable area's first and last whole dots.
  int left = 0, top = 0, right = 0, bottom = 0;
};

inline int expected_tick_dot(int n, double units_per_inch, int dpi) {
  return int(std::floor(n * dpi / units_per_inch + 0.5));
}

namespace label_check {

struct RulerWalk {
  const char* name;
  double units_per_inch;
  bool horizontal;  // along x
  int edge;         // the row (horizontal) or column it hangs from
  int inward;       // +1 or -1
};

// `reach`: how far the rulers of the neighbouring edges reach in from their
// edge (their whole-unit ticks); where they cross this one, its ticks are
// left out.
inline void check_ruler(const DotReader& dark, const LabelGeometry& g, const RulerWalk& r,
                        int reach) {
  SCOPED_TRACE(r.name);
  const int first = r.horizontal ? g.left : g.top;
  const int last = r.horizontal ? g.right : g.bottom;
  auto beside_edge = [&](int along) {
    return r.horizontal ? dark(along, r.edge + r.inward) : dark(r.edge + r.inward, along);
  };
  // How far the tick at `along` reaches from the edge: its run of dots.
  auto length = [&](int along) {
    int n = 0;
    for (int depth = 1;; ++depth) {
      const int x = r.horizontal ? along : r.edge + r.inward * depth;
      const int y = r.horizontal ? r.edge + r.inward * depth : along;
      if (x < 0 || y < 0 || x >= g.width || y >= g.height || !dark(x, y)) return n;
      ++n;
    }
  };
  std::set<int> ticks;
  std::vector<int> minor, medium, major;
  for (int n = 0;; ++n) {
    const int dot = expected_tick_dot(n, r.units_per_inch, g.dpi);
    if (dot > last) break;
    if (dot < first) continue;
    ticks.insert(dot);
    if (dot < first + reach || dot > last - reach) continue;
    (n % 10 == 0 ? major : n % 5 == 0 ? medium : minor).push_back(length(dot));
  }
  // A short ruler (a label 1 in high) may have no whole unit between its
  // crossings, but every ruler has minor ticks and a longer one.
  ASSERT_FALSE(minor.empty());
  ASSERT_FALSE(medium.empty() && major.empty());
  int misplaced = 0;
  for (int along = first + reach; along <= last - reach; ++along) {
    if ((ticks.count(along) == 1) != beside_edge(along)) {
      ADD_FAILURE() << "dot " << along << ": " << (ticks.count(along) ? "no tick" : "a stray tick");
      if (++misplaced == 10) return;
    }
  }
  for (const std::vector<int>* kind : {&minor, &medium, &major}) {
    for (int l : *kind) EXPECT_EQ(kind->front(), l) << "ticks of one kind differ in length";
  }
  if (!medium.empty()) {
    EXPECT_LT(minor.front(), medium.front());
  }
  if (!major.empty()) {
    EXPECT_LT(medium.empty() ? minor.front() : medium.front(), major.front());
  }
  // A minor tick reads at a glance: at least 1/25 inch long.
  EXPECT_GE(minor.front() * 25, g.dpi);
}

}  // namespace label_check

inline void check_test_label(const DotReader& dark, const LabelGeometry& g) {
  const int w = g.width, h = g.height;
  // The paper's edge: every dot of the outermost rows and columns.
  int gaps = 0;
  for (int x = 0; x < w; ++x) gaps += !dark(x, 0) + !dark(x, h - 1);
  for (int y = 0; y < h; ++y) gaps += !dark(0, y) + !dark(w - 1, y);
  EXPECT_EQ(0, gaps) << "dots missing from the frame at the paper's edge";
  // The imageable area's edge.
  gaps = 0;
  for (int x = g.left; x <= g.right; ++x) gaps += !dark(x, g.top) + !dark(x, g.bottom);
  for (int y = g.top; y <= g.bottom; ++y) gaps += !dark(g.left, y) + !dark(g.right, y);
  EXPECT_EQ(0, gaps) << "dots missing from the frame at the imageable area's edge";
  // Both frames one dot thick: the rows and columns inside them mostly white.
  for (int row : {1, h - 2, g.top + 1, g.bottom - 1}) {
    int inked = 0;
    for (int x = 0; x < w; ++x) inked += dark(x, row);
    EXPECT_LT(inked, w / 2) << "row " << row;
  }
  for (int column : {1, w - 2, g.left + 1, g.right - 1}) {
    int inked = 0;
    for (int y = 0; y < h; ++y) inked += dark(column, y);
    EXPECT_LT(inked, h / 2) << "column " << column;
  }
  // Nothing between the two frames.
  int in_margins = 0;
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const bool outside = x < g.left || x > g.right || y < g.top || y > g.bottom;
      in_margins += outside && dark(x, y);
    }
  }
  EXPECT_EQ(0, in_margins) << "dots inked in the margins";

  // How far a ruler reaches in: the first whole centimetre's tick along the
  // bottom, and one dot more.
  int centimetre = 0;
  for (int n = 10; centimetre <= g.left; n += 10) centimetre = expected_tick_dot(n, 25.4, g.dpi);
  int reach = 1;
  while (g.bottom - reach >= 0 && dark(centimetre, g.bottom - reach)) ++reach;
  ASSERT_LT(reach, g.height / 2) << "no whole-centimetre tick at dot " << centimetre;

  using label_check::check_ruler;
  check_ruler(dark, g, {"inches along the top", 10, true, g.top, 1}, reach);
  check_ruler(dark, g, {"inches down the left", 10, false, g.left, 1}, reach);
  check_ruler(dark, g, {"millimetres along the bottom", 25.4, true, g.bottom, -1}, reach);
  check_ruler(dark, g, {"millimetres down the right", 25.4, false, g.right, -1}, reach);
}

}  // namespace qrl::testing
