/* The GUI context and its windows (z-order against an independent model, pending layout,
   maximise, autofit, title-bar geometry, focus on close), themes, fonts, text dimensions, the
   cursor seam and the clock seam. Everything here runs without a display. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_events.h"
#include "k_gui_ops.h"
#include "k_gui_test_util.h"
#include "k_test_support.h"

namespace {

using kgui_test::Ctx;
using kgui_test::g_font;

// Registration happens while static objects are initialised, before the tests run. googletest
// takes ownership of the environment, so the pointer is not deleted here; the variable exists to
// give the call a place at namespace scope.
const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_TTF));

// Returns the ids in list order, which is the stacking order from back to front: the last id
// belongs to the window drawn in front. The order tests compare this vector as a whole, so a lost
// or doubled window shows up as well as a misplaced one.
std::vector<int> window_ids(const K_GUI_CTX *ctx) {
    std::vector<int> ids;
    for (const LIST_NODE *n = ctx->windows->start; n; n = n->next) ids.push_back(static_cast<K_GUI_WINDOW *>(n->ptr)->id);
    return ids;
}

::testing::AssertionResult LinksConsistent(const LIST *list) {
    // Walks forward and checks each back link against the node just left, then the end pointer and
    // the stored count. The two checks after the loop catch a list that was relinked correctly but
    // whose bookkeeping was forgotten.
    size_t count = 0;
    const LIST_NODE *last = nullptr;
    for (const LIST_NODE *n = list->start; n; n = n->next) {
        if (n->prev != last) return ::testing::AssertionFailure() << "prev link broken at " << count;
        if (!n->ptr) return ::testing::AssertionFailure() << "NULL payload at " << count;
        last = n;
        count++;
    }
    // For an empty list the loop does not run and last is still null, so end must be null too.
    if (last != list->end) return ::testing::AssertionFailure() << "end does not match";
    if (count != list->nb_items) return ::testing::AssertionFailure() << count << " nodes, nb_items " << list->nb_items;
    return ::testing::AssertionSuccess();
}

/* Test clock: the toolkit reads it through its clock seam. */
double g_now = 100.0;
// Time stands still until a test assigns g_now. The value carries over from one test to the next,
// so a test that depends on it sets it first.
double test_clock() { return g_now; }
// Installs the test clock for a scope and puts the earlier one back in the destructor. That also
// happens when a fatal assertion returns from the test early, so later tests do not run on frozen
// time.
struct ClockGuard {
    K_GUI_CLOCK_FN previous;
    ClockGuard() : previous(k_gui_set_clock(test_clock)) {}
    ~ClockGuard() { k_gui_set_clock(previous); }
};

// Allegro maps the range 0 to 255 onto floats from 0 to 1 and does not multiply the colour by its
// alpha, so expected values can be written as plain bytes.
ALLEGRO_COLOR bytes(int r, int g, int b, int a) { return al_map_rgba(r, g, b, a); }

::testing::AssertionResult SameColor(ALLEGRO_COLOR got, ALLEGRO_COLOR want) {
    // Takes the largest difference of the four channels. One byte step is 1/255, about 0.004, far
    // above the tolerance of 0.000001, so a colour that is off by one in a single channel fails
    // while rounding noise passes.
    const float d = std::max({std::fabs(got.r - want.r), std::fabs(got.g - want.g), std::fabs(got.b - want.b),
                              std::fabs(got.a - want.a)});
    if (d < 1e-6f) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a
                                         << ") want (" << want.r << ", " << want.g << ", " << want.b << ", " << want.a
                                         << ")";
}

/* ------------------------------------------------------------------------------------------ */
/* The z-order model                                                                           */

struct ModelWindow {
    int id;
    // Holds the mode after the fallback: an invalid mode given to the toolkit is stored here as 0.
    int z_order;
    // Kept for every mode, because the toolkit reports it back for every window, but it takes part
    // in sorting only within the fixed layer.
    int z_value;
    bool open;
    bool minimised;
};

// Turns a mode into its place from back (0) to front (4). The mode constants are not used as sort
// keys themselves, and a value outside the known ones lands in layer 2 with the normal windows.
int model_layer(int z_order) {
    switch (z_order) {
        case K_GUI_ZORDER_ALWAYS_BEHIND: return 0;
        case K_GUI_ZORDER_FIXED: return 1;
        case K_GUI_ZORDER_ALWAYS_ON_TOP: return 3;
        case K_GUI_ZORDER_POPUP: return 4;
        default: return 2;
    }
}

/* The order the toolkit promises: after every change the list is stably sorted by layer, the
   fixed layer by z_value. */
void model_sort(std::vector<ModelWindow> &m) {
    // Stability is what makes raising and lowering work: windows of one layer compare as equal and
    // keep their relative order. Raising window 1 in [1 normal, 2 popup] first gives [2, 1], and
    // the sort brings back [1, 2], so the raise takes effect within the layer only.
    std::stable_sort(m.begin(), m.end(), [](const ModelWindow &a, const ModelWindow &b) {
        const int la = model_layer(a.z_order), lb = model_layer(b.z_order);
        if (la != lb) return la < lb;
        return la == 1 && a.z_value < b.z_value;
    });
}

// Puts a window at one end of the whole list without regard to layers. The callers sort right
// afterwards, which leaves it first or last within its own layer. An unknown id changes nothing.
void move_to(std::vector<ModelWindow> &m, int id, bool to_end) {
    auto it = std::find_if(m.begin(), m.end(), [id](const ModelWindow &w) { return w.id == id; });
    if (it == m.end()) return;
    // This has to be a copy: erase shifts the later elements down, so a reference to the old slot
    // would then name another window.
    const ModelWindow w = *it;
    m.erase(it);
    if (to_end)
        m.push_back(w);
    else
        m.insert(m.begin(), w);
}

