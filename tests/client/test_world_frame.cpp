/* The frame's update step without a display: the travel check, the zoom around the pointer, the
   moderator's edge scrolling, the camera kept over the map, the chunk streamed around the player,
   the asset settle and the draw list. And its screen pass into a memory bitmap, with the real
   windows: the texts over the world drawn over the windows, the landmark names only while the
   world map is closed, the tile picker's text and the mark at the pointer, "AUTO-ATTACK" and the
   god mode's frame. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <memory>

#include "asset_resolve.h"
#include "combat_hud.h"
#include "config.h"
#include "entity_test_util.h"
#include "font_suite.h"
#include "game_rules.h"
#include "game_test_util.h"
#include "icon_cache.h"
#include "k_cwd_test_util.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_ops.h"
#include "k_gui_text.h"
#include "k_log.h"
#include "k_network.h"
#include "k_str.h"
#include "k_test_support.h"
#include "map_renderer_test_util.h"
#include "mod_ui.h"
#include "render/map_renderer.h"
#include "session.h"
#include "sprite_cache.h"
#include "state/entity_manager.h"
#include "world_commands.h"
#include "world_frame.h"
#include "world_test_util.h"
#include "world_state.h"

namespace {

constexpr int kPlayer = 40;

class WorldFrame : public entitytest::EntityTable {
protected:
    void SetUp() override {
        EntityTable::SetUp();
        ASSERT_TRUE(al_init()); /* the loading overlay reads the platform clock */
        map_renderer_init();
        w_ = std::make_unique<World>();
        game_ = std::make_unique<ScopedGame>(&w_->game);
        w_->program = &program_; /* no display and no font: nothing is drawn */
        w_->camera = k_iso_camera_new(ZOOM_MIN, ZOOM_MAX);
        w_->width = 1280, w_->height = 800;
        w_->cmd.zoom_target = 1.0f;
        w_->items = static_cast<IsoDrawItem *>(calloc(WORLD_DRAW_ITEMS_MAX, sizeof(IsoDrawItem)));
        w_->records = static_cast<EntityDrawRecord *>(calloc(ENTITY_MAX, sizeof(EntityDrawRecord)));
        w_->input.entity_id = kPlayer;
        w_->last_music_tx = w_->last_music_ty = -1;
        w_->asset_generation = asset_resolve_generation();
        minimap_init(&w_->win.minimap);
        spawn(kPlayer, 5.5f, 5.5f, 1.0);
    }
    void TearDown() override {
        minimap_free(&w_->win.minimap);
        free(w_->items);
        free(w_->records);
        k_iso_camera_free(&w_->camera);
        for (SpellEffectSlot &e : w_->game.spell_effects) e = SpellEffectSlot{};
        map_renderer_shutdown();
        EntityTable::TearDown();
    }
    WorldFrameState update(double now, float pointer_x = 0, float pointer_y = 0) {
        const WorldFrameInput in{now, pointer_x, pointer_y};
        WorldFrameState f{};
        world_frame_update(w_.get(), &in, &f);
        return f;
    }
    static void place(float x, float y) {
        ClientEntity *e = entity_manager_get(kPlayer);
        e->x = e->server_x = x;
        e->y = e->server_y = y;
    }
    static MapMeta grid(int w, int h, int ox = 0, int oy = 0) {
        MapMeta m{};
        m.chunk_grid_w = w, m.chunk_grid_h = h;
        m.origin_cx = ox, m.origin_cy = oy;
        return m;
    }
    WorldProgram program_{};
    std::unique_ptr<World> w_;
    std::unique_ptr<ScopedGame> game_; /* the world's game is the running one; gone before it */
};

