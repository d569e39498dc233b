/*
 * Geometry helpers for screen boxes: a validity test, and a union that ignores invalid boxes.
 */
#include "crosslang/screen_message.h"

#include <algorithm>
#include <cmath>

namespace korva::crosslang {

bool Rect::valid() const {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) && width > 0.0 &&
         height > 0.0;
}

Rect rect_union(const Rect& a, const Rect& b) {
  if (!a.valid()) return b;
  if (!b.valid()) return a;
  double left = std::min(a.x, b.x);
  double top = std::min(a.y, b.y);
  double right = std::max(a.right(), b.right());
  double bottom = std::max(a.bottom(), b.bottom());
  // Example: (0,0,10,10) and (5,5,10,10) give left 0, top 0, right 15 and bottom 15, so
  // (0,0,15,15).
  return {left, top, right - left, bottom - top};
}

}  // namespace korva::crosslang