// Applies each random operation to the toolkit and to a plain vector, then compares order, links,
// topmost window and per-window state after every step. A mismatch is therefore reported at the
// step that caused it, together with the seed and the operation from the traces.
TEST(GuiWindowOrder, RandomOperationsMatchStableSortModel) {
    ktest::LogCapture quiet(LOG_CRIT); /* the invalid modes below log at ERR */
    for (unsigned seed : {1u, 7u, 42u, 2024u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The generator's sequence is fixed by the standard, and the numbers are reduced with %
        // and not with a distribution, whose results may differ between libraries. A failing seed
        // and step can thus be replayed anywhere.
        std::mt19937 rng(seed);
        K_GUI_CTX *ctx = k_gui_new_ctx(g_font);
        ASSERT_NE(ctx, nullptr);
        std::vector<ModelWindow> model;
        int next_id = 1;
        // One pick in ten, or every pick while there are no windows, gives 9999. At most 600
        // windows are added per seed, so no real window can reach that id.
        auto pick = [&]() -> int {
            if (model.empty() || rng() % 10 == 0) return 9999; /* an unknown id changes nothing */
            return model[rng() % model.size()].id;
        };
        // The pointer leads into the vector and is good only until the next push, erase or sort.
        // The branches below finish with it before they reorder the model.
        auto find = [&](int id) -> ModelWindow * {
            for (auto &w : model)
                if (w.id == id) return &w;
            return nullptr;
        };
        for (int step = 0; step < 600; step++) {
            // The ranges set the weights out of 100: add 18, raise 22, lower 12, change of mode
            // 20, open 8, close 8, minimise 7, toggle 3 and destroy 2. Destruction is kept rare so
            // that the list has time to grow.
            const unsigned op = rng() % 100;
            std::string what;
            if (op < 18) {
                const int id = k_gui_add_window(ctx, "w", 10, 10, 200, 100);
                // The ids are expected to be consecutive within one context, so next_id also
                // verifies that no other operation uses one up.
                ASSERT_EQ(id, next_id++);
                // A new window starts in mode 0, with value 0, open and not minimised. It is
                // appended at the very front and the sort then moves it behind the on-top and
                // popup windows.
                model.push_back({id, 0, 0, true, false});
                model_sort(model);
                what = "add " + std::to_string(id);
            } else if (op < 40) {
                const int id = pick();
                k_gui_raise_window(ctx, id);
                // Only modes 0 and 4 react to a raise. For the other modes the toolkit must leave
                // the order alone, even among several windows of the same layer.
                if (ModelWindow *w = find(id); w && (w->z_order == 0 || w->z_order == 4)) move_to(model, id, true);
                model_sort(model);
                what = "raise " + std::to_string(id);
            } else if (op < 52) {
                const int id = pick();
                k_gui_lower_window(ctx, id);
                // Lowering is narrower than raising: mode 0 alone reacts, so a popup keeps its
                // place among the popups.
                if (ModelWindow *w = find(id); w && w->z_order == 0) move_to(model, id, false);
                model_sort(model);
                what = "lower " + std::to_string(id);
            } else if (op < 72) {
                const int id = pick();
                const int mode = static_cast<int>(rng() % 8) - 1; /* -1 and 5, 6 are invalid */
                // Just four values are drawn, so several fixed windows often share one. Such ties
                // check that equal values keep their earlier order.
                const int value = static_cast<int>(rng() % 4);
                k_gui_window_set_zorder(ctx, id, mode, value);
                if (ModelWindow *w = find(id)) {
                    // An invalid mode still stores the value passed with it; it is the mode alone
                    // that falls back.
                    w->z_order = (mode < 0 || mode > 4) ? 0 : mode;
                    w->z_value = value;
                }
                // A change of mode moves the window no further than the sort requires. With [1,
                // 2], making 1 a popup gives [2, 1]; making it normal again leaves [2, 1], because
                // both are then equal and the sort is stable. The old place is not remembered.
                model_sort(model);
                what = "zorder " + std::to_string(id) + " " + std::to_string(mode) + " " + std::to_string(value);
            } else if (op < 80) {
                const int id = pick();
                k_gui_open_window(ctx, id);
                if (ModelWindow *w = find(id)) w->open = true;
                what = "open";
            } else if (op < 88) {
                const int id = pick();
                k_gui_close_window(ctx, id);
                if (ModelWindow *w = find(id)) w->open = false;
                what = "close";
            } else if (op < 95) {
                const int id = pick();
                k_gui_window_toggle_minimize(ctx, id);
                if (ModelWindow *w = find(id)) w->minimised = !w->minimised;
                what = "minimise";
            } else if (op < 98) {
                const int id = pick();
                k_gui_toggle_window(ctx, id);
                if (ModelWindow *w = find(id)) w->open = !w->open;
                what = "toggle";
            } else {
                // Destroying the context also sets the caller's pointer to null. The fresh context
                // numbers its windows from 1 again, so the model and the expected id are reset
                // along with it.
                k_gui_destroy_ctx(&ctx);
                ASSERT_EQ(ctx, nullptr);
                ctx = k_gui_new_ctx(g_font);
                ASSERT_NE(ctx, nullptr);
                model.clear();
                next_id = 1;
                what = "destroy";
            }
            SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
            ASSERT_TRUE(LinksConsistent(ctx->windows));
            std::vector<int> want;
            for (const auto &w : model) want.push_back(w.id);
            ASSERT_EQ(window_ids(ctx), want);
            int topmost = -1;
            // The model runs from back to front, so the search for the topmost window goes through
            // it in reverse. Closed and minimised windows are passed over, and -1 remains when
            // nothing qualifies.
            for (auto it = model.rbegin(); it != model.rend(); ++it) {
                if (it->open && !it->minimised) {
                    topmost = it->id;
                    break;
                }
            }
            ASSERT_EQ(k_gui_get_topmost_open_window(ctx), topmost);
            for (const auto &w : model) {
                ASSERT_EQ(k_gui_window_is_open(ctx, w.id), w.open ? 1 : 0);
                ASSERT_EQ(k_gui_window_is_minimised(ctx, w.id), w.minimised ? 1 : 0);
                ASSERT_EQ(k_gui_window_get_zorder(ctx, w.id), w.z_order);
                ASSERT_EQ(k_gui_window_get_zvalue(ctx, w.id), w.z_value);
            }
        }
        k_gui_destroy_ctx(&ctx);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Removing windows                                                                            */

std::vector<int> g_destroyed; /* destroy hook calls by widget id */
// The user data is the widget id carried in a pointer, not an address. The counter for that id
// must already exist, which is why the widget is set up before its hook can run.
void count_destroy(void *user_data) { g_destroyed[static_cast<size_t>(reinterpret_cast<intptr_t>(user_data))]++; }

/* A widget whose release runs a destroy hook: a button turned into a custom widget. */
int add_hooked_widget(K_GUI_CTX *ctx, int window) {
    // A button is used as raw material because it is registered in the window like any other
    // widget; its contents are then replaced by those of a custom widget.
    const int id = k_gui_add_button(ctx, window, "w", 0, 0, 10, 10, 0, nullptr, nullptr);
    if (id < 0) return id;
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    // The button's own record is released first, since the pointer to it is overwritten below. The
    // new record comes from calloc, so the hooks that are not set here stay null.
    free(wgt->data);
    auto *cd = static_cast<K_GUI_CUSTOM_DATA *>(calloc(1, sizeof(K_GUI_CUSTOM_DATA)));
    cd->on_destroy = count_destroy;
    cd->user_data = reinterpret_cast<void *>(static_cast<intptr_t>(id));
    wgt->data = cd;
    // Data and type belong together: the type decides how the record is read when the widget is
    // drawn or released, so both must have changed before the toolkit sees the widget again.
    wgt->type = K_GUI_KIND_CUSTOM;
    // Makes room up to and including this id, with new counters at 0: id 5 needs a size of 6. Slot
    // 0 stays unused, as widget ids start at 1.
    if (g_destroyed.size() <= static_cast<size_t>(id)) g_destroyed.resize(static_cast<size_t>(id) + 1);
    return id;
}

// Gathers the ten context fields that hold a widget id. After a removal none of them may still
// name a widget that is gone; a further field of this kind is covered only once it is added here.
std::vector<int> widget_fields(const K_GUI_CTX *ctx) {
    return {ctx->focused_widget,   ctx->active_widget,       ctx->open_combobox,     ctx->open_dropmenu,
            ctx->open_suggest,     ctx->tooltip_widget,      ctx->selecting_label,   ctx->selecting_syntaxview,
            ctx->last_click_widget, ctx->double_clicked_widget};
}

// Mixes adding, removing, raising, focusing, closing and opening at random. After each step it
// checks that the order matches the model, that removed ids stay unknown, that each removed widget
// was released exactly once and that no context field points to it.
TEST(GuiRemoveWindow, RandomStepsKeepOrderIdsFieldsAndHooksConsistent) {
    ktest::LogCapture quiet(LOG_CRIT); /* unknown ids below log at ERR */
    for (unsigned seed : {3u, 11u, 99u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // Starts the counters afresh for each seed, because the new context hands out the same
        // widget ids again.
        g_destroyed.assign(1, 0);
        Ctx ctx;
        std::vector<ModelWindow> model;
        std::vector<int> removed_windows;
        std::vector<std::pair<int, int>> widgets; /* widget id, window id; window -1 once removed */
        auto find = [&](int id) -> ModelWindow * {
            for (auto &w : model)
                if (w.id == id) return &w;
            return nullptr;
        };
        // One pick in eight is the unknown id 9999, which 800 steps cannot reach.
        auto pick_window = [&]() { return model.empty() || rng() % 8 == 0 ? 9999 : model[rng() % model.size()].id; };
        // Removed widgets stay in the vector, so this may return the id of one that no longer
        // exists. That is wanted: focusing such an id must not bring anything back.
        auto pick_widget = [&]() { return widgets.empty() ? -1 : widgets[rng() % widgets.size()].first; };
        for (int step = 0; step < 800; step++) {
            const unsigned op = rng() % 100;
            std::string what;
            if (op < 15) {
                const int id = k_gui_add_window(ctx, "w", 0, 0, 100, 100);
                const int z = static_cast<int>(rng() % 5);
                k_gui_window_set_zorder(ctx, id, z, static_cast<int>(rng() % 3));
                // The model repeats the toolkit's two steps, adding as normal and then changing
                // the mode, because the result differs from adding with the final mode. With an
                // on-top window 1, adding 2 gives [2, 1], and making 2 on-top as well leaves it
                // behind 1; a single step would have given [1, 2].
                model.push_back({id, 0, 0, true, false});
                model_sort(model);
                find(id)->z_order = z;
                // The value was drawn inside the call above, so it is read back from the toolkit.
                // Whether the toolkit stores values correctly is checked by the z-order test.
                find(id)->z_value = k_gui_window_get_zvalue(ctx, id);
                model_sort(model);
                what = "add window " + std::to_string(id);
            } else if (op < 40) {
                const int win = pick_window();
                if (find(win)) {
                    const int id = add_hooked_widget(ctx, win);
                    ASSERT_GE(id, 0);
                    widgets.push_back({id, win});
                }
                what = "add widget to " + std::to_string(win);
            } else if (op < 52) {
                const int win = pick_window();
                const int rc = k_gui_remove_window(ctx, win);
                if (find(win)) {
                    ASSERT_EQ(rc, 0);
                    model.erase(std::find_if(model.begin(), model.end(), [&](auto &w) { return w.id == win; }));
                    removed_windows.push_back(win);
                    // The entries are marked and not erased, so every later step goes on checking
                    // that these widgets stay unknown and are not released a second time.
                    for (auto &[wid, owner] : widgets)
                        if (owner == win) owner = -1;
                } else {
                    ASSERT_EQ(rc, -1);
                }
                what = "remove " + std::to_string(win);
            } else if (op < 64) {
                const int win = pick_window();
                k_gui_raise_window(ctx, win);
                if (ModelWindow *w = find(win); w && (w->z_order == 0 || w->z_order == 4)) move_to(model, win, true);
                model_sort(model);
                what = "raise " + std::to_string(win);
            } else if (op < 78) {
                const int wid = pick_widget();
                k_gui_set_focus(ctx, wid);
                // Focusing a widget also raises its window, but only when the widget still exists
                // and its window is open and in mode 0 or 4. The model looks up the owner through
                // the pairs, and an owner of -1 is skipped.
                for (auto &[id, owner] : widgets) {
                    if (id != wid || owner < 0) continue;
                    if (ModelWindow *w = find(owner); w && w->open && (w->z_order == 0 || w->z_order == 4))
                        move_to(model, owner, true);
                }
                model_sort(model);
                what = "focus " + std::to_string(wid);
            } else if (op < 86) {
                const int win = pick_window();
                k_gui_close_window(ctx, win);
                if (ModelWindow *w = find(win)) w->open = false;
                what = "close " + std::to_string(win);
            } else if (op < 90) {
                const int win = pick_window();
                k_gui_open_window(ctx, win);
                if (ModelWindow *w = find(win)) w->open = true;
                what = "open " + std::to_string(win);
            } else {
                /* What the event processing leaves behind: fields naming live widgets. */
                auto live = [&]() {
                    const int id = pick_widget();
                    // A removed widget becomes -1 here, so the test itself cannot plant a stale
                    // id. If a field names a removed widget later, the removal failed to clear it.
                    return k_gui_get_widget(ctx, id) ? id : -1;
                };
                ctx->active_widget = live();
                ctx->tooltip_widget = live();
                ctx->open_suggest = live();
                ctx->selecting_label = live();
                ctx->selecting_syntaxview = live();
                ctx->last_click_widget = live();
                ctx->double_clicked_widget = live();
                what = "fields";
            }
            // The trace is built after the operation, because the description contains the id that
            // was picked or handed out.
            SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
            ASSERT_TRUE(LinksConsistent(ctx->windows));
            std::vector<int> want;
            for (const auto &w : model) want.push_back(w.id);
            ASSERT_EQ(window_ids(ctx), want);
            for (int win : removed_windows) ASSERT_EQ(k_gui_get_window(ctx, win), nullptr);
            // A live widget must be found and must not have been released. For a removed one all
            // three conditions are reversed: it is not found, its hook ran exactly once, and the
            // context fields do not contain it.
            for (const auto &[id, owner] : widgets) {
                if (owner >= 0) {
                    ASSERT_NE(k_gui_get_widget(ctx, id), nullptr);
                    ASSERT_EQ(g_destroyed[id], 0);
                    continue;
                }
                ASSERT_EQ(k_gui_get_widget(ctx, id), nullptr);
                ASSERT_EQ(g_destroyed[id], 1);
                for (int field : widget_fields(ctx)) ASSERT_NE(field, id);
            }
        }
    }
    // The context of the last seed has gone out of scope by now, and with it the widgets that were
    // still alive. Each counter must therefore be exactly 1: a 0 would be a leak and a 2 a double
    // release. Earlier seeds were reset and are not covered by this loop.
    for (size_t id = 1; id < g_destroyed.size(); id++) EXPECT_EQ(g_destroyed[id], 1) << id;
}

/* A callback removing windows while the toolkit walks the window list. */
TEST(GuiRemoveWindow, InsideAPassTheWindowClosesAtOnceAndIsFreedWhenThePassEnds) {
    g_destroyed.assign(1, 0);
    Ctx ctx;
    const int a = k_gui_add_window(ctx, "a", 0, 0, 100, 100);
    const int b = k_gui_add_window(ctx, "b", 0, 0, 100, 100);
    const int c = k_gui_add_window(ctx, "c", 0, 0, 100, 100);
    const int wa = add_hooked_widget(ctx, a), wb = add_hooked_widget(ctx, b);
    // Focusing raises window b, so the walk below visits a, c and b in that order, and c becomes
    // the topmost window only because b is removed.
    k_gui_set_focus(ctx, wb);
    _k_gui_pass_begin(ctx);
    _k_gui_pass_begin(ctx); /* passes nest: the draw pass inside the event processing */
    int walked = 0;
    // Removed windows stay linked while a pass is open, so the walk can continue from the very
    // node whose window was just removed. That is why it still counts three nodes.
    list_foreach(node, ctx->windows) {
        const auto *win = static_cast<K_GUI_WINDOW *>(node->ptr);
        walked++;
        if (win->id == a) {
            EXPECT_EQ(k_gui_remove_window(ctx, a), 0); /* the node being walked */
            EXPECT_EQ(k_gui_remove_window(ctx, b), 0); /* the next one */
            // The window is still in memory but counts as gone, so a second removal is answered
            // like one for an unknown id.
            EXPECT_EQ(k_gui_remove_window(ctx, b), -1);
        }
    }
    EXPECT_EQ(walked, 3);
    EXPECT_EQ(k_gui_get_window(ctx, a), nullptr);
    EXPECT_EQ(k_gui_get_widget(ctx, wb), nullptr);
    EXPECT_EQ(k_gui_get_focus(ctx), -1);
    EXPECT_EQ(k_gui_get_topmost_open_window(ctx), c);
    EXPECT_EQ(g_destroyed[wa] + g_destroyed[wb], 0); /* still allocated */
    // The depth goes from 2 to 1, and an inner pass that ends must not free anything the outer one
    // may still be walking. The three nodes are still there; the next end brings the depth to 0
    // and releases two of them.
    _k_gui_pass_end(ctx);
    EXPECT_EQ(ctx->windows->nb_items, 3u);
    _k_gui_pass_end(ctx);
    EXPECT_EQ(window_ids(ctx), std::vector<int>{c});
    EXPECT_EQ(g_destroyed[wa], 1);
    EXPECT_EQ(g_destroyed[wb], 1);
    // The depth stays at 0. If it dropped to -1, the next begin would only bring it back to 0 and
    // removals inside that pass would take effect at once.
    _k_gui_pass_end(ctx); /* an unbalanced end does no harm */
    EXPECT_EQ(ctx->pass_depth, 0);
}

/* A window rebuilt in place of an open one keeps its place in the stacking order (its layer and
   value too); in place of a closed one, or of none, it comes in front of its layer as a new one
   does. Inside a pass too, where the old window stays in the list until the pass ends. */
TEST(GuiReplaceWindow, AnOpenWindowRebuiltKeepsItsPlaceAClosedOneComesInFront) {
    for (const bool in_pass : {false, true}) {
        SCOPED_TRACE(in_pass ? "inside a pass" : "outside a pass");
        Ctx ctx;
        const int a = k_gui_add_window(ctx, "a", 0, 0, 100, 100);
        const int b = k_gui_add_window(ctx, "b", 0, 0, 100, 100);
        const int c = k_gui_add_window(ctx, "c", 0, 0, 100, 100);
        const int pop = k_gui_add_window(ctx, "pop", 0, 0, 100, 100);
        k_gui_window_set_zorder(ctx, pop, K_GUI_ZORDER_POPUP, 0);
        const int hud = k_gui_add_window(ctx, "hud", 0, 0, 100, 100);
        k_gui_window_set_zorder(ctx, hud, K_GUI_ZORDER_FIXED, 2);
        // The fixed window was added last but lies behind the normal ones, and the popup is in
        // front. This is the starting order from which the places below are judged.
        ASSERT_EQ(window_ids(ctx), (std::vector<int>{hud, a, b, c, pop}));
        if (in_pass) _k_gui_pass_begin(ctx);
        const int b2 = k_gui_replace_window(ctx, b, "b", 5, 6, 70, 80);
        const int hud2 = k_gui_replace_window(ctx, hud, "hud", 0, 0, 100, 100);
        EXPECT_EQ(k_gui_get_window(ctx, b), nullptr);
        EXPECT_FLOAT_EQ(k_gui_get_window(ctx, b2)->w, 70);
        EXPECT_EQ(k_gui_get_window(ctx, hud2)->z_order, K_GUI_ZORDER_FIXED);
        EXPECT_EQ(k_gui_get_window(ctx, hud2)->z_value, 2);
        // Closing a is what changes its treatment: the replacement is then placed like a new
        // window and not in the old position.
        k_gui_close_window(ctx, a);
        const int a2 = k_gui_replace_window(ctx, a, "a", 0, 0, 100, 100);
        // An id of -1 names no old window, so this call is a plain add.
        const int d = k_gui_replace_window(ctx, -1, "d", 0, 0, 100, 100);
        if (in_pass) _k_gui_pass_end(ctx);
        // Starting from hud, a, b, c, pop, the windows b2 and hud2 take over the places of b and
        // hud. The closed a disappears from the back, then a2 and after it d come in front of c,
        // still behind the popup. The comparison waits for the end of the pass, since the old
        // windows are in the list until then.
        EXPECT_EQ(window_ids(ctx), (std::vector<int>{hud2, b2, c, a2, d, pop}));
        EXPECT_TRUE(LinksConsistent(ctx->windows));
    }
}

/* A press held on a window that rebuilds itself is the new window's: the drag after the rebuild
   and the release belong to it, and so does the window clicked into. A window rebuilt while
   closed, or one the press did not hit, takes nothing. */
TEST(GuiReplaceWindow, APressHeldOnARebuiltWindowIsReleasedOnTheNewOne) {
    Ctx ctx;
    k_gui_set_display_size(ctx, 800, 600);
    // Sends one mouse event through the normal event processing and returns the window that owns
    // the pointer afterwards. Presses and releases carry button 1 and moves carry 0.
    const auto pointer = [&](int type, int x, int y) {
        ALLEGRO_EVENT ev{};
        ev.type = type;
        ev.mouse.x = x, ev.mouse.y = y;
        ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1;
        k_gui_process_event(ctx, &ev);
        return k_gui_pointer_window(ctx);
    };
    // The two windows do not overlap: one spans x 100 to 300, the other 500 to 700. The press at
    // (150, 150) lands in the content, below the title bar that ends at y 128, and x 550 is
    // clearly inside the other window.
    int bag = k_gui_add_window(ctx, "bag", 100, 100, 200, 200);
    const int other = k_gui_add_window(ctx, "other", 500, 100, 200, 200);
    EXPECT_EQ(pointer(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 150, 150), bag);
    const int old_bag = bag;
    bag = k_gui_replace_window(ctx, bag, "bag", 100, 100, 200, 200);
    // This window is rebuilt during the same press but was not hit by it, so it must not take over
    // the claim on the pointer.
    const int other2 = k_gui_replace_window(ctx, other, "other", 500, 100, 200, 200);
    EXPECT_EQ(k_gui_pointer_window(ctx), bag) << "the press's window is the new one";
    EXPECT_EQ(ctx->press_window, bag) << "and so is the window clicked into";
    EXPECT_EQ(pointer(ALLEGRO_EVENT_MOUSE_AXES, 550, 150), bag) << "the drag over another window stays the press's";
    EXPECT_EQ(pointer(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 550, 150), bag) << "the release lands on the new window";
    EXPECT_EQ(pointer(ALLEGRO_EVENT_MOUSE_AXES, 560, 150), other2) << "then the pointer is free again";
    // The checks above mean something only if the rebuilt window really has another id.
    EXPECT_NE(old_bag, bag);

    /* Held on a window that is closed and then rebuilt (opened anew): the claim is not carried. */
    EXPECT_EQ(pointer(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 550, 150), other2);
    k_gui_close_window(ctx, other2);
    const int other3 = k_gui_replace_window(ctx, other2, "other", 500, 100, 200, 200);
    // The pointer still names the old id, although that window no longer exists. The press belongs
    // to nobody else until the button is released.
    EXPECT_EQ(k_gui_pointer_window(ctx), other2);
    EXPECT_NE(k_gui_pointer_window(ctx), other3);
    pointer(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 550, 150);
}

TEST(GuiRemoveWindow, UnknownWindowIsLoggedAndANullContextChecked) {
    Ctx ctx;
    // Created after the context, so the captured text holds only messages from the two calls
    // below.
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(k_gui_remove_window(ctx, 5), -1);
    EXPECT_TRUE(log.contains("k_gui_remove_window: no window with id 5"));
    EXPECT_EQ(k_gui_remove_window(nullptr, 1), -1);
    EXPECT_TRUE(log.contains("if( !(ctx) ) assert"));
}

TEST(GuiWindowOrder, FixedWindowsSortByValueBetweenBehindAndNormal) {
    Ctx ctx;
    const int normal = k_gui_add_window(ctx, "normal", 0, 0, 10, 10);
    const int f5 = k_gui_add_window(ctx, "f5", 0, 0, 10, 10);
    const int f1 = k_gui_add_window(ctx, "f1", 0, 0, 10, 10);
    const int f3 = k_gui_add_window(ctx, "f3", 0, 0, 10, 10);
    const int behind = k_gui_add_window(ctx, "behind", 0, 0, 10, 10);
    const int top = k_gui_add_window(ctx, "top", 0, 0, 10, 10);
    // The values are assigned in the order 5, 1, 3, so neither the order of adding nor that of
    // assigning could pass for the sorted result.
    k_gui_window_set_zorder(ctx, f5, K_GUI_ZORDER_FIXED, 5);
    k_gui_window_set_zorder(ctx, f1, K_GUI_ZORDER_FIXED, 1);
    k_gui_window_set_zorder(ctx, f3, K_GUI_ZORDER_FIXED, 3);
    k_gui_window_set_zorder(ctx, behind, K_GUI_ZORDER_ALWAYS_BEHIND, 0);
    k_gui_window_set_zorder(ctx, top, K_GUI_ZORDER_ALWAYS_ON_TOP, 0);
    // From back to front: the window that is behind everything, the fixed ones by values 1, 3 and
    // 5, the normal one, then the on-top one. The normal window was added first and still ends up
    // in front of four windows added later.
    EXPECT_EQ(window_ids(ctx), (std::vector<int>{behind, f1, f3, f5, normal, top}));

    /* Raising a fixed, behind or on-top window changes nothing; lowering a normal one puts it
       behind the other normal windows only. */
    const int normal2 = k_gui_add_window(ctx, "normal2", 0, 0, 10, 10);
    for (int id : {f1, behind, top}) k_gui_raise_window(ctx, id);
    EXPECT_EQ(window_ids(ctx), (std::vector<int>{behind, f1, f3, f5, normal, normal2, top}));
    k_gui_lower_window(ctx, normal2);
    EXPECT_EQ(window_ids(ctx), (std::vector<int>{behind, f1, f3, f5, normal2, normal, top}));
    k_gui_raise_window(ctx, normal2);
    EXPECT_EQ(window_ids(ctx), (std::vector<int>{behind, f1, f3, f5, normal, normal2, top}));

    const int popup = k_gui_add_window(ctx, "popup", 0, 0, 10, 10);
    k_gui_window_set_zorder(ctx, popup, K_GUI_ZORDER_POPUP, 0);
    // Lowering does not take the popup out of its layer; it remains the frontmost window.
    k_gui_lower_window(ctx, popup);
    EXPECT_EQ(window_ids(ctx).back(), popup);
}

TEST(GuiWindowOrder, InvalidModeIsLoggedAndSortsAsNormal) {
    Ctx ctx;
    const int a = k_gui_add_window(ctx, "a", 0, 0, 10, 10);
    const int b = k_gui_add_window(ctx, "b", 0, 0, 10, 10);
    ktest::LogCapture log(LOG_ERR);
    k_gui_window_set_zorder(ctx, a, 7, 0);
    // The whole message is compared, because it names the window, the rejected number and the
    // accepted modes, which is what a caller needs to find the wrong call.
    EXPECT_TRUE(log.contains(
        "k_gui_window_set_zorder: unknown z_mode 7 for window " + std::to_string(a) +
        " (expected K_GUI_ZORDER_NORMAL, K_GUI_ZORDER_ALWAYS_ON_TOP, K_GUI_ZORDER_ALWAYS_BEHIND, K_GUI_ZORDER_FIXED, "
        "or K_GUI_ZORDER_POPUP), falling back to K_GUI_ZORDER_NORMAL"))
        << log.text();
    EXPECT_EQ(k_gui_window_get_zorder(ctx, a), K_GUI_ZORDER_NORMAL);
    /* A mode stored by hand outside the known ones sorts with the normal windows as well. */
    k_gui_get_window(ctx, b)->z_order = 42;
    // Raising a is used to trigger the sort. If the stored 42 counted as a layer of its own, b
    // would stay in front; as a normal window it falls behind the raised one.
    k_gui_raise_window(ctx, a);
    EXPECT_EQ(window_ids(ctx), (std::vector<int>{b, a}));
}

TEST(GuiWindowOrder, ReorderingNeverDropsAWindowEvenWithALoweredListLimit) {
    Ctx ctx;
    std::vector<int> ids;
    for (int i = 0; i < 5; i++) ids.push_back(k_gui_add_window(ctx, "w", 0, 0, 10, 10));
    /* A limit below the count refuses every node that comes back after a move; the window list
       must keep all five windows anyway, and its limit. */
    ctx->windows->nb_max_items = 1;
    // With the windows numbered 1 to 5, raising 2 gives [1, 3, 4, 5, 2], lowering 4 gives [4, 1,
    // 3, 5, 2], and sending 5 behind gives [5, 4, 1, 3, 2]. Each of the three calls takes its own
    // path through the reordering, so each is tried under the low limit.
    k_gui_raise_window(ctx, ids[1]);
    k_gui_lower_window(ctx, ids[3]);
    k_gui_window_set_zorder(ctx, ids[4], K_GUI_ZORDER_ALWAYS_BEHIND, 0);
    EXPECT_TRUE(LinksConsistent(ctx->windows));
    EXPECT_EQ(window_ids(ctx), (std::vector<int>{ids[4], ids[3], ids[0], ids[2], ids[1]}));
    EXPECT_EQ(ctx->windows->nb_max_items, 1u);
    // A limit of 0 lifts the restriction, as at the start of the test.
    ctx->windows->nb_max_items = 0;
}

/* ------------------------------------------------------------------------------------------ */
/* Context and window records                                                                  */

TEST(GuiContext, NewContextHasItsInitialValues) {
    // A context needs a default font, so creation without one gives null.
    EXPECT_EQ(k_gui_new_ctx(nullptr), nullptr);
    Ctx ctx;
    ASSERT_NE(ctx.ctx, nullptr);
    EXPECT_EQ(ctx->next_widget_id, 1);
    EXPECT_EQ(ctx->next_window_id, 1);
    EXPECT_EQ(ctx->default_font, g_font);
    EXPECT_EQ(ctx->focused_widget, -1);
    EXPECT_EQ(ctx->cursor_shown, 1);
    EXPECT_EQ(ctx->cursor_wanted, 1);
    EXPECT_EQ(ctx->last_click_widget, -1);
    // The starting point lies far outside the double-click radius of 4 from any position on a
    // display, and no widget has been clicked yet, so the first click has nothing to pair with.
    EXPECT_EQ(ctx->last_click_x, -10000);
    EXPECT_EQ(ctx->last_click_y, -10000);
    EXPECT_EQ(ctx->double_clicked_widget, -1);
    EXPECT_DOUBLE_EQ(ctx->double_click_time, 0.4);
    EXPECT_EQ(ctx->double_click_radius, 4);
    EXPECT_EQ(ctx->tooltip_widget, -1);
    EXPECT_EQ(ctx->tooltip_anchor_x, -10000);
    EXPECT_EQ(ctx->open_combobox, -1);
    EXPECT_EQ(ctx->active_widget, -1);
    EXPECT_EQ(ctx->open_dropmenu, -1);
    EXPECT_EQ(ctx->open_suggest, -1);
    EXPECT_EQ(ctx->selecting_label, -1);
    EXPECT_EQ(ctx->selecting_syntaxview, -1);
    EXPECT_FLOAT_EQ(ctx->dpi_scale, 1.0f);
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 1.0f);
    // A new context asks for a redraw, so the first frame is drawn without any event.
    EXPECT_EQ(ctx->dirty, 1);
    EXPECT_EQ(ctx->pending_layout, nullptr);
    EXPECT_FLOAT_EQ(ctx->style.titlebar_h, 28);
    EXPECT_EQ(ctx->style.shape_mode, -1);
    EXPECT_TRUE(SameColor(ctx->theme.bg_normal, bytes(50, 50, 60, 230)));
    EXPECT_TRUE(SameColor(ctx->tb_close_theme.bg_hover, bytes(232, 17, 35, 220)));
    EXPECT_EQ(ctx->widgets->size, 256u);
}

TEST(GuiContext, NullArgumentsAreCheckedAndAnswered) {
    ktest::LogCapture log(LOG_DEBUG);
    // Without a context the answer is to redraw, while the other queries give the value for "not
    // found" or "closed".
    EXPECT_EQ(k_gui_needs_redraw(nullptr), 1);
    EXPECT_EQ(k_gui_get_topmost_open_window(nullptr), -1);
    EXPECT_EQ(k_gui_add_window(nullptr, "x", 0, 0, 1, 1), -1);
    EXPECT_EQ(k_gui_get_window(nullptr, 1), nullptr);
    EXPECT_EQ(k_gui_window_is_open(nullptr, 1), 0);
    k_gui_request_redraw(nullptr);
    K_GUI_CTX *none = nullptr;
    // A null context behind a valid pointer and a null pointer itself both end in the same logged
    // check, so destroying twice through one variable is harmless.
    k_gui_destroy_ctx(&none);
    k_gui_destroy_ctx(nullptr);
    EXPECT_TRUE(log.contains("if( !(ctx && *ctx) ) assert at line"));
    EXPECT_TRUE(log.contains("if( !(ctx) ) assert at line"));
}

TEST(GuiContext, WindowIdsStartAtOneAndAreNeverReused) {
    Ctx ctx;
    EXPECT_EQ(k_gui_add_window(ctx, "a", 0, 0, 10, 10), 1);
    EXPECT_EQ(k_gui_add_window(ctx, "b", 0, 0, 10, 10), 2);
    /* A window that cannot join the list is freed; its id is spent and cannot be found. */
    ctx->windows->nb_max_items = 2;
    {
        // The capture is limited to this block, so it ends before the window list is used normally
        // again.
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(k_gui_add_window(ctx, "c", 0, 0, 10, 10), -1);
        EXPECT_TRUE(log.contains("list is full"));
    }
    // Lifting the limit lets the next add succeed. The refused window had already taken id 3, so
    // the following one gets 4 and the automatic one 5; a caller that kept an id can rely on it
    // not naming another window later.
    ctx->windows->nb_max_items = 0;
    EXPECT_EQ(k_gui_get_window(ctx, 3), nullptr);
    EXPECT_EQ(ctx->windows->nb_items, 2u);
    EXPECT_EQ(k_gui_add_window(ctx, "d", 0, 0, 10, 10), 4);
    EXPECT_EQ(k_gui_add_window_auto(ctx, "auto", 5, 6), 5);
    const K_GUI_WINDOW *a = k_gui_get_window(ctx, 5);
    ASSERT_NE(a, nullptr);
    // The automatic variant takes only a position. Its size is the 120 x 60 that other windows
    // have as their minimum.
    EXPECT_FLOAT_EQ(a->w, 120);
    EXPECT_FLOAT_EQ(a->h, 60);
}

TEST(GuiContext, NewWindowTakesItsDefaults) {
    Ctx ctx;
    // Changed before the window is added, because the window copies the height from the style at
    // that moment.
    ctx->style.titlebar_h = 30;
    const int id = k_gui_add_window(ctx, nullptr, 11, 12, 300, 200);
    const K_GUI_WINDOW *w = k_gui_get_window(ctx, id);
    ASSERT_NE(w, nullptr);
    // A missing title becomes an empty string, so code that reads it does not need a null check.
    EXPECT_STREQ(w->title, "");
    EXPECT_STREQ(w->caption, "");
    EXPECT_EQ(w->wheel_scrollbar, -1);
    EXPECT_EQ(w->state, K_GUI_WSTATE_OPEN);
    EXPECT_EQ(w->flags, 0);
    EXPECT_FLOAT_EQ(w->titlebar_h, 30);
    EXPECT_FLOAT_EQ(w->min_w, 120);
    EXPECT_FLOAT_EQ(w->min_h, 60);
    // The anchor and the attached size start from the rectangle that was passed in, so autofit and
    // re-attaching have a reference before the window is moved for the first time.
    EXPECT_FLOAT_EQ(w->autofit_anchor_x, 11);
    EXPECT_FLOAT_EQ(w->autofit_anchor_y, 12);
    EXPECT_FLOAT_EQ(w->attached_w, 300);
    EXPECT_FLOAT_EQ(w->attached_h, 200);
    EXPECT_EQ(w->native_pos_x, INT_MIN);
    EXPECT_EQ(w->native_pos_y, INT_MIN);
    EXPECT_EQ(w->z_order, K_GUI_ZORDER_NORMAL);
    EXPECT_TRUE(SameColor(w->tb_btn_theme.bg_hover, bytes(255, 255, 255, 40)));
}

// Limits and results are byte counts, not character counts.
struct CutCase {
    std::string in;
    size_t limit;
    size_t want;
};

// A cut may shorten a text but must not leave half a character. With 126 letters and a 2-byte
// character the text has 128 bytes; the limit of 127 would split the pair, so 126 is returned.
// With 124 letters a 3-byte character ends exactly at 127 and is kept, while a 4-byte one would
// end at 128 and is dropped.
TEST(GuiText, TextsAreCutBackToACharacterBoundary) {
    const std::string a126(126, 'a'), a127(127, 'a');
    const CutCase cases[] = {
        {"", 127, 0},
        {"short", 127, 5},
        {a127, 127, 127},
        {a127 + "b", 127, 127},
        {a126 + "\xC3\xA9", 127, 126},          /* a 2-byte character across the cut is dropped whole */
        {a126 + "\xE2\x82\xAC", 127, 126},      /* 3 bytes */
        {std::string(125, 'a') + "\xE2\x82\xAC", 127, 125},
        {std::string(124, 'a') + "\xE2\x82\xAC", 127, 127},
        {std::string(124, 'a') + "\xF0\x9F\x98\x80", 127, 124}, /* 4 bytes */
        {a126 + "\x80\x80", 127, 127},          /* stray continuation bytes step as single bytes */
        {std::string(4094, 'a') + "\xE2\x82\xAC", 4095, 4094},
    };
    for (const CutCase &c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.in.size()));
        EXPECT_EQ(k_gui_utf8_cut(c.in.c_str(), c.limit), c.want);
    }
    EXPECT_EQ(k_gui_utf8_cut(nullptr, 10), 0u);

    Ctx ctx;
    // The title field obeys the same rule: 128 bytes go in and the 126 letters before the split
    // character remain. The caption below is checked with a 3-byte character.
    const int id = k_gui_add_window(ctx, (a126 + "\xC3\xA9").c_str(), 0, 0, 10, 10);
    EXPECT_EQ(std::string(k_gui_get_window(ctx, id)->title), a126);
    k_gui_window_set_caption(ctx, id, (a126 + "\xE2\x82\xAC").c_str());
    EXPECT_EQ(std::string(k_gui_get_window(ctx, id)->caption), a126);
    // Null clears the caption, so an earlier text does not remain.
    k_gui_window_set_caption(ctx, id, nullptr);
    EXPECT_STREQ(k_gui_get_window(ctx, id)->caption, "");
}

/* ------------------------------------------------------------------------------------------ */
/* Pending layout                                                                              */

void set_pending(K_GUI_CTX *ctx, std::vector<K_GUI_PENDING_GEOM> entries) {
    // The context owns the array, so the previous one is released first and the new one comes from
    // calloc. Count and array must change together, because the lookup goes by the count.
    free(ctx->pending_layout);
    ctx->pending_layout = static_cast<K_GUI_PENDING_GEOM *>(calloc(entries.size(), sizeof(K_GUI_PENDING_GEOM)));
    std::copy(entries.begin(), entries.end(), ctx->pending_layout);
    ctx->pending_layout_count = static_cast<int>(entries.size());
}

K_GUI_PENDING_GEOM geom(const char *title, float x, float y, float w, float h, int state) {
    // Zeroing the record leaves consumed at 0 and guarantees the terminator, since strncpy copies
    // at most one byte less than the field holds and adds none to a title that fills it.
    K_GUI_PENDING_GEOM g{};
    strncpy(g.title, title, sizeof g.title - 1);
    g.x = x;
    g.y = y;
    g.w = w;
    g.h = h;
    g.state = state;
    return g;
}

TEST(GuiPendingLayout, TheFirstWindowOfATitleConsumesEveryEntryAndTakesTheLast) {
    Ctx ctx;
    set_pending(ctx, {geom("Chat", 10, 20, 300, 200, 1), geom("Other", 1, 1, 50, 50, 1),
                      geom("Chat", 30, 40, 310, 210, 1)});
    // Two of the three entries match this title. The later one wins, so x becomes 30 and not 10,
    // and both are marked as used; the entry for the other title is left for its own window.
    const int chat = k_gui_add_window(ctx, "Chat", 0, 0, 100, 100);
    const K_GUI_WINDOW *w = k_gui_get_window(ctx, chat);
    EXPECT_FLOAT_EQ(w->x, 30);
    EXPECT_FLOAT_EQ(w->y, 40);
    EXPECT_FLOAT_EQ(w->w, 310);
    EXPECT_FLOAT_EQ(w->h, 210);
    EXPECT_FLOAT_EQ(w->attached_w, 100); /* the attached rectangle is the one given */
    EXPECT_EQ(ctx->pending_layout[0].consumed, 1);
    EXPECT_EQ(ctx->pending_layout[1].consumed, 0);
    EXPECT_EQ(ctx->pending_layout[2].consumed, 1);
    // Both matching entries are used up, so a second window with this title keeps the rectangle it
    // was given.
    const int chat2 = k_gui_add_window(ctx, "Chat", 5, 6, 70, 80);
    EXPECT_FLOAT_EQ(k_gui_get_window(ctx, chat2)->x, 5);
    /* A window that cannot be added leaves the entries for the next one. */
    set_pending(ctx, {geom("Late", 1, 2, 30, 40, 1)});
    const size_t limit_before = ctx->windows->nb_max_items;
    // A limit equal to the present count makes the next add fail, after the title could already
    // have been looked up.
    ctx->windows->nb_max_items = ctx->windows->nb_items;
    {
        ktest::LogCapture quiet(LOG_CRIT);
        EXPECT_EQ(k_gui_add_window(ctx, "Late", 0, 0, 10, 10), -1);
    }
    ctx->windows->nb_max_items = limit_before;
    EXPECT_EQ(ctx->pending_layout[0].consumed, 0);
    // The same entry is now applied, which shows that the failed attempt did not use it up. It
    // supplies the width of 30 in place of the 10 passed in.
    EXPECT_FLOAT_EQ(k_gui_get_window(ctx, k_gui_add_window(ctx, "Late", 0, 0, 10, 10))->w, 30);
    EXPECT_FLOAT_EQ(k_gui_get_window(ctx, chat2)->w, 70);
}

TEST(GuiPendingLayout, EntriesAreClampedToTheDisplayAndTakeOnlyMinMaxBits) {
    Ctx ctx;
    // The clamping needs a known display size. It is set by hand here, as the context has no real
    // display.
    ctx->display_w = 1920;
    ctx->display_h = 1080;
    set_pending(ctx, {geom("left", -50, 2000, 400, 300, 0), geom("nosize", 100, 100, 0, 300, 0),
                      geom("big", 10, 10, 4000, 3000, 0),
                      geom("maxclosed", 10, 10, 100, 100, K_GUI_WSTATE_MAXIMISED | K_GUI_WSTATE_MINIMISED)});
    const K_GUI_WINDOW *left = k_gui_get_window(ctx, k_gui_add_window(ctx, "left", 7, 7, 10, 10));
    // A position outside the display becomes 0. For y = 2000 that is the top edge and not the
    // lowest place where the window would fit, which would be 1080 - 300 = 780.
    EXPECT_FLOAT_EQ(left->x, 0);
    EXPECT_FLOAT_EQ(left->y, 0);
    EXPECT_FLOAT_EQ(left->w, 400);
    const K_GUI_WINDOW *nosize = k_gui_get_window(ctx, k_gui_add_window(ctx, "nosize", 7, 7, 55, 66));
    EXPECT_FLOAT_EQ(nosize->x, 100);
    // A width of 0 makes the stored size unusable as a whole: the height keeps its given 66 too,
    // although the entry has a valid 300. The stored position is applied all the same.
    EXPECT_FLOAT_EQ(nosize->w, 55);
    EXPECT_FLOAT_EQ(nosize->h, 66);
    const K_GUI_WINDOW *big = k_gui_get_window(ctx, k_gui_add_window(ctx, "big", 7, 7, 10, 10));
    EXPECT_FLOAT_EQ(big->w, 1920);
    EXPECT_FLOAT_EQ(big->h, 1080);
    const K_GUI_WINDOW *mc = k_gui_get_window(ctx, k_gui_add_window(ctx, "maxclosed", 7, 7, 10, 10));
    // The entry has no open bit, yet the window is open: that bit comes from the new window, and
    // only the maximised and minimised bits are taken over.
    EXPECT_EQ(mc->state, K_GUI_WSTATE_OPEN | K_GUI_WSTATE_MAXIMISED | K_GUI_WSTATE_MINIMISED);
    /* An untitled window never looks at the pending entries. */
    set_pending(ctx, {geom("", 1, 2, 3, 4, 0)});
    const K_GUI_WINDOW *untitled = k_gui_get_window(ctx, k_gui_add_window(ctx, "", 9, 9, 10, 10));
    EXPECT_FLOAT_EQ(untitled->x, 9);
    EXPECT_EQ(ctx->pending_layout[0].consumed, 0);
}

/* ------------------------------------------------------------------------------------------ */
/* Maximise, minimise, autofit, title-bar geometry                                             */

TEST(GuiWindows, MaximisingTwiceRestoresTheExactRectangle) {
    Ctx ctx;
    ctx->display_w = 1920;
    ctx->display_h = 1080;
    // 12.5 and 33.25 can be held exactly in a float, so the restored rectangle is compared for
    // equality below and not with a tolerance.
    const int id = k_gui_add_window(ctx, "m", 12.5f, 33.25f, 401, 299);
    // The window is minimised first to show that maximising brings it back, as otherwise it would
    // fill the display while showing no content.
    k_gui_window_toggle_minimize(ctx, id);
    k_gui_maximize_window(ctx, id);
    const K_GUI_WINDOW *w = k_gui_get_window(ctx, id);
    EXPECT_EQ(k_gui_window_is_maximised(ctx, id), 1);
    EXPECT_EQ(k_gui_window_is_minimised(ctx, id), 0);
    EXPECT_FLOAT_EQ(w->x, 0);
    EXPECT_FLOAT_EQ(w->w, 1920);
    EXPECT_FLOAT_EQ(w->h, 1080);
    k_gui_maximize_window(ctx, id);
    EXPECT_EQ(k_gui_window_is_maximised(ctx, id), 0);
    EXPECT_EQ(w->x, 12.5f);
    EXPECT_EQ(w->y, 33.25f);
    EXPECT_EQ(w->w, 401.0f);
    EXPECT_EQ(w->h, 299.0f);

    // When a virtual size is set, it takes the place of the display size: 1280 x 720 and not 1920
    // x 1080.
    ctx->virtual_w = 1280;
    ctx->virtual_h = 720;
    k_gui_maximize_window(ctx, id);
    EXPECT_FLOAT_EQ(w->w, 1280);
    EXPECT_FLOAT_EQ(w->h, 720);

    /* In adaptive mode the normalised rectangle follows the maximised one. */
    ctx->resize_mode = K_GUI_RESIZE_MODE_ADAPTIVE;
    ctx->virtual_w = ctx->virtual_h = 0;
    // The window is still maximised from the step above, so the first call restores it and the
    // second maximises it anew, now in adaptive mode. With the virtual size back at 0 it fills the
    // display, which gives 1920 / 1920 = 1 for the normalised width.
    k_gui_maximize_window(ctx, id);
    k_gui_maximize_window(ctx, id);
    EXPECT_FLOAT_EQ(w->norm_w, 1.0f);
    EXPECT_FLOAT_EQ(w->norm_h, 1.0f);

    // Restoring ends the maximised state here and the minimised one further down, so a single call
    // serves both.
    k_gui_window_restore(ctx, id);
    k_gui_window_toggle_minimize(ctx, id);
    EXPECT_EQ(k_gui_window_is_minimised(ctx, id), 1);
    k_gui_window_restore(ctx, id);
    EXPECT_EQ(k_gui_window_is_minimised(ctx, id), 0);
    EXPECT_EQ(k_gui_window_is_maximised(ctx, 999), 0);
}

TEST(GuiWindows, AutofitFollowsItsFlags) {
    struct Case {
        int flags;
        float want_x, want_y, want_w, want_h;
    };
    /* Window at (400, 300), 100 x 100, title bar 28, minimum 120 x 60; widgets end at (200, 150),
       border 10. */
    const Case cases[] = {
        {K_GUI_AUTOFIT_WIDTH | K_GUI_AUTOFIT_CENTER, 290, 300, 220, 100},
        {K_GUI_AUTOFIT_WIDTH, 400, 300, 220, 100},
        {K_GUI_AUTOFIT_WIDTH | K_GUI_AUTOFIT_GROW_LEFT, 280, 300, 220, 100},
        {K_GUI_AUTOFIT_HEIGHT, 400, 300, 100, 198},
        {K_GUI_AUTOFIT_HEIGHT | K_GUI_AUTOFIT_GROW_UP, 400, 202, 100, 198},
        {K_GUI_AUTOFIT_HEIGHT | K_GUI_AUTOFIT_CENTER, 400, 201, 100, 198},
        {0, 400, 300, 100, 100},
    };
    // The width becomes 200 + 2 x 10 = 220 and the height 28 + 150 + 2 x 10 = 198. Growing left
    // keeps the right edge at 500, so x is 500 - 220 = 280; growing up keeps the bottom at 400, so
    // y is 400 - 198 = 202. Centring puts the middle on the anchor point itself: 400 - 110 = 290
    // and 300 - 99 = 201. An axis without its flag keeps its size of 100.
    for (const Case &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        Ctx ctx;
        const int id = k_gui_add_window(ctx, "fit", 400, 300, 100, 100);
        k_gui_add_button(ctx, id, "a", 20, 30, 180, 120, 0, nullptr, nullptr);
        const int hidden = k_gui_add_button(ctx, id, "b", 0, 0, 900, 900, 0, nullptr, nullptr);
        // This hidden widget would push the window to more than 900 in both directions if it were
        // counted.
        k_gui_get_widget(ctx, hidden)->visible = 0;
        k_gui_window_set_autofit(ctx, id, c.flags, 10);
        k_gui_window_apply_autofit(ctx, id);
        const K_GUI_WINDOW *w = k_gui_get_window(ctx, id);
        EXPECT_FLOAT_EQ(w->x, c.want_x);
        EXPECT_FLOAT_EQ(w->y, c.want_y);
        EXPECT_FLOAT_EQ(w->w, c.want_w);
        EXPECT_FLOAT_EQ(w->h, c.want_h);
        // With no flags the call leaves the window alone, so the content size is checked only for
        // the other cases.
        if (c.flags) {
            EXPECT_FLOAT_EQ(w->content_w, 200);
            EXPECT_FLOAT_EQ(w->content_h, 150);
        }
    }
    ktest::LogCapture log(LOG_ERR);
    Ctx ctx;
    k_gui_window_set_autofit(ctx, 77, 1, 0);
    EXPECT_TRUE(log.contains("k_gui_window_set_autofit: window 77 not found"));
}

TEST(GuiWindows, FitToWidgetsCountsHiddenWidgetsAndKeepsThePosition) {
    Ctx ctx;
    const int id = k_gui_add_window(ctx, "fit", 40, 50, 10, 10);
    const int b = k_gui_add_button(ctx, id, "b", 0, 0, 300, 100, 0, nullptr, nullptr);
    k_gui_get_widget(ctx, b)->visible = 0;
    // Unlike autofit, this call counts the hidden button. It adds 20 to both directions and the
    // title bar to the height: 300 + 20 = 320 and 100 + 20 + 28 = 148.
    k_gui_window_fit_to_widgets(ctx, id);
    const K_GUI_WINDOW *w = k_gui_get_window(ctx, id);
    EXPECT_FLOAT_EQ(w->x, 40);
    EXPECT_FLOAT_EQ(w->w, 320);
    EXPECT_FLOAT_EQ(w->h, 148);
    // Without a title bar its 28 are no longer added, which leaves 100 + 20 = 120.
    k_gui_window_set_flags(ctx, id, K_GUI_WFLAG_NO_TITLEBAR);
    k_gui_window_fit_to_widgets(ctx, id);
    EXPECT_FLOAT_EQ(w->h, 120);
}

TEST(GuiWindows, TitleBarButtonsPackFromTheRight) {
    struct Case {
        int flags;
        int button;
        int exists;
        float x;
    };
    /* Window at x 100, w 300, title bar 28: side 24, right margin 4, spacing 2, so slot k sits at
       100 + 300 - 4 - 24 - 26 k. */
    const int all = K_GUI_WFLAG_MIN_BUTTON | K_GUI_WFLAG_MAX_BUTTON | K_GUI_WFLAG_CLOSE_BUTTON;
    // A missing button leaves no gap. Minimise sits at 320 when all three are present, at 346
    // beside one other button and at 372 when it is alone. The last cases ask for a button whose
    // flag is not set, an unknown number, and a window without a title bar.
    const Case cases[] = {
        {all, K_GUI_TB_CLOSE, 1, 372},
        {all, K_GUI_TB_MAXIMIZE, 1, 346},
        {all, K_GUI_TB_MINIMIZE, 1, 320},
        {K_GUI_WFLAG_MIN_BUTTON, K_GUI_TB_MINIMIZE, 1, 372},
        {K_GUI_WFLAG_MIN_BUTTON | K_GUI_WFLAG_CLOSE_BUTTON, K_GUI_TB_MINIMIZE, 1, 346},
        {K_GUI_WFLAG_MIN_BUTTON | K_GUI_WFLAG_MAX_BUTTON, K_GUI_TB_MINIMIZE, 1, 346},
        {K_GUI_WFLAG_MAX_BUTTON, K_GUI_TB_CLOSE, 0, 0},
        {all, 4, 0, 0},
        {all | K_GUI_WFLAG_NO_TITLEBAR, K_GUI_TB_CLOSE, 0, 0},
    };
    Ctx ctx;
    const int id = k_gui_add_window(ctx, "tb", 100, 50, 300, 200);
    for (const Case &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + " button " + std::to_string(c.button));
        k_gui_window_set_flags(ctx, id, c.flags);
        float x = -1, y = -1, w = -1, h = -1;
        ASSERT_EQ(k_gui_window_button_rect(ctx, id, c.button, &x, &y, &w, &h), c.exists);
        // For a button that does not exist only the return value is specified here, so the
        // rectangle is not looked at.
        if (!c.exists) continue;
        EXPECT_FLOAT_EQ(x, c.x);
        // The button is centred in the title bar: 50 + (28 - 24) / 2 = 52.
        EXPECT_FLOAT_EQ(y, 52);
        EXPECT_FLOAT_EQ(w, 24);
        EXPECT_FLOAT_EQ(h, 24);
    }
    k_gui_window_set_flags(ctx, id, all);
    // A size set in the style replaces the one derived from the title bar. With 20 the close
    // button moves to 100 + 300 - 4 - 20 = 376 and to 50 + (28 - 20) / 2 = 54. Width and height
    // may be null when a caller needs the position only.
    ctx->style.tb_btn_size = 20;
    float x = 0, y = 0;
    EXPECT_EQ(k_gui_window_button_rect(ctx, id, K_GUI_TB_CLOSE, &x, &y, nullptr, nullptr), 1);
    EXPECT_FLOAT_EQ(x, 376);
    EXPECT_FLOAT_EQ(y, 54);
    EXPECT_EQ(k_gui_window_button_rect(ctx, 999, K_GUI_TB_CLOSE, &x, &y, nullptr, nullptr), 0);
}