TEST_F(WorldFrame, AJumpOfMoreThanTenTilesShowsTheTravelOverlay) {
    struct Case {
        float to_y;
        bool travels;
    };
    const Case cases[] = {{5.5f + 9.9f, false}, {5.5f + 10.5f, true}};
    for (const Case &c : cases) {
        loading_overlay_end();
        place(5.5f, 5.5f);
        update(10.0);
        place(5.5f, c.to_y);
        update(10.02);
        EXPECT_EQ(test_game().overlay.active != 0, c.travels) << c.to_y;
        if (c.travels) {
            EXPECT_STREQ(test_game().overlay.text, "Traveling...");
            EXPECT_EQ(test_game().overlay.settle, 1);
        }
    }
}

TEST_F(WorldFrame, ZoomEasesTowardsItsTargetKeepingThePointsUnderThePointer) {
    K_ISO_CAMERA &cam = *w_->camera;
    cam.x = -300, cam.y = -120;
    w_->cmd.zoom_target = 2.0f;
    const float px = 400, py = 250;
    const float wx = px / cam.zoom - cam.x, wy = py / cam.zoom - cam.y; /* the world point under the pointer */
    update(10.0, px, py);
    const float step = static_cast<float>(std::min(1.0, 8.0 / g_client_config.draw_fps));
    EXPECT_NEAR(cam.zoom, 1.0f + step, 1e-5);
    EXPECT_NEAR(px / cam.zoom - cam.x, wx, 1e-3);
    EXPECT_NEAR(py / cam.zoom - cam.y, wy, 1e-3);
    for (int i = 0; i < 200 && cam.zoom != 2.0f; ++i) update(10.0 + i * 0.016, px, py);
    EXPECT_EQ(cam.zoom, 2.0f) << "the last thousandth is taken at once";
    w_->cmd.zoom_target = 9.0f;
    for (int i = 0; i < 200; ++i) update(20.0 + i * 0.016, px, py);
    EXPECT_EQ(cam.zoom, ZOOM_MAX) << "a target above the limit stops at it";
}

/* While the moderation window is open and no drag runs, a pointer within 20 pixels of an edge
   (and inside) scrolls the camera 400 pixels a second at zoom 1 towards that edge, and ends the
   camera's following of the player; elsewhere, or with the window closed, nothing moves. */
