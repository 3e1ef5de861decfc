// Points, sizes and rectangles in points, the units of every frame and bound.
#pragma once

struct CGPoint {
  double x = 0;
  double y = 0;
  bool operator==(const CGPoint&) const = default;
};

struct CGSize {
  double width = 0;
  double height = 0;
  bool operator==(const CGSize&) const = default;
};

// A rectangle: its origin (top left corner) and its size. Frames are in the coordinates of the
// view's superview, y growing downwards.
struct CGRect {
  CGPoint origin;
  CGSize size;
  bool operator==(const CGRect&) const = default;
};

inline CGRect CGRectMake(double x, double y, double width, double height) {
  return CGRect{CGPoint{x, y}, CGSize{width, height}};
}