TEST(GuiWindows, SettersStoreWhatTheyAreGiven) {
    Ctx ctx;
    const int id = k_gui_add_window(ctx, "s", 0, 0, 100, 100);
    K_GUI_WINDOW *w = k_gui_get_window(ctx, id);
    k_gui_window_set_wheel_scrollbar(ctx, id, -7);
    // Any negative id is stored as -1, the single value for "no scrollbar", so later code can
    // compare with that one value.
    EXPECT_EQ(w->wheel_scrollbar, -1);
    k_gui_window_set_wheel_scrollbar(ctx, id, 12);
    EXPECT_EQ(w->wheel_scrollbar, 12);
    int marker = 0;
    // A lambda without captures converts to a plain function pointer, which is the form in which
    // the window stores its callbacks.
    auto fn = [](int, void *) {};
    k_gui_window_set_close_callback(ctx, id, fn, &marker);
    k_gui_window_set_minimize_callback(ctx, id, fn, &marker);
    k_gui_window_set_maximize_callback(ctx, id, fn, nullptr);
    k_gui_window_set_content_draw_callback(ctx, id, fn, &marker);
    EXPECT_EQ(w->on_close, static_cast<K_GUI_WINDOW_FN>(fn));
    EXPECT_EQ(w->on_close_data, &marker);
    EXPECT_EQ(w->on_minimize_data, &marker);
    EXPECT_EQ(w->on_maximize_data, nullptr);
    EXPECT_EQ(w->on_draw_content_data, &marker);
    // Null removes a callback again.
    k_gui_window_set_close_callback(ctx, id, nullptr, nullptr);
    EXPECT_EQ(w->on_close, nullptr);

    // The address of a local variable stands in for a bitmap. It is stored and compared but must
    // not reach a drawing call.
    auto *fake = reinterpret_cast<ALLEGRO_BITMAP *>(&marker);
    k_gui_window_set_tb_button_bitmaps(ctx, id, K_GUI_TB_MAXIMIZE, fake, nullptr, fake);
    // Button numbers 0 and 4 lie outside the known ones and must be ignored. The checks on rows 0
    // and 2 would notice a write to a neighbouring button, and row 1 shows that null is a valid
    // bitmap for a single state.
    k_gui_window_set_tb_button_bitmaps(ctx, id, 0, fake, fake, fake);
    k_gui_window_set_tb_button_bitmaps(ctx, id, 4, fake, fake, fake);
    EXPECT_EQ(w->tb_bitmaps[1][0], fake);
    EXPECT_EQ(w->tb_bitmaps[1][1], nullptr);
    EXPECT_EQ(w->tb_bitmaps[1][2], fake);
    EXPECT_EQ(w->tb_bitmaps[0][0], nullptr);
    EXPECT_EQ(w->tb_bitmaps[2][0], nullptr);

    K_GUI_THEME red = k_gui_default_theme();
    red.bg_normal = bytes(255, 0, 0, 255);
    k_gui_window_set_tb_btn_theme(ctx, id, &red);
    k_gui_window_set_tb_close_theme(ctx, id, &red);
    EXPECT_TRUE(SameColor(w->tb_btn_theme.bg_normal, red.bg_normal));
    EXPECT_TRUE(SameColor(w->tb_close_theme.bg_normal, red.bg_normal));

    // The flags are replaced as a whole and not merged with those set before.
    k_gui_window_set_flags(ctx, id, 0x30);
    EXPECT_EQ(k_gui_window_get_flags(ctx, id), 0x30);
    EXPECT_EQ(k_gui_window_get_flags(ctx, 999), 0);
}