TEST_F(WorldFrame, ThePointerAtAnEdgeScrollsTheModeratorsCamera) {
    K_ISO_CAMERA &cam = *w_->camera;
    const float zoom = 2.0f, step = 400.0f / static_cast<float>(g_client_config.draw_fps) / zoom;
    const float W = static_cast<float>(w_->width), H = static_cast<float>(w_->height);
    struct Case {
        const char *what;
        bool open, dragging;
        float px, py;
        float dx, dy; /* in steps */
    };
    const Case cases[] = {
        {"left", true, false, 19, 400, 1, 0},
        {"top", true, false, 640, 0, 0, 1},
        {"top left corner", true, false, 5, 5, 1, 1},
        {"right", true, false, W - 19, 400, -1, 0},
        {"bottom", true, false, 640, H - 1, 0, -1},
        {"bottom right corner", true, false, W - 5, H - 5, -1, -1},
        {"20 pixels in", true, false, 20, H - 20, 0, 0},
        {"middle", true, false, 640, 400, 0, 0},
        {"past the right edge", true, false, W, 400, 0, 0},
        {"while a drag runs", true, true, 5, 400, 0, 0},
        {"the window closed", false, false, 5, 400, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_mod_ui.open = c.open ? 1 : 0;
        w_->cmd.drag_active = c.dragging ? 1 : 0;
        const bool scrolls = c.dx != 0 || c.dy != 0;
        cam.zoom = w_->cmd.zoom_target = zoom;
        cam.x = -300, cam.y = -120;
        w_->cmd.camera_follow = 0;
        update(10.0, c.px, c.py);
        EXPECT_NEAR(cam.x, -300 + c.dx * step, 1e-3);
        EXPECT_NEAR(cam.y, -120 + c.dy * step, 1e-3);
        /* Following the player: a scroll ends it, for good; anything else leaves it on. */
        w_->cmd.camera_follow = 1;
        update(10.02, c.px, c.py);
        EXPECT_EQ(w_->cmd.camera_follow, scrolls ? 0 : 1);
    }
    g_mod_ui.open = 0;
    w_->cmd.drag_active = 0;
}

TEST_F(WorldFrame, AMapNarrowerThanTheViewIsCentredAcrossIt) {
    test_game().world.map_meta = grid(1, 1);
    K_ISO_CAMERA &cam = *w_->camera;
    cam.zoom = w_->cmd.zoom_target = 0.25f; /* one chunk is 2112 world pixels across */
    cam.x = 5000, cam.y = -40;
    update(10.0);
    float hw = MAP_RENDERER_DEFAULT_HALF_W, hh = MAP_RENDERER_DEFAULT_HALF_H;
    map_renderer_get_projection(&hw, &hh);
    /* The map's outermost pixels across: its west corner (tile 0, 31) and east corner (31, 0). */
    const float west = (0 - 31) * hw + hw, east = (31 - 0) * hw + 3 * hw;
    ASSERT_LT(east - west, w_->width / cam.zoom) << "the fixture's map is narrower than the view";
    const float left_margin = (west + cam.x) * cam.zoom, right_margin = w_->width - (east + cam.x) * cam.zoom;
    EXPECT_GT(left_margin, 0);
    EXPECT_NEAR(left_margin, right_margin, 0.01f);
}

TEST_F(WorldFrame, TheStreamedChunkIsThePlayersWithinTheGridsOrigin) {
    struct Case {
        float x, y;
        int origin_x, origin_y;
        int cx, cy, tx, ty;
    };
    const Case cases[] = {
        {70.5f, 5.2f, 0, 0, 2, 0, 6, 5},
        {-3.0f, -40.0f, 0, 0, 0, 0, 0, 0},    /* before the origin: its first chunk, tile clamped */
        {-3.0f, -40.0f, -2, -2, -1, -2, 29, 24}, /* a grid that reaches there */
    };
    for (const Case &c : cases) {
        test_game().world.map_meta = grid(8, 8, c.origin_x, c.origin_y);
        place(c.x, c.y);
        const WorldFrameState f = update(10.0);
        EXPECT_EQ(f.centre_cx, c.cx) << c.x << "," << c.y;
        EXPECT_EQ(f.centre_cy, c.cy) << c.x << "," << c.y;
        EXPECT_EQ(f.tile_x, c.tx) << c.x << "," << c.y;
        EXPECT_EQ(f.tile_y, c.ty) << c.x << "," << c.y;
        EXPECT_EQ(rdr.centre_cx, c.cx);
        EXPECT_EQ(rdr.centre_cy, c.cy);
    }
}

TEST_F(WorldFrame, AMapSwitchsBoundsReachTheMinimapOnce) {
    test_game().world.map_meta = grid(3, 2, -1, 4);
    test_game().world.minimap_bounds_refresh = 1;
    update(10.0);
    EXPECT_EQ(test_game().world.minimap_bounds_refresh, 0);
    EXPECT_EQ(w_->win.minimap.grid_w, 3);
    EXPECT_EQ(w_->win.minimap.grid_h, 2);
    EXPECT_EQ(w_->win.minimap.origin_cx, -1);
    EXPECT_EQ(w_->win.minimap.origin_cy, 4);
}

TEST_F(WorldFrame, FetchedAssetsReloadTheSpritesOnceTheyHaveSettled) {
    g_client_config.asset_retry_settle_ms = 500;
    update(10.0);
    asset_resolve_bump_generation();
    ktest::LogCapture log(LOG_INFO);
    update(10.1);
    EXPECT_EQ(w_->reload_pending, 1);
    update(10.5);
    EXPECT_EQ(w_->reload_pending, 1) << "400 ms are not yet 500";
    asset_resolve_bump_generation();
    update(10.7);
    update(11.1);
    EXPECT_EQ(w_->reload_pending, 1) << "a new file restarts the wait";
    EXPECT_FALSE(log.contains("asset retry"));
    update(11.25);
    EXPECT_EQ(w_->reload_pending, 0);
    EXPECT_TRUE(log.contains("asset retry: fetched assets settled \u2014 reloading sprite caches"));
}

TEST_F(WorldFrame, SpellEffectsCloseTheDrawList) {
    const int plain = update(10.0).item_count;
    w_->game.spell_effects[3].active = 1;
    w_->game.spell_effects[3].x = 6, w_->game.spell_effects[3].y = 7, w_->game.spell_effects[3].z = 1;
    const WorldFrameState f = update(10.02);
    ASSERT_EQ(f.item_count, plain + 1);
    const IsoDrawItem &last = w_->items[f.item_count - 1];
    EXPECT_EQ(last.user_data, &w_->game.spell_effects[3]);
    EXPECT_FLOAT_EQ(last.x, 6);
    EXPECT_FLOAT_EQ(last.y, 7);
    EXPECT_FLOAT_EQ(last.z, 1);
}

TEST_F(WorldFrame, ThePvpIndicatorShowsItsPictureOffASafeTileOnly) {
    ktest::TempDir dir;
    ktest::ScopedCwd cwd{dir.path()};
    ASSERT_TRUE(cwd.ok());
    ASSERT_TRUE(al_init_image_addon());
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ASSERT_EQ(mkdir("assets", 0755), 0);
    ASSERT_EQ(mkdir("assets/ui", 0755), 0);
    ALLEGRO_BITMAP *picture = al_create_bitmap(8, 8);
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(al_save_bitmap("assets/ui/pvp_indicator.png", picture));
    al_destroy_bitmap(picture);
    asset_resolve_init(nullptr);
    icon_cache_clear();
    ASSERT_TRUE(al_init_font_addon());
    ALLEGRO_FONT *font = al_create_builtin_font();
    ASSERT_NE(font, nullptr);
    K_GUI_CTX *gui = k_gui_new_ctx(font);
    ASSERT_NE(gui, nullptr);
    w_->gui = gui;
    w_->pvp_image = k_gui_add_image(gui, k_gui_add_window(gui, "PvP Zone", 0, 0, 32, 32), 0, 0, 32, 32, nullptr, 0);
    ASSERT_GE(w_->pvp_image, 0);
    const auto shown = [&] {
        world_frame_update_pvp_indicator(w_.get());
        return static_cast<const K_GUI_IMAGE_DATA *>(k_gui_get_widget(gui, w_->pvp_image)->data)->bitmap;
    };
    /* Chunk (0, 0) is a safe place; chunk (1, 0) is not cached, where no tile is safe. */
    chunk_parse_and_store(0, 0, 0, char_to_kstr(rtest::chunk_text(0, 0, [](cJSON *doc) {
                              cJSON_AddNumberToObject(doc, "safe", 1);
                          }).c_str()));
    ASSERT_NE(map_renderer_get_chunk(0, 0), nullptr);
    EXPECT_EQ(shown(), nullptr) << "on a safe tile";
    place(40.5f, 5.5f);
    EXPECT_NE(shown(), nullptr) << "off the safe place";
    EXPECT_EQ(shown(), icon_cache_get("ui/pvp_indicator.png"));
    w_->input.entity_id = -1;
    EXPECT_EQ(shown(), nullptr) << "without a local player";
    k_gui_destroy_ctx(&gui);
    w_->gui = nullptr;
    al_destroy_font(font);
    icon_cache_clear();
}

}  // namespace

