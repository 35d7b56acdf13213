/* The datagrid model: columns, rows, selection, colours, scrolling and the stable sort, whose
   order on single-class columns is compared with python3's sorted(). Runs without a display. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_gui.h"
#include "k_gui_datagrid.h"
#include "k_gui_test_util.h"
#include "k_test_support.h"

namespace {

using kgui_test::Ctx;

// Registered before main; googletest deletes it. No primitives flag is given, since these tests
// touch the model only and draw nothing.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment);

// A window with one datagrid, built anew by each test or case so that no sort state or selection
// is shared.
struct Grid {
    Ctx ctx;
    int win = -1, id = -1;
    explicit Grid(int columns = 1, K_GUI_SELECT_FN on_select = nullptr, void *user = nullptr) {
        win = k_gui_add_window(ctx, "grid", 0, 0, 400, 300);
        id = k_gui_add_datagrid(ctx, win, 0, 0, 380, 280, on_select, user);
        // Columns must come before the first row, because the grid refuses them later. The width 0
        // asks for the default.
        for (int c = 0; c < columns; c++) k_gui_datagrid_add_column(ctx, id, ("c" + std::to_string(c)).c_str(), 0);
    }
    void rows(const std::vector<std::vector<const char *>> &rows) {
        // Each inner vector needs one entry per column. The const_cast only satisfies the
        // parameter type of the C function.
        for (const auto &r : rows) ASSERT_GE(k_gui_datagrid_add_row(ctx, id, const_cast<const char **>(r.data())), 0);
    }
    std::vector<std::string> column(int col) {
        std::vector<std::string> out;
        // Reads in the current row order, so after a sort the result shows the new order. col must
        // be an existing column: get_cell gives null for others, which a std::string cannot be
        // built from.
        for (int r = 0; r < k_gui_datagrid_get_row_count(ctx, id); r++) out.push_back(k_gui_datagrid_get_cell(ctx, id, r, col));
        return out;
    }
    // Opens the widget's own data for what the tests check directly: the capacities, the anchor
    // and the per-row flags.
    K_GUI_DATAGRID_DATA *data() { return static_cast<K_GUI_DATAGRID_DATA *>(k_gui_get_widget(ctx, id)->data); }
};

TEST(Datagrid, ColumnsTitlesWidthsAndOrder) {
    Grid g(0);
    EXPECT_EQ(k_gui_datagrid_add_column(g.ctx, g.id, "Name", 120), 0);
    EXPECT_EQ(k_gui_datagrid_add_column(g.ctx, g.id, nullptr, 0), 1);
    // 200 characters are cut to 127, and a width of zero or less becomes the default 80.
    EXPECT_EQ(k_gui_datagrid_add_column(g.ctx, g.id, std::string(200, 't').c_str(), -5), 2);
    EXPECT_STREQ(k_gui_datagrid_get_column_title(g.ctx, g.id, 0), "Name");
    EXPECT_STREQ(k_gui_datagrid_get_column_title(g.ctx, g.id, 1), "");
    EXPECT_EQ(strlen(k_gui_datagrid_get_column_title(g.ctx, g.id, 2)), 127u);
    EXPECT_STREQ(k_gui_datagrid_get_column_title(g.ctx, g.id, 3), "");
    EXPECT_FLOAT_EQ(k_gui_datagrid_get_column_width(g.ctx, g.id, 1), 80);
    EXPECT_FLOAT_EQ(k_gui_datagrid_get_column_width(g.ctx, g.id, 2), 80);
    // Widths set afterwards have a floor: 3 is raised to 16.
    k_gui_datagrid_set_column_width(g.ctx, g.id, 0, 3);
    EXPECT_FLOAT_EQ(k_gui_datagrid_get_column_width(g.ctx, g.id, 0), 16);
    k_gui_datagrid_set_column_width(g.ctx, g.id, 0, 50);
    EXPECT_FLOAT_EQ(k_gui_datagrid_get_column_width(g.ctx, g.id, 0), 50);
    // Any non-zero value is stored as 1.
    k_gui_datagrid_set_column_visible(g.ctx, g.id, 1, 7);
    EXPECT_EQ(k_gui_datagrid_is_column_visible(g.ctx, g.id, 1), 1);
    k_gui_datagrid_set_column_visible(g.ctx, g.id, 1, 0);
    EXPECT_EQ(k_gui_datagrid_is_column_visible(g.ctx, g.id, 1), 0);
    EXPECT_EQ(k_gui_datagrid_is_column_visible(g.ctx, g.id, 9), 0);
    // Column 1 is hidden, so only column 0 (50) and column 2 (80) count, plus the text padding.
    EXPECT_FLOAT_EQ(k_gui_datagrid_get_content_width(g.ctx, g.id), g.ctx->style.item_text_padding + 50 + 80);

    // get_column_at maps a display position to a column index. Moving position 0 to 2 shifts the
    // others left and gives 1, 2, 0.
    k_gui_datagrid_move_column(g.ctx, g.id, 0, 2);
    const int want[] = {1, 2, 0};
    for (int p = 0; p < 3; p++) EXPECT_EQ(k_gui_datagrid_get_column_at(g.ctx, g.id, p), want[p]);
    // Both arguments are positions, not column indices: position 2 now holds column 0, and taking
    // it back to the front restores 0, 1, 2. Read as column 2, the same call would give 2, 1, 0.
    k_gui_datagrid_move_column(g.ctx, g.id, 2, 0);
    for (int p = 0; p < 3; p++) EXPECT_EQ(k_gui_datagrid_get_column_at(g.ctx, g.id, p), p);
    k_gui_datagrid_move_column(g.ctx, g.id, 0, 3); /* out of range: nothing */
    EXPECT_EQ(k_gui_datagrid_get_column_at(g.ctx, g.id, 0), 0);
    EXPECT_EQ(k_gui_datagrid_get_column_at(g.ctx, g.id, 3), -1);
}