TEST(GuiWindows, FindButtonMatchesTheExactLabel) {
    Ctx ctx;
    const int id = k_gui_add_window(ctx, "b", 0, 0, 100, 100);
    // The label has the same text and comes first, so the search must look at the kind of widget
    // as well as at the text. Of the two buttons the earlier one is returned.
    k_gui_add_label(ctx, id, "OK", 0, 0, 10, 10, 0);
    const int ok = k_gui_add_button(ctx, id, "OK", 0, 0, 10, 10, 0, nullptr, nullptr);
    k_gui_add_button(ctx, id, "OK", 0, 0, 10, 10, 0, nullptr, nullptr);
    EXPECT_EQ(k_gui_window_find_button(ctx, id, "OK"), ok);
    EXPECT_EQ(k_gui_window_find_button(ctx, id, "ok"), -1);
    EXPECT_EQ(k_gui_window_find_button(ctx, id, nullptr), -1);
    EXPECT_EQ(k_gui_window_find_button(ctx, 999, "OK"), -1);
}

/* ------------------------------------------------------------------------------------------ */
/* Focus, widget windows, redraw                                                               */

TEST(GuiWindows, FocusWindowRaisesAndFocusesTheFirstFocusableWidget) {
    // The clock is installed before the context is used, so the caret time checked below comes
    // from g_now.
    ClockGuard clock;
    g_now = 250.0;
    Ctx ctx;
    const int a = k_gui_add_window(ctx, "a", 0, 0, 100, 100);
    const int b = k_gui_add_window(ctx, "b", 0, 0, 100, 100);
    // The widgets ahead of the text area each fail for a different reason: a button does not take
    // the focus here, the slider is hidden and the checkbox is disabled. The search has to pass
    // all three.
    k_gui_add_button(ctx, a, "skip: buttons take no focus here", 0, 0, 10, 10, 0, nullptr, nullptr);
    const int hidden = k_gui_add_slider(ctx, a, 0, 0, 10, 10, 0, 1, 0, 0, nullptr, nullptr);
    k_gui_get_widget(ctx, hidden)->visible = 0;
    const int disabled = k_gui_add_checkbox(ctx, a, "c", 0, 0, 10, 10, 0, nullptr, nullptr);
    k_gui_get_widget(ctx, disabled)->enabled = 0;
    const int text = k_gui_add_textarea(ctx, a, 0, 0, 10, 10, 0, 0, nullptr, nullptr);
    k_gui_focus_window(ctx, a);
    EXPECT_EQ(window_ids(ctx), (std::vector<int>{b, a}));
    EXPECT_EQ(ctx->focused_widget, text);
    EXPECT_TRUE(k_gui_get_widget(ctx, text)->state & K_GUI_STATE_FOCUSED);
    // Taking the focus stamps the caret with the current time, so its blinking starts from this
    // moment.
    EXPECT_DOUBLE_EQ(static_cast<K_GUI_TEXTAREA_DATA *>(k_gui_get_widget(ctx, text)->data)->caret_time, 250.0);

    /* A window with nothing focusable clears the focus, and the old widget loses its bit. */
    k_gui_add_label(ctx, b, "l", 0, 0, 10, 10, 0);
    k_gui_focus_window(ctx, b);
    EXPECT_EQ(ctx->focused_widget, -1);
    EXPECT_FALSE(k_gui_get_widget(ctx, text)->state & K_GUI_STATE_FOCUSED);
}

