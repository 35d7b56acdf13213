/* The virtual grid: a brute-force oracle over a table of widths, cell sizes, gaps, counts and
   scroll offsets (the centre of every cell's rectangle maps back to its index, gaps belong to the
   next cell), the fixed cases (10 items in 4 columns with the scrollbar at height 200, the first
   item's scroll, a click in a gap or past a short last row), what a draw hands draw_cell and
   on_visible, offsets past 2^24 pixels and indexes past 2^32, the wheel and the scrollbar, and the
   refusal of other widgets. Runs without a real display. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "k_gui_grid.h"
#include "k_gui_test_util.h"
#include "k_gui_values.h"
#include "k_gui_views.h"

namespace {

// Google Test takes ownership of the environment and deletes it. Doing this in a namespace-scope
// initializer registers it before main starts the tests, so its set-up is done by the time the
// first Grid is built.
const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_PRIMITIVES));

// The log the callbacks below write to. Its address is the user pointer given to k_gui_grid_new,
// so each callback casts user back to Seen.
struct Seen {
    // Kept in drawing order, with repeats: the drawing tests compare its size with a set to find a
    // cell drawn twice, and read back() as the last cell drawn.
    std::vector<uint64_t> cells;
    // Half-open ranges, first included and end not, one entry per on_visible call.
    std::vector<std::pair<uint64_t, uint64_t>> visible;
    // Signed, because a click that hits no item is reported as -1.
    std::vector<int64_t> clicks;
    std::vector<int> clip_ok; /* per drawn cell: the clip was the area */
    int background = 0;
    // wheel_answer is what on_wheel returns, so a test sets it before sending the event: 0 lets
    // the grid scroll, 1 makes the callback take the wheel.
    int wheel_answer = 0, wheels = 0;
    // Filled in by Grid::draw just before drawing. A test that calls k_gui_grid_draw itself leaves
    // it at zero, so clip_ok means something only after Grid::draw.
    float area[4] = {0, 0, 0, 0};
};

// Ignores the rectangle it is given and instead reads the clip of the current target bitmap, which
// must be the cell area at the moment the cell is drawn. The comparison is on whole pixels, the
// float area being truncated.
void draw_cell(int, uint64_t index, float, float, float, float, void *user) {
    auto *s = static_cast<Seen *>(user);
    s->cells.push_back(index);
    int x, y, w, h;
    al_get_clipping_rectangle(&x, &y, &w, &h);
    s->clip_ok.push_back(x == static_cast<int>(s->area[0]) && y == static_cast<int>(s->area[1]) &&
                         w == static_cast<int>(s->area[2]) && h == static_cast<int>(s->area[3]));
}
void draw_background(int, float, float, float, float, void *user) { static_cast<Seen *>(user)->background++; }
void on_visible(int, uint64_t first, uint64_t end, void *user) {
    static_cast<Seen *>(user)->visible.push_back({first, end});
}
void on_click(int, int64_t index, int, float, float, void *user) { static_cast<Seen *>(user)->clicks.push_back(index); }
// Counts the call before answering, so wheels also shows calls whose answer left the scrolling to
// the grid.
int on_wheel(int, int, int, void *user) {
    auto *s = static_cast<Seen *>(user);
    s->wheels++;
    return s->wheel_answer;
}

// Initialized by position, so the order has to follow the fields of K_GUI_GRID_CALLBACKS.
const K_GUI_GRID_CALLBACKS ALL = {draw_cell, draw_background, on_visible, on_click, on_wheel};

