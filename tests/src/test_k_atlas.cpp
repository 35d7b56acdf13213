/* Atlas pages from python3-written PNG bytes. The display test needs an X display (CI runs Xvfb)
   and is skipped when DISPLAY is not set; every other test runs headless. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "k_atlas.h"
#include "k_png_test_util.h"
#include "k_test_support.h"

namespace {

// Registering through a variable makes this run before the tests start; GoogleTest then owns the
// environment and deletes it.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new kpng_test::AllegroEnvironment);

using kpng_test::Canvas;
using kpng_test::expect_rgb;
using kpng_test::gray_png;
using kpng_test::Rgb;

// k_atlas_destroy takes the address of the pointer, here the deleter's own copy. unique_ptr does
// not call it for null, which k_atlas_destroy would refuse.
struct AtlasDeleter {
    void operator()(K_ATLAS *a) const { k_atlas_destroy(&a); }
};
using AtlasPtr = std::unique_ptr<K_ATLAS, AtlasDeleter>;

/* PNG bytes written by python3 and the colour of each cell. */
struct Png {
    std::string bytes;
    std::map<int, Rgb> colours;
};

// The file is read back into a string before dir goes out of scope, so the returned Png does not
// depend on anything on disk.
Png cells_png(int cols, int rows, int cw, int ch) {
    ktest::TempDir dir;
    Png png;
    png.colours = kpng_test::cells_png(dir.file("p.png"), cols, rows, cw, ch);
    png.bytes = ktest::read_file(dir.file("p.png"));
    return png;
}

// Length and data are passed separately because PNG bytes contain zeros and cannot be treated as a
// C string. The extension names the format to decode.
int set_page(K_ATLAS *atlas, size_t page, const std::string &bytes, uint16_t cols, uint16_t rows) {
    return k_atlas_set_page(atlas, page, bytes.data(), bytes.size(), ".png", cols, rows);
}

}  // namespace

TEST(Atlas, CellRectanglesOfAFourByTwoPage) {
    AtlasPtr atlas(new_k_atlas(2));
    const Png png = cells_png(4, 2, 64, 64); /* 256 x 128 */
    // Page 1 is filled and page 0 left empty, so the readiness checks below see both states in one
    // atlas.
    ASSERT_EQ(set_page(atlas.get(), 1, png.bytes, 4, 2), TRUE);
    EXPECT_EQ(k_atlas_page_ready(atlas.get(), 1), 1);
    EXPECT_EQ(k_atlas_page_ready(atlas.get(), 0), 0);
    struct Case {
        size_t cell;
        int ok;
        float sx, sy;
    };
    // Cells count along the rows: cell 5 of 4 columns is column 5 % 4 = 1, row 5 / 4 = 1, hence
    // (64, 64). Cell 8 is the first past 4 x 2.
    const Case cases[] = {{0, TRUE, 0, 0}, {3, TRUE, 192, 0}, {5, TRUE, 64, 64}, {7, TRUE, 192, 64}, {8, FALSE, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cell);
        // No valid rectangle here contains -1, so a refused call that wrote to its outputs would
        // be noticed.
        float sx = -1, sy = -1, sw = -1, sh = -1;
        EXPECT_EQ(k_atlas_cell_rect(atlas.get(), 1, c.cell, &sx, &sy, &sw, &sh), c.ok);
        if (!c.ok) {
            EXPECT_EQ(sx, -1.0f); /* outputs untouched */
            continue;
        }
        EXPECT_EQ(sx, c.sx);
        EXPECT_EQ(sy, c.sy);
        EXPECT_EQ(sw, 64.0f);
        EXPECT_EQ(sh, 64.0f);
    }
    float sy = 0;
    // Each output may be null when the caller does not need it. Cell 6 lies in row 1, which gives
    // y 64.
    EXPECT_EQ(k_atlas_cell_rect(atlas.get(), 1, 6, nullptr, &sy, nullptr, nullptr), TRUE);
    EXPECT_EQ(sy, 64.0f);
    EXPECT_EQ(k_atlas_cell_rect(atlas.get(), 0, 0, nullptr, nullptr, nullptr, nullptr), FALSE); /* empty page */
    EXPECT_EQ(k_atlas_page_ready(atlas.get(), 2), 0);
    // The largest size_t catches a range check that adds to the page number and wraps round.
    EXPECT_EQ(k_atlas_page_ready(atlas.get(), SIZE_MAX), 0);
}

