// MulDiv of the class library, as the surface scales positions and font sizes.
#pragma once

#include <cmath>

namespace common {

// a * b / c rounded half away from zero.
inline int MulDiv(int a, int b, int c) { return static_cast<int>(std::llround(static_cast<double>(a) * b / c)); }

}  // namespace common