/* A grid in an open window at (100, 100) of the fake 800 x 600 display. */
struct Grid {
    // The grid keeps pointing at seen inside this object, so a Grid must stay where it was built
    // and not be copied. Assigning a new Seen to the member is fine, since the address stays the
    // same.
    kgui_test::Ctx ctx;
    Seen seen;
    int window = -1, id = -1;
    explicit Grid(const K_GUI_GRID_CALLBACKS &cb = ALL) {
        kgui_test::use_fake_display(ctx);
        window = k_gui_add_window(ctx, "grid", 100, 100, 500, 400);
        id = k_gui_grid_new(ctx, window, &cb, &seen);
    }
    // Looks the record up by widget and by draw function together. The pointer is to the live
    // record: values read through it follow later setter calls, and a test can change its fields.
    K_GUI_GRID *record() const { return static_cast<K_GUI_GRID *>(k_gui_custom_user_data(ctx, id, k_gui_grid_draw)); }
    void area(float *x, float *y, float *w, float *h) const { k_gui_widget_screen_rect(ctx, id, x, y, w, h); }
    // Calls the grid's handler directly, without going through the toolkit's event dispatch.
    // Positions are relative to the top left of the cell area, and the result is the handler's
    // own: 1 or 0 in the tests below.
    int mouse(int kind, int button, float local_x, float local_y, int wheel = 0) {
        K_GUI_CUSTOM_MOUSE m{kind, button, local_x, local_y, wheel, 0};
        return k_gui_grid_on_mouse(id, &m, record());
    }
    /* One draw of the cell area into a memory bitmap as large as the display. */
    void draw() {
        // With the bitmap as large as the display, screen coordinates can be used as bitmap
        // coordinates without an offset.
        kgui_test::Canvas c(800, 600);
        float x, y, w, h;
        area(&x, &y, &w, &h);
        // Must come before the draw call, because draw_cell compares the clip with these values
        // while drawing runs.
        seen.area[0] = x, seen.area[1] = y, seen.area[2] = w, seen.area[3] = h;
        k_gui_grid_draw(k_gui_get_widget(ctx, id), x, y, nullptr, record());
    }
};

/* ------------------------------------------------------------------------------------------ */
/* Geometry against a brute-force oracle                                                       */