TEST(Datagrid, ColumnArrayGrowsAndKeepsTheDisplayOrder) {
    Grid g(0);
    // The ninth column forces the array to grow; it ends with room for 16.
    for (int c = 0; c < 9; c++) ASSERT_EQ(k_gui_datagrid_add_column(g.ctx, g.id, std::to_string(c).c_str(), 10 + c), c);
    EXPECT_EQ(g.data()->col_capacity, 16u);
    k_gui_datagrid_move_column(g.ctx, g.id, 8, 0);
    // Adding after a move must not reset the order: column 8 stays in front and the new column
    // takes the last position.
    ASSERT_EQ(k_gui_datagrid_add_column(g.ctx, g.id, "x", 0), 9);
    EXPECT_EQ(k_gui_datagrid_get_column_at(g.ctx, g.id, 0), 8);
    EXPECT_EQ(k_gui_datagrid_get_column_at(g.ctx, g.id, 9), 9);
    EXPECT_STREQ(k_gui_datagrid_get_column_title(g.ctx, g.id, 4), "4");
    // Titles and widths go by column index, so column 8 keeps its 10 + 8 = 18 wherever it is
    // shown.
    EXPECT_FLOAT_EQ(k_gui_datagrid_get_column_width(g.ctx, g.id, 8), 18);
}

// A cell passed as null and a row passed as null both read back as empty strings, while a row or
// column out of range reads as null. Callers can thus tell an empty cell from a missing one.
TEST(Datagrid, RowsCellsAndTheNoColumnsAfterRowsRule) {
    Grid g(0);
    EXPECT_EQ(k_gui_datagrid_add_row(g.ctx, g.id, nullptr), -1); /* no columns */
    k_gui_datagrid_add_column(g.ctx, g.id, "a", 0);
    k_gui_datagrid_add_column(g.ctx, g.id, "b", 0);
    const char *r0[] = {"x", nullptr};
    EXPECT_EQ(k_gui_datagrid_add_row(g.ctx, g.id, r0), 0);
    EXPECT_EQ(k_gui_datagrid_add_row(g.ctx, g.id, nullptr), 1);
    // The refusal returns -1 and leaves the count at 2, so existing rows always match the columns.
    EXPECT_EQ(k_gui_datagrid_add_column(g.ctx, g.id, "late", 0), -1);
    EXPECT_EQ(k_gui_datagrid_get_column_count(g.ctx, g.id), 2);
    EXPECT_STREQ(k_gui_datagrid_get_cell(g.ctx, g.id, 0, 0), "x");
    EXPECT_STREQ(k_gui_datagrid_get_cell(g.ctx, g.id, 0, 1), "");
    EXPECT_STREQ(k_gui_datagrid_get_cell(g.ctx, g.id, 1, 0), "");
    EXPECT_EQ(k_gui_datagrid_get_cell(g.ctx, g.id, 2, 0), nullptr);
    EXPECT_EQ(k_gui_datagrid_get_cell(g.ctx, g.id, 0, 2), nullptr);
    EXPECT_EQ(k_gui_datagrid_get_cell(g.ctx, g.id, -1, 0), nullptr);
}