TEST(GuiWindows, ClosingTheWindowOfTheFocusedWidgetClearsTheFocus) {
    Ctx ctx;
    const int a = k_gui_add_window(ctx, "a", 0, 0, 100, 100);
    const int b = k_gui_add_window(ctx, "b", 0, 0, 100, 100);
    const int sa = k_gui_add_slider(ctx, a, 0, 0, 10, 10, 0, 1, 0, 0, nullptr, nullptr);
    k_gui_add_slider(ctx, b, 0, 0, 10, 10, 0, 1, 0, 0, nullptr, nullptr);
    k_gui_focus_window(ctx, a);
    ASSERT_EQ(ctx->focused_widget, sa);
    // The focus is cleared only when it lies in the window being closed; b has a slider too, but
    // it is not the focused one.
    k_gui_close_window(ctx, b); /* another window: the focus stays */
    EXPECT_EQ(ctx->focused_widget, sa);
    k_gui_toggle_window(ctx, a); /* toggling never touches the focus */
    EXPECT_EQ(ctx->focused_widget, sa);
    // Opens the window again, so that the close below acts on an open window that still holds the
    // focus.
    k_gui_toggle_window(ctx, a);
    k_gui_close_window(ctx, a);
    EXPECT_EQ(ctx->focused_widget, -1);
    EXPECT_FALSE(k_gui_get_widget(ctx, sa)->state & K_GUI_STATE_FOCUSED);
    EXPECT_EQ(k_gui_window_is_open(ctx, a), 0);
}