TEST(GridOracle, EveryCellsCentreMapsBackToItsIndexAndGapsBelongToTheNextCell) {
    struct Case {
        float width, height, cell_w, cell_h, gap;
        uint64_t count;
        double scroll;
    };
    // Several offsets lie past the end on purpose and get clamped. In the 97-item case the
    // scrollbar leaves 289 pixels, so 9 columns and 11 rows of 20 make 220 pixels; with 150 in
    // view, the requested 333 becomes 70.
    const Case cases[] = {
        {300, 200, 64, 64, 4, 10, 0},       {300, 200, 64, 64, 4, 10, 8},
        {301, 150, 30, 20, 0, 97, 333},     {50, 90, 64, 40, 6, 7, 41},     /* narrower than a cell */
        {500, 120, 17.5f, 9.25f, 2.5f, 1000, 777.75}, {260, 260, 64, 64, 4, 16, 0},
        {700, 100, 10, 10, 1, 100000, 1e5}, {120, 300, 16, 48, 12, 3, 0},
    };
    for (const Case &c : cases) {
        Grid g;
        k_gui_grid_set_cell_size(g.ctx, g.id, c.cell_w, c.cell_h, c.gap);
        k_gui_grid_set_rect(g.ctx, g.id, 10, 10, c.width, c.height, 12);
        k_gui_grid_set_count(g.ctx, g.id, c.count);
        k_gui_grid_set_scroll(g.ctx, g.id, c.scroll);
        float ax, ay, aw, ah;
        g.area(&ax, &ay, &aw, &ah);
        // The offset is read back instead of taken from the table, because the grid clamps it and
        // the expected positions have to use the value in force.
        const double pitch = static_cast<double>(c.cell_h) + c.gap, scroll = k_gui_grid_get_scroll(g.ctx, g.id);
        // Adding one gap to the width counts the gaps between columns only. For 288 pixels, cells
        // of 64 and a gap of 4, that is 292 / 68 = 4.29, so 4 columns. The lower limit of 1 covers
        // an area narrower than a cell.
        const int columns = std::max(1, static_cast<int>(std::floor((aw + c.gap) / (c.cell_w + c.gap))));
        ASSERT_EQ(k_gui_grid_columns(g.ctx, g.id), columns);
        int checked = 0;
        // Starts about a row above the view, so cells that are out of sight or cut by the top edge
        // are checked too. The max keeps the value from going negative at offset 0, where
        // converting it to unsigned would be undefined.
        const uint64_t first = static_cast<uint64_t>(std::max(0.0, scroll / pitch - 1)) * columns;
        // The limit of 2000 bounds the work for the large counts; the range still reaches past the
        // bottom of the view.
        for (uint64_t i = first; i < c.count && i < first + 2000; i++) {
            float x, y, w, h;
            // The rectangle is compared below whatever the return value is: a cell out of view
            // must still get its position, with 0 as the answer.
            const int in_view = k_gui_grid_cell_rect(g.ctx, g.id, i, &x, &y, &w, &h);
            const double want_x = ax + c.gap + static_cast<double>(i % columns) * (c.cell_w + c.gap);
            const double want_y = ay + c.gap + static_cast<double>(i / columns) * pitch - scroll;
            ASSERT_NEAR(x, want_x, 1e-3) << i;
            ASSERT_NEAR(y, want_y, 1e-3) << i;
            // Strict comparisons: a cell that merely touches the top or bottom edge is not in
            // view.
            ASSERT_EQ(in_view, want_y < ay + ah && want_y + c.cell_h > ay) << i;
            // In the 50-pixel case the scrollbar leaves 38 pixels, and a 64-wide cell starting at
            // 6 has its centre at 38, just outside. The min moves the point to 37.
            const float cx = std::min(x + w / 2, ax + aw - 1), cy = y + h / 2; /* a cell may be wider than the area */
            // A row whose centre is above or below the area has no point there to hit, so just its
            // rectangle is tested.
            if (cy < ay || cy >= ay + ah) continue;
            // Starts at a value no index here can have, so an output that was never written cannot
            // pass for the right answer.
            uint64_t got = ~0ull;
            ASSERT_EQ(k_gui_grid_index_at(g.ctx, g.id, cx, cy, &got), 1) << i;
            ASSERT_EQ(got, i);
            checked++;
            /* The gap left of a cell and the gap above it are the cell's. */
            if (c.gap > 0 && y - c.gap / 2 >= ay) {
                ASSERT_EQ(k_gui_grid_index_at(g.ctx, g.id, cx, y - c.gap / 2, &got), 1);
                ASSERT_EQ(got, i);
            }
            if (c.gap > 0) {
                // Needs no check against the left edge: the first column starts one gap in, so
                // half a gap to its left is still inside the area.
                ASSERT_EQ(k_gui_grid_index_at(g.ctx, g.id, x - c.gap / 2, cy, &got), 1);
                ASSERT_EQ(got, i);
            }
        }
        // Guards against a case that passes without testing anything because every cell was
        // skipped.
        EXPECT_GT(checked, 0) << c.width << " " << c.count;
        uint64_t none = 0;
        EXPECT_EQ(k_gui_grid_index_at(g.ctx, g.id, ax + aw, ay + 1, &none), 0); /* the right edge is out */
        EXPECT_EQ(k_gui_grid_index_at(g.ctx, g.id, ax, ay - 0.5f, &none), 0);
    }
}

// Three rows of 68 plus the leading gap of 4 make 208 pixels, 8 more than the height. The bar
// takes 12 of the 300 pixels, and 292 / 68 still gives 4 columns, so the row count does not
// change.
TEST(GridLayout, TenItemsInFourColumnsNeedTheScrollbarAtHeight200) {
    Grid g;
    k_gui_grid_set_rect(g.ctx, g.id, 0, 0, 300, 200, 12);
    k_gui_grid_set_count(g.ctx, g.id, 10);
    EXPECT_EQ(k_gui_grid_has_scrollbar(g.ctx, g.id), 1);
    EXPECT_EQ(g.record()->content_w, 288.0f);
    EXPECT_EQ(k_gui_grid_columns(g.ctx, g.id), 4);
    const int sb = k_gui_grid_scrollbar(g.ctx, g.id);
    EXPECT_TRUE(k_gui_widget_is_visible(g.ctx, sb));
    const K_GUI_WIDGET *bar = k_gui_get_widget(g.ctx, sb);
    // The bar sits at the right end of the rectangle given to k_gui_grid_set_rect, inside its
    // width, and runs its full height.
    EXPECT_EQ(std::vector<float>({bar->x, bar->y, bar->w, bar->h}), std::vector<float>({288, 0, 12, 200}));
    const auto *sd = static_cast<const K_GUI_SCROLLBAR_DATA *>(bar->data);
    EXPECT_EQ(sd->total, 208);
    EXPECT_EQ(sd->view, 200);
    /* 208 fits in 207.5 + 0.5 no longer: at 208 the bar goes. */
    k_gui_grid_set_rect(g.ctx, g.id, 0, 0, 300, 208, 12);
    EXPECT_EQ(k_gui_grid_has_scrollbar(g.ctx, g.id), 0);
    EXPECT_EQ(g.record()->content_w, 300.0f);
    EXPECT_FALSE(k_gui_widget_is_visible(g.ctx, sb));
}

