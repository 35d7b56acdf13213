/* The routing of one event through the window table, with rows of the test's own in place of the
   windows' steps: the consuming chain's order, the first window that takes an event ending it, the
   pumps after the chain, and the gate while the connection is being re-established; and the party
   window's own pump, a member's menu. */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <allegro5/allegro.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arrived_msg_util.h"
#include "clothes.h"
#include "entity_test_util.h"
#include "config.h"
#include "context_menu.h"
#include "font_suite.h"
#include "game_test_util.h"
#include "hud_panel.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_events.h"
#include "k_gui_ops.h"
#include "mod_ui.h"
#include "msg_types.h"
#include "party_ui.h"
#include "reconnect.h"
#include "sent_messages_util.h"
#include "session.h"
#include "state/entity_manager.h"
#include "target_select.h"
#include "tutorial_hud.h"
#include "world_commands.h"
#include "world_route.h"
#include "world_test_util.h"
#include "world_windows.h"

namespace {

/* What the test's rows saw, as "chain <window>" and "pump <window>". */
std::vector<std::string> g_seen;
int g_taker = -1;  /* the window whose chain step takes the event */
int g_ender = -1;  /* the window whose pump ends the routing */
bool g_greedy = false; /* every window's step takes (or ends on) whatever it is given */

template <int Id> int chain_step(WorldWindows *, const ALLEGRO_EVENT *, const WindowRoute *) {
    g_seen.push_back(std::string("chain ") + world_window_rows()[Id].name);
    return Id == g_taker || g_greedy;
}
template <int Id> int pump_step(WorldWindows *, const ALLEGRO_EVENT *, const WindowRoute *) {
    g_seen.push_back(std::string("pump ") + world_window_rows()[Id].name);
    return Id == g_ender || g_greedy;
}
template <int Id> void resize_step(WorldWindows *, int, int, int, int) {
    g_seen.push_back(std::string("resize ") + world_window_rows()[Id].name);
}

template <size_t... Ids> void replace_steps(WorldWindowRow *rows, std::index_sequence<Ids...>) {
    ((rows[Ids].process_event = rows[Ids].process_event ? chain_step<Ids> : nullptr,
      rows[Ids].pump = rows[Ids].pump ? pump_step<Ids> : nullptr,
      rows[Ids].set_display_size = rows[Ids].set_display_size ? resize_step<Ids> : nullptr),
     ...);
}

/* The names of the windows of an order, with a prefix. */
std::vector<std::string> named(const char *prefix, const int *ids, int count, int stop_after = -1) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(std::string(prefix) + " " + world_window_rows()[ids[i]].name);
        if (ids[i] == stop_after) break;
    }
    return out;
}

class WorldRoute : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_install_keyboard()); /* the commands read the Shift state */
        client_config_defaults(&g_client_config);
        client_session_reset(&g_session);
        tutorial_hud_init(&g_tutorial_hud, nullptr, nullptr, 1280, 800);
        memcpy(rows_, world_window_rows(), sizeof rows_);
        replace_steps(rows_, std::make_index_sequence<WIN_COUNT>{});
        w_ = std::make_unique<World>();
        game_ = std::make_unique<ScopedGame>(&w_->game);
        w_->program = &program_;
        w_->width = 1280, w_->height = 800;
        w_->input.entity_id = -1;
        w_->win.rows = rows_;
        g_seen.clear();
        g_taker = g_ender = -1;
        g_greedy = false;
    }
    void TearDown() override {
        reconnect_reset(&w_->game.reconnect);
        for (ALLEGRO_TIMER *t : {program_.logic_timer, program_.redraw_timer})
            if (t) al_destroy_timer(t);
    }
    int route(ALLEGRO_EVENT ev) { return world_route_event(w_.get(), &ev); }
    static ALLEGRO_EVENT typed(int type) {
        ALLEGRO_EVENT ev{};
        ev.type = type;
        return ev;
    }
    std::vector<std::string> chain(int stop_after = -1) const {
        int n = 0;
        const int *ids = world_windows_chain_order(&n);
        return named("chain", ids, n, stop_after);
    }
    std::vector<std::string> pumps(int stop_after = -1) const {
        int n = 0;
        const int *ids = world_windows_pump_order(&n);
        return named("pump", ids, n, stop_after);
    }
    static std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    WorldWindowRow rows_[WIN_COUNT];
    WorldProgram program_{};
    std::unique_ptr<World> w_;
    std::unique_ptr<ScopedGame> game_; /* the world's game is the running one; gone before it */
};

TEST_F(WorldRoute, AnEventNoWindowTakesGoesThroughTheChainAndEveryPump) {
    EXPECT_EQ(route(typed(ALLEGRO_EVENT_KEY_CHAR)), 1);
    EXPECT_EQ(g_seen, joined(chain(), pumps()));
    /* The chain is the order the windows are stacked in for the player: help and the key bindings
       keep every key while shown, a chat line being typed keeps its keys, the inventory comes last. */
    const std::vector<std::string> want = {"chain help",       "chain key_bindings", "chain chat",
                                           "chain world_map",  "chain friends",      "chain shop",
                                           "chain chest_loot", "chain spell_shop",   "chain skill_shop",
                                           "chain inventory"};
    EXPECT_EQ(chain(), want);
}