TEST(Datagrid, RowArraysGrowWithTheirFlagsAndColours) {
    Grid g(1);
    k_gui_datagrid_set_multi_select(g.ctx, g.id, 1);
    // Row 3 is marked early, so its flag and colour have to survive each later growth of the row
    // arrays.
    for (int r = 0; r < 40; r++) {
        const std::string s = std::to_string(r);
        // The string dies at the end of each pass, so the grid has to keep its own copy; the check
        // of cell "39" after the loop depends on that.
        const char *cells[] = {s.c_str()};
        ASSERT_EQ(k_gui_datagrid_add_row(g.ctx, g.id, cells), r);
        if (r == 3) {
            k_gui_datagrid_select_row(g.ctx, g.id, 3, 1);
            k_gui_datagrid_set_row_color(g.ctx, g.id, 3, al_map_rgb(1, 2, 3));
        }
    }
    EXPECT_EQ(g.data()->row_capacity, 64u);
    EXPECT_EQ(k_gui_datagrid_is_row_selected(g.ctx, g.id, 3), 1);
    // Rows added after the marking must start unselected, so memory gained by growing has to be
    // cleared before use.
    for (int r = 16; r < 40; r++) EXPECT_EQ(k_gui_datagrid_is_row_selected(g.ctx, g.id, r), 0) << r;
    ALLEGRO_COLOR c;
    ASSERT_EQ(k_gui_datagrid_get_row_color(g.ctx, g.id, 3, &c), 1);
    // The colour pointer may be null when only the presence of a colour matters.
    EXPECT_EQ(k_gui_datagrid_get_row_color(g.ctx, g.id, 30, nullptr), 0);
    EXPECT_STREQ(k_gui_datagrid_get_cell(g.ctx, g.id, 39, 0), "39");

    k_gui_datagrid_set_scroll(g.ctx, g.id, 7);
    // Clearing drops rows, selection and scroll position but keeps the arrays at 64, so the rows
    // added next reuse old slots and must begin without colour or selection.
    k_gui_datagrid_clear_rows(g.ctx, g.id);
    EXPECT_EQ(k_gui_datagrid_get_row_count(g.ctx, g.id), 0);
    EXPECT_EQ(k_gui_datagrid_get_selected(g.ctx, g.id), -1);
    EXPECT_EQ(k_gui_datagrid_get_scroll(g.ctx, g.id), 0);
    EXPECT_EQ(g.data()->row_capacity, 64u);
    const char *again[] = {"a"};
    k_gui_datagrid_add_row(g.ctx, g.id, again);
    k_gui_datagrid_add_row(g.ctx, g.id, again);
    EXPECT_EQ(k_gui_datagrid_get_row_color(g.ctx, g.id, 0, nullptr), 0);
    // A null buffer with capacity 0 only counts the selected rows.
    EXPECT_EQ(k_gui_datagrid_get_selected_rows(g.ctx, g.id, nullptr, 0), 0);
}

// Shared with the callback below. The start value -2 is neither a row nor the -1 that stands for
// no selection.
int g_select_calls = 0, g_select_row = -2;
// Also checks that the user pointer given at creation comes back unchanged.
void on_select(int, int row, void *user) {
    g_select_calls++;
    g_select_row = row;
    EXPECT_EQ(user, &g_select_calls);
}

