// The images of the meter page: the sizes the page lays out, transparent backgrounds, and a
// scale whose ticks sit exactly where the slider's arrows point; and the program's icon.
#include <png.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // row by row, 4 bytes a pixel

    std::uint8_t Alpha(int x, int y) const { return rgba[(y * width + x) * 4 + 3]; }
    bool Visible(int x, int y) const { return Alpha(x, y) > 128; }
    bool Empty(int x, int y) const { return Alpha(x, y) == 0; }
};

Image Load(const std::string& name) {
    const std::string path = std::string(ZAV_RES_DIR) + "/" + name;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    Image image;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        ADD_FAILURE() << path << ": " << png.message;
        return image;
    }
    png.format = PNG_FORMAT_RGBA;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        ADD_FAILURE() << path << ": " << png.message;
        png_image_free(&png);
        return Image{};
    }
    return image;
}

// The row of the most opaque pixel in column x: the tip of an arrow head.
int TipRow(const Image& arrow, int x) {
    int row = 0;
    for (int y = 1; y < arrow.height; ++y) {
        if (arrow.Alpha(x, y) > arrow.Alpha(x, row)) {
            row = y;
        }
    }
    return row;
}

// Layout of the page, in page pixels: the scale's top left corner, the slider's left edge and
// its top at meter value 0 (it rises 6 px per unit), the value box (52 px plus a 2 px border on
// either side), the right arrow, a 7 px gap, the left arrow.
constexpr int kScaleLeft = 382;
constexpr int kScaleTop = 27;
constexpr int kSliderLeft = 358;
constexpr int kSliderTopAtZero = 333;
constexpr int kPixelsPerUnit = 6;
constexpr int kValueBoxWidth = 52 + 2 * 2;
constexpr int kArrowWidth = 20;
constexpr int kGapWidth = 7;

// Columns of the scale image between the two arrow tips.
constexpr int kGapFirst = kSliderLeft + kValueBoxWidth + kArrowWidth - kScaleLeft;
constexpr int kGapEnd = kGapFirst + kGapWidth;

TEST(PageImages, HaveTheSizesOfThePageLayoutAndTransparentBackgrounds) {
    struct Case {
        const char* name;
        int width;
        int height;
    };
    const Case cases[] = {
        {"START.PNG", 96, 96},     {"STOP.PNG", 96, 96},   {"INFO.PNG", 19, 19},
        {"CHI2.PNG", 16, 15},      {"SCALE.PNG", 63, 335}, {"RIGHTARROW.PNG", 20, 19},
        {"LEFTARROW.PNG", 20, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = Load(c.name);
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.height, c.height);
        // Round buttons and glyphs sit on white and grey backgrounds: the corners stay clear.
        EXPECT_TRUE(image.Empty(0, 0) || image.Empty(image.width - 1, 0));
        EXPECT_TRUE(image.Empty(0, image.height - 1) ||
                    image.Empty(image.width - 1, image.height - 1));
    }
}

// The program's icon in the theme's folders: each PNG of the size its folder names, on a
// rounded plate (clear corners, an opaque middle).
TEST(PageImages, IconHasTheSizeOfEachThemeFolder) {
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        SCOPED_TRACE(folder);
        const Image icon = Load("hicolor/" + folder + "/apps/zavmeter.png");
        ASSERT_EQ(icon.width, size);
        ASSERT_EQ(icon.height, size);
        EXPECT_TRUE(icon.Empty(0, 0) && icon.Empty(size - 1, size - 1));
        EXPECT_EQ(icon.Alpha(size / 2, size / 2), 255);
    }
}

TEST(PageImages, ChiSquaredGlyphIsBlackOnTransparent) {
    const Image glyph = Load("CHI2.PNG");
    ASSERT_FALSE(glyph.rgba.empty());
    int ink = 0;
    for (std::size_t i = 0; i < glyph.rgba.size(); i += 4) {
        if (glyph.rgba[i + 3] > 0) {
            ++ink;
            EXPECT_LT(glyph.rgba[i] + glyph.rgba[i + 1] + glyph.rgba[i + 2], 3 * 40) << i / 4;
        }
    }
    EXPECT_GT(ink, 30);
}

TEST(PageImages, ArrowHeadsPointIntoTheGapBetweenThem) {
    const Image right = Load("RIGHTARROW.PNG");
    const Image left = Load("LEFTARROW.PNG");
    ASSERT_EQ(right.width, kArrowWidth);
    ASSERT_EQ(left.width, kArrowWidth);
    // The tips touch the gap: the right arrow's last column and the left arrow's first
    // column are inked at the tip row and nowhere far from it.
    const int tip = TipRow(right, kArrowWidth - 1);
    EXPECT_EQ(TipRow(left, 0), tip);
    EXPECT_TRUE(right.Visible(kArrowWidth - 1, tip));
    EXPECT_TRUE(left.Visible(0, tip));
    for (int y = 0; y < right.height; ++y) {
        if (y < tip - 1 || y > tip + 1) {
            EXPECT_FALSE(right.Visible(kArrowWidth - 1, y)) << y;
            EXPECT_FALSE(left.Visible(0, y)) << y;
        }
    }
}

TEST(PageImages, ScaleTicksSitWhereTheArrowsPoint) {
    const Image scale = Load("SCALE.PNG");
    const Image arrow = Load("RIGHTARROW.PNG");
    ASSERT_EQ(scale.height, 335);
    ASSERT_EQ(arrow.width, kArrowWidth);
    const int tip = TipRow(arrow, kArrowWidth - 1);
    const auto rowOf = [tip](int value) {
        return kSliderTopAtZero - kPixelsPerUnit * value - kScaleTop + tip;
    };
    const int spine = (kGapFirst + kGapEnd - 1) / 2;

    for (int value = 0; value <= 50; ++value) {
        SCOPED_TRACE("value " + std::to_string(value));
        const int row = rowOf(value);
        // Even values have a tick right across the gap, one pixel high; odd ones none.
        for (int x = kGapFirst; x < kGapEnd; ++x) {
            if (x == spine) {
                continue;
            }
            EXPECT_EQ(scale.Visible(x, row), value % 2 == 0) << "column " << x;
            EXPECT_FALSE(scale.Visible(x, row - 1)) << "column " << x;
            EXPECT_FALSE(scale.Visible(x, row + 1)) << "column " << x;
        }
        // Every tenth value is labelled left of the arrows' reach.
        bool label = false;
        for (int y = row - 1; y <= row + 1; ++y) {
            for (int x = 0; x < kGapFirst - kArrowWidth; ++x) {
                label = label || scale.Visible(x, y);
            }
        }
        EXPECT_EQ(label, value % 10 == 0);
    }
    // The spine runs from 0 to 50 and no further.
    for (int y = 0; y < scale.height; ++y) {
        EXPECT_EQ(scale.Visible(spine, y), y >= rowOf(50) && y <= rowOf(0)) << "row " << y;
    }
}

}  // namespace