TEST_F(WorldRoute, TheFirstWindowThatTakesAnEventEndsTheRouting) {
    for (int taker : {WIN_HELP, WIN_CHAT, WIN_FRIENDS, WIN_INVENTORY}) {
        g_seen.clear();
        g_taker = taker;
        EXPECT_EQ(route(typed(ALLEGRO_EVENT_KEY_CHAR)), 1);
        EXPECT_EQ(g_seen, chain(taker)) << world_window_rows()[taker].name << ": no pump runs after it";
    }
}

TEST_F(WorldRoute, APumpThatEndsTheRoutingStopsThePumpsAfterIt) {
    g_ender = WIN_TRADE; /* Escape cancels an open trade and goes no further */
    EXPECT_EQ(route(typed(ALLEGRO_EVENT_KEY_CHAR)), 1);
    EXPECT_EQ(g_seen, joined(chain(), pumps(WIN_TRADE)));
}

TEST_F(WorldRoute, ATimerEventPassesEveryWindowAndOwesAFrame) {
    ALLEGRO_EVENT ev = typed(ALLEGRO_EVENT_TIMER);
    ev.timer.source = program_.redraw_timer;
    EXPECT_EQ(route(ev), 1);
    EXPECT_EQ(g_seen, joined(chain(), pumps()));
    EXPECT_TRUE(w_->redraw_pending);
}

/* A window that takes every event it sees, a pump that ends the routing on each, or the tutorial
   sending a Skip on the event that follows the click, must not cost the game a logic tick or a
   frame: a timer's event passes every row and reaches the tick and the frame. */
TEST_F(WorldRoute, NoWindowTakesATimersEventFromTheTickOrTheFrame) {
    program_.logic_timer = al_create_timer(1.0);
    program_.redraw_timer = al_create_timer(1.0);
    ASSERT_TRUE(program_.logic_timer && program_.redraw_timer);
    w_->tick_ms = 8.0; /* the tick adds it to its diagnostic clock */
    g_greedy = true;
    struct Case {
        const char *name;
        bool skip_clicked;
    };
    for (const Case c : {Case{"windows that take everything", false}, Case{"and a Skip click before", true}}) {
        g_tutorial_hud.skip_requested = c.skip_clicked;
        g_seen.clear();
        w_->diag_acc_ms = 0;
        ALLEGRO_EVENT tick = typed(ALLEGRO_EVENT_TIMER);
        tick.timer.source = program_.logic_timer;
        EXPECT_EQ(route(tick), 1) << c.name;
        EXPECT_EQ(g_seen, joined(chain(), pumps())) << c.name << ": every window sees it";
        EXPECT_DOUBLE_EQ(w_->diag_acc_ms, 8.0) << c.name << ": one logic tick ran";
        EXPECT_EQ(g_tutorial_hud.skip_requested, 0) << c.name;

        g_tutorial_hud.skip_requested = c.skip_clicked;
        w_->redraw_pending = false;
        ALLEGRO_EVENT frame = typed(ALLEGRO_EVENT_TIMER);
        frame.timer.source = program_.redraw_timer;
        EXPECT_EQ(route(frame), 1) << c.name;
        EXPECT_TRUE(w_->redraw_pending) << c.name << ": a frame is owed";
    }
}

/* The event that follows a Skip click sends the skip and goes on to the windows as any other. */
TEST_F(WorldRoute, TheEventAfterASkipClickStillReachesTheWindows) {
    g_tutorial_hud.skip_requested = 1;
    EXPECT_EQ(route(typed(ALLEGRO_EVENT_KEY_CHAR)), 1);
    EXPECT_EQ(g_tutorial_hud.skip_requested, 0);
    EXPECT_EQ(g_seen, joined(chain(), pumps()));
}