TEST(Datagrid, SelectionSingleAndMulti) {
    // The counter is a global, so it has to be reset before the grid is built.
    g_select_calls = 0;
    Grid g(1, on_select, &g_select_calls);
    for (int r = 0; r < 8; r++) k_gui_datagrid_add_row(g.ctx, g.id, nullptr);
    // Selecting from code runs the callback just as a user's choice would be reported.
    k_gui_datagrid_set_selected(g.ctx, g.id, 5);
    EXPECT_EQ(g_select_calls, 1);
    EXPECT_EQ(g_select_row, 5);
    k_gui_datagrid_set_selected(g.ctx, g.id, 8); /* out of range: nothing */
    // Only -1 means "no row"; other negative numbers are ignored like rows past the end, and row 5
    // stays selected.
    k_gui_datagrid_set_selected(g.ctx, g.id, -2);
    EXPECT_EQ(k_gui_datagrid_get_selected(g.ctx, g.id), 5);
    // Filled with -9 so that entries the call leaves alone can be told from row numbers.
    int rows[4] = {-9, -9, -9, -9};
    EXPECT_EQ(k_gui_datagrid_get_selected_rows(g.ctx, g.id, rows, 4), 1);
    EXPECT_EQ(rows[0], 5);
    EXPECT_EQ(k_gui_datagrid_is_row_selected(g.ctx, g.id, 5), 1);
    // Clearing the selection does not run the callback, so the count stays at 1.
    k_gui_datagrid_set_selected(g.ctx, g.id, -1);
    EXPECT_EQ(k_gui_datagrid_get_selected(g.ctx, g.id), -1);
    EXPECT_EQ(g_select_calls, 1);

    k_gui_datagrid_set_multi_select(g.ctx, g.id, 1);
    // The last row selected becomes both the current row and the anchor.
    for (int r : {1, 4, 7}) k_gui_datagrid_select_row(g.ctx, g.id, r, 1);
    EXPECT_EQ(g_select_calls, 1); /* select_row calls nothing */
    EXPECT_EQ(k_gui_datagrid_get_selected(g.ctx, g.id), 7);
    EXPECT_EQ(g.data()->anchor, 7);
    int two[2] = {-9, -9};
    // Returns all three selected rows while writing only the two that fit, in ascending order.
    EXPECT_EQ(k_gui_datagrid_get_selected_rows(g.ctx, g.id, two, 2), 3);
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 4);
    // Deselecting the current row leaves no current row, although rows 1 and 4 keep their flags:
    // the current row and the flags are separate states.
    k_gui_datagrid_select_row(g.ctx, g.id, 7, 0);
    EXPECT_EQ(k_gui_datagrid_get_selected(g.ctx, g.id), -1);
    EXPECT_EQ(k_gui_datagrid_is_row_selected(g.ctx, g.id, 4), 1);
    // Makes row 4 current again, so that the switch back to single selection has a row to keep.
    k_gui_datagrid_select_row(g.ctx, g.id, 4, 1);
    k_gui_datagrid_set_multi_select(g.ctx, g.id, 0); /* flags and anchor go, the selected row stays */
    EXPECT_EQ(k_gui_datagrid_get_selected(g.ctx, g.id), 4);
    EXPECT_EQ(g.data()->anchor, -1);
    // Row 1 was selected only through its flag, so it is lost when multi-selection ends.
    EXPECT_EQ(g.data()->row_sel[1], 0);
    k_gui_datagrid_clear_selection(g.ctx, g.id);
    EXPECT_EQ(k_gui_datagrid_get_selected(g.ctx, g.id), -1);
}

// The vertical position counts rows and runs from 0 to the last row: 9 becomes 4 with five rows,
// and an empty grid allows only 0.
TEST(Datagrid, ScrollingClamps) {
    Grid g(1);
    k_gui_datagrid_set_scroll(g.ctx, g.id, 3);
    EXPECT_EQ(k_gui_datagrid_get_scroll(g.ctx, g.id), 0);
    for (int r = 0; r < 5; r++) k_gui_datagrid_add_row(g.ctx, g.id, nullptr);
    k_gui_datagrid_set_scroll(g.ctx, g.id, 9);
    EXPECT_EQ(k_gui_datagrid_get_scroll(g.ctx, g.id), 4);
    k_gui_datagrid_set_scroll(g.ctx, g.id, -3);
    EXPECT_EQ(k_gui_datagrid_get_scroll(g.ctx, g.id), 0);
    k_gui_datagrid_set_hscroll(g.ctx, g.id, -4);
    EXPECT_FLOAT_EQ(k_gui_datagrid_get_hscroll(g.ctx, g.id), 0);
    // No upper limit is applied by the setter: 33.5 is kept although one column of 80 needs no
    // scrolling in a grid 380 wide.
    k_gui_datagrid_set_hscroll(g.ctx, g.id, 33.5f);
    EXPECT_FLOAT_EQ(k_gui_datagrid_get_hscroll(g.ctx, g.id), 33.5f);
}

