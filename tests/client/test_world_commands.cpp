/* The world's pointer commands without a display, over one cached chunk with a pond tile: a left
   click on the ground walks there (MSG_MOVE_TO), while a click on water or past the map's edge
   sends nothing, keeps the target and says "Can't reach there". And the key commands, with
   window rows of the test's own: a binding toggles its window and a rebind moves it, help lets
   only its own key and the key bindings' through, Escape closes the stats window with the books,
   and F with nothing around says so. */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "action_state.h"
#include "entity_test_util.h"
#include "game_test_util.h"
#include "map_renderer_test_util.h"
#include "msg_types.h"
#include "sent_messages_util.h"
#include "state/entity_manager.h"
#include "target_select.h"
#include "window_test_util.h"
#include "world_commands.h"

namespace {

/* The windows the test's rows were asked to show or hide, by name, and what they say is open. */
std::vector<std::string> g_toggled;
bool g_open[WIN_COUNT];

template <int Id> void toggle_step(WorldWindows *, NETWORK *) {
    g_toggled.push_back(world_window_rows()[Id].name);
    g_open[Id] = !g_open[Id];
}
template <int Id> int open_step(const WorldWindows *) { return g_open[Id]; }
template <size_t... Ids> void replace_toggles(WorldWindowRow *rows, std::index_sequence<Ids...>) {
    ((rows[Ids].toggle = rows[Ids].toggle ? toggle_step<Ids> : nullptr, rows[Ids].is_open = open_step<Ids>), ...);
}

constexpr int kLocal = 7;
constexpr int kPondX = 5, kPondY = 9; /* the chunk's one blocked tile */

class WorldCommands : public rtest::RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        rtest::deliver_chunk(0, 0, rtest::chunk_text(0, 0, [](cJSON *doc) {
            rtest::set_cell(doc, "collision", kPondX + MAP_CHUNK_SIZE * kPondY, cJSON_CreateNumber(1));
        }));
        map_renderer_pump_parse_queue(1000.0, 0, 0);
        ASSERT_FALSE(map_renderer_is_blocked(2.5f, 2.5f));
        entity_manager_init();
        entity_manager_register_local(kLocal, 8.5f, 8.5f, 0);
        target_select_init();
        action_state_reset(&test_game().action);
        net_ = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
        ASSERT_NE(net_, nullptr);
        windows_ = std::make_unique<WorldWindows>();
        camera_.zoom = 1.0f;
        in_.zoom_target = 1.0f;
        in_.connection = net_;
        in_.local_eid = kLocal;
        in_.win = windows_.get();
        in_.action = &test_game().action;
        in_.camera = &camera_;
        in_.width = 1920, in_.height = 1080;
    }
    void TearDown() override {
        netw_free_record(&net_);
        entity_manager_shutdown();
        RendererTest::TearDown();
    }
    /* A left press on the screen point of a tile's centre (flat ground, the camera at the origin). */
    void click_tile(int tx, int ty) {
        ALLEGRO_EVENT ev{};
        ev.type = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
        ev.mouse.button = 1;
        ev.mouse.x = static_cast<int>((tx - ty + 2) * MAP_RENDERER_DEFAULT_HALF_W);
        ev.mouse.y = static_cast<int>((tx + ty + 1) * MAP_RENDERER_DEFAULT_HALF_H);
        world_pointer_press(&in_, &ev, 0);
    }

    NETWORK *net_ = nullptr;
    std::unique_ptr<WorldWindows> windows_;
    K_ISO_CAMERA camera_{};
    WorldInput in_{};
};

TEST_F(WorldCommands, AClickOnTheGroundWalksThere) {
    wintest::Heard heard;
    click_tile(2, 3);
    const std::vector<SentMessage> sent = take_sent(net_);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_GE(sent[0].ints.size(), 5u);
    EXPECT_EQ(sent[0].ints[0], MSG_MOVE_TO);
    EXPECT_EQ((std::vector<int>(sent[0].ints.begin() + 2, sent[0].ints.begin() + 5)), (std::vector<int>{2, 3, 0}));
    EXPECT_EQ(test_game().action.walk_marker_on, 1);
    EXPECT_TRUE(heard.notices().empty());
}