TEST_F(WorldRoute, WhileReconnectingOnlyThePointerTimersAndEscapeGoOn) {
    w_->game.reconnect.reconnecting = 1;
    struct Case {
        const char *name;
        ALLEGRO_EVENT ev;
        int result;
        bool routed;
    };
    ALLEGRO_EVENT key = typed(ALLEGRO_EVENT_KEY_DOWN), escape = typed(ALLEGRO_EVENT_KEY_DOWN);
    key.keyboard.keycode = ALLEGRO_KEY_I;
    escape.keyboard.keycode = ALLEGRO_KEY_ESCAPE;
    const Case cases[] = {
        {"a key", key, 1, false},
        {"Escape", escape, 0, false},
        {"a typed character", typed(ALLEGRO_EVENT_KEY_CHAR), 1, false},
        {"a resize", typed(ALLEGRO_EVENT_DISPLAY_RESIZE), 1, false},
        {"a close request", typed(ALLEGRO_EVENT_DISPLAY_CLOSE), 1, false},
        {"the pointer moving", typed(ALLEGRO_EVENT_MOUSE_AXES), 1, true},
        {"a button", typed(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN), 1, true},
        {"a timer", typed(ALLEGRO_EVENT_TIMER), 1, true},
    };
    for (const Case &c : cases) {
        g_seen.clear();
        EXPECT_EQ(route(c.ev), c.result) << c.name;
        EXPECT_EQ(!g_seen.empty(), c.routed) << c.name;
    }
    /* The Exit Game button of the "Server Disconnected" window ends the game at the next event,
       whatever it is, once. */
    w_->game.reconnect.exit_requested = 1;
    EXPECT_EQ(route(typed(ALLEGRO_EVENT_MOUSE_AXES)), 0);
    EXPECT_EQ(w_->game.reconnect.exit_requested, 0);
    EXPECT_EQ(route(typed(ALLEGRO_EVENT_MOUSE_AXES)), 1);
}

/* A resize while reconnecting is not handled then, but is not lost either: the first event once
   the link is back lays every window out for the new size, once. */
TEST_F(WorldRoute, AResizeWhileReconnectingIsHandledOnceTheLinkIsBack) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: the resize reads the display's size";
    /* Keeps Mesa's driver mapped to the end, so that leak reports can name its frames. */
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
    program_.display = al_create_display(1280, 800);
    ASSERT_NE(program_.display, nullptr);
    const auto resizes = [] {
        return std::count_if(g_seen.begin(), g_seen.end(), [](const std::string &s) { return s.rfind("resize ", 0) == 0; });
    };
    w_->game.reconnect.reconnecting = 1;
    EXPECT_EQ(route(typed(ALLEGRO_EVENT_DISPLAY_RESIZE)), 1);
    EXPECT_EQ(route(typed(ALLEGRO_EVENT_TIMER)), 1);
    EXPECT_EQ(resizes(), 0) << "not while reconnecting";
    w_->game.reconnect.reconnecting = 0;
    g_seen.clear();
    EXPECT_EQ(route(typed(ALLEGRO_EVENT_TIMER)), 1);
    int n = 0;
    world_windows_resize_order(&n);
    EXPECT_EQ(resizes(), n) << "every window, once the link is back";
    g_seen.clear();
    EXPECT_EQ(route(typed(ALLEGRO_EVENT_TIMER)), 1);
    EXPECT_EQ(resizes(), 0) << "once";
    al_destroy_display(program_.display);
    program_.display = nullptr;
}

TEST_F(WorldRoute, EveryWindowLearnsTheNewSizeInTheOrderOfTheResize) {
    world_windows_set_display_size(&w_->win, 1280, 800, 1920, 1080);
    int n = 0;
    const int *ids = world_windows_resize_order(&n);
    EXPECT_EQ(g_seen, named("resize", ids, n));
    for (int id = 0; id < WIN_COUNT; ++id) {
        if (!world_window_rows()[id].set_display_size) continue;
        const std::string name = std::string("resize ") + world_window_rows()[id].name;
        EXPECT_EQ(std::count(g_seen.begin(), g_seen.end(), name), 1) << name;
    }
}

/* The context menu's Interact asks for the tile by its chunk and its place in the chunk, floored:
   a tile west or north of the origin lies in a chunk below 0, at the chunk's far side. */
ContextMenuResult g_chosen;
int carry_chosen(WorldWindows *, const ALLEGRO_EVENT *, const WindowRoute *route) {
    route->carry_out(route->user, &g_chosen);
    return 0;
}

TEST_F(WorldRoute, InteractNamesTheTilesChunkAndItsPlaceInIt) {
    NETWORK *conn = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
    ASSERT_NE(conn, nullptr);
    g_session.connection = conn;
    rows_[WIN_CONTEXT_MENU].pump = carry_chosen;
    struct Case {
        int tile_x, tile_y, cx, cy, tx, ty;
    };
    const Case cases[] = {{70, 5, 2, 0, 6, 5}, {0, 31, 0, 0, 0, 31}, {-1, -33, -1, -2, 31, 31}, {-32, 32, -1, 1, 0, 0}};
    for (const Case &c : cases) {
        g_chosen = ContextMenuResult{};
        g_chosen.action = CTX_ACTION_INTERACT;
        g_chosen.target.tile_x = c.tile_x, g_chosen.target.tile_y = c.tile_y;
        route(typed(ALLEGRO_EVENT_KEY_CHAR));
        const std::vector<SentMessage> sent = take_sent(conn);
        ASSERT_EQ(sent.size(), 1u) << c.tile_x << "," << c.tile_y;
        ASSERT_EQ(sent[0].ints.size(), 6u);
        EXPECT_EQ(sent[0].ints[0], MSG_TILE_INTERACT);
        EXPECT_EQ(std::vector<int>(sent[0].ints.begin() + 2, sent[0].ints.end()),
                  (std::vector<int>{c.cx, c.cy, c.tx, c.ty}))
            << c.tile_x << "," << c.tile_y;
    }
    g_session.connection = nullptr;
    netw_free_record(&conn);
}

}  // namespace