TEST(GuiWindows, DetachedWindowsAreHiddenAndShownOnCloseAndOpen) {
    Ctx ctx;
    const int id = k_gui_add_window(ctx, "d", 0, 0, 100, 100);
    K_GUI_WINDOW *w = k_gui_get_window(ctx, id);
    int token = 0;
    // Any non-null value marks the window as detached. With one set, closing and opening change a
    // hidden flag and leave the native window in existence.
    w->native_display = reinterpret_cast<ALLEGRO_DISPLAY *>(&token); /* never handed to Allegro here */
    k_gui_close_window(ctx, id);
    EXPECT_EQ(w->native_hidden, 1);
    k_gui_open_window(ctx, id);
    EXPECT_EQ(w->native_hidden, 0);
    // Taken out again before the context is destroyed, because the cleanup would otherwise meet a
    // display that is not one.
    w->native_display = nullptr;
    /* A closed-detached window stays in the main display when opened. */
    w->was_detached = 1;
    // The record says that the window was detached earlier, but it has no display now. Opening it
    // must not create one, which would also fail in a run without a display.
    k_gui_close_window(ctx, id);
    k_gui_open_window(ctx, id);
    EXPECT_EQ(k_gui_window_is_open(ctx, id), 1);
    EXPECT_EQ(w->native_display, nullptr);
}