TEST(GridLayout, ACountOfZeroHidesTheScrollbarAndResetsTheOffset) {
    Grid g;
    k_gui_grid_set_rect(g.ctx, g.id, 0, 0, 300, 200, 12);
    k_gui_grid_set_count(g.ctx, g.id, 100);
    k_gui_grid_set_scroll(g.ctx, g.id, 150);
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), 150);
    // The offset of 150 was valid for 25 rows. With no content it has to go back to 0, or a later
    // count would start out scrolled.
    k_gui_grid_set_count(g.ctx, g.id, 0);
    EXPECT_EQ(k_gui_grid_has_scrollbar(g.ctx, g.id), 0);
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), 0);
    uint64_t i;
    EXPECT_EQ(k_gui_grid_index_at(g.ctx, g.id, 120, 140, &i), 0);
}

TEST(GridLayout, ScrollingToAnItemMovesTheLeastAndTheFirstRowShowsItsGap) {
    Grid g;
    k_gui_grid_set_rect(g.ctx, g.id, 0, 0, 300, 200, 12);
    k_gui_grid_set_count(g.ctx, g.id, 40); /* 10 rows of 68: content 684 */
    k_gui_grid_scroll_to(g.ctx, g.id, 39);
    // Moving down stops when the gap below the item reaches the bottom edge; for the last row that
    // is the largest offset, 684 - 200 = 484.
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), 10 * 68 + 4 - 200);
    // Moving up puts the top of the cell on the top edge: 4 + 5 * 68 = 344. The gap above it stays
    // hidden, unlike for row 0, where the offset goes to 0 rather than 4.
    k_gui_grid_scroll_to(g.ctx, g.id, 20); /* row 5: top 344 */
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), 344);
    k_gui_grid_scroll_to(g.ctx, g.id, 22); /* shown already */
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), 344);
    k_gui_grid_scroll_to(g.ctx, g.id, 0);
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), 0);
    // An index outside the count leaves the offset alone; it is not clamped to the last item.
    k_gui_grid_scroll_to(g.ctx, g.id, 40); /* past the count */
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), 0);
    k_gui_grid_set_scroll(g.ctx, g.id, -5);
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), 0);
    k_gui_grid_set_scroll(g.ctx, g.id, 1e9);
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), 484);
    const auto *sd = static_cast<const K_GUI_SCROLLBAR_DATA *>(k_gui_get_widget(g.ctx, k_gui_grid_scrollbar(g.ctx, g.id))->data);
    // The scrollbar widget has its own position, which must follow offsets set through the grid.
    EXPECT_EQ(sd->position, 484);
}

