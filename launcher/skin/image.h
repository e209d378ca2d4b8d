// RGBA images of 8 bits per channel, PNG in and out through libspng.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace novrel::skin {

using Pixel = std::array<std::uint8_t, 4>;  // R, G, B, A

struct Rect {
    int x, y, width, height;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel

    Image() = default;
    // Fully transparent.
    Image(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}
    Pixel at(int x, int y) const;
    void set(int x, int y, const Pixel& p);
};

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Larger PNGs are refused before decoding: a skin is 64 pixels wide, and the
// website's answer is outside input.
inline constexpr size_t MAX_PNG_BYTES = 1024 * 1024;
inline constexpr int MAX_PNG_SIDE = 1024;

// Any PNG (palette, grey, 16-bit, with or without transparency) as RGBA.
// Throws ImageError for bytes that are not a PNG, a body over MAX_PNG_BYTES
// or a declared size over MAX_PNG_SIDE in either direction.
Image decode_png(std::string_view bytes);
std::string encode_png(const Image& image);

Image mirror(const Image& image);  // left to right
// Replaces the pixels of `dst` at (x, y), alpha included.
void paste(Image& dst, const Image& src, int x, int y);
// Source-over alpha blending of `src` onto `dst` at (x, y).
void composite(Image& dst, const Image& src, int x, int y);
// Each pixel becomes a `scale` × `scale` block.
Image enlarge(const Image& image, int scale);
void fill(Image& image, const Rect& rect, const Pixel& colour);

}  // namespace novrel::skin