TEST(GuiWindows, FindWidgetWindowSearchesOpenWindowsAndGivesTheContentOrigin) {
    Ctx ctx;
    const int a = k_gui_add_window(ctx, "a", 100, 200, 300, 300);
    const int wid = k_gui_add_button(ctx, a, "b", 1, 2, 3, 4, 0, nullptr, nullptr);
    K_GUI_WINDOW *w = k_gui_get_window(ctx, a);
    w->scroll_x = 10;
    w->scroll_y = 5;
    float ox = -1, oy = -1;
    // The origin is where the widget coordinate (0, 0) appears on the display. Scrolling moves it
    // back and the title bar moves it down: 100 - 10 = 90 and 200 + 28 - 5 = 223. Without the
    // title bar y becomes 195.
    EXPECT_EQ(_find_widget_window(ctx->windows, wid, &ox, &oy), w);
    EXPECT_FLOAT_EQ(ox, 90);
    EXPECT_FLOAT_EQ(oy, 223);
    k_gui_window_set_flags(ctx, a, K_GUI_WFLAG_NO_TITLEBAR);
    _find_widget_window(ctx->windows, wid, &ox, &oy);
    EXPECT_FLOAT_EQ(oy, 195);
    k_gui_window_toggle_minimize(ctx, a); /* minimised windows are searched */
    // Both outputs may be null when only the window is wanted.
    EXPECT_EQ(_find_widget_window(ctx->windows, wid, nullptr, nullptr), w);
    k_gui_close_window(ctx, a);
    // Closed windows are left out of the search. The outputs are then set to 0, so a caller does
    // not go on with the origin from an earlier lookup.
    EXPECT_EQ(_find_widget_window(ctx->windows, wid, &ox, &oy), nullptr);
    EXPECT_FLOAT_EQ(ox, 0);
    EXPECT_FLOAT_EQ(oy, 0);
}

TEST(GuiContext, NeedsRedrawReadsTheFlagTheClockAndTheFocusedTextarea) {
    ClockGuard clock;
    g_now = 10.0;
    Ctx ctx;
    EXPECT_EQ(k_gui_needs_redraw(ctx), 1);
    // Three independent reasons can ask for a redraw. The flag is cleared before each of the
    // others is tried, because it alone would already make the answer 1.
    ctx->dirty = 0;
    EXPECT_EQ(k_gui_needs_redraw(ctx), 0);
    ctx->redraw_until = 10.5;
    EXPECT_EQ(k_gui_needs_redraw(ctx), 1);
    // The end time itself no longer counts: at exactly 10.5 the redraw period is over.
    g_now = 10.5;
    EXPECT_EQ(k_gui_needs_redraw(ctx), 0);
    k_gui_request_redraw(ctx);
    EXPECT_EQ(k_gui_needs_redraw(ctx), 1);
    ctx->dirty = 0;
    const int win = k_gui_add_window(ctx, "t", 0, 0, 100, 100);
    const int text = k_gui_add_textarea(ctx, win, 0, 0, 10, 10, 0, 0, nullptr, nullptr);
    k_gui_focus_window(ctx, win);
    // Adding and focusing widgets may have raised the flag. With it cleared, the focused text area
    // is the remaining reason, as its blinking caret needs new frames without any input.
    ctx->dirty = 0;
    EXPECT_EQ(ctx->focused_widget, text);
    EXPECT_EQ(k_gui_needs_redraw(ctx), 1);
}

TEST(GuiContext, ClockSeamReplacesAndRestoresTheClock) {
    // The guard is not used here, because the value returned by each call is itself what is being
    // tested.
    const K_GUI_CLOCK_FN before = k_gui_set_clock(test_clock);
    g_now = 1234.5;
    EXPECT_DOUBLE_EQ(k_gui_now(), 1234.5);
    EXPECT_EQ(k_gui_set_clock(before), static_cast<K_GUI_CLOCK_FN>(test_clock));
    // Null selects the toolkit's own clock. Its value is not predictable, so the test checks only
    // that a second reading is not earlier than the first.
    k_gui_set_clock(nullptr);
    const double a = k_gui_now();
    EXPECT_GE(k_gui_now(), a);
    k_gui_set_clock(before);
}

/* ------------------------------------------------------------------------------------------ */
/* Themes                                                                                      */

TEST(GuiTheme, BuiltInThemesHoldTheirValues) {
    struct Case {
        const char *name;
        ALLEGRO_COLOR got, want;
    };
    const K_GUI_THEME d = k_gui_default_theme(), tb = k_gui_default_tb_btn_theme(),
                      close = k_gui_default_tb_close_theme();
    const Case cases[] = {
        {"default bg_normal", d.bg_normal, bytes(50, 50, 60, 230)},
        {"default bg_active", d.bg_active, bytes(90, 90, 110, 250)},
        {"default border_hover", d.border_hover, bytes(160, 160, 180, 255)},
        {"default text_normal", d.text_normal, bytes(220, 220, 220, 255)},
        {"default selection", d.selection_color, bytes(50, 100, 200, 120)},
        {"tb bg_normal", tb.bg_normal, bytes(0, 0, 0, 0)},
        {"tb bg_hover", tb.bg_hover, bytes(255, 255, 255, 40)},
        {"tb bg_active", tb.bg_active, bytes(255, 255, 255, 80)},
        {"tb text_normal", tb.text_normal, bytes(200, 200, 200, 255)},
        {"tb selection", tb.selection_color, bytes(0, 0, 0, 0)},
        {"close bg_hover", close.bg_hover, bytes(232, 17, 35, 220)},
        {"close bg_active", close.bg_active, bytes(200, 10, 25, 255)},
        {"close text_hover", close.text_hover, bytes(255, 255, 255, 255)},
    };
    // Each row carries a name, because a failed colour comparison alone would not say which field
    // is wrong.
    for (const Case &c : cases) EXPECT_TRUE(SameColor(c.got, c.want)) << c.name;
    EXPECT_FLOAT_EQ(d.border_thickness, 1.0f);
    EXPECT_FLOAT_EQ(d.corner_rx, 4.0f);
    EXPECT_FLOAT_EQ(tb.border_thickness, 0.0f);
    EXPECT_FLOAT_EQ(close.corner_ry, 2.0f);

    // The red channel numbers the nine colours from 1 to 9, so two arguments stored in each
    // other's fields would show up. The selection colour is not among the arguments and takes the
    // default value.
    const K_GUI_THEME made =
        k_gui_make_theme(bytes(1, 0, 0, 255), bytes(2, 0, 0, 255), bytes(3, 0, 0, 255), bytes(4, 0, 0, 255),
                         bytes(5, 0, 0, 255), bytes(6, 0, 0, 255), bytes(7, 0, 0, 255), bytes(8, 0, 0, 255),
                         bytes(9, 0, 0, 255), 2.5f, 6, 7);
    EXPECT_TRUE(SameColor(made.bg_normal, bytes(1, 0, 0, 255)));
    EXPECT_TRUE(SameColor(made.border_active, bytes(6, 0, 0, 255)));
    EXPECT_TRUE(SameColor(made.text_active, bytes(9, 0, 0, 255)));
    EXPECT_TRUE(SameColor(made.selection_color, bytes(50, 100, 200, 120)));
    EXPECT_FLOAT_EQ(made.border_thickness, 2.5f);
    EXPECT_FLOAT_EQ(made.corner_ry, 7.0f);
}

TEST(GuiTheme, SetThemeDerivesStyleAndTitleBarColours) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 100, 100);
    const int wid = k_gui_add_button(ctx, win, "b", 0, 0, 10, 10, 0, nullptr, nullptr);
    // Different numbers for nearly all colours make it possible to tell from which field a derived
    // colour was taken. Two text colours also have an alpha other than 255, which must survive
    // where the colour is copied unchanged.
    K_GUI_THEME t = k_gui_make_theme(bytes(10, 20, 30, 255), bytes(11, 21, 31, 255), bytes(40, 50, 60, 255),
                                     bytes(70, 80, 90, 255), bytes(1, 1, 1, 255), bytes(2, 2, 2, 255),
                                     bytes(100, 110, 120, 255), bytes(130, 140, 150, 200), bytes(160, 170, 180, 100),
                                     1, 2, 3);
    // Taken before the theme changes, because the background of the title-bar buttons must come
    // out as it was.
    const K_GUI_THEME tb_before = ctx->tb_btn_theme;
    k_gui_set_theme(ctx, &t);

    // Replaces the alpha and keeps the colour channels; the argument is a copy, so the theme
    // itself is not changed.
    auto alpha = [](ALLEGRO_COLOR c, float a) {
        c.a = a;
        return c;
    };
    struct Case {
        const char *name;
        ALLEGRO_COLOR got, want;
    };
    // Setting the theme reaches three places in the context: its theme, the scrollbar colours in
    // the style, and the text colours of the title-bar themes. The last two rows show that
    // existing windows and widgets keep their own copies until the theme is spread.
    const Case cases[] = {
        {"scrollbar_track_color", ctx->style.scrollbar_track_color, alpha(t.bg_normal, 0.78f)},
        {"scrollbar_thumb_color", ctx->style.scrollbar_thumb_color, alpha(t.border_normal, 0.86f)},
        {"global_scrollbar_track_color", ctx->style.global_scrollbar_track_color, alpha(t.bg_active, 0.78f)},
        {"global_scrollbar_thumb_color", ctx->style.global_scrollbar_thumb_color, alpha(t.border_normal, 0.86f)},
        {"global_scrollbar_thumb_border_color", ctx->style.global_scrollbar_thumb_border_color,
         alpha(t.text_normal, 0.5f)},
        {"tb text_normal", ctx->tb_btn_theme.text_normal, alpha(t.text_normal, 0.8f)},
        {"tb text_hover", ctx->tb_btn_theme.text_hover, t.text_hover},
        {"tb text_active", ctx->tb_btn_theme.text_active, t.text_active},
        {"close text_normal", ctx->tb_close_theme.text_normal, alpha(t.text_normal, 0.8f)},
        {"close text_active", ctx->tb_close_theme.text_active, t.text_active},
        {"tb bg_hover kept", ctx->tb_btn_theme.bg_hover, tb_before.bg_hover},
        {"close bg_hover kept", ctx->tb_close_theme.bg_hover, bytes(232, 17, 35, 220)},
        {"context theme", ctx->theme.bg_normal, t.bg_normal},
        {"window untouched", k_gui_get_window(ctx, win)->theme.bg_normal, bytes(50, 50, 60, 230)},
        {"widget untouched", k_gui_get_widget(ctx, wid)->theme.bg_normal, bytes(50, 50, 60, 230)},
    };
    for (const Case &c : cases) EXPECT_TRUE(SameColor(c.got, c.want)) << c.name;
    // Red stays at 10 / 255 although the alpha is 0.78, so the colour is not multiplied by its
    // alpha when it is derived.
    EXPECT_FLOAT_EQ(ctx->style.scrollbar_track_color.r, 10 / 255.0f);
    EXPECT_FLOAT_EQ(ctx->style.scrollbar_track_color.g, 20 / 255.0f);

    /* Spreading the theme overwrites a widget's own theme and copies the title-bar themes. */
    K_GUI_THEME own = k_gui_default_theme();
    own.bg_normal = bytes(1, 2, 3, 4);
    k_gui_widget_set_theme(ctx, wid, &own);
    EXPECT_TRUE(SameColor(k_gui_get_widget(ctx, wid)->theme.bg_normal, own.bg_normal));
    // An unknown widget is passed over without effect on the others.
    k_gui_widget_set_theme(ctx, 999, &own);
    // From here on the widget's individual colours are lost. A widget that is to differ from the
    // context needs its own theme set after this call.
    k_gui_apply_theme_all(ctx);
    EXPECT_TRUE(SameColor(k_gui_get_widget(ctx, wid)->theme.bg_normal, t.bg_normal));
    EXPECT_TRUE(SameColor(k_gui_get_window(ctx, win)->theme.bg_normal, t.bg_normal));
    EXPECT_TRUE(SameColor(k_gui_get_window(ctx, win)->tb_btn_theme.text_normal, alpha(t.text_normal, 0.8f)));
    /* Later windows and widgets copy the context's themes themselves. */
    const int later = k_gui_add_window(ctx, "later", 0, 0, 10, 10);
    EXPECT_TRUE(SameColor(k_gui_get_window(ctx, later)->theme.bg_normal, t.bg_normal));
    EXPECT_TRUE(SameColor(k_gui_get_window(ctx, later)->tb_close_theme.text_normal, alpha(t.text_normal, 0.8f)));
}

/* ------------------------------------------------------------------------------------------ */
/* Fonts and text                                                                              */