TEST(GridLayout, SettersKeepTheirLimits) {
    Grid g;
    // Sizes below 1 become 1 and a negative scrollbar width becomes 0, while the position is kept
    // as given.
    k_gui_grid_set_rect(g.ctx, g.id, 5, 6, 0, -3, -1);
    const K_GUI_GRID *r = g.record();
    EXPECT_EQ(std::vector<float>({r->x, r->y, r->width, r->height, r->scrollbar_w}), std::vector<float>({5, 6, 1, 1, 0}));
    k_gui_grid_set_count(g.ctx, g.id, 50);
    EXPECT_EQ(k_gui_grid_columns(g.ctx, g.id), 1);                                 /* narrower than a cell */
    // The record keeps the width 0, but the scrollbar widget itself is held at 1.
    EXPECT_EQ(k_gui_get_widget(g.ctx, k_gui_grid_scrollbar(g.ctx, g.id))->w, 1); /* a scrollbar of width 0 */
    // A cell width or height that is not positive refuses the call and the old size stays. A
    // negative gap, further down, is treated differently: it becomes 0 and the rest of the call
    // takes effect.
    k_gui_grid_set_cell_size(g.ctx, g.id, 0, 10, 2);
    k_gui_grid_set_cell_size(g.ctx, g.id, 10, -1, 2);
    EXPECT_EQ(r->cell_w, 64);
    k_gui_grid_set_cell_size(g.ctx, g.id, 10, 12, -3);
    EXPECT_EQ(std::vector<float>({r->cell_w, r->cell_h, r->gap}), std::vector<float>({10, 12, 0}));
}

/* ------------------------------------------------------------------------------------------ */
/* Drawing                                                                                     */

TEST(GridDraw, DrawsTheRowsInViewClippedAndReportsOneRowMore) {
    Grid g;
    k_gui_grid_set_rect(g.ctx, g.id, 10, 10, 300, 200, 12);
    k_gui_grid_set_count(g.ctx, g.id, 30); /* 4 columns, 8 rows */
    // 3, 4 and 5 lie around the point where the first cell's top meets the edge, and 348 is the
    // largest offset: 8 * 68 + 4 - 200.
    for (double scroll : {0.0, 3.0, 4.0, 5.0, 68.0, 100.0, 348.0}) {
        k_gui_grid_set_scroll(g.ctx, g.id, scroll);
        // Clears the log between draws; Grid::draw fills in the area again.
        g.seen = Seen{};
        g.draw();
        const double s = k_gui_grid_get_scroll(g.ctx, g.id);
        /* Every item whose cell overlaps the area is drawn, once, and only rows near the view. */
        std::set<uint64_t> drawn(g.seen.cells.begin(), g.seen.cells.end());
        ASSERT_EQ(drawn.size(), g.seen.cells.size()) << scroll;
        for (uint64_t i = 0; i < 30; i++) {
            const double top = 4 + static_cast<double>(i / 4) * 68 - s;
            const bool in_view = top < 200 && top + 64 > 0;
            ASSERT_TRUE(!in_view || drawn.count(i)) << "scroll " << scroll << " item " << i;
            // Cells just below the view may be drawn, but none whose top is a full row pitch or
            // more past the bottom edge.
            ASSERT_TRUE(!drawn.count(i) || top < 200 + 68) << "scroll " << scroll << " item " << i;
        }
        // A row counts together with the gap below it. At offset 68 the first cell, from 4 to 68,
        // has just left the view, yet (68 - 4) / 68 gives row 0, so drawing still starts there.
        const uint64_t first_row = s > 4 ? static_cast<uint64_t>((s - 4) / 68) : 0;
        const uint64_t last_row = std::min<uint64_t>(first_row + 1 + 200 / 68, 7);
        EXPECT_EQ(*drawn.begin(), first_row * 4) << scroll;
        ASSERT_EQ(g.seen.visible.size(), 1u);
        // The end lies one row beyond last_row and is cut at the count. At offset 100, first_row
        // is 1 and last_row is 4, giving 4 to 24; at 348 they are 5 and 7, and 36 is cut to 30.
        EXPECT_EQ(g.seen.visible[0], std::make_pair(first_row * 4, std::min<uint64_t>(30, (last_row + 2) * 4)));
        EXPECT_EQ(g.seen.background, 1);
        for (int ok : g.seen.clip_ok) ASSERT_TRUE(ok);
    }
}