TEST(Atlas, DrawnCellsShowThePythonWrittenColoursInTheirSquare) {
    AtlasPtr atlas(new_k_atlas(1));
    const Png png = cells_png(4, 2, 64, 64);
    ASSERT_EQ(set_page(atlas.get(), 0, png.bytes, 4, 2), TRUE);
    for (size_t cell : {0u, 5u, 7u}) {
        SCOPED_TRACE(cell);
        // at() throws for a missing cell, where operator[] is not available on a const map.
        const Rgb want = png.colours.at((int)cell);
        {
            Canvas canvas(100, 100); /* one to one: the source rectangle is exactly the cell */
            ASSERT_EQ(k_atlas_draw_cell(atlas.get(), 0, cell, 10, 20, 64), TRUE);
            // Steps of 7 from 20 end at 83, and from 10 at 73, so the samples include the first
            // and last row and column of the 64-pixel square.
            for (int y = 20; y < 84; y += 7)
                for (int x = 10; x < 74; x += 7) expect_rgb(canvas.at(x, y), want, "inside");
            expect_rgb(canvas.at(73, 83), want, "last pixel");
            // The three samples outside the square must stay black, which shows that neither the
            // size nor the position is off by one pixel.
            expect_rgb(canvas.at(9, 20), {0, 0, 0}, "left");
            expect_rgb(canvas.at(74, 83), {0, 0, 0}, "right");
            expect_rgb(canvas.at(10, 84), {0, 0, 0}, "below");
        }
        Canvas canvas(40, 40); /* scaled down into a 16 pixel square */
        ASSERT_EQ(k_atlas_draw_cell(atlas.get(), 0, cell, 4, 4, 16), TRUE);
        // The square covers pixels 4 to 19. Its edges are where scaling would first blend in the
        // colour of a neighbouring cell.
        expect_rgb(canvas.at(4, 4), want, "scaled first");
        expect_rgb(canvas.at(19, 19), want, "scaled last");
        expect_rgb(canvas.at(20, 19), {0, 0, 0}, "scaled right");
    }
    Canvas canvas(8, 8);
    ktest::LogCapture log;
    // The size must be strictly positive, so zero is refused just like a negative value.
    EXPECT_EQ(k_atlas_draw_cell(atlas.get(), 0, 0, 0, 0, 0.0f), FALSE);
    EXPECT_TRUE(log.contains("if( !(size > 0.0) ) assert"));
    EXPECT_EQ(k_atlas_draw_cell(atlas.get(), 0, 0, 0, 0, -3.0f), FALSE);
    expect_rgb(canvas.at(0, 0), {0, 0, 0}, "nothing drawn");
    EXPECT_EQ(k_atlas_draw_cell(atlas.get(), 0, 8, 0, 0, 4.0f), FALSE);
}

TEST(Atlas, SettingAPageAgainReplacesItsBitmap) {
    AtlasPtr atlas(new_k_atlas(1));
    ASSERT_EQ(set_page(atlas.get(), 0, cells_png(4, 2, 64, 64).bytes, 4, 2), TRUE);
    // The PNG bytes are a temporary that is gone after this statement, while the checks below
    // still use the page, so the bitmap must not refer back to them.
    ASSERT_EQ(set_page(atlas.get(), 0, cells_png(2, 1, 8, 8).bytes, 2, 1), TRUE); /* the first is destroyed */
    EXPECT_NE(atlas->pages[0].bitmap, nullptr);
    // Two cells of 8 pixels make 16; the first page would have been 256 wide.
    EXPECT_EQ(al_get_bitmap_width(atlas->pages[0].bitmap), 16);
    EXPECT_EQ(atlas->pages[0].cols, 2);
    EXPECT_EQ(atlas->pages[0].rows, 1);
    float sw = 0;
    EXPECT_EQ(k_atlas_cell_rect(atlas.get(), 0, 1, nullptr, nullptr, &sw, nullptr), TRUE);
    EXPECT_EQ(sw, 8.0f);
    // Cell 2 was valid in the earlier 4 x 2 grid, so this fails only if the old column and row
    // counts are really gone.
    EXPECT_EQ(k_atlas_cell_rect(atlas.get(), 0, 2, nullptr, nullptr, nullptr, nullptr), FALSE);
}