// The same results must come from a widget of another kind and from an id that does not exist.
TEST(Datagrid, AccessorsOnOtherWidgetsAreNeutral) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 100, 100);
    const int button = k_gui_add_button(ctx, win, "b", 0, 0, 10, 10, 0, nullptr, nullptr);
    for (int id : {button, 999}) {
        EXPECT_EQ(k_gui_datagrid_add_column(ctx, id, "x", 0), -1);
        EXPECT_EQ(k_gui_datagrid_add_row(ctx, id, nullptr), -1);
        EXPECT_EQ(k_gui_datagrid_get_row_count(ctx, id), 0);
        EXPECT_STREQ(k_gui_datagrid_get_column_title(ctx, id, 0), "");
        EXPECT_EQ(k_gui_datagrid_get_selected(ctx, id), -1);
        EXPECT_EQ(k_gui_datagrid_get_column_at(ctx, id, 0), -1);
        EXPECT_FLOAT_EQ(k_gui_datagrid_get_content_width(ctx, id), 0);
        // Set to 5 beforehand to show that get_sort fills in its outputs, -1 and ascending, even
        // when it returns 0.
        int col = 5, dir = 5;
        EXPECT_EQ(k_gui_datagrid_get_sort(ctx, id, &col, &dir), 0);
        EXPECT_EQ(col, -1);
        EXPECT_EQ(dir, 1);
        // These return nothing; the check is that they come back without harm.
        k_gui_datagrid_sort(ctx, id, 0, 1);
        k_gui_datagrid_set_scroll(ctx, id, 3);
    }
    EXPECT_EQ(k_gui_datagrid_get_row_count(nullptr, 1), 0);
}

/* ------------------------------------------------------------------------------------------ */
/* Sorting                                                                                     */

TEST(Datagrid, SortMixedColumnsFollowTheInsertionOrder) {
    // Digit-only cells compare as numbers, and a pair with any other cell compares as text. Over a
    // mixed column this is no consistent order: "9" < "10" as numbers, "10" < "5a" and "5a" < "9"
    // as text, which runs in a circle. The result then depends on the sort method and the starting
    // order, so another algorithm could change these cases even with the same comparison.
    struct Case {
        std::vector<const char *> cells;
        int dir;
        std::vector<std::string> want;
    };
    // "0100" equals "100" and stays behind it. The twenty-digit values exceed 64 bits, so they
    // cannot be compared by converting to an integer. "-5" is text because of its sign and
    // precedes "3" since '-' sorts before digits. '[' and '_' lie between upper and lower case
    // letters, so they come first only if letters are folded downwards.
    const Case cases[] = {
        {{"10", "9", "abc", "Abd"}, 1, {"9", "10", "abc", "Abd"}},
        {{"10", "9", "abc", "Abd"}, -1, {"Abd", "abc", "10", "9"}},
        {{"3", "-5"}, 1, {"-5", "3"}},
        {{"100", "99999999999999999999", "0100", "7"}, 1, {"7", "100", "0100", "99999999999999999999"}},
        {{"99999999999999999999", "99999999999999999998"}, 1, {"99999999999999999998", "99999999999999999999"}},
        {{"b", "", "A", "a"}, 1, {"", "A", "a", "b"}},
        {{"_x", "Ax", "[x"}, 1, {"[x", "_x", "Ax"}}, /* letters fold to lower case, as _stricmp */
    };
    for (const Case &c : cases) {
        Grid g(1);
        for (const char *cell : c.cells) {
            const char *row[] = {cell};
            k_gui_datagrid_add_row(g.ctx, g.id, row);
        }
        k_gui_datagrid_sort(g.ctx, g.id, 0, c.dir);
        EXPECT_EQ(g.column(0), c.want) << c.cells[0] << " ... dir " << c.dir;
    }
}