namespace {

/* The party window's pump, as the table has it: a right click on a member's row opens the
   context menu for that member, who becomes the selected target. */
class PartyMemberClick : public BuiltinFontSuite {
protected:
    static constexpr int kW = 1920, kH = 1080, kMe = 7, kBob = 8;
    void SetUp() override {
        ctx_ = k_gui_new_ctx(font_);
        ASSERT_NE(ctx_, nullptr);
        k_gui_set_display_size(ctx_, kW, kH);
        msg_sequence_reset();
        entity_manager_init();
        target_select_set(-1);
        w_ = std::make_unique<WorldWindows>();
        party_ui_init(&w_->party, ctx_, font_, kW, kH);
        party_ui_set_local_eid(&w_->party, kMe);
        context_menu_init(&w_->context_menu, ctx_, font_, kW, kH);
        NETW_MSG *msg = arrived_msg(MSG_PARTY_UPDATE, {1, kMe, 0, 2, kMe, kBob}, {}, {"knight", "Bob"});
        ASSERT_EQ(party_ui_handle_sync(&w_->party, msg), 1);
        delete_msg(&msg);
    }
    void TearDown() override {
        context_menu_free(&w_->context_menu);
        party_ui_free(&w_->party);
        k_gui_destroy_ctx(&ctx_);
        entity_manager_shutdown();
        target_select_set(-1);
    }
    /* A right button press inside Bob's row, or beside the window. */
    ALLEGRO_EVENT right_click(bool on_row) const {
        const K_GUI_WINDOW *win = k_gui_get_window(ctx_, w_->party.party_window);
        ALLEGRO_EVENT ev{};
        ev.type = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
        ev.mouse.button = 2;
        ev.mouse.x = static_cast<int>(win->x + (on_row ? 50 : PARTY_W + 1));
        ev.mouse.y = static_cast<int>(win->y + win->titlebar_h + 4 + 54 + 30);
        return ev;
    }
    int pump(const ALLEGRO_EVENT &ev) {
        ALLEGRO_EVENT copy = ev; /* the toolkit sees the event first, as in the routing */
        k_gui_process_event(ctx_, &copy);
        const WindowRoute route{nullptr, kMe, nullptr, 0, nullptr, nullptr};
        return world_window_rows()[WIN_PARTY].pump(w_.get(), &ev, &route);
    }
    K_GUI_CTX *ctx_ = nullptr;
    std::unique_ptr<WorldWindows> w_;
};

TEST_F(PartyMemberClick, ARightClickOnAMemberOpensItsMenuAndSelectsIt) {
    ASSERT_NE(k_gui_get_window(ctx_, w_->party.party_window), nullptr);
    EXPECT_EQ(pump(right_click(false)), 0);
    EXPECT_FALSE(context_menu_is_open(&w_->context_menu));
    EXPECT_EQ(target_select_get(), -1) << "a click beside the rows selects nobody";

    EXPECT_EQ(pump(right_click(true)), 0) << "the pump never ends the routing";
    ASSERT_TRUE(context_menu_is_open(&w_->context_menu));
    EXPECT_EQ(w_->context_menu.target.kind, CTX_TARGET_PARTY_MEMBER);
    EXPECT_EQ(w_->context_menu.target.eid, kBob);
    EXPECT_EQ(w_->context_menu.target.is_leader, 1);
    EXPECT_STREQ(w_->context_menu.target.name, "Party member") << "Bob is not in the entity table";
    EXPECT_EQ(target_select_get(), kBob);
}

}  // namespace