TEST(Atlas, HeadlessPagesAreLimitedTo2048AndA4096PageIsRefused) {
    // The limit of 2048 applies without a display, so the test first makes sure that none is
    // current.
    ASSERT_EQ(al_get_current_display(), nullptr);
    EXPECT_EQ(k_atlas_max_bitmap_size(), 2048);
    AtlasPtr atlas(new_k_atlas(1));
    ASSERT_EQ(set_page(atlas.get(), 0, gray_png(8, 8), 1, 1), TRUE);
    // Remembers the bitmap in place before each attempt. A successful set replaces it, so the
    // pointer is taken again then; after a refusal it must be unchanged.
    ALLEGRO_BITMAP *kept = atlas->pages[0].bitmap;
    struct Case {
        int w, h, ok;
    };
    // Width and height are tested separately and the limit itself is allowed: 2048 passes on
    // either axis, 2049 fails on either.
    const Case cases[] = {{2048, 1, TRUE}, {1, 2048, TRUE}, {2049, 1, FALSE}, {1, 2049, FALSE}, {4096, 4096, FALSE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(set_page(atlas.get(), 0, gray_png(c.w, c.h), 1, 1), c.ok);
        if (c.ok) {
            kept = atlas->pages[0].bitmap;
        } else {
            EXPECT_TRUE(log.contains("atlas page 0 is " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                     ", over this display's 2048 limit"))
                << log.text();
            EXPECT_EQ(atlas->pages[0].bitmap, kept); /* the page keeps what it had */
        }
    }
}

TEST(Atlas, ArgumentsAndUndecodableBytesAreRefused) {
    AtlasPtr atlas(new_k_atlas(2));
    const std::string png = gray_png(4, 4);
    const char *b = png.data();
    const size_t n = png.size();
    struct Case {
        K_ATLAS *atlas;
        size_t page;
        const char *bytes;
        size_t len;
        const char *ext;
        uint16_t cols, rows;
        // The text of the condition expected to fail, as it appears in the log message; it has to
        // match the source of the check character for character.
        const char *check;
    };
    K_ATLAS *a = atlas.get();
    // Each row spoils a single argument and keeps the rest valid, so the logged condition
    // identifies the check that refused it. Page 2 is the first index past an atlas of two.
    const Case cases[] = {
        {nullptr, 0, b, n, ".png", 1, 1, "atlas"}, {a, 0, nullptr, n, ".png", 1, 1, "bytes"},
        {a, 0, b, n, nullptr, 1, 1, "ext"},        {a, 2, b, n, ".png", 1, 1, "page < atlas->npages"},
        {a, 0, b, 0, ".png", 1, 1, "len > 0"},     {a, 0, b, n, ".png", 0, 1, "cols > 0"},
        {a, 0, b, n, ".png", 1, 0, "rows > 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.check);
        ktest::LogCapture log;
        EXPECT_EQ(k_atlas_set_page(c.atlas, c.page, c.bytes, c.len, c.ext, c.cols, c.rows), FALSE);
        EXPECT_TRUE(log.contains(std::string("if( !(") + c.check + ") ) assert")) << log.text();
    }
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(k_atlas_set_page(a, 0, "hello", 5, ".png", 1, 1), FALSE);
    EXPECT_TRUE(log.contains("could not decode a '.png' atlas page from 5 bytes"));
    // Half of a real PNG still begins with a correct signature, so recognising the format is not
    // enough; the decoding itself has to fail.
    EXPECT_EQ(k_atlas_set_page(a, 0, png.data(), png.size() / 2, ".png", 1, 1), FALSE); /* cut short */
    EXPECT_EQ(k_atlas_set_page(a, 0, png.data(), png.size(), ".nosuchtype", 1, 1), FALSE);
    // None of the failed attempts may leave a partly set page behind.
    EXPECT_EQ(k_atlas_page_ready(a, 0), 0);

    ktest::LogCapture checks;
    EXPECT_EQ(new_k_atlas(0), nullptr);
    EXPECT_TRUE(checks.contains("if( !(npages > 0) ) assert"));
    // The argument itself is a valid address holding null, which tests the second half of the
    // condition.
    K_ATLAS *none = nullptr;
    EXPECT_EQ(k_atlas_destroy(&none), FALSE);
    EXPECT_TRUE(checks.contains("if( !(atlas && (*atlas)) ) assert"));
}

TEST(AtlasDisplay, A4096PageIsKeptUnderARealDisplay) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (DISPLAY unset)";
    ALLEGRO_STATE state;
    // Saves the bitmap flags, target and display settings changed below, so that later tests in
    // the same process do not inherit them.
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS | ALLEGRO_STATE_TARGET_BITMAP |
                               ALLEGRO_STATE_NEW_DISPLAY_PARAMETERS);
    al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_OPENGL);
    ALLEGRO_DISPLAY *display = al_create_display(64, 64);
    ASSERT_NE(display, nullptr);
    // Pages should live in video memory here, since the limit being tested is that of the display.
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    const int limit = k_atlas_max_bitmap_size();
    EXPECT_GE(limit, 4096);
    {
        // The inner block makes the atlas release its video bitmaps while the display they belong
        // to still exists.
        AtlasPtr atlas(new_k_atlas(1));
        ASSERT_EQ(set_page(atlas.get(), 0, gray_png(4096, 4096), 16, 16), TRUE);
        EXPECT_EQ(k_atlas_page_ready(atlas.get(), 0), 1);
        float sx = 0, sw = 0;
        // Cell 255 of 16 x 16 is the last: column 15, so x is 15 x 256 = 3840, with cells 4096 /
        // 16 = 256 wide.
        ASSERT_EQ(k_atlas_cell_rect(atlas.get(), 0, 255, &sx, nullptr, &sw, nullptr), TRUE);
        EXPECT_EQ(sx, 3840.0f);
        EXPECT_EQ(sw, 256.0f);
        ALLEGRO_BITMAP *target = al_create_bitmap(32, 32);
        al_set_target_bitmap(target);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        ASSERT_EQ(k_atlas_draw_cell(atlas.get(), 0, 17, 0, 0, 32), TRUE);
        unsigned char r, g, b;
        // Samples the middle of the drawn square; the tolerance of 2 allows for rounding when the
        // gray passes through the graphics card.
        al_unmap_rgb(al_get_pixel(target, 16, 16), &r, &g, &b);
        EXPECT_NEAR(r, 128, 2);
        EXPECT_NEAR(g, 128, 2);
        // The drawing target is moved back to the window before the bitmap that was the target is
        // destroyed.
        al_set_target_backbuffer(display);
        al_destroy_bitmap(target);
        if (limit >= 4097) {
            /* Beyond the limit a video bitmap cannot even be made: decode into memory to reach the
               size check. */
            al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
            ktest::LogCapture log(LOG_ERR);
            // One pixel too wide but a single row high, so the size check is reached without
            // decoding a huge image.
            EXPECT_EQ(set_page(atlas.get(), 0, gray_png(limit + 1, 1), 1, 1), FALSE);
            EXPECT_TRUE(log.contains("over this display's " + std::to_string(limit) + " limit")) << log.text();
        }
    }
    // Restored before the display goes away, so the current target no longer belongs to the window
    // being destroyed.
    al_restore_state(&state);
    al_destroy_display(display);
}