// Column 0 is the key; column 1 tells the two equal "b" rows apart, which the key alone cannot do.
TEST(Datagrid, SortIsStableAndMovesColoursButNotTheSelection) {
    Grid g(2);
    g.rows({{"b", "first b"}, {"a", "a"}, {"b", "second b"}, {"c", "c"}});
    // Marks "second b". After the ascending sort that row is again at index 2, while the selected
    // row "a" has moved, so the selection is dropped.
    k_gui_datagrid_set_row_color(g.ctx, g.id, 2, al_map_rgb(200, 0, 0));
    k_gui_datagrid_set_multi_select(g.ctx, g.id, 1);
    k_gui_datagrid_select_row(g.ctx, g.id, 1, 1);
    k_gui_datagrid_sort(g.ctx, g.id, 0, 1);
    EXPECT_EQ(g.column(1), (std::vector<std::string>{"a", "first b", "second b", "c"}));
    EXPECT_EQ(k_gui_datagrid_get_selected(g.ctx, g.id), -1);
    EXPECT_EQ(k_gui_datagrid_get_selected_rows(g.ctx, g.id, nullptr, 0), 0);
    ALLEGRO_COLOR col;
    ASSERT_EQ(k_gui_datagrid_get_row_color(g.ctx, g.id, 2, &col), 1);
    unsigned char r, gg, b;
    al_unmap_rgb(col, &r, &gg, &b);
    EXPECT_EQ(r, 200);
    EXPECT_EQ(k_gui_datagrid_get_row_color(g.ctx, g.id, 1, nullptr), 0);
    // Any negative direction counts as -1. Descending order still keeps "first b" ahead of "second
    // b", so it is not the ascending result read backwards.
    k_gui_datagrid_sort(g.ctx, g.id, 0, -7);
    EXPECT_EQ(g.column(1), (std::vector<std::string>{"c", "first b", "second b", "a"}));
    int sc, sd;
    EXPECT_EQ(k_gui_datagrid_get_sort(g.ctx, g.id, &sc, &sd), 1);
    EXPECT_EQ(sc, 0);
    EXPECT_EQ(sd, -1);
    EXPECT_EQ(k_gui_datagrid_get_row_color(g.ctx, g.id, 2, nullptr), 1);

    /* Rows added after the sort shrank the capacity still get flags and colour marks. */
    for (int i = 0; i < 20; i++) k_gui_datagrid_add_row(g.ctx, g.id, nullptr);
    // Four rows plus twenty make 23 the last index.
    k_gui_datagrid_select_row(g.ctx, g.id, 23, 1);
    EXPECT_EQ(k_gui_datagrid_is_row_selected(g.ctx, g.id, 23), 1);
    EXPECT_EQ(k_gui_datagrid_get_row_color(g.ctx, g.id, 23, nullptr), 0);

    k_gui_datagrid_set_selected(g.ctx, g.id, 0);
    // Column -1 forgets the sort column and returns the direction to ascending.
    k_gui_datagrid_sort(g.ctx, g.id, -1, 1); /* only the state: no row moves, nothing cleared */
    EXPECT_EQ(g.column(1)[0], "c");
    EXPECT_EQ(k_gui_datagrid_get_selected(g.ctx, g.id), 0);
    k_gui_datagrid_get_sort(g.ctx, g.id, &sc, &sd);
    EXPECT_EQ(sc, -1);
    EXPECT_EQ(sd, 1);
}

/* Random one-class columns against python3: sorted(key=int) or sorted(key=bytes.lower), stable,
   reverse=True for descending (which keeps equal rows in their order too). */