namespace {

/* The routing with the real toolkit and the real windows of the table: a press belongs to the
   window on top and to nothing beneath it, and a game key never reaches a button the player did
   not click. */
class RoutedThroughTheWindows : public BuiltinFontSuite {
protected:
    static constexpr int kW = 1920, kH = 1080;
    void SetUp() override {
        ASSERT_TRUE(al_install_keyboard()); /* the commands read the Shift state */
        client_config_defaults(&g_client_config);
        client_session_reset(&g_session);
        msg_sequence_reset();
        entity_manager_init();
        target_select_set(-1);
        conn_ = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
        ASSERT_NE(conn_, nullptr);
        g_session.connection = conn_;
        start(kW, kH);
    }
    /* The world entered on a display of that size: its GUI context, its windows and the fit's
       band and reach as the world's entry sets them. */
    void start(int width, int height) {
        stop();
        world_ = std::make_unique<worldtest::WindowedWorld>(font_, width, height);
        w_ = world_->get();
        ASSERT_NE(w_->gui, nullptr);
        window_fit_set_band(&w_->fit, &g_tutorial_hud.window, &g_tutorial_hud.reach_below);
        window_fit_set_reach(&w_->fit, &w_->win.hud.target_window, COMBAT_HUD_ROW_BELOW);
    }
    void stop() {
        world_.reset();
        w_ = nullptr;
    }
    void TearDown() override {
        entity_manager_shutdown(); /* the world's table, before the world goes */
        stop();
        g_session.connection = nullptr;
        netw_free_record(&conn_);
        target_select_set(-1);
    }
    void route(ALLEGRO_EVENT ev) { world_route_event(w_, &ev); }
    void pointer(int type, float x, float y) {
        ALLEGRO_EVENT ev{};
        ev.type = type;
        ev.mouse.x = static_cast<int>(x), ev.mouse.y = static_cast<int>(y);
        ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 1;
        route(ev);
    }
    /* A press at one point, a drag in steps and the release at another. */
    void drag(float x0, float y0, float x1, float y1) {
        pointer(ALLEGRO_EVENT_MOUSE_AXES, x0, y0);
        pointer(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x0, y0);
        for (int i = 1; i <= 8; ++i) pointer(ALLEGRO_EVENT_MOUSE_AXES, x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8);
        pointer(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x1, y1);
    }
    void click(float x, float y) {
        pointer(ALLEGRO_EVENT_MOUSE_AXES, x, y);
        pointer(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
        pointer(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
    }
    /* A key as the keyboard gives it: down, the typed character, up. */
    void key(int keycode, int unichar) {
        ALLEGRO_EVENT ev{};
        ev.keyboard.keycode = keycode;
        ev.type = ALLEGRO_EVENT_KEY_DOWN;
        route(ev);
        ev.type = ALLEGRO_EVENT_KEY_CHAR;
        ev.keyboard.unichar = unichar;
        route(ev);
        ev.type = ALLEGRO_EVENT_KEY_UP;
        route(ev);
    }
    void centre(int widget, float *x, float *y) {
        float wx = 0, wy = 0, ww = 0, wh = 0;
        ASSERT_TRUE(k_gui_widget_screen_rect(w_->gui, widget, &wx, &wy, &ww, &wh)) << widget;
        *x = wx + ww / 2, *y = wy + wh / 2;
    }
    /* Where the window stands in the order of drawing, back to front; -1 gone. */
    int place(int window) const {
        int i = 0;
        list_foreach(node, w_->gui->windows) {
            const auto *win = static_cast<const K_GUI_WINDOW *>(node->ptr);
            if (win->id == window && !win->removed) return i;
            ++i;
        }
        return -1;
    }
    std::vector<int> sent_types() {
        std::vector<int> types;
        for (const SentMessage &m : take_sent(conn_)) types.push_back(m.ints.empty() ? -1 : m.ints[0]);
        return types;
    }
    /* The character window open with an iron helm on its head row. */
    InventoryUiState &inventory_with_helm() {
        InventoryUiState &inv = w_->win.inventory;
        snprintf(inv.equipped_clothes[CLOTHES_HEAD], INVENTORY_UI_ID_SIZE, "iron-helm");
        world_window_toggle(&w_->win, WIN_INVENTORY, conn_);
        route(ALLEGRO_EVENT{}); /* the pumps take the tutorial's and the opening's reports */
        take_sent(conn_);
        return inv;
    }
    NETWORK *conn_ = nullptr;
    std::unique_ptr<worldtest::WindowedWorld> world_;
    World *w_ = nullptr;
};

/* The moderator's free camera drags for a middle press that began on the world, and only until
   that button is released, whatever window takes the release (help, opened meanwhile, takes every
   event); a middle press on a window drags nothing, there or once the pointer leaves it. */
TEST_F(RoutedThroughTheWindows, TheCameraDragsOnlyForAMiddlePressOnTheWorldUntilItsRelease) {
    K_ISO_CAMERA *cam = k_iso_camera_new(ZOOM_MIN, ZOOM_MAX);
    ASSERT_NE(cam, nullptr);
    w_->camera = cam;
    g_mod_ui.open = 1;
    const auto middle = [this](int type, float x, float y) {
        ALLEGRO_EVENT ev{};
        ev.type = type;
        ev.mouse.x = static_cast<int>(x), ev.mouse.y = static_cast<int>(y);
        ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0 : 3;
        route(ev);
    };
    const auto camera_at = [cam] { return std::pair{cam->x, cam->y}; };
    const float wx = 100, wy = 900; /* the world: no window there */

    /* On the world: the camera follows the pointer; released over help, the drag is over. */
    middle(ALLEGRO_EVENT_MOUSE_AXES, wx, wy);
    middle(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, wx, wy);
    middle(ALLEGRO_EVENT_MOUSE_AXES, wx + 40, wy);
    EXPECT_FLOAT_EQ(cam->x, 40) << "dragged";
    world_window_toggle(&w_->win, WIN_HELP, conn_);
    route(ALLEGRO_EVENT{});
    const K_GUI_WINDOW *help = k_gui_get_window(w_->gui, w_->win.help.help_window);
    ASSERT_NE(help, nullptr);
    middle(ALLEGRO_EVENT_MOUSE_BUTTON_UP, help->x + 20, help->y + 40);
    world_window_toggle(&w_->win, WIN_HELP, conn_);
    route(ALLEGRO_EVENT{});
    auto before = camera_at();
    for (int i = 1; i <= 4; ++i) middle(ALLEGRO_EVENT_MOUSE_AXES, wx + 40 * i, wy);
    EXPECT_EQ(camera_at(), before) << "no button held: the drag ended with its release";
    EXPECT_EQ(w_->cmd.drag_active, 0);

    /* On a window: nothing drags, over the window or once the pointer leaves it. */
    world_window_toggle(&w_->win, WIN_QUESTS, conn_);
    route(ALLEGRO_EVENT{});
    const K_GUI_WINDOW *log = k_gui_get_window(w_->gui, w_->win.quests.log_window);
    ASSERT_NE(log, nullptr);
    const float lx = log->x + log->w / 2, ly = log->y + 40;
    middle(ALLEGRO_EVENT_MOUSE_AXES, lx, ly);
    middle(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, lx, ly);
    before = camera_at();
    for (int i = 1; i <= 8; ++i) middle(ALLEGRO_EVENT_MOUSE_AXES, lx - 60 * i, ly);
    EXPECT_EQ(camera_at(), before) << "a press on the log drags no camera";
    middle(ALLEGRO_EVENT_MOUSE_BUTTON_UP, lx - 480, ly);
    g_mod_ui.open = 0;
    w_->camera = nullptr;
    k_iso_camera_free(&cam);
}

TEST_F(RoutedThroughTheWindows, ADragFromTheHelmRowIntoTheBagUnequipsIt) {
    InventoryUiState &inv = inventory_with_helm();
    float x = 0, y = 0;
    centre(inv.equip_buttons[EQUIP_SLOT_HEAD], &x, &y);
    const K_GUI_WINDOW *win = k_gui_get_window(w_->gui, inv.window);
    ASSERT_NE(win, nullptr);
    drag(x, y, win->x + win->w - 100, y);
    EXPECT_EQ(sent_types(), std::vector<int>{MSG_EQUIP_CLOTHES}) << "the window under a plain drag is the press's";
}

/* A window that rebuilds itself on the click it takes (the bag's cell selected) is still the window
   clicked into: Tab moves the focus through the window built anew. */
TEST_F(RoutedThroughTheWindows, TabMovesThroughAWindowThatRebuiltOnTheClickIntoIt) {
    InventoryUiState &inv = inventory_with_helm();
    inventory_ui_set_gold(&inv, 5); /* something in the bag to select */
    route(ALLEGRO_EVENT{});
    float x = 0, y = 0;
    centre(inv.equip_buttons[EQUIP_SLOT_HEAD], &x, &y);
    const int before = inv.window;
    click(x, y);
    route(ALLEGRO_EVENT{});
    ASSERT_NE(inv.window, before) << "the click rebuilt the window";
    key(ALLEGRO_KEY_TAB, '\t');
    const int focus = k_gui_get_focus(w_->gui);
    ASSERT_GE(focus, 0) << "Tab moved into no window";
    EXPECT_EQ(_widget_owner(w_->gui, focus)->id, inv.window);
}

TEST_F(RoutedThroughTheWindows, ADragByATitleOverTheHelmRowIsThatWindowsAlone) {
    InventoryUiState &inv = inventory_with_helm();
    world_window_toggle(&w_->win, WIN_STATS, conn_);
    K_GUI_WINDOW *stats = k_gui_get_window(w_->gui, w_->win.stats.window);
    ASSERT_NE(stats, nullptr);
    /* The Stat Distribution window's title bar laid over the head row, the middle of each on the
       other: a press there is on the title, over a button of the window beneath. */
    float x = 0, y = 0;
    centre(inv.equip_buttons[EQUIP_SLOT_HEAD], &x, &y);
    stats->x = x - stats->w / 2;
    stats->y = y - stats->titlebar_h / 2;
    const int inventory = inv.window, lower = place(inventory), upper = place(stats->id);
    ASSERT_LT(lower, upper);
    const K_GUI_WINDOW *bag = k_gui_get_window(w_->gui, inventory);
    const float bag_x = bag->x, bag_y = bag->y;
    struct Case {
        const char *what;
        float to_x, to_y;
    };
    /* Away over the bag's column (a drop there unequips), and back onto the head row. */
    const Case cases[] = {{"into the bag's column", bag_x + bag->w - 100, y}, {"back over the head row", x, y + 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const float from_x = stats->x + stats->w / 2, from_y = stats->y + stats->titlebar_h / 2;
        const float was_x = stats->x, was_y = stats->y;
        drag(from_x, from_y, c.to_x, c.to_y);
        stats = k_gui_get_window(w_->gui, w_->win.stats.window);
        ASSERT_NE(stats, nullptr);
        EXPECT_NEAR(stats->x, was_x + (c.to_x - from_x), 1) << "the title's window follows the pointer";
        EXPECT_NEAR(stats->y, was_y + (c.to_y - from_y), 1);
        EXPECT_EQ(sent_types(), std::vector<int>{}) << "nothing of the window beneath is asked for";
        EXPECT_STREQ(inv.equipped_clothes[CLOTHES_HEAD], "iron-helm");
        EXPECT_EQ(inv.drag_state, INVENTORY_DRAG_NONE);
        EXPECT_EQ(inv.window, inventory) << "the character window is not built anew";
        EXPECT_EQ(place(inventory), lower) << "and keeps its place in the order";
        EXPECT_LT(place(inventory), place(stats->id)) << "below the window dragged";
        EXPECT_FLOAT_EQ(bag->x, bag_x);
        EXPECT_FLOAT_EQ(bag->y, bag_y);
    }
    /* Built anew for a change of its own (the gold), the character window keeps its place too. */
    inventory_ui_set_gold(&inv, 999);
    route(ALLEGRO_EVENT{});
    EXPECT_NE(inv.window, inventory) << "built anew";
    EXPECT_EQ(place(inv.window), lower);
    EXPECT_LT(place(inv.window), place(stats->id));
}

TEST_F(RoutedThroughTheWindows, TabThenEnterOpenTheChatAndNeverPressTheTutorialsSkip) {
    tutorial_hud_set_step(&g_tutorial_hud, 2); /* "Press Tab to target it" */
    ASSERT_GE(g_tutorial_hud.skip_button, 0);
    route(ALLEGRO_EVENT{});
    take_sent(conn_);
    key(ALLEGRO_KEY_TAB, '\t');
    EXPECT_NE(k_gui_get_focus(w_->gui), g_tutorial_hud.skip_button) << "Tab moved no focus onto Skip";
    key(ALLEGRO_KEY_ENTER, '\r');
    EXPECT_EQ(w_->win.chat.typing, 1) << "Enter opens the chat";
    key(ALLEGRO_KEY_ESCAPE, 27);
    route(ALLEGRO_EVENT{});
    EXPECT_EQ(sent_types(), std::vector<int>{}) << "no MSG_TUTORIAL_SKIP";
    EXPECT_EQ(g_tutorial_hud.step, 2);

    /* A click on the strip (beside Skip) does not let the keys in either: Tab and Enter again. */
    const K_GUI_WINDOW *strip = k_gui_get_window(w_->gui, g_tutorial_hud.window);
    ASSERT_NE(strip, nullptr);
    click(strip->x + 20, strip->y + strip->h - 4);
    key(ALLEGRO_KEY_TAB, '\t');
    EXPECT_EQ(k_gui_get_focus(w_->gui), -1);
    key(ALLEGRO_KEY_ENTER, '\r');
    key(ALLEGRO_KEY_ESCAPE, 27);
    route(ALLEGRO_EVENT{});
    EXPECT_EQ(sent_types(), std::vector<int>{});

    /* Skip is pressed by a click: the event after it sends the skip. */
    float x = 0, y = 0;
    centre(g_tutorial_hud.skip_button, &x, &y);
    click(x, y);
    route(ALLEGRO_EVENT{});
    EXPECT_EQ(sent_types(), std::vector<int>{MSG_TUTORIAL_SKIP});
}

/* Tab in a text field of a window clicked into still moves the focus through that window. */
TEST_F(RoutedThroughTheWindows, TabInATextFieldOfAWindowClickedIntoMovesThroughIt) {
    world_window_toggle(&w_->win, WIN_FRIENDS, conn_);
    route(ALLEGRO_EVENT{});
    const int field = w_->win.friends.add_field;
    ASSERT_GE(field, 0);
    float x = 0, y = 0;
    centre(field, &x, &y);
    click(x, y);
    ASSERT_EQ(k_gui_get_focus(w_->gui), field);
    key(ALLEGRO_KEY_TAB, '\t');
    const int next = k_gui_get_focus(w_->gui);
    EXPECT_NE(next, field);
    ASSERT_GE(next, 0);
    EXPECT_EQ(_widget_owner(w_->gui, next)->id, w_->win.friends.window) << "within the friends window";
}

}  // namespace

namespace {

/* The HUD as the frame lays it out, at the three sizes the client is made for, entered at each and
   reached by a resize from 1920 by 1080, with the hint strip shown and the Quest Log open: the
   target frame (with the status row under it) and the strip never overlap, the strip (its arrow
   too) covers no HUD panel, the strip stands at its own place or lower down past what the log
   shows there, the frame only makes way downwards, and it is back at its own place once the
   tutorial is over. */
TEST_F(RoutedThroughTheWindows, TheHintStripAndTheTargetFrameNeverOverlap) {
    struct Rect {
        float x, y, w, h;
    };
    const auto rect = [this](int id, float below = 0) {
        const K_GUI_WINDOW *win = k_gui_get_window(w_->gui, id);
        return win ? Rect{win->x, win->y, win->w, win->h + below} : Rect{-1, -1, 0, 0};
    };
    const auto overlap = [](const Rect &a, const Rect &b) {
        return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    };
    const int npc = 3000;
    /* A frame: the windows brought up to date, then fitted, as the frame does before drawing. */
    const auto frame = [&](int width, int height) {
        WindowFrame f{};
        f.local_eid = -1, f.target = npc, f.width = width, f.height = height, f.font = font_;
        world_windows_update(&w_->win, &f);
        window_fit_all(&w_->fit, w_->gui);
    };
    /* Entered at a size (the Elder targeted, the Quest Log opened), or sized to it. */
    const auto enter = [&](int width, int height) {
        entity_manager_shutdown();
        start(width, height);
        entity_manager_init();
        ClientEntity *elder = entitytest::spawn_at(npc, 22, 20, ENTITY_KIND_NPC);
        ASSERT_NE(elder, nullptr);
        elder->max_mp = 10; /* the tallest frame: the mana row */
        tutorial_hud_set_step(&g_tutorial_hud, 2);
        frame(width, height);
        world_window_toggle(&w_->win, WIN_QUESTS, conn_);
    };
    const auto resize = [&](int old_w, int old_h, int width, int height) {
        /* The resize's steps (world_handle_resize) without a display. */
        k_gui_set_display_size(w_->gui, static_cast<float>(width), static_cast<float>(height));
        window_fit_unplace(&w_->fit, w_->gui);
        world_windows_set_display_size(&w_->win, old_w, old_h, width, height);
        window_fit_all(&w_->fit, w_->gui);
    };
    const auto check = [&](int width, int height) {
        /* "Press Tab to target it", then the bag's step, whose arrow points down under the strip. */
        for (const int step : {2, 3}) {
            SCOPED_TRACE("step " + std::to_string(step));
            tutorial_hud_set_step(&g_tutorial_hud, step);
            frame(width, height);
            const Rect strip = rect(g_tutorial_hud.window, g_tutorial_hud.reach_below);
            EXPECT_GE(strip.y, TUTORIAL_WINDOW_Y) << "the strip at its own place or lower";
            if (strip.y != TUTORIAL_WINDOW_Y) {
                const Rect log = rect(w_->win.quests.log_window);
                EXPECT_TRUE(overlap(log, Rect{strip.x, TUTORIAL_WINDOW_Y, strip.w, strip.h}))
                    << "made way with the log elsewhere, at " << log.x << "," << log.y;
            }
            EXPECT_LE(strip.x + strip.w, width);
            EXPECT_LE(strip.y + strip.h, height);
            const Rect target = rect(w_->win.hud.target_window, COMBAT_HUD_ROW_BELOW);
            ASSERT_GE(target.x, 0);
            EXPECT_FALSE(overlap(strip, target))
                << "the frame at " << target.x << "," << target.y << ", the strip at " << strip.y;
            list_foreach(node, w_->gui->windows) {
                const auto *p = static_cast<const K_GUI_WINDOW *>(node->ptr);
                if (p->z_order != K_GUI_ZORDER_FIXED || !(p->state & K_GUI_WSTATE_OPEN) || p->removed) continue;
                EXPECT_FALSE(overlap(strip, rect(p->id))) << "the strip over the panel \"" << p->title << "\"";
                EXPECT_LE(p->x + p->w, width) << p->title;
                EXPECT_LE(p->y + p->h, height) << p->title;
            }
            EXPECT_FLOAT_EQ(target.x, hud_panel_top_row(width).target_x) << "the frame only moved down";
        }
    };
    const std::pair<int, int> sizes[] = {{1920, 1080}, {1280, 720}, {1024, 600}};
    for (const auto &[width, height] : sizes) {
        SCOPED_TRACE("entered at " + std::to_string(width) + "x" + std::to_string(height));
        enter(width, height);
        check(width, height);
    }
    enter(kW, kH);
    int old_w = kW, old_h = kH;
    for (const auto &[width, height] : sizes) {
        SCOPED_TRACE("sized to " + std::to_string(width) + "x" + std::to_string(height));
        resize(old_w, old_h, width, height);
        old_w = width, old_h = height;
        check(width, height);
    }
    /* The tutorial over: the frame back at its own place under the hot bar. */
    tutorial_hud_set_step(&g_tutorial_hud, 0);
    frame(old_w, old_h);
    const Rect back = rect(w_->win.hud.target_window);
    const HudTopRow own = hud_panel_top_row(old_w);
    EXPECT_FLOAT_EQ(back.x, own.target_x);
    EXPECT_FLOAT_EQ(back.y, own.target_y);
}

}  // namespace