TEST(GuiText, TextDimensionsOfTheBuiltinFontAreEightPixelCells) {
    struct Case {
        const char *text;
        int w;
    };
    // Each character takes 8 pixels, so 5 characters give 40 and 12 give 96. The space counts like
    // a letter.
    const Case cases[] = {{"A", 8}, {"Hello", 40}, {"Hello, world", 96}};
    for (const Case &c : cases) {
        int x = -1, y = -1, w = -1, h = -1;
        k_gui_get_text_dimensions(g_font, c.text, &x, &y, &w, &h);
        int ax, ay, aw, ah;
        al_get_text_dimensions(g_font, c.text, &ax, &ay, &aw, &ah);
        EXPECT_EQ(x, 0) << c.text;
        EXPECT_EQ(y, 0) << c.text;
        EXPECT_EQ(w, c.w) << c.text;
        EXPECT_EQ(h, 8) << c.text;
        EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({ax, ay, aw, ah})) << c.text;
    }
    int x = 5, y = 5, w = 5, h = 5;
    // A missing font or text sets all four outputs to 0; the 5 stored before shows that they are
    // really written.
    k_gui_get_text_dimensions(nullptr, "abc", &x, &y, &w, &h);
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 0, 0, 0}));
    x = y = w = h = 5;
    k_gui_get_text_dimensions(g_font, nullptr, &x, &y, &w, &h);
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 0, 0, 0}));
    k_gui_get_text_dimensions(g_font, "abc", nullptr, nullptr, nullptr, nullptr);
}

TEST(GuiText, TextDimensionsOfATrueTypeFontAreAllegros) {
    const char *path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    ALLEGRO_FONT *ttf = al_load_ttf_font(path, 18, 0);
    // The font is optional on the test machine, so its absence skips the test and does not fail
    // it.
    if (!ttf) GTEST_SKIP() << path << " is not installed (Debian's fonts-dejavu-core)";
    // The samples include letters below the baseline, accented letters of two bytes each, and
    // pairs that may be kerned. The results depend on the font version, so they are compared with
    // Allegro's own and not with fixed numbers.
    for (const char *text : {"Kestova", "gypsum jQ", "\xC3\xA9t\xC3\xA9", "W.W"}) {
        int x, y, w, h, ax, ay, aw, ah;
        k_gui_get_text_dimensions(ttf, text, &x, &y, &w, &h);
        al_get_text_dimensions(ttf, text, &ax, &ay, &aw, &ah);
        EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({ax, ay, aw, ah})) << text;
        EXPECT_GT(w, 0) << text;
        EXPECT_GT(h, 0) << text;
    }
    al_destroy_font(ttf);
}

TEST(GuiText, SetDefaultFontRefusesNullAndRecomputesContentExtents) {
    Ctx ctx;
    ktest::LogCapture log(LOG_DEBUG);
    // A refused font leaves the current one in place, so the context is not left without a usable
    // font.
    EXPECT_EQ(k_gui_set_default_font(ctx, nullptr), 0);
    EXPECT_EQ(ctx->default_font, g_font);
    EXPECT_TRUE(log.contains("if( !(font) ) assert at line"));
    EXPECT_EQ(k_gui_set_default_font(nullptr, g_font), 0);

    const int win = k_gui_add_window(ctx, "s", 0, 0, 100, 100);
    k_gui_window_set_flags(ctx, win, K_GUI_WFLAG_SCROLLABLE);
    k_gui_add_label(ctx, win, "0123456789", 5, 10, 20, 12, K_GUI_ALIGN_LEFT);          /* 5 + 80 + 8 */
    k_gui_add_label(ctx, win, "0123456789012345678901234", 0, 0, 30, 40, K_GUI_ALIGN_BLOCK); /* its box only */
    k_gui_add_button(ctx, win, "b", 60, 50, 10, 10, 0, nullptr, nullptr);
    // A second built-in font measures the same but is another object, so the pointer comparison
    // can tell whether it was stored.
    ALLEGRO_FONT *other = al_create_builtin_font();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(k_gui_set_default_font(ctx, other), 1);
    EXPECT_EQ(ctx->default_font, other);
    const K_GUI_WINDOW *w = k_gui_get_window(ctx, win);
    // The width is the largest of 93 for the left-aligned label, 30 for the block label and 60 +
    // 10 = 70 for the button. Measured by its text, the block label would have reached 25 x 8 =
    // 200. The height comes from the button: 50 + 10 = 60.
    EXPECT_FLOAT_EQ(w->content_w, 93);
    EXPECT_FLOAT_EQ(w->content_h, 60);
    /* Without the scrollable flag labels count with their box. */
    k_gui_window_set_flags(ctx, win, 0);
    // Changing the flags does not measure again by itself in this test, so the measuring is called
    // directly. The first label now ends at 5 + 20 = 25, and the button's 70 is the largest.
    _window_content_extent(k_gui_get_window(ctx, win), other);
    EXPECT_FLOAT_EQ(w->content_w, 70);
    // The context must let go of the font before it is destroyed, as it would otherwise keep a
    // pointer to freed memory.
    k_gui_set_default_font(ctx, g_font);
    al_destroy_font(other);
}

/* A label of several lines in a scrollable window reaches as far as its widest line, so a text
   broken to fit shows no horizontal bar. */
TEST(GuiText, ALabelOfSeveralLinesReachesAsFarAsItsWidestLine) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "s", 0, 0, 100, 100);
    k_gui_window_set_flags(ctx, win, K_GUI_WFLAG_SCROLLABLE);
    k_gui_add_label(ctx, win, "0123\n0123456789\n01", 5, 10, 20, 36, K_GUI_ALIGN_LEFT); /* 5 + 80 + 8 */
    K_GUI_WINDOW *w = k_gui_get_window(ctx, win);
    _window_content_extent(w, g_font);
    // The widest line has 10 characters, 80 pixels. Measuring the text as one line of 16
    // characters would give 5 + 128 + 8 = 141.
    EXPECT_FLOAT_EQ(w->content_w, 93);
}

/* ------------------------------------------------------------------------------------------ */
/* Cursor                                                                                      */

struct CursorCall {
    // One recorded call to the platform. A system cursor is stored with a null custom pointer and
    // a custom cursor with an id of 0, so both kinds fit in one list in the order they were made.
    ALLEGRO_DISPLAY *display;
    int system_id;
    ALLEGRO_MOUSE_CURSOR *custom;
};
std::vector<CursorCall> g_cursor_calls;
// Reports success without touching the display, so made-up display pointers can be used.
bool count_system(ALLEGRO_DISPLAY *d, int id) {
    g_cursor_calls.push_back({d, id, nullptr});
    return true;
}
bool count_custom(ALLEGRO_DISPLAY *d, ALLEGRO_MOUSE_CURSOR *c) {
    g_cursor_calls.push_back({d, 0, c});
    return true;
}
// Installs the two recording functions for the length of a test and starts with an empty list, as
// the list is shared by all cursor tests. Declared before the context, it is destroyed after it,
// so the cleanup of the context still meets the recorders.
struct CursorSeam {
    CursorSeam() {
        g_cursor_calls.clear();
        const K_GUI_CURSOR_PLATFORM p = {count_system, count_custom};
        k_gui_set_cursor_platform(&p);
    }
    ~CursorSeam() { k_gui_set_cursor_platform(nullptr); }
};

TEST(GuiCursor, OnlyAChangeReachesThePlatform) {
    CursorSeam seam;
    Ctx ctx;
    // Three variables provide three different addresses, which stand in for two displays and a
    // cursor.
    int a = 0, b = 0, c = 0;
    auto *main_display = reinterpret_cast<ALLEGRO_DISPLAY *>(&a); /* only compared, never used */
    auto *custom = reinterpret_cast<ALLEGRO_MOUSE_CURSOR *>(&b);
    ctx->display = main_display;

    k_gui_set_cursor(ctx, 1, nullptr); /* already shown */
    EXPECT_EQ(g_cursor_calls.size(), 0u);
    k_gui_set_cursor(ctx, 5, nullptr);
    k_gui_set_cursor(ctx, 5, nullptr);
    ASSERT_EQ(g_cursor_calls.size(), 1u);
    EXPECT_EQ(g_cursor_calls[0].display, main_display);
    EXPECT_EQ(g_cursor_calls[0].system_id, 5);

    /* A custom cursor wins over the id; going back to the id shown before calls again. */
    k_gui_set_cursor(ctx, 5, custom);
    k_gui_set_cursor(ctx, 9, custom);
    ASSERT_EQ(g_cursor_calls.size(), 2u);
    EXPECT_EQ(g_cursor_calls[1].custom, custom);
    ALLEGRO_MOUSE_CURSOR *shown = nullptr;
    // The id is still 5, because the call with 9 was skipped as a whole and recorded nothing.
    EXPECT_EQ(k_gui_get_cursor(ctx, &shown), 5);
    EXPECT_EQ(shown, custom);
    // Id and custom cursor are compared as a pair. Comparing the id alone would skip this call and
    // leave the custom cursor on the display.
    k_gui_set_cursor(ctx, 5, nullptr);
    ASSERT_EQ(g_cursor_calls.size(), 3u);
    EXPECT_EQ(g_cursor_calls[2].system_id, 5);
    EXPECT_EQ(k_gui_get_cursor(ctx, &shown), 5);
    EXPECT_EQ(shown, nullptr);

    /* The display of the last event is the target when there is one. */
    auto *event_display = reinterpret_cast<ALLEGRO_DISPLAY *>(&c);
    // With detached windows the pointer may be over another display than the main one, so the
    // cursor has to be set where the last event came from.
    ctx->last_event_display = event_display;
    k_gui_set_cursor(ctx, 7, nullptr);
    ASSERT_EQ(g_cursor_calls.size(), 4u);
    EXPECT_EQ(g_cursor_calls[3].display, event_display);
}

TEST(GuiCursor, AWishWhileTheButtonIsHeldWaitsForTheEventProcessing) {
    CursorSeam seam;
    Ctx ctx;
    int a = 0;
    ctx->display = reinterpret_cast<ALLEGRO_DISPLAY *>(&a);
    // While a button is held, the call stores only the wish. The cursor that is shown, and
    // reported by the getter, remains 1, so it does not change in the middle of a drag.
    ctx->mouse_down = 1;
    k_gui_set_cursor(ctx, 10, nullptr);
    EXPECT_EQ(g_cursor_calls.size(), 0u);
    EXPECT_EQ(ctx->cursor_wanted, 10);
    EXPECT_EQ(k_gui_get_cursor(ctx, nullptr), 1);
    ctx->mouse_down = 0;
    // Does by hand what follows the release: the stored wish is applied, the platform is called
    // once, and the getter then agrees with the wish.
    k_gui_apply_cursor(ctx, ctx->cursor_wanted, ctx->cursor_wanted_custom);
    EXPECT_EQ(g_cursor_calls.size(), 1u);
    EXPECT_EQ(k_gui_get_cursor(ctx, nullptr), 10);
}

TEST(GuiCursor, WithoutADisplayTheCursorIsOnlyRecorded) {
    CursorSeam seam;
    Ctx ctx;
    int b = 0;
    // The context has no display here, so there is nothing to call. The shown cursor is recorded
    // all the same, and the getter answers as if it were visible.
    k_gui_set_cursor(ctx, 3, nullptr);
    k_gui_set_cursor(ctx, 3, reinterpret_cast<ALLEGRO_MOUSE_CURSOR *>(&b));
    EXPECT_EQ(g_cursor_calls.size(), 0u);
    ALLEGRO_MOUSE_CURSOR *shown = nullptr;
    EXPECT_EQ(k_gui_get_cursor(ctx, &shown), 3);
    EXPECT_EQ(shown, reinterpret_cast<ALLEGRO_MOUSE_CURSOR *>(&b));
    // Set to something other than null first, so the check below proves that the output is cleared
    // for a null context. The id returned in that case is 1, the cursor a new context starts with.
    shown = reinterpret_cast<ALLEGRO_MOUSE_CURSOR *>(&b);
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(k_gui_get_cursor(nullptr, &shown), 1);
    EXPECT_EQ(shown, nullptr);
}

}  // namespace