TEST(Datagrid, SortAgreesWithPythonSorted) {
    // The reference comes from an outside program, so the test is skipped where that is absent.
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    ktest::TempDir dir;
    // The values are taken straight from the generator with %, not through a distribution, so
    // every standard library builds the same cells.
    std::mt19937 rng(3);
    struct Run {
        std::vector<std::string> cells;
        bool numeric;
        int dir;
    };
    std::vector<Run> runs;
    // Both letter cases plus characters that sort around and between them, so a wrong folding
    // direction changes the order. There is no newline, because the cells are written one per
    // line.
    const char alphabet[] = "aAbBzZ_[`~09 .";
    for (int k = 0; k < 12; k++) {
        // Kinds alternate and directions change every two runs, so the twelve runs cover each of
        // the four combinations three times.
        Run run{{}, k % 2 == 0, k % 4 < 2 ? 1 : -1};
        const int n = 2 + static_cast<int>(rng() % 60);
        for (int i = 0; i < n; i++) {
            std::string s;
            if (run.numeric) {
                // Run 0 has numbers of up to 30 digits, beyond any built-in integer. The other
                // numeric runs stay at three digits or fewer, which makes equal values common and
                // tests stability.
                const int len = 1 + static_cast<int>(rng() % (k == 0 ? 30 : 3));
                // A first digit of 0 or 1 gives many leading zeros, so cells such as "010" and
                // "10" are equal in value but differ as text.
                for (int j = 0; j < len; j++) s += static_cast<char>('0' + rng() % (j == 0 ? 2 : 10));
            } else {
                const int len = 1 + static_cast<int>(rng() % 3);
                for (int j = 0; j < len; j++) s += alphabet[rng() % (sizeof alphabet - 1)];
                // A digit-only cell in a text column would be compared as a number with others
                // like it, while python3 compares bytes; the added letter keeps the column in one
                // class.
                if (s.find_first_not_of("0123456789") == std::string::npos) s += "x";
            }
            run.cells.push_back(s);
        }
        runs.push_back(run);
    }
    // Each input file holds the mode, the direction and then the cells. The script prints the
    // original indices in sorted order; [:-1] drops the empty piece after the final newline.
    std::string script =
        "import sys\n"
        "for path in sys.argv[1:]:\n"
        "    lines = open(path, 'rb').read().split(b'\\n')[:-1]\n"
        "    mode, direction, cells = lines[0], int(lines[1]), lines[2:]\n"
        "    key = (lambda i: int(cells[i])) if mode == b'int' else (lambda i: cells[i].lower())\n"
        "    print(' '.join(str(i) for i in sorted(range(len(cells)), key=key, reverse=direction < 0)))\n";
    ktest::write_file(dir.file("ref.py"), script);
    std::string cmd = "python3 '" + dir.file("ref.py") + "'";
    // One python3 process handles all runs. It prints one line per file in argument order, so the
    // lines are read back below in the order of runs.
    for (size_t k = 0; k < runs.size(); k++) {
        std::string body = std::string(runs[k].numeric ? "int" : "text") + "\n" + std::to_string(runs[k].dir) + "\n";
        for (const auto &c : runs[k].cells) body += c + "\n";
        ktest::write_file(dir.file("run" + std::to_string(k)), body);
        cmd += " '" + dir.file("run" + std::to_string(k)) + "'";
    }
    std::string out;
    ASSERT_EQ(ktest::run_command(cmd, &out), 0) << out;
    std::istringstream lines(out);
    for (const Run &run : runs) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        Grid g(2);
        for (size_t i = 0; i < run.cells.size(); i++) {
            // Column 1 carries the original index. Read after the sort, it gives the same list
            // that the script prints and shows the order of equal cells.
            const std::string index = std::to_string(i);
            const char *row[] = {run.cells[i].c_str(), index.c_str()};
            k_gui_datagrid_add_row(g.ctx, g.id, row);
        }
        k_gui_datagrid_sort(g.ctx, g.id, 0, run.dir);
        std::string got;
        for (const std::string &index : g.column(1)) got += (got.empty() ? "" : " ") + index;
        EXPECT_EQ(got, line) << (run.numeric ? "numeric" : "text") << " dir " << run.dir;
    }
}

// The comparison behind the sort must return exactly -1, 0 or 1. Leading zeros do not count, a
// null cell equals an empty one, and an empty cell comes before "0". "10" against "9a" is text
// because of the letter, so '1' before '9' decides, whereas "9" against "10" goes by value.
TEST(Datagrid, CompareCellsTable) {
    struct Case {
        const char *a, *b;
        int want;
    };
    const Case cases[] = {
        {"9", "10", -1}, {"010", "10", 0}, {"0", "", 1},    {nullptr, "", 0},  {"abc", "ABC", 0},
        {"a", "B", -1},  {"10", "9a", -1}, {"-5", "3", -1}, {"000", "0", 0},   {"12345678901234567890", "2", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(_datagrid_compare_cells(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

}  // namespace