namespace {

/* The screen pass of a 1024 by 600 display with the windows the world makes, into a memory
   bitmap, the camera at the origin. */
class ScreenPass : public BuiltinFontSuite {
protected:
    static constexpr int kW = 1024, kH = 600;
    void SetUp() override {
        ASSERT_TRUE(al_init_primitives_addon());
        client_config_defaults(&g_client_config);
        client_session_reset(&g_session);
        map_renderer_init();
        world_ = std::make_unique<worldtest::WindowedWorld>(font_, kW, kH);
        w_ = world_->get();
        ASSERT_NE(w_->gui, nullptr);
        entity_manager_init();
        w_->camera = k_iso_camera_new(ZOOM_MIN, ZOOM_MAX);
        ASSERT_NE(w_->camera, nullptr);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        target_ = al_create_bitmap(kW, kH);
        ASSERT_NE(target_, nullptr);
    }
    void TearDown() override {
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(target_);
        entity_manager_shutdown(); /* the world's table, before the world goes */
        if (w_) k_iso_camera_free(&w_->camera);
        world_.reset();
        w_ = nullptr;
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        client_session_reset(&g_session);
    }
    /* One screen pass over a cleared target, the pointer at (x, y). */
    void draw(int x = 500, int y = 300) {
        al_set_target_bitmap(target_);
        al_clear_to_color(al_map_rgb(32, 32, 48));
        world_frame_draw_screen(w_, 10.0, x, y);
    }
    /* The pixels of the colour (within tolerance a channel) in the rectangle. */
    int count(unsigned char r, unsigned char g, unsigned char b, int x0 = 0, int y0 = 0, int x1 = kW, int y1 = kH,
              int tolerance = 2) {
        int n = 0;
        al_lock_bitmap(target_, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
        for (int y = std::max(0, y0); y < std::min(kH, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(kW, x1); ++x) {
                unsigned char pr, pg, pb;
                al_unmap_rgb(al_get_pixel(target_, x, y), &pr, &pg, &pb);
                n += std::abs(pr - r) <= tolerance && std::abs(pg - g) <= tolerance && std::abs(pb - b) <= tolerance;
            }
        al_unlock_bitmap(target_);
        return n;
    }
    std::unique_ptr<worldtest::WindowedWorld> world_;
    World *w_ = nullptr;
    ALLEGRO_BITMAP *target_ = nullptr;
};

/* A text over the world (a speech bubble, a notice, a combat number) where the character window
   lies shows over the window, whole. */
TEST_F(ScreenPass, TheTextsOverTheWorldShowOverTheWindows) {
    world_window_toggle(&w_->win, WIN_INVENTORY, nullptr);
    const K_GUI_WINDOW *bag = k_gui_get_window(w_->gui, w_->win.inventory.window);
    ASSERT_NE(bag, nullptr);
    /* Tile (10, 10) lies at (66, 330) with the camera at the origin: over the bag's window, cut to
       the display. */
    combat_hud_add_floating_text(10, 10, 0, "MISS", 255, 0, 255);
    draw();
    ASSERT_LT(bag->x, 60);
    ASSERT_GT(bag->x + bag->w, 120);
    /* Its first frame's alpha is a little under 1: near its own colour over the window, far from
       it under the window's background. */
    EXPECT_GT(count(255, 0, 255, 0, 200, 200, 400, 8), 0) << "the text is hidden under the window";
}

/* A moderator's landmark names are drawn while the world map is closed, and not over the map. */
TEST_F(ScreenPass, TheLandmarkNamesAreLeftOutWhileTheWorldMapIsOpen) {
    g_session.moderator = 1;
    entity_manager_register_local(7, 4.5f, 4.5f, 0);
    w_->input.entity_id = 7;
    Chunk *c = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
    ASSERT_NE(c, nullptr);
    c->cx = c->cy = 0, c->loaded = 1, c->format_version = MAP_CHUNK_FORMAT_VERSION;
    MapObject &well = c->map_objects[c->map_object_count++];
    well.type = MAP_OBJECT_LANDMARK, well.tile_x = 12, well.tile_y = 4;
    snprintf(well.id, sizeof well.id, "well");
    snprintf(well.display_name, sizeof well.display_name, "Village Well");
    cache_hash_insert(c);
    /* Its text centred over (12.5, 4.5): x = 8 x 33 + 66 = 330, y = 17 x 16.5 - 8 = 272.5. */
    const auto label = [this] { return count(210, 235, 255, 270, 260, 390, 285); };
    draw();
    EXPECT_GT(label(), 0) << "the map closed: the name shows";
    world_window_toggle(&w_->win, WIN_WORLD_MAP, nullptr);
    ASSERT_TRUE(world_map_is_open(&w_->win.world_map));
    draw();
    EXPECT_EQ(label(), 0) << "the map open: no name over it";
}

/* The tile picker, while on, names what lies under the pointer in yellow on a black box 12 pixels
   right of and 6 above it; off, it draws nothing. */
TEST_F(ScreenPass, TheTilePickerNamesTheTileUnderThePointer) {
    const int px = 400, py = 300;
    const auto yellow = [&] { return count(255, 255, 0, px + 12, py - 6, px + 400, py + 10); };
    draw(px, py);
    EXPECT_EQ(yellow(), 0) << "off: nothing";
    w_->cmd.tile_picker_on = 1;
    draw(px, py);
    char text[WORLD_TILE_PICKER_TEXT_SIZE];
    world_tile_picker_text(w_->camera, px, py, text, sizeof text);
    EXPECT_EQ(strncmp(text, "tile(", 5), 0) << text;
    EXPECT_GT(yellow(), 0) << "the text";
    const int width = static_cast<int>(_text_width(font_, text));
    EXPECT_EQ(count(255, 255, 0, px + 12 + width, py - 6, px + 400, py + 10), 0) << "no more than the text";
    /* The box: black at 180 over the clear colour, 2 pixels left of the text and 1 above it. */
    unsigned char r, g, b;
    al_unmap_rgb(al_get_pixel(target_, px + 12 - 1, py - 6), &r, &g, &b);
    EXPECT_NEAR(r, 32 * 75 / 255, 2);
    EXPECT_NEAR(b, 48 * 75 / 255, 2);
    al_unmap_rgb(al_get_pixel(target_, px + 12 - 3, py - 6), &r, &g, &b);
    EXPECT_EQ(b, 48) << "the box ends 2 pixels left of the text";
}

/* The background colour under a colour of straight alpha a drawn over it. */
int over_background(int colour, int alpha, int background) {
    return static_cast<int>(std::lround((colour * alpha + background * (255 - alpha)) / 255.0));
}

/* The pointer's mark, 14 pixels right of and below the pointer while connected with a local
   player: a green dot for something to use (hover kind 2), a red cross in a red ring for
   something to attack (3), at alpha 200 over what lies under them; nothing else is marked. */
TEST_F(ScreenPass, ThePointersMarkShowsWhatTheThingUnderItIsFor) {
    struct Row {
        const char *what;
        int kind;
        bool connected;
        int local;
        int mark; /* 0 none, 2 the dot, 3 the cross */
    };
    const Row rows[] = {
        {"something to use", 2, true, 7, 2},
        {"something to attack", 3, true, 7, 3},
        {"a tile", 1, true, 7, 0},
        {"nothing", 0, true, 7, 0},
        {"not connected", 2, false, 7, 0},
        {"no local player", 3, true, -1, 0},
    };
    NETWORK *conn = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
    ASSERT_NE(conn, nullptr);
    const auto rgb = [this](int x, int y) {
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(target_, x, y), &r, &g, &b);
        return std::array<int, 3>{r, g, b};
    };
    const std::array<int, 3> bg{32, 32, 48};
    const auto blend = [&](int r, int g, int b) {
        return std::array<int, 3>{over_background(r, 200, bg[0]), over_background(g, 200, bg[1]),
                                  over_background(b, 200, bg[2])};
    };
    const auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(got[c] - want[c]) > 2) return false;
        return true;
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        g_session.connection = r.connected ? conn : nullptr;
        w_->input.entity_id = r.local;
        w_->game.action.hover_kind = r.kind;
        draw(400, 300);
        /* The mark's middle is (414, 314): (415, 315) lies on one bar of the cross, (418, 314) on
           its ring; both inside the dot. */
        const std::array<int, 3> dot = blend(60, 200, 60), red = blend(220, 50, 50);
        const std::array<int, 3> want = r.mark == 2 ? dot : r.mark == 3 ? red : bg;
        for (const auto &[x, y] : {std::pair{415, 315}, std::pair{418, 314}}) {
            const std::array<int, 3> got = rgb(x, y);
            EXPECT_TRUE(near(got, want)) << x << "," << y << ": " << got[0] << "," << got[1] << "," << got[2];
        }
        EXPECT_TRUE(near(rgb(414 + 8, 314), bg)) << "past the mark";
    }
    g_session.connection = nullptr;
    netw_free_record(&conn);
}

