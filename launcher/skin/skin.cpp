/*
 * Builds the 16 × 32 front view of a skin from the face rectangles in FRONT, then enlarges it by
 * the given scale. render_front decodes the PNG and crops each part's face. It pastes the head,
 * body, arms and legs opaquely, then blends the hat and jacket overlays on top, so the overlays
 * must come after the base parts. render_placeholder paints a fixed figure with fill when there is
 * no skin to show.
 */
#include "skin/skin.h"
#include "skin/skin_internal.h"

namespace novrel::skin {

// Each entry pairs a face rectangle in the skin (x, y, width, height) with its position on the
// view; jacket, arm_l and leg_l read rows below y = 32, which only the taller layout has.
const std::array<FrontPart, 8> FRONT = {{
    {"head", {8, 8, 8, 8}, 4, 0},
    {"hat", {40, 8, 8, 8}, 4, 0},
    {"body", {20, 20, 8, 12}, 4, 8},
    {"jacket", {20, 36, 8, 12}, 4, 8},
    {"arm_r", {44, 20, 4, 12}, 0, 8},
    {"arm_l", {36, 52, 4, 12}, 12, 8},
    {"leg_r", {4, 20, 4, 12}, 4, 20},
    {"leg_l", {20, 52, 4, 12}, 8, 20},
}};

namespace {

// Throws std::logic_error for a name outside FRONT.
const FrontPart& part(std::string_view name) {
    for (const auto& p : FRONT)
        if (p.name == name) return p;
    throw std::logic_error("unknown part");
}

constexpr Pixel SKIN{188, 143, 108, 255};
constexpr Pixel HAIR{57, 41, 28, 255};
constexpr Pixel SHIRT{0, 170, 170, 255};
constexpr Pixel TROUSERS{63, 63, 140, 255};
constexpr Pixel WHITE{255, 255, 255, 255};
constexpr Pixel EYE{76, 63, 155, 255};

}  // namespace

Image _crop(const Image& image, const Rect& rect) {
    Image out(rect.width, rect.height);
    for (int y = 0; y < rect.height; ++y)
        for (int x = 0; x < rect.width; ++x) {
            int sx = rect.x + x, sy = rect.y + y;
            if (sx >= 0 && sy >= 0 && sx < image.width && sy < image.height) out.set(x, y, image.at(sx, sy));
        }
    return out;
}

Image render_front(std::string_view skin_png, int scale) {
    Image skin = decode_png(skin_png);
    // A skin 32 pixels tall is read as the older layout, which has no separate left arm or leg, so
    // the right ones are mirrored in their place; any other height uses the taller layout's rows.
    bool old_layout = skin.height == 32;
    auto crop = [&](std::string_view name) { return _crop(skin, part(name).face); };
    Image arm_r = crop("arm_r"), leg_r = crop("leg_r");
    Image arm_l = old_layout ? mirror(arm_r) : crop("arm_l");
    Image leg_l = old_layout ? mirror(leg_r) : crop("leg_l");

    Image view(VIEW_WIDTH, VIEW_HEIGHT);
    auto put = [&](std::string_view name, const Image& img) { paste(view, img, part(name).x, part(name).y); };
    put("head", crop("head"));
    put("body", crop("body"));
    put("arm_r", arm_r);
    put("arm_l", arm_l);
    put("leg_r", leg_r);
    put("leg_l", leg_l);
    // The hat is blended rather than pasted so its transparent pixels leave the head visible.
    composite(view, crop("hat"), part("hat").x, part("hat").y);
    // The older layout has no chest overlay; its rows there belong to nothing.
    if (!old_layout) composite(view, crop("jacket"), part("jacket").x, part("jacket").y);
    // A scale below 1 throws std::invalid_argument from enlarge, not ImageError.
    return enlarge(view, scale);
}

Image render_placeholder(int scale) {
    Image view(VIEW_WIDTH, VIEW_HEIGHT);
    // Later fills overwrite earlier ones, so the hair, eyes and hands are drawn over the head and
    // arms.
    fill(view, {4, 0, 8, 8}, SKIN);        // head
    fill(view, {4, 0, 8, 2}, HAIR);        // hair
    fill(view, {5, 3, 2, 1}, WHITE);       // left eye white
    fill(view, {9, 3, 2, 1}, WHITE);       // right eye white
    fill(view, {6, 3, 1, 1}, EYE);         // left pupil
    fill(view, {9, 3, 1, 1}, EYE);         // right pupil
    fill(view, {4, 8, 8, 12}, SHIRT);      // body
    fill(view, {0, 8, 4, 12}, SHIRT);      // right arm
    fill(view, {12, 8, 4, 12}, SHIRT);     // left arm
    fill(view, {0, 16, 4, 4}, SKIN);       // right hand
    fill(view, {12, 16, 4, 4}, SKIN);      // left hand
    fill(view, {4, 20, 8, 12}, TROUSERS);  // legs
    return enlarge(view, scale);
}

}  // namespace novrel::skin
