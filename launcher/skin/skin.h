// The front view of a player's skin, and the stand-by figure without one.
#pragma once

#include <array>
#include <string_view>

#include "skin/image.h"

namespace novrel::skin {

struct FrontPart {
    std::string_view name;
    Rect face;  // the part's front face in the skin
    int x, y;   // where it sits on the 16 × 32 view
};

// head, hat, body, jacket, arm_r, arm_l, leg_r, leg_l.
extern const std::array<FrontPart, 8> FRONT;

inline constexpr int VIEW_WIDTH = 16;
inline constexpr int VIEW_HEIGHT = 32;

// 16·scale × 32·scale. Throws ImageError when the bytes are not a PNG we accept.
Image render_front(std::string_view skin_png, int scale = 8);
Image render_placeholder(int scale = 8);

}  // namespace novrel::skin