TEST(GridDraw, AnEmptyGridOrAnEmptyClipDrawsNoCells) {
    Grid g;
    k_gui_grid_set_rect(g.ctx, g.id, 10, 10, 300, 200, 12);
    // The background is still drawn for a count of 0, but on_visible is not called, so there is no
    // empty range to handle.
    g.draw();
    EXPECT_EQ(g.seen.background, 1);
    EXPECT_TRUE(g.seen.cells.empty());
    EXPECT_TRUE(g.seen.visible.empty());
    k_gui_grid_set_count(g.ctx, g.id, 5);
    kgui_test::Canvas c(800, 600);
    // The window starts at (100, 100), so this clip cannot overlap the grid. The draw call is made
    // directly because Grid::draw would use a canvas of its own, without this clip.
    al_set_clipping_rectangle(0, 0, 50, 50); /* far from the area */
    float x, y;
    g.area(&x, &y, nullptr, nullptr);
    k_gui_grid_draw(k_gui_get_widget(g.ctx, g.id), x, y, nullptr, g.record());
    EXPECT_TRUE(g.seen.cells.empty());
    EXPECT_TRUE(g.seen.visible.empty());
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    // The caller's clip must be back in place after drawing, also when no cell was drawn.
    EXPECT_EQ(std::vector<int>({cx, cy, cw, ch}), std::vector<int>({0, 0, 50, 50}));
}

TEST(GridDraw, OffsetsPast2To24PixelsAndIndexesPast2To32StayExact) {
    Grid g;
    k_gui_grid_set_rect(g.ctx, g.id, 0, 0, 300, 200, 12);
    k_gui_grid_set_count(g.ctx, g.id, 20000000000ull); /* 5e9 rows of 68 */
    // Floats of this size are 8 apart, while a double holds the quarter pixel exactly.
    const double offset = 123456789.0 + 0.25; /* a float would hold 123456792 */
    k_gui_grid_set_scroll(g.ctx, g.id, offset);
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), offset);
    // (123456789.25 - 4) / 68 is 1815540.96, so the row is 1815541. Its top is at 123456792, which
    // is 2.75 pixels below the top edge.
    const uint64_t row = static_cast<uint64_t>((offset - 4) / 68) + 1; /* the first whose top is in view */
    float x, y;
    ASSERT_EQ(k_gui_grid_cell_rect(g.ctx, g.id, row * 4 + 1, &x, &y, nullptr, nullptr), 1) << x << " " << y << " " << row;
    float ax, ay;
    g.area(&ax, &ay, nullptr, nullptr);
    EXPECT_NEAR(y - ay, 4 + static_cast<double>(row) * 68 - offset, 1e-3);
    uint64_t got = 0;
    ASSERT_EQ(k_gui_grid_index_at(g.ctx, g.id, x + 32, y + 32, &got), 1);
    EXPECT_EQ(got, row * 4 + 1);
    k_gui_grid_scroll_to(g.ctx, g.id, 19999999999ull);
    // Scrolled to the end, the last row's cells run from 132 to 196 in the 200-pixel area, so a
    // point 10 above the bottom hits them. The last index is in the fourth column, hence 3 * 68.
    ASSERT_EQ(k_gui_grid_index_at(g.ctx, g.id, ax + 4 + 3 * 68 + 10, ay + 200 - 10, &got), 1);
    EXPECT_EQ(got, 19999999999ull);
    g.draw();
    ASSERT_FALSE(g.seen.cells.empty());
    EXPECT_EQ(g.seen.cells.back(), 19999999999ull);
    EXPECT_EQ(g.seen.visible.back().second, 20000000000ull);
}

/* ------------------------------------------------------------------------------------------ */
/* The pointer                                                                                 */

TEST(GridMouse, AClickInTheGapLeftOfARowGivesItsFirstItemPastAShortRowNothing) {
    Grid g;
    k_gui_grid_set_rect(g.ctx, g.id, 0, 0, 300, 200, 12);
    k_gui_grid_set_count(g.ctx, g.id, 10); /* the last row holds 8 and 9 */
    // x = 2 is inside the 4-pixel gap before the first column and y = 98 is in row 1, whose cells
    // run from 72 to 136, so the item is 4.
    EXPECT_EQ(g.mouse(K_GUI_MOUSE_DOWN, 1, 2, 68 + 30), 1);
    EXPECT_EQ(g.mouse(K_GUI_MOUSE_DOWN, 1, 287, 30), 1); /* past the last column: the last column */
    // Column 2 of row 2 would be index 10, one past the last item. The handler answers 0, yet
    // on_click is still called, with -1.
    EXPECT_EQ(g.mouse(K_GUI_MOUSE_DOWN, 2, 4 + 2 * 68 + 5, 2 * 68 + 30), 0);
    EXPECT_EQ(g.seen.clicks, (std::vector<int64_t>{4, 3, -1}));
}