/* While auto-attack is on, "AUTO-ATTACK" shows 20 pixels from the right edge, 90 down, in
   (255, 220, 50) at alpha 230 over what lies under it; off, it does not. */
TEST_F(ScreenPass, AutoAttackIsNamedAtTheRightWhileItIsOn) {
    const int tw = static_cast<int>(_text_width(font_, "AUTO-ATTACK")), lh = al_get_font_line_height(font_);
    const int x = kW - tw - 20;
    const auto lit = [&](int x0, int x1) {
        return count(static_cast<unsigned char>(over_background(255, 230, 32)),
                     static_cast<unsigned char>(over_background(220, 230, 32)),
                     static_cast<unsigned char>(over_background(50, 230, 48)), x0, 90, x1, 90 + lh);
    };
    draw();
    EXPECT_EQ(lit(x - 40, kW), 0) << "off";
    w_->game.action.auto_attack_on = 1;
    draw();
    EXPECT_GT(lit(x, x + tw), tw) << "on: the text";
    EXPECT_EQ(lit(x - 40, x), 0) << "nothing left of it";
    EXPECT_EQ(lit(x + tw, kW), 0) << "nor right of it";
}

/* A moderator's god mode: four magenta bars 4 pixels wide along the screen's edges, and
   "GOD MODE" in magenta ending 10 pixels from the right edge, 120 down. */
