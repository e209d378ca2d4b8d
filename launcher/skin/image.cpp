/*
 * Decodes PNG bytes into an Image and encodes an Image back to PNG through libspng, and provides
 * the pixel operations the skin view is built from. Image keeps RGBA bytes row by row, and at and
 * set index (y·width + x)·4 without bounds checks, so callers must pass in-range coordinates.
 * paste, composite and fill clip against the destination themselves, while mirror and enlarge read
 * only inside the source. Every nonzero libspng code becomes an ImageError naming the step that
 * failed.
 */
#include "skin/image.h"

#include <spng.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace novrel::skin {

namespace {

// Frees the libspng context when the unique_ptr leaves scope, so a throw after creation still
// releases it.
struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngFree>;

// The encoded buffer taken from libspng is released with std::free.
struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};

// libspng returns 0 on success; any other code becomes an ImageError carrying the step name and
// libspng's message.
void check(int rc, const char* what) {
    if (rc != 0) throw ImageError(std::string(what) + " : " + spng_strerror(rc));
}

// The eight bytes every PNG starts with, compared before libspng is set up.
const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Rounds to the nearest value and pins it to 0..255, so 254.6 gives 255 and -3 gives 0.
std::uint8_t clamp_round(double v) {
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(std::lround(v));
}

}  // namespace

Pixel Image::at(int x, int y) const {
    // For example, on a 64-wide image the pixel (2, 1) starts at byte (64 + 2)·4 = 264.
    size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

void Image::set(int x, int y, const Pixel& p) {
    size_t i = (static_cast<size_t>(y) * width + x) * 4;
    for (int c = 0; c < 4; ++c) rgba[i + c] = p[c];
}

Image decode_png(std::string_view bytes) {
    // Size and signature are checked before any libspng context exists, so oversize or non-PNG
    // input is refused without decoding.
    if (bytes.size() > MAX_PNG_BYTES) throw ImageError("image trop lourde");
    if (bytes.size() < sizeof PNG_SIGNATURE ||
        bytes.compare(0, 8, std::string_view(reinterpret_cast<const char*>(PNG_SIGNATURE), 8)) != 0)
        throw ImageError("pas une image PNG");
    SpngCtx ctx(spng_ctx_new(0));
    if (!ctx) throw ImageError("spng_ctx_new");
    check(spng_set_image_limits(ctx.get(), MAX_PNG_SIDE, MAX_PNG_SIDE), "limites");
    // Ancillary chunks (text, ICC profiles) may not use more than the body's size.
    check(spng_set_chunk_limits(ctx.get(), MAX_PNG_BYTES, MAX_PNG_BYTES), "limites");
    check(spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()), "lecture");
    spng_ihdr ihdr{};
    check(spng_get_ihdr(ctx.get(), &ihdr), "en-tête");
    // Checked again after the header is read, so no Image is allocated for a side over
    // MAX_PNG_SIDE.
    if (ihdr.width > MAX_PNG_SIDE || ihdr.height > MAX_PNG_SIDE) throw ImageError("image trop grande");
    size_t size = 0;
    check(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size), "taille");
    Image img(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height));
    // The RGBA8 size libspng reports must equal width·height·4 so the buffer is filled exactly; a
    // mismatch is refused before decoding.
    if (size != img.rgba.size()) throw ImageError("taille inattendue");
    // SPNG_DECODE_TRNS applies a tRNS chunk, so palette and grey images with transparency get real
    // alpha.
    check(spng_decode_image(ctx.get(), img.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS), "décodage");
    return img;
}

std::string encode_png(const Image& image) {
    SpngCtx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) throw ImageError("spng_ctx_new");
    // Encoding into libspng's own buffer lets the result be collected afterwards with
    // spng_get_png_buffer.
    check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), "encodage");
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(image.width);
    ihdr.height = static_cast<uint32_t>(image.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    check(spng_set_ihdr(ctx.get(), &ihdr), "encodage");
    check(spng_encode_image(ctx.get(), image.rgba.data(), image.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
          "encodage");
    size_t len = 0;
    int error = 0;
    std::unique_ptr<void, MallocFree> buf(spng_get_png_buffer(ctx.get(), &len, &error));
    // A null buffer with no error code still throws, using SPNG_EINTERNAL.
    if (!buf) check(error ? error : SPNG_EINTERNAL, "encodage");
    return std::string(static_cast<const char*>(buf.get()), len);
}

Image mirror(const Image& image) {
    Image out(image.width, image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) out.set(image.width - 1 - x, y, image.at(x, y));
    return out;
}

void paste(Image& dst, const Image& src, int x, int y) {
    for (int sy = 0; sy < src.height; ++sy)
        for (int sx = 0; sx < src.width; ++sx) {
            int dx = x + sx, dy = y + sy;
            if (dx >= 0 && dy >= 0 && dx < dst.width && dy < dst.height) dst.set(dx, dy, src.at(sx, sy));
        }
}

void composite(Image& dst, const Image& src, int x, int y) {
    for (int sy = 0; sy < src.height; ++sy)
        for (int sx = 0; sx < src.width; ++sx) {
            int dx = x + sx, dy = y + sy;
            if (dx < 0 || dy < 0 || dx >= dst.width || dy >= dst.height) continue;
            Pixel s = src.at(sx, sy), d = dst.at(dx, dy);
            double sa = s[3] / 255.0, da = d[3] / 255.0;
            // Source-over blending: the output alpha is sa + da(1 - sa) and each colour is the
            // alpha-weighted blend divided by it. Half-transparent white (alpha 128) over opaque
            // black gives alpha 255 and grey 128. Two fully transparent pixels give transparent
            // black.
            double oa = sa + da * (1 - sa);
            Pixel out{0, 0, 0, 0};
            if (oa > 0) {
                for (int c = 0; c < 3; ++c) out[c] = clamp_round((s[c] * sa + d[c] * da * (1 - sa)) / oa);
                out[3] = clamp_round(oa * 255);
            }
            dst.set(dx, dy, out);
        }
}

Image enlarge(const Image& image, int scale) {
    if (scale < 1) throw std::invalid_argument("scale");
    Image out(image.width * scale, image.height * scale);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) out.set(x, y, image.at(x / scale, y / scale));
    return out;
}

void fill(Image& image, const Rect& rect, const Pixel& colour) {
    for (int y = rect.y; y < rect.y + rect.height; ++y)
        for (int x = rect.x; x < rect.x + rect.width; ++x)
            if (x >= 0 && y >= 0 && x < image.width && y < image.height) image.set(x, y, colour);
}

}  // namespace novrel::skin