TEST_F(WorldCommands, AClickOnWaterOrPastTheMapSaysSoAndSendsNothing) {
    struct Case {
        const char *what;
        int tx, ty;
    };
    const Case cases[] = {
        {"the pond", kPondX, kPondY},
        {"east of the map", MAP_CHUNK_SIZE + 3, 4},
        {"north of the map", 4, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        target_select_set(3000);
        wintest::Heard heard;
        click_tile(c.tx, c.ty);
        EXPECT_TRUE(take_sent(net_).empty());
        EXPECT_EQ(heard.notices(), std::vector<std::string>{"Can't reach there"});
        EXPECT_EQ(target_select_get(), 3000) << "the target stays";
        EXPECT_EQ(test_game().action.walk_marker_on, 0);
    }
}

/* What the tile picker says under the pointer: a tile with its level and span, a side face with the
   tile it belongs to, and nothing without a camera. Over a column of three levels on tile
   (10, 10), the map's height allowing it. */
TEST_F(WorldCommands, TheTilePickerNamesTheTileOrTheWallUnderThePointer) {
    MapMeta meta = rtest::wide_meta();
    meta.ground_count = 0; /* no terrain to load */
    map_renderer_set_meta(&meta);
    rtest::deliver_chunk(0, 0, rtest::chunk_text(0, 0, [](cJSON *doc) {
        const int column[] = {0, 3};
        cJSON *spans = cJSON_CreateArray();
        cJSON_AddItemToArray(spans, cJSON_CreateIntArray(column, 2));
        rtest::set_cell(doc, "segments", 10 + MAP_CHUNK_SIZE * 10, spans);
    }));
    map_renderer_pump_parse_queue(1000.0, 0, 0);
    ASSERT_EQ(map_renderer_height_at(10.5f, 10.5f), 3);
    const float hw = MAP_RENDERER_DEFAULT_HALF_W, hh = MAP_RENDERER_DEFAULT_HALF_H;
    const float cx = 2 * hw, cy = 21 * hh; /* the centre of tile (10, 10) on the ground */
    struct Case {
        const char *what;
        float x, y;
        const char *text;
    };
    const Case cases[] = {
        {"the column's top", cx, cy - 3 * hh, "tile(10,10 h=3 seg=0)"},
        {"its face towards +x", cx + 10, cy, "wall (owner 10,10 face=1)"},
        {"its face towards +y", cx - 10, cy, "wall (owner 10,10 face=2)"},
        {"the ground beside it", (2 - 3 + 2) * hw, (2 + 3 + 1) * hh, "tile(2,3 h=0 seg=0)"},
    };
    char text[WORLD_TILE_PICKER_TEXT_SIZE];
    for (const Case &c : cases) {
        world_tile_picker_text(&camera_, c.x, c.y, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.what;
    }
    world_tile_picker_text(nullptr, cx, cy, text, sizeof text);
    EXPECT_STREQ(text, "none") << "without a camera";
}

class WorldKeys : public WorldCommands {
protected:
    void SetUp() override {
        WorldCommands::SetUp();
        memcpy(rows_, world_window_rows(), sizeof rows_);
        replace_toggles(rows_, std::make_index_sequence<WIN_COUNT>{});
        windows_->rows = rows_;
        windows_->hotbar.selected = -1;
        shortcut_manager_init(&shortcuts_);
        in_.shortcuts = &shortcuts_;
        g_toggled.clear();
        for (bool &open : g_open) open = false;
    }
    /* The windows a press toggled. */
    std::vector<std::string> press(int key, int mods = 0) {
        ALLEGRO_EVENT ev{};
        ev.type = ALLEGRO_EVENT_KEY_DOWN;
        ev.keyboard.keycode = key;
        ev.keyboard.modifiers = static_cast<unsigned>(mods);
        in_.shift = (mods & ALLEGRO_KEYMOD_SHIFT) != 0;
        g_toggled.clear();
        world_key_down(&in_, &ev);
        return g_toggled;
    }
    using Names = std::vector<std::string>;
    WorldWindowRow rows_[WIN_COUNT];
    ShortcutTable shortcuts_{};
};

TEST_F(WorldKeys, ABindingTogglesItsWindowAndARebindMovesIt) {
    EXPECT_EQ(press(ALLEGRO_KEY_I), Names{"inventory"});
    EXPECT_EQ(press(ALLEGRO_KEY_M, ALLEGRO_KEYMOD_SHIFT), Names{"world_map"}) << "not the minimap's M as well";
    EXPECT_EQ(press(ALLEGRO_KEY_M, ALLEGRO_KEYMOD_CTRL), Names{"moderation"});
    EXPECT_EQ(press(ALLEGRO_KEY_M), Names{"minimap"});
    ASSERT_EQ(shortcut_manager_bind(&shortcuts_, SC_INVENTORY, ALLEGRO_KEY_F3, 0, nullptr), 1);
    EXPECT_EQ(press(ALLEGRO_KEY_F3), Names{"inventory"});
    EXPECT_EQ(press(ALLEGRO_KEY_I), Names{});
}

TEST_F(WorldKeys, WhileHelpIsOpenOnlyItsKeyAndTheKeyBindingsGoThrough) {
    windows_->help.help_visible = 1;
    EXPECT_EQ(press(ALLEGRO_KEY_I), Names{});
    EXPECT_EQ(press(ALLEGRO_KEY_F10), Names{"help"});
    EXPECT_EQ(press(ALLEGRO_KEY_F2), Names{"key_bindings"});
}

TEST_F(WorldKeys, EscapeClosesTheStatsWindowWithTheBooksThatAreOpen) {
    g_open[WIN_STATS] = g_open[WIN_SPELLBOOK] = g_open[WIN_INVENTORY] = true;
    EXPECT_EQ(press(ALLEGRO_KEY_ESCAPE), (Names{"stats", "spellbook", "inventory"}));
    EXPECT_FALSE(exit_confirm_is_open(&windows_->game_menu)) << "the game menu stays closed";
    g_open[WIN_QUESTS] = true;
    EXPECT_EQ(press(ALLEGRO_KEY_ESCAPE), Names{"quests"}) << "without the stats window, the open book alone";
}

TEST_F(WorldKeys, AnAttackWithNothingAroundSaysSoAndSendsNothing) {
    wintest::Heard heard;
    press(ALLEGRO_KEY_F);
    EXPECT_TRUE(take_sent(net_).empty());
    EXPECT_EQ(heard.notices(), std::vector<std::string>{"Nothing to attack"});
}

}  // namespace