TEST(GridMouse, TheWheelScrollsByRowsUnlessOnWheelTakesIt) {
    Grid g;
    k_gui_grid_set_rect(g.ctx, g.id, 0, 0, 300, 200, 12);
    k_gui_grid_set_count(g.ctx, g.id, 40);
    // Negative wheel steps scroll down, one row pitch per step: 2 * 68 = 136. The 5 steps up below
    // would pass the start and stop at 0.
    EXPECT_EQ(g.mouse(K_GUI_MOUSE_WHEEL, 0, 10, 10, -2), 1);
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), 136);
    const auto *sd = static_cast<const K_GUI_SCROLLBAR_DATA *>(k_gui_get_widget(g.ctx, k_gui_grid_scrollbar(g.ctx, g.id))->data);
    EXPECT_EQ(sd->position, 136);
    EXPECT_EQ(g.mouse(K_GUI_MOUSE_WHEEL, 0, 10, 10, 5), 1);
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), 0);
    g.seen.wheel_answer = 1;
    // The answer is still 1 when the callback takes the wheel; what changes is that the offset
    // stays put.
    EXPECT_EQ(g.mouse(K_GUI_MOUSE_WHEEL, 0, 10, 10, -2), 1);
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), 0);
    // on_wheel was asked every time, before the grid did its own scrolling or left it out.
    EXPECT_EQ(g.seen.wheels, 3);
    EXPECT_EQ(g.mouse(K_GUI_MOUSE_MOVE, 0, 10, 10), 0);
}

TEST(GridMouse, TheScrollbarMovesTheGridAndTheGridsOwnMovesDoNotLoopBack) {
    Grid g;
    k_gui_grid_set_rect(g.ctx, g.id, 0, 0, 300, 200, 12);
    k_gui_grid_set_count(g.ctx, g.id, 40);
    K_GUI_GRID *r = g.record();
    // Calls the scrollbar's callback by hand, as if the bar had been dragged to 250. Positions
    // past the end are clamped to 484 like any other offset.
    k_gui_grid_on_scrollbar(r->scrollbar, 250, r);
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), 250);
    k_gui_grid_on_scrollbar(r->scrollbar, 5000, r);
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), 484);
    // While updating is set, the callback must ignore the position it gets. Otherwise the grid
    // moving its own scrollbar would come back as a new scroll request.
    r->updating = 1;
    k_gui_grid_on_scrollbar(r->scrollbar, 10, r);
    r->updating = 0;
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), 484);
}

TEST(GridMouse, EventsThroughTheToolkitReachTheGrid) {
    Grid g;
    k_gui_grid_set_rect(g.ctx, g.id, 0, 0, 300, 200, 12);
    k_gui_grid_set_count(g.ctx, g.id, 40);
    float x, y;
    g.area(&x, &y, nullptr, nullptr);
    // Screen coordinates here, unlike Grid::mouse: the point is 30 pixels into the cell in column
    // 1 of row 0.
    kgui_test::click_at(g.ctx, x + 4 + 68 + 30, y + 4 + 30);
    EXPECT_EQ(g.seen.clicks, std::vector<int64_t>{1});
    ALLEGRO_EVENT ev;
    // Zeroing the event first keeps the fields not set below from holding stray values.
    memset(&ev, 0, sizeof ev);
    ev.type = ALLEGRO_EVENT_MOUSE_AXES;
    // The event carries the fake display's handle so that it belongs to the window under test.
    ev.mouse.display = kgui_test::fake_main_display();
    ev.mouse.x = static_cast<int>(x + 50);
    ev.mouse.y = static_cast<int>(y + 50);
    ev.mouse.dz = -1;
    EXPECT_EQ(k_gui_process_event(g.ctx, &ev), 1);
    EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, g.id), 68);
}

