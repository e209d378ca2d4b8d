// The skin view's own helpers, shared with its tests. Nothing outside this
// module includes it.
#pragma once

#include "skin/image.h"

namespace novrel::skin {

// The sub-image of `rect`; pixels outside `image` are fully transparent.
Image _crop(const Image& image, const Rect& rect);

}  // namespace novrel::skin
