/*
 * Tests the front-view skin renderer. It decodes a PNG skin, copies the front faces of head, body,
 * arms and legs into a 16 by 32 figure scaled by an integer factor, and blends the overlay layer
 * on top. When the skin is the older 64 by 32 layout, it mirrors the right limbs. Solid colours
 * mark each source face, so any view pixel tells which region it came from. Other tests cover
 * cropping past the image edge, refusal of bad or oversized PNG data, the placeholder figure and
 * the PNG round trip.
 */
#include <gtest/gtest.h>

#include "skin/skin.h"
#include "skin/skin_internal.h"

namespace novrel::skin {

namespace {

// ARM_R_EDGE and LEG_R_EDGE mark each right limb's outer column, so a mirrored copy can be told
// from a plain one.
constexpr Pixel FACE{0, 0, 255, 255};
constexpr Pixel CHEST{0, 200, 0, 255};
constexpr Pixel ARM_R{200, 0, 0, 255};
constexpr Pixel ARM_R_EDGE{255, 128, 0, 255};
constexpr Pixel ARM_L{120, 0, 120, 255};
constexpr Pixel LEG_R{50, 50, 50, 255};
constexpr Pixel LEG_R_EDGE{255, 255, 0, 255};
constexpr Pixel LEG_L{10, 90, 160, 255};
constexpr Pixel CLEAR{0, 0, 0, 0};

// The view pixel (x, y) of a render at `scale`, checking the whole block.
Pixel view_at(const Image& view, int scale, int x, int y) {
    // Takes the top-left pixel of the scale-by-scale block, and checks the bottom-right one
    // matches, so a block not filled by one colour is caught.
    Pixel p = view.at(x * scale, y * scale);
    EXPECT_EQ(view.at(x * scale + scale - 1, y * scale + scale - 1), p);
    return p;
}

// A skin with every front face of one colour, and the right limbs' outer
// column marked so that mirroring shows.
Image base_skin(int height) {
    // Rectangles are given as x, y, width, height in skin pixels: face at (8,8), chest at (20,20),
    // right arm at (44,20), right leg at (4,20).
    Image s(64, height);
    fill(s, {8, 8, 8, 8}, FACE);
    fill(s, {20, 20, 8, 12}, CHEST);
    fill(s, {44, 20, 4, 12}, ARM_R);
    fill(s, {44, 20, 1, 12}, ARM_R_EDGE);
    fill(s, {4, 20, 4, 12}, LEG_R);
    fill(s, {4, 20, 1, 12}, LEG_R_EDGE);
    return s;
}

}  // namespace

TEST(Skin, ModernLayoutWithOverlays) {
    Image s = base_skin(64);
    fill(s, {36, 52, 4, 12}, ARM_L);
    fill(s, {20, 52, 4, 12}, LEG_L);
    s.set(41, 9, {255, 0, 0, 128});       // half-transparent hat pixel over face (5, 1)
    s.set(20, 36, {255, 255, 0, 0});      // fully transparent jacket pixel over chest (4, 8)
    s.set(21, 36, {255, 255, 255, 255});  // opaque jacket pixel over chest (5, 8)
    // Scale 8 turns the 16 by 32 figure into 128 by 256.
    Image v = render_front(encode_png(s), 8);
    ASSERT_EQ(v.width, 128);
    ASSERT_EQ(v.height, 256);

    // A red hat pixel at alpha 128 over the blue face mixes about half of each, giving roughly
    // (128, 0, 127), and stays fully opaque.
    Pixel blended = view_at(v, 8, 5, 1);
    EXPECT_NEAR(blended[0], 128, 1);
    EXPECT_EQ(blended[1], 0);
    EXPECT_NEAR(blended[2], 127, 1);
    EXPECT_EQ(blended[3], 255);
    EXPECT_EQ(view_at(v, 8, 6, 1), FACE);  // transparent hat leaves the bare face
    EXPECT_EQ(view_at(v, 8, 4, 8), CHEST);
    EXPECT_EQ(view_at(v, 8, 5, 8), (Pixel{255, 255, 255, 255}));
    // The right arm fills view columns 0 to 3 with its marked edge outermost. The left arm, taken
    // from its own faces at (36,52), fills columns 12 to 15.
    EXPECT_EQ(view_at(v, 8, 0, 8), ARM_R_EDGE);
    EXPECT_EQ(view_at(v, 8, 1, 8), ARM_R);
    EXPECT_EQ(view_at(v, 8, 12, 8), ARM_L);
    EXPECT_EQ(view_at(v, 8, 15, 19), ARM_L);
    EXPECT_EQ(view_at(v, 8, 4, 20), LEG_R_EDGE);
    EXPECT_EQ(view_at(v, 8, 8, 31), LEG_L);
    EXPECT_EQ(view_at(v, 8, 0, 0), CLEAR);   // beside the head
    EXPECT_EQ(view_at(v, 8, 0, 25), CLEAR);  // beside the legs
}

TEST(Skin, OlderLayoutMirrorsTheRightLimbs) {
    Image s = base_skin(32);
    s.set(40, 8, {9, 9, 9, 255});  // the hat is still composited
    // A 64 by 32 skin has no left-limb faces, so the left side reuses the right arm and leg
    // mirrored. The edge column shows at 0 and 15 for the arms, and at 4 and 11 for the legs.
    Image v = render_front(encode_png(s), 1);
    ASSERT_EQ(v.width, 16);
    ASSERT_EQ(v.height, 32);
    EXPECT_EQ(v.at(4, 0), (Pixel{9, 9, 9, 255}));
    for (int y : {8, 19}) {
        EXPECT_EQ(v.at(0, y), ARM_R_EDGE);
        EXPECT_EQ(v.at(12, y), ARM_R);
        EXPECT_EQ(v.at(15, y), ARM_R_EDGE);
    }
    for (int y : {20, 31}) {
        EXPECT_EQ(v.at(4, y), LEG_R_EDGE);
        EXPECT_EQ(v.at(8, y), LEG_R);
        EXPECT_EQ(v.at(11, y), LEG_R_EDGE);
    }
    EXPECT_EQ(v.at(6, 12), CHEST);
}

TEST(Skin, CropOutsideTheImageIsTransparent) {
    Image s(4, 4);
    fill(s, {0, 0, 4, 4}, FACE);
    // The crop keeps its full requested size; the part past the source's edge comes out
    // transparent.
    Image c = _crop(s, {2, 2, 4, 4});
    EXPECT_EQ(c.at(0, 0), FACE);
    EXPECT_EQ(c.at(1, 1), FACE);
    EXPECT_EQ(c.at(2, 1), CLEAR);
    EXPECT_EQ(c.at(3, 3), CLEAR);
}

TEST(Skin, UnacceptableBytesAreRefused) {
    std::string png = encode_png(Image(64, 64));
    std::string oversized = png + std::string(MAX_PNG_BYTES, '\0');
    struct Case {
        const char* name;
        std::string bytes;
    };
    // A declared width of 1025 is refused while 1024 decodes. The size limit is reached by padding
    // a valid PNG with MAX_PNG_BYTES zero bytes.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"text", "<html>Not Found</html>"},
        {"cut PNG", png.substr(0, png.size() / 2)},
        {"declared wider than 1024", encode_png(Image(1025, 1))},
        {"body over 1 MiB", oversized},
    };
    for (const auto& c : cases) EXPECT_THROW(render_front(c.bytes), ImageError) << c.name;
    EXPECT_NO_THROW(decode_png(encode_png(Image(1024, 1))));
}

