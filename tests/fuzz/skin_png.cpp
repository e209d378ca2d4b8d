// A skin PNG from the website through decode and the front view's crops:
// any bytes either give an image of the view's size or an ImageError.
#include "fuzz_support.h"
#include "skin/skin.h"
#include "skin/skin_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace novrel::skin;
    const auto bytes = novrel::fuzz::bytes_of(data, size);
    try {
        const Image decoded = decode_png(bytes);
        novrel::fuzz::require(decoded.width > 0 && decoded.height > 0 && decoded.width <= MAX_PNG_SIDE &&
                                  decoded.height <= MAX_PNG_SIDE &&
                                  decoded.rgba.size() == static_cast<size_t>(decoded.width) * decoded.height * 4,
                              "a decoded image within the bounds, four bytes a pixel");
        for (const auto& part : FRONT) (void)_crop(decoded, part.face);
        const Image view = render_front(bytes, 1);
        novrel::fuzz::require(view.width == VIEW_WIDTH && view.height == VIEW_HEIGHT, "the view has its size");
        (void)decode_png(encode_png(view));
    } catch (const ImageError&) {}
    return 0;
}