/* ------------------------------------------------------------------------------------------ */
/* Creation, visibility, refusals                                                              */

TEST(GridMake, CreationChecksAndDefaults) {
    Grid g;
    ASSERT_GE(g.id, 0);
    const K_GUI_GRID *r = g.record();
    EXPECT_EQ(std::vector<float>({r->cell_w, r->cell_h, r->gap, r->width, r->height, r->scrollbar_w}),
              std::vector<float>({64, 64, 4, 16, 16, 12}));
    EXPECT_EQ(r->count, 0u);
    EXPECT_FALSE(k_gui_widget_is_visible(g.ctx, r->scrollbar));
    // Starts capturing after the valid grid has been made, so the messages looked for below come
    // from the refused calls.
    ktest::LogCapture log;
    EXPECT_EQ(k_gui_grid_new(nullptr, g.window, &ALL, nullptr), -1);
    EXPECT_EQ(k_gui_grid_new(g.ctx, g.window, nullptr, nullptr), -1);
    EXPECT_TRUE(log.contains("callbacks"));
    const K_GUI_GRID_CALLBACKS none = {nullptr, draw_background, nullptr, nullptr, nullptr};
    EXPECT_EQ(k_gui_grid_new(g.ctx, g.window, &none, nullptr), -1);
    EXPECT_TRUE(log.contains("grid: draw_cell is required"));
    uint64_t *no_index = nullptr;
    // A null output pointer is refused with a logged message and the answer 0, the same answer as
    // for a miss.
    EXPECT_EQ(k_gui_grid_index_at(g.ctx, g.id, 0, 0, no_index), 0);
    EXPECT_TRUE(log.contains("index"));
}

TEST(GridMake, HidingTheGridHidesItsScrollbarAndStopsHits) {
    Grid g;
    k_gui_grid_set_rect(g.ctx, g.id, 0, 0, 300, 200, 12);
    k_gui_grid_set_count(g.ctx, g.id, 40);
    k_gui_grid_set_visible(g.ctx, g.id, 0);
    EXPECT_FALSE(k_gui_widget_is_visible(g.ctx, g.id));
    EXPECT_FALSE(k_gui_widget_is_visible(g.ctx, k_gui_grid_scrollbar(g.ctx, g.id)));
    float x, y;
    g.area(&x, &y, nullptr, nullptr);
    uint64_t i;
    EXPECT_EQ(k_gui_grid_index_at(g.ctx, g.id, x + 30, y + 30, &i), 0);
    k_gui_grid_set_visible(g.ctx, g.id, 1);
    // The scrollbar returns with the grid because 40 items still overflow the height.
    EXPECT_TRUE(k_gui_widget_is_visible(g.ctx, k_gui_grid_scrollbar(g.ctx, g.id)));
    EXPECT_EQ(k_gui_grid_index_at(g.ctx, g.id, x + 30, y + 30, &i), 1);
}

TEST(GridMake, AccessorsRefuseOtherWidgets) {
    Grid g;
    // This widget carries the grid's own record as user data but no draw function, so an accessor
    // that trusted the data pointer alone would take it for a grid.
    const int plain = k_gui_add_custom(g.ctx, g.window, 0, 0, 10, 10, nullptr, g.record());
    for (int id : {plain, k_gui_grid_scrollbar(g.ctx, g.id), -1}) {
        EXPECT_EQ(k_gui_grid_columns(g.ctx, id), 0);
        EXPECT_EQ(k_gui_grid_scrollbar(g.ctx, id), -1);
        EXPECT_EQ(k_gui_grid_get_scroll(g.ctx, id), 0);
        EXPECT_EQ(k_gui_grid_has_scrollbar(g.ctx, id), 0);
        EXPECT_EQ(k_gui_grid_cell_rect(g.ctx, id, 0, nullptr, nullptr, nullptr, nullptr), 0);
        k_gui_grid_set_count(g.ctx, id, 5); /* nothing */
    }
    // The plain widget shares this record, so a count of 5 let through above would show up here.
    EXPECT_EQ(g.record()->count, 0u);
}

}  // namespace