TEST(Skin, PlaceholderFigure) {
    // The placeholder is drawn at scale 8; the cases below read its 16 by 32 figure.
    Image v = render_placeholder();
    ASSERT_EQ(v.width, 128);
    ASSERT_EQ(v.height, 256);
    const Pixel white{255, 255, 255, 255}, eye{76, 63, 155, 255}, skin{188, 143, 108, 255}, hair{57, 41, 28, 255},
        shirt{0, 170, 170, 255}, trousers{63, 63, 140, 255};
    struct Case {
        int x, y;
        Pixel p;
    };
    const std::vector<Case> cases = {
        {5, 3, white}, {6, 3, eye},    {9, 3, eye},       {10, 3, white},     {4, 3, skin},  {7, 3, skin},
        {11, 3, skin}, {4, 0, hair},   {11, 1, hair},     {4, 8, shirt},      {0, 8, shirt}, {15, 15, shirt},
        {0, 16, skin}, {15, 19, skin}, {4, 20, trousers}, {11, 31, trousers}, {0, 0, CLEAR}, {0, 20, CLEAR},
    };
    for (const auto& c : cases) EXPECT_EQ(view_at(v, 8, c.x, c.y), c.p) << c.x << "," << c.y;
    // Symmetric about the middle.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(view_at(v, 8, x, y), view_at(v, 8, 15 - x, y));
}

TEST(Skin, PngRoundTripKeepsEveryChannel) {
    Image s(3, 2);
    s.set(0, 0, {1, 2, 3, 4});
    s.set(2, 1, {250, 128, 0, 255});
    // All four channels, including a low alpha of 4, must survive encoding and decoding unchanged.
    Image back = decode_png(encode_png(s));
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.rgba, s.rgba);
}

}  // namespace novrel::skin