TEST_F(ScreenPass, GodModeFramesTheScreenAndSaysSo) {
    const auto magenta = [this](int x, int y) {
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(target_, x, y), &r, &g, &b);
        return r > 32 + 40 && b > 48 + 40 && g * 2 < r;
    };
    /* Along each edge, away from the windows: its outermost and innermost pixel, and the next. */
    struct Edge {
        const char *what;
        int x0, y0, dx, dy; /* the outermost pixel and the step inwards */
    };
    const Edge edges[] = {
        {"top", 850, 0, 0, 1}, {"bottom", 700, kH - 1, 0, -1}, {"left", 0, 300, 1, 0}, {"right", kW - 1, 300, -1, 0}};
    const int tw = static_cast<int>(_text_width(font_, "GOD MODE")), lh = al_get_font_line_height(font_);
    const auto label = [&] { return count(255, 60, 220, kW - 10 - tw, 120, kW - 10, 120 + lh); };
    for (int on : {0, 1}) {
        SCOPED_TRACE(on ? "on" : "off");
        g_mod_ui.god_mode = on;
        draw();
        for (const Edge &e : edges) {
            EXPECT_EQ(magenta(e.x0, e.y0), on == 1) << e.what;
            EXPECT_EQ(magenta(e.x0 + 3 * e.dx, e.y0 + 3 * e.dy), on == 1) << e.what << ": its 4th pixel";
            EXPECT_FALSE(magenta(e.x0 + 4 * e.dx, e.y0 + 4 * e.dy)) << e.what << ": 4 pixels wide";
        }
        if (on) {
            EXPECT_GT(label(), tw) << "the label";
            /* A see-through tint: the bar's colour at alpha 90 over the target's (32, 32, 48). */
            EXPECT_EQ(count(111, 42, 109, 850, 0, 851, 1), 1) << "the bar's blend over what lies under it";
        } else {
            EXPECT_EQ(label(), 0);
        }
        EXPECT_EQ(count(255, 60, 220, kW - 10, 120, kW, 120 + lh), 0) << "the label ends 10 pixels in";
    }
    g_mod_ui.god_mode = 0;
}

}  // namespace
