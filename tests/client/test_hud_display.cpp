/* The HUD read back from an OpenGL display under Xvfb (skipped without DISPLAY), at points
   computed by hand (colours blended by hand over a known clear colour: the HUD's colours are
   premultiplied for the client's blender, so (c, a) drawn over d gives c a / 255 + d (255 - a) / 255)
   or by python3
   (tests/client/data/hud_points.py):
   - hot-bar cells at x1 = x + 90 i + 1 in their kinds' colours, the gold frame of the armed slot
     and the green one of the auto-attack entry, the bar at its default place on 1920 x 1080;
   - the cooldown shade's height: a spell's seconds left over its cooldown, a 2500-ms skill fully
     shaded for 1.5 s and then shrinking;
   - the health bar yellow at exactly 50 % and red at exactly 25 %; 40- and 58-pixel target frames;
     the player frame at its default place; the party star in DejaVu Sans;
   - the status column of two buffs and a debuff: 208 pixels high, the debuff last;
   - the day/night wheel's marker at h = 5.5, 6, 12, 18.5 and 19 where python3 puts it;
   - the minimap's entity and object dots where python3 puts them, at zoom 1 and centred above
     it, its clip at a render scale of 2, and its merged ground against each chunk drawn alone;
   - a floating text at age 0.6 (alpha 127, 36 px up) and gone at 1.2 s; a bubble opaque at 2.2 s
     of 3 with its box at alpha 191, then both fading with the box at 3/4 of the text;
   - a locale with "%s%s%n" under target_mp and fx_tooltip_stacked: the defaults are drawn. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "asset_resolve.h"
#include "camera_snap.h"
#include "combat_hud.h"
#include "config.h"
#include "entity_test_util.h"
#include "game_test_util.h"
#include "hotbar_ui.h"
#include "icon_cache.h"
#include "iso_pick.h"
#include "k_allegro5.h"
#include "k_cwd_test_util.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_ops.h"
#include "k_test_support.h"
#include "lighting.h"
#include "localization.h"
#include "map_renderer_test_util.h"
#include "minimap.h"
#include "npc_def.h"
#include "potion.h"
#include "render/map_renderer.h"
#include "skill_def.h"
#include "spell.h"
#include "state/entity_manager.h"
#include "weapon.h"

namespace {

const std::string kAssets = std::string(KESTOVA_PACKAGE_DIR) + "/assets";
// kLocal is the entity id under which SetUp() registers the player. kFs enters the expected
// heights: the player frame is 4 x 18 + 44 = 116 pixels high.
constexpr int kW = 1920, kH = 1080, kLocal = 7, kFs = 18;

struct Rgba {
    int r, g, b, a;
};

/* A colour (c, alpha), premultiplied, drawn over d with the client's blender (add, one, inverse
   alpha): plain alpha blending. */
int over(int c, int alpha, int d) { return static_cast<int>(std::lround((c * alpha + d * (255 - alpha)) / 255.0)); }
// The source is given with plain alpha, although the HUD draws premultiplied colours; the result
// is the same. {40, 40, 60, 200} over {10, 20, 30, 255} gives red (40 x 200 + 10 x 55) / 255 =
// 33.5, rounded to 34, then 36 and 54.
Rgba over(Rgba src, Rgba dst) {
    return {over(src.r, src.a, dst.r), over(src.g, src.a, dst.g), over(src.b, src.a, dst.b),
            static_cast<int>(std::lround(src.a + dst.a * (255 - src.a) / 255.0))};
}

/* A drawn target, locked for reading. */
class Picture {
public:
    // Takes ownership of the bitmap, which the destructor unlocks and destroys. Locking it once
    // for the object's whole life lets the tests read hundreds of thousands of pixels without
    // fetching each from the graphics card.
    explicit Picture(ALLEGRO_BITMAP *b) : bmp_(b) { al_lock_bitmap(bmp_, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY); }
    ~Picture() {
        al_unlock_bitmap(bmp_);
        al_destroy_bitmap(bmp_);
    }
    // A copy would unlock and destroy the same bitmap a second time.
    Picture(const Picture &) = delete;
    Picture &operator=(const Picture &) = delete;
    Rgba at(int x, int y) const {
        unsigned char r, g, b, a;
        // Returns the channels as they are stored, so over a transparent background the colours
        // are premultiplied: white text at alpha 127 reads (127, 127, 127, 127).
        al_unmap_rgba(al_get_pixel(bmp_, x, y), &r, &g, &b, &a);
        return {r, g, b, a};
    }
    int w() const { return al_get_bitmap_width(bmp_); }
    int h() const { return al_get_bitmap_height(bmp_); }

private:
    ALLEGRO_BITMAP *bmp_;
};

std::string text_of(Rgba c) {
    std::ostringstream o;
    o << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
    return o.str();
}

::testing::AssertionResult near_rgb(Rgba got, Rgba want, int tol = 1) {
    // Alpha is not compared. Tests that draw on a transparent target check it separately. The
    // default tolerance of one level takes up the rounding between blending here and on the
    // graphics card.
    if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << text_of(got) << " want " << text_of(want);
}

/* Points from tests/client/data/hud_points.py, one per input line. */
std::vector<std::pair<double, double>> python_points(const char *mode, const std::string &input) {
    // Reading stops at the first thing that is not a number, so a script that fails gives too few
    // points. That is why the callers assert the count before they index the result.
    std::istringstream out(ktest::run_python_script("client/data/hud_points.py", mode, input));
    std::vector<std::pair<double, double>> points;
    double x, y;
    while (out >> x >> y) points.push_back({x, y});
    return points;
}

// Each test has its own display, font, GUI context and player entity, while Allegro and the
// definitions are set up once for the suite. A test prepares hb_, hud_ or mm_, renders through
// draw() into an offscreen bitmap, and hands that bitmap to a Picture to compare pixels. The
// bitmaps, fonts and icons belong to the display, so TearDown() destroys it after them.
class HudPicture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without a display nothing is initialised and no error is reported here. SetUp() then
        // skips each test, and the null display_ makes TearDown() return at once.
        if (!getenv("DISPLAY")) return;
        /* Keeps Mesa's driver mapped to the end, so that leak reports can name its frames. */
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
        ASSERT_TRUE(al_init_image_addon());
        ASSERT_TRUE(al_init_primitives_addon());
        ASSERT_GT(spell_defs_load((kAssets + "/spells").c_str()), 0);
        ASSERT_GT(potion_defs_load((kAssets + "/potions").c_str()), 0);
        ASSERT_GT(skill_defs_load((kAssets + "/skills").c_str()), 0);
        ASSERT_GT(weapon_defs_load((kAssets + "/weapons").c_str()), 0);
    }
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        ASSERT_TRUE(cwd_.ok());
        asset_resolve_init(nullptr);
        ASSERT_GT(npc_defs_load(), 0);
        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        // The window can be small, since the tests draw into bitmaps of their own, up to 1920 x
        // 1080. It has to exist before the first video bitmap and the font are made.
        display_ = al_create_display(320, 200);
        ASSERT_NE(display_, nullptr);
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        font_ = al_create_builtin_font();
        ASSERT_NE(font_, nullptr);
        client_config_defaults(&g_client_config);
        g_client_config.font_size = kFs;
        g_client_config.minimap_zoom = 1.0f;
        lighting_init();
        // The game record is shared by the tests, and one of them moves the camera snap, so it
        // goes back to zero here.
        test_game().snap.snap_x = test_game().snap.snap_y = 0.0f;
        entity_manager_init();
        entity_manager_register_local(kLocal, 20, 20, 0);
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        k_gui_set_display_size(gui_, kW, kH);
        // Texts left by an earlier test would be drawn into this one's picture. Emptying the
        // arrays also makes the next floating text land in slot 0, where a test reads it.
        for (FloatingText &f : test_game().texts.floating) f = FloatingText{};
        for (SpeechBubble &b : test_game().texts.bubbles) b = SpeechBubble{};
    }
    void TearDown() override {
        // Also reached after a skipped or failed SetUp(), when the objects below may not exist.
        if (!display_) return;
        // The context pointer tells whether a window was made. Tests that draw the bar directly
        // initialise it without a context and have nothing to close.
        if (hud_.ctx) combat_hud_close(&hud_);
        if (hb_.ctx) hotbar_ui_close(&hb_);
        minimap_free(&mm_);
        map_renderer_clear_chunks();
        k_gui_destroy_ctx(&gui_);
        // Icons are cached beyond a single test, but their video bitmaps belong to this test's
        // display, and the next test opens another. They are dropped while this one is still open.
        icon_cache_clear();
        entity_manager_shutdown();
        al_destroy_font(font_);
        // Bitmaps created from here on must not ask for a display, as it is about to go.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        al_destroy_display(display_);
        display_ = nullptr;
    }
    /* A target of w by h cleared to bg, drawn into by fn with the client's blender. */
    template <class Fn>
    ALLEGRO_BITMAP *draw(int w, int h, Rgba bg, Fn fn) {
        ALLEGRO_BITMAP *target = al_create_bitmap(w, h);
        EXPECT_NE(target, nullptr);
        ALLEGRO_STATE state;
        // Target and blender are put back after fn, so two pictures can be drawn in a row without
        // affecting each other. Transformations and clipping are not part of the saved state; a
        // callback that changes them sets them back itself.
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
        al_set_target_bitmap(target);
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        al_clear_to_color(al_map_rgba(bg.r, bg.g, bg.b, bg.a));
        fn();
        al_restore_state(&state);
        // The caller owns the bitmap and passes it on to a Picture, which destroys it.
        return target;
    }
    void add_status(ClientEntity *e, const char *key, int harmful, int remaining, int stack = 1) {
        // Appends at status_count, so the order of the calls is the order in the entity's array.
        // The caller must keep within the array's length. The duration is set to the time
        // remaining, as for an effect that has just begun.
        StatusEffectSlot &s = e->status[e->status_count++];
        s = StatusEffectSlot{};
        snprintf(s.key, sizeof s.key, "%s", key);
        s.harmful = harmful, s.remaining_ms = s.duration_ms = remaining, s.stack = stack;
    }

    ktest::ScopedCwd cwd_{KESTOVA_PACKAGE_DIR};
    ALLEGRO_DISPLAY *display_ = nullptr;
    ALLEGRO_FONT *font_ = nullptr;
    K_GUI_CTX *gui_ = nullptr;
    // The states start zeroed: TearDown() reads their context pointers even when a test has not
    // initialised them.
    HotbarState hb_{};
    CombatHudState hud_{};
    MinimapState mm_{};
};

/* ------------------------------------------------------------------ hot bar */

constexpr Rgba kClear{10, 20, 30, 255};
constexpr float kBarX = kW / 2 - 400, kBarY = 4;

/* Cell i's background over the clear colour, by hand. */
Rgba cell(Rgba c) { return over(c, kClear); }

TEST_F(HudPicture, HotBarCellsInTheirKindsColoursWithTheArmedAndAutoAttackFrames) {
    // Initialised without a GUI context, so no window or widgets are made. The test calls the
    // drawing function itself and passes the place where the default window would be.
    hotbar_ui_init(&hb_, nullptr, font_, kW, kH);
    hotbar_ui_set_slot(&hb_, 0, HOTBAR_SPELL, "Fire/fireball");
    hotbar_ui_set_slot(&hb_, 1, HOTBAR_SPELL, HOTBAR_AUTO_ATTACK);
    hotbar_ui_set_slot(&hb_, 2, HOTBAR_ARROWS, "wooden-arrow");
    hotbar_ui_set_slot(&hb_, 3, HOTBAR_WEAPON, "short-sword");
    hotbar_ui_set_slot(&hb_, 4, HOTBAR_POTION, "minor-health-potion");
    hotbar_ui_set_slot(&hb_, 5, HOTBAR_SCROLL, "scroll-of-fireball");
    hotbar_ui_set_slot(&hb_, 6, HOTBAR_SKILL, "power-strike");
    hotbar_ui_set_slot(&hb_, 8, 9, "beyond-the-kinds");
    hotbar_ui_set_selected(&hb_, 0);
    hotbar_ui_set_auto_attack(&hb_, 1);
    // One entry per slot. Slot 7 was not assigned and shows the empty colour {30, 30, 30, 150};
    // slot 8 has a kind beyond the known ones and is expected in the same colour as a spell.
    const Rgba kinds[HOTBAR_SLOTS] = {{40, 40, 60, 200}, {20, 80, 30, 220}, {60, 45, 20, 200},
                                      {50, 50, 55, 200}, {30, 55, 35, 200}, {50, 30, 55, 200},
                                      {60, 45, 30, 200}, {30, 30, 30, 150}, {40, 40, 60, 200}};
    for (int mana : {100, 5}) {
        SCOPED_TRACE("mana " + std::to_string(mana));
        hb_.mana = mana;
        Picture p(draw(kW, 140, kClear, [&] { hotbar_ui_draw(nullptr, kBarX, kBarY, font_, &hb_); }));
        for (int i = 0; i < HOTBAR_SLOTS; ++i) {
            SCOPED_TRACE("slot " + std::to_string(i));
            // Cells repeat every 90 pixels and start one pixel in from the slot's corner: slot 4
            // begins at 560 + 360 + 1 = 921, and its middle column is 960. The probe at x1 + 84 is
            // 85 pixels from the corner, past the 80-pixel cell and before the next at 90.
            const int x1 = static_cast<int>(kBarX) + 90 * i + 1, y1 = static_cast<int>(kBarY) + 1;
            /* Fireball costs 10 mana: with 5 its cell is red. */
            const Rgba want = i == 0 && mana < 10 ? Rgba{60, 20, 20, 200} : kinds[i];
            for (int dy : {20, 60, 110}) EXPECT_TRUE(near_rgb(p.at(x1 + 39, y1 + dy), cell(want))) << "dy " << dy;
            EXPECT_TRUE(near_rgb(p.at(x1 + 84, y1 + 60), kClear)) << "the gap after the cell";
            const Rgba edge = p.at(x1 - 1, y1 + 60); /* the outer half of a 2-pixel frame */
            if (i == 0)
                EXPECT_TRUE(near_rgb(edge, {255, 220, 50, 255})) << "gold frame of the armed slot";
            else if (i == 1)
                EXPECT_TRUE(near_rgb(edge, over({80, 255, 80, 240}, kClear))) << "green frame of auto-attack";
            else
                EXPECT_FALSE(near_rgb(edge, {255, 220, 50, 255}, 20)) << "only the armed slot is gold";
        }
    }
}

TEST_F(HudPicture, TheHotBarAndPlayerFrameAtTheirDefaultPlacesOnA1920By1080Screen) {
    hotbar_ui_init(&hb_, gui_, font_, kW, kH);
    hotbar_ui_set_slot(&hb_, 0, HOTBAR_SPELL, "Fire/fireball");
    hotbar_ui_set_selected(&hb_, 0);
    // Above the fireball's cost, so the cell has its normal colour and not the red one for too
    // little mana.
    hb_.mana = 100;
    combat_hud_init(&hud_, gui_, font_, kW, kH);
    ClientEntity *me = entity_manager_get(kLocal);
    ASSERT_NE(me, nullptr);
    me->hp = me->max_hp = 100;
    combat_hud_update(&hud_, kLocal, -1);
    // Drawn through the whole GUI rather than by a direct call, so the windows' default positions
    // are tested together with what is in them.
    Picture p(draw(kW, kH, kClear, [&] { k_gui_draw(gui_); }));
    /* The hot bar's window at (560, 4): the armed cell's frame at column 560, nothing left of it. */
    EXPECT_TRUE(near_rgb(p.at(560, 65), {255, 220, 50, 255}));
    EXPECT_TRUE(near_rgb(p.at(558, 65), kClear));
    // The window's icon and labels are in this picture too, so the probes stay near the cell's
    // left edge: column 570 for slot 0 and 928 for the empty slot 4, which are 10 and 8 pixels in
    // from their corners.
    EXPECT_TRUE(near_rgb(p.at(561 + 39 - 30, 4 + 1 + 40), cell({40, 40, 60, 200})));
    EXPECT_TRUE(near_rgb(p.at(560 + 90 * 4 + 8, 4 + 1 + 40), cell({30, 30, 30, 150})));
    /* The player frame at (1920 - 236, 5), 220 by 4 x 18 + 44: its panel between the health and
       mana bars, nothing outside it (the panel's own window draws no background). */
    const Rgba frame = over({40, 40, 40, 200}, kClear);
    EXPECT_TRUE(near_rgb(p.at(1684 + 110, 5 + 28), frame));
    EXPECT_TRUE(near_rgb(p.at(1684, 5 + 28), frame));
    EXPECT_TRUE(near_rgb(p.at(1684 + 219, 5 + 115), frame));
    EXPECT_TRUE(near_rgb(p.at(1683, 5 + 28), kClear));
    EXPECT_TRUE(near_rgb(p.at(1684 + 220, 5 + 28), kClear));
    EXPECT_TRUE(near_rgb(p.at(1684 + 110, 5 + 116), kClear));
    EXPECT_TRUE(near_rgb(p.at(1684 + 110, 4), kClear));
    /* The health bar full, green, over the panel, right of its centred label. */
    EXPECT_TRUE(near_rgb(p.at(1684 + 200, 5 + 14), over({50, 200, 50, 160}, frame)));
}

TEST_F(HudPicture, CooldownShadeHeights) {
    hotbar_ui_init(&hb_, nullptr, font_, kW, kH);
    hotbar_ui_set_slot(&hb_, 1, HOTBAR_SPELL, "Fire/fireball");
    hotbar_ui_set_slot(&hb_, 6, HOTBAR_SKILL, "power-strike");
    ASSERT_FLOAT_EQ(spell_def_find("Fire/fireball")->cooldown, 2.0f);
    hb_.mana = 100;
    hotbar_ui_set_cooldown(&hb_, 1, 1.0f);   /* half of the spell's 2 s */
    hotbar_ui_set_cooldown(&hb_, 6, 2.5f);   /* MSG_SKILL_COOLDOWN of 2500 ms */
    const Rgba spell_cell = cell({40, 40, 60, 200}), skill_cell = cell({60, 45, 30, 200});
    const Rgba shade{20, 30, 80, 170};
    /* The cell's shaded rows: from its top y1 to y1 + f x 122 (the 1.5-pixel line on that edge). */
    auto check = [&](int slot, float f, Rgba base) {
        SCOPED_TRACE("slot " + std::to_string(slot) + " share " + std::to_string(f));
        // The bar is drawn afresh for each check, so the picture shows the state after the latest
        // update or cooldown call.
        Picture p(draw(kW, 140, kClear, [&] { hotbar_ui_draw(nullptr, kBarX, kBarY, font_, &hb_); }));
        const int x = static_cast<int>(kBarX) + 90 * slot + 1 + 39, y1 = static_cast<int>(kBarY) + 1;
        // With half the shade left, the edge lies at 5 + 0.5 x 122 = 66: rows above it are shaded
        // and rows below it have the plain cell colour. A share of 1 puts the edge at 127, below
        // the last row checked, and a share of 0 puts it at 5, above the first.
        const float edge = static_cast<float>(y1) + f * 122.0f;
        for (int y = y1 + 5; y < y1 + 117; ++y) {
            // Rows are judged by their centres. For an edge at 66 the centres from 64.5 to 67.5
            // lie within 2 pixels, so rows 64 to 67 are left out, where the line covers a pixel
            // wholly or in part.
            if (std::fabs(static_cast<float>(y) + 0.5f - edge) < 2.0f) continue; /* the line */
            const Rgba want = static_cast<float>(y) + 0.5f < edge ? over(shade, base) : base;
            ASSERT_TRUE(near_rgb(p.at(x, y), want)) << "row " << y << ", edge at " << edge;
        }
    };
    check(1, 0.5f, spell_cell);
    check(6, 1.0f, skill_cell);
    // The third step leaves exactly 1 second, the last moment at which the skill is still fully
    // shaded. Steps of 0.5 and 0.25 are exact in binary, so no rounding error tips it over.
    for (int step = 0; step < 3; ++step) { /* 0.5 s a step: 1.5 s in all */
        hotbar_ui_update(&hb_, 100, 0.5f);
        check(6, 1.0f, skill_cell);
    }
    check(1, 0.0f, spell_cell); /* the spell's second ran out after two steps */
    hotbar_ui_update(&hb_, 100, 0.25f); /* 0.75 s left */
    check(6, 0.75f, skill_cell);
    hotbar_ui_update(&hb_, 100, 0.5f); /* 0.25 s left */
    check(6, 0.25f, skill_cell);
    // The same share comes from different times: 0.5 s of the spell's 2 s gives 0.25, while the
    // skill needed 0.25 s left to reach it.
    hotbar_ui_set_cooldown(&hb_, 1, 0.5f);
    check(1, 0.25f, spell_cell);
}

/* ------------------------------------------------------------------ frames */

TEST_F(HudPicture, HealthBarYellowAtExactlyHalfAndRedAtExactlyAQuarter) {
    // Filled in by hand instead of updated from an entity, so the health value is exactly the one
    // in the table. The maxima for mana and stamina are zero.
    CombatHudState hud{};
    hud.player_visible = 1;
    hud.max_hp = 100, hud.max_mp = hud.max_st = 0;
    hud.level = 1, hud.xp_next = 0;
    K_GUI_WIDGET widget{};
    widget.w = COMBAT_HUD_PLAYER_W, widget.h = 4 * kFs + 44;
    const Rgba frame = over({40, 40, 40, 200}, kClear);
    struct Case {
        int hp;
        Rgba colour;
        const char *what;
    };
    // The values sit on both sides of each threshold: 51 and 50 for the change to yellow, 26 and
    // 25 for the change to red. An implementation that compared the other way at equality would
    // fail on 50 or 25.
    const Case cases[] = {{51, {50, 200, 50, 160}, "green above half"},
                          {50, {200, 200, 50, 160}, "yellow at exactly half"},
                          {26, {200, 200, 50, 160}, "yellow above a quarter"},
                          {25, {200, 50, 50, 160}, "red at exactly a quarter"},
                          {1, {200, 50, 50, 160}, "red"}};
    const float x = 100, y = 50;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hud.hp = c.hp;
        Picture p(draw(400, 200, kClear, [&] { combat_hud_draw_player_frame(&widget, x, y, font_, &hud); }));
        /* The bar from x + 4, 212 wide times the fraction, rows y + 2 to y + 26. */
        const int end = static_cast<int>(x) + 4 + static_cast<int>(212 * c.hp / 100);
        EXPECT_TRUE(near_rgb(p.at(static_cast<int>(x) + 5, static_cast<int>(y) + 14), over(c.colour, frame)));
        EXPECT_TRUE(near_rgb(p.at(end - 1, static_cast<int>(y) + 14), over(c.colour, frame)));
        EXPECT_TRUE(near_rgb(p.at(end + 1, static_cast<int>(y) + 14), frame));
        EXPECT_TRUE(near_rgb(p.at(static_cast<int>(x) + 110, static_cast<int>(y) + 28), frame));
    }
    /* The small bar over an entity follows the same thresholds at full alpha. */
    Picture p(draw(200, 100, kClear, [&] {
        // Two bars in one picture, centred at 50 and 150. The probes 15 pixels left of the centres
        // lie in the filled parts, and the one 15 pixels right of the first lies in its empty
        // half.
        combat_hud_draw_entity_hp_bar(50, 50, 50, 100, 0);
        combat_hud_draw_entity_hp_bar(150, 50, 25, 100, 0);
    }));
    EXPECT_TRUE(near_rgb(p.at(35, 40), {200, 200, 50, 255}));
    EXPECT_TRUE(near_rgb(p.at(135, 40), {200, 50, 50, 255}));
    EXPECT_TRUE(near_rgb(p.at(65, 40), over({40, 40, 40, 180}, kClear)));
}

TEST_F(HudPicture, TargetFramesAre40Or58PixelsHigh) {
    combat_hud_init(&hud_, gui_, font_, kW, kH);
    ClientEntity *enemy = entitytest::spawn_at(21, 22, 20, 1, "wolf");
    ClientEntity *npc = entitytest::spawn_at(22, 23, 20, 2, "sage");
    ASSERT_NE(enemy, nullptr);
    ASSERT_NE(npc, nullptr);
    enemy->hp = enemy->max_hp = 40;
    npc->hp = npc->max_hp = 30;
    // Mana is what sets this target apart: the frame grows by 18 pixels, from 40 to 58, for the
    // row that shows it. The wolf is given none.
    npc->mp = 10, npc->max_mp = 20;
    struct Case {
        int eid, height;
        Rgba border;
    };
    const Case cases[] = {{21, 40, {220, 90, 90, 220}}, {22, 58, {110, 150, 230, 220}}};
    for (const Case &c : cases) {
        SCOPED_TRACE("target " + std::to_string(c.eid));
        combat_hud_update(&hud_, kLocal, c.eid);
        combat_hud_update(&hud_, kLocal, c.eid);
        Picture p(draw(kW, 300, kClear, [&] { k_gui_draw(gui_); }));
        /* At ((1920 - 180) / 2, 132), under the hot bar; column 875 lies left of its name and its bars. */
        const Rgba fill = over({20, 20, 30, 200}, kClear);
        // The frame starts at column 870, so 875 is 5 pixels inside it. For the 40-pixel frame row
        // 170 is still fill, 171 is the border and 172 is background again; for the 58-pixel frame
        // these are 188, 189 and 190.
        const int x = 875, top = 132, bottom = top + c.height;
        EXPECT_TRUE(near_rgb(p.at(x, top + 30), fill));
        EXPECT_TRUE(near_rgb(p.at(x, bottom - 2), fill));
        EXPECT_TRUE(near_rgb(p.at(x, bottom - 1), over(c.border, fill))) << "the frame's last row";
        EXPECT_TRUE(near_rgb(p.at(x, bottom), kClear)) << "below the frame";
        EXPECT_TRUE(near_rgb(p.at(x, bottom + 10), kClear));
        EXPECT_TRUE(near_rgb(p.at(x, top - 1), kClear));
    }
}

TEST_F(HudPicture, ThePartyStarIsDrawnWithThePackageFont) {
    ALLEGRO_FONT *package_font = al_load_ttf_font((kAssets + "/fonts/DejaVuSansCondensed.ttf").c_str(), kFs, 0);
    ASSERT_NE(package_font, nullptr);
    // Asserted first, so that a font without the glyph is reported as such and not as a missing
    // star in the picture.
    ASSERT_TRUE(al_get_glyph_width(package_font, 0x2605) > 0) << "the package font has the star";
    combat_hud_init(&hud_, gui_, font_, kW, kH);
    entitytest::spawn_at(23, 22, 20, 0, "friend")->max_hp = 10;
    combat_hud_update(&hud_, kLocal, 23);
    // The frame is drawn without the party flag first. Finding no gold there shows that the pixels
    // counted in the second picture come from the star and not from the rest of the frame.
    for (int party : {0, 1}) {
        combat_hud_set_target_in_party(&hud_, party);
        Picture p(draw(300, 100, kClear, [&] { combat_hud_draw_target_frame(nullptr, 10, 10, package_font, &hud_); }));
        int gold = 0;
        // The search covers one text line, 24 pixels wide, at the frame's upper left corner.
        // Counting solid gold pixels avoids depending on the glyph's exact outline, whose edges
        // are blended.
        for (int y = 11; y < 11 + al_get_font_line_height(package_font); ++y)
            for (int x = 13; x < 13 + 24; ++x) gold += near_rgb(p.at(x, y), {255, 215, 60, 255}, 2);
        if (party)
            EXPECT_GT(gold, 20) << "the star's solid pixels";
        else
            EXPECT_EQ(gold, 0);
    }
    // Loaded by the test and not known to TearDown(), so it is destroyed here, while the display
    // it was made for is still open.
    al_destroy_font(package_font);
}

/* ------------------------------------------------------------------ status column, wheel */

TEST_F(HudPicture, AColumnOfTwoBuffsAndADebuffIs208PixelsHighWithTheDebuffLast) {
    combat_hud_init(&hud_, gui_, font_, kW, kH);
    ClientEntity *me = entity_manager_get(kLocal);
    /* Keys without icons: each square is the placeholder with its 2-pixel frame. */
    add_status(me, "curse_of_test", 1, 30000);
    add_status(me, "aegis_of_test", 0, 9000);
    add_status(me, "bless_of_test", 0, 500, 2);
    combat_hud_update(&hud_, kLocal, -1);
    Picture p(draw(kW, 400, kClear, [&] { k_gui_draw(gui_); }));
    const K_GUI_WINDOW *win = k_gui_get_window(gui_, hud_.status_window);
    ASSERT_NE(win, nullptr);
    // Three squares of 64 and two gaps of 8: 192 + 16 = 208.
    EXPECT_FLOAT_EQ(win->h, 208.0f);
    // The column begins below the player frame: 5 + 116 = 121 is the first free row, and 4 more
    // pixels give 125, which is also 4 x 18 + 53. Its left side lines up with the frame's, at
    // 1684.
    const int x = 1920 - 236, top = 4 * kFs + 53;
    ASSERT_EQ(static_cast<int>(win->x), x);
    ASSERT_EQ(static_cast<int>(win->y), top);
    const Rgba base = over({30, 30, 35, 220}, kClear);
    const Rgba green = over({40, 180, 80, 230}, base), red = over({180, 40, 40, 230}, base);
    const Rgba want[3] = {green, green, red};
    for (int j = 0; j < 3; ++j) {
        SCOPED_TRACE("square " + std::to_string(j));
        // 72 is the square and its gap, so the squares start at rows 0, 72 and 144 of the column.
        // Columns 1 and 62 lie in the 2-pixel frame on either side, and row 68 lies in the gap.
        const int y = top + 72 * j;
        EXPECT_TRUE(near_rgb(p.at(x + 1, y + 20), want[j])) << "left frame";
        EXPECT_TRUE(near_rgb(p.at(x + 62, y + 20), want[j])) << "right frame";
        EXPECT_TRUE(near_rgb(p.at(x + 10, y + 1), want[j])) << "top frame";
        EXPECT_TRUE(near_rgb(p.at(x + 10, y + 10), base)) << "inside";
        if (j < 2) {
            EXPECT_TRUE(near_rgb(p.at(x + 32, y + 68), kClear)) << "the gap below";
        }
    }
    // The last square covers rows 144 to 207. Row 206 belongs to its lower frame, and row 208 is
    // the first one outside.
    EXPECT_TRUE(near_rgb(p.at(x + 10, top + 207 - 1), red)) << "the column's last rows";
    EXPECT_TRUE(near_rgb(p.at(x + 10, top + 208), kClear)) << "208 high";
    EXPECT_TRUE(near_rgb(p.at(x - 1, top + 20), kClear));
    EXPECT_TRUE(near_rgb(p.at(x + 64, top + 20), kClear));
}

TEST_F(HudPicture, SquaresDrawnInPassesHaveThePixelsOfEachSquareDrawnAlone) {
    /* Icons (the package has haste and poison), placeholders, stacks, every kind of time text. */
    StatusEffectSlot fx[6] = {};
    const char *keys[6] = {"haste_basic", "curse_of_test", "poison_basic", "aegis_of_test", "regen_basic", "ward_of_test"};
    const int remaining[6] = {65000, 12000, 999, 0, 4000, 1500};
    const StatusEffectSlot *effects[6];
    float xy[12];
    for (int j = 0; j < 6; ++j) {
        snprintf(fx[j].key, sizeof fx[j].key, "%s", keys[j]);
        fx[j].harmful = j % 2, fx[j].remaining_ms = remaining[j], fx[j].stack = 1 + j % 3;
        effects[j] = &fx[j];
        // Steps of 70 pixels leave a gap even between 64-pixel squares. Overlapping squares could
        // differ between the two ways of drawing for no other reason than their order. The shift
        // of 3 pixels a square puts them at different heights.
        xy[2 * j] = 20.0f + 70.0f * static_cast<float>(j), xy[2 * j + 1] = 10.0f + 3.0f * static_cast<float>(j);
    }
    for (float size : {64.0f, 22.0f}) {
        SCOPED_TRACE("size " + std::to_string(size));
        Picture passes(draw(500, 100, kClear, [&] { combat_hud_draw_status_squares(font_, effects, xy, 6, size, 1); }));
        // Passing the addresses of entry j and of its pair of coordinates with a count of 1 makes
        // the same function draw a single square, so no second implementation is needed as a
        // reference.
        Picture alone(draw(500, 100, kClear, [&] {
            for (int j = 0; j < 6; ++j) combat_hud_draw_status_squares(font_, &effects[j], &xy[2 * j], 1, size, 1);
        }));
        int differ = 0, shown = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 500; ++x) {
                differ += !near_rgb(passes.at(x, y), alone.at(x, y), 0);
                shown += !near_rgb(passes.at(x, y), kClear, 0);
            }
        // No tolerance: both pictures come from the same drawing code and have to agree exactly.
        EXPECT_EQ(differ, 0);
        // Two blank pictures would agree as well. At least half of the squares' area must differ
        // from the background: 12288 pixels at size 64 and 1452 at size 22.
        EXPECT_GT(shown, static_cast<int>(6 * size * size / 2));
    }
}

TEST_F(HudPicture, TheWheelsMarkerSitsWherePython3PutsIt) {
    combat_hud_init(&hud_, gui_, font_, kW, kH);
    const K_GUI_WINDOW *win = k_gui_get_window(gui_, hud_.day_night_window);
    ASSERT_NE(win, nullptr);
    ASSERT_EQ(static_cast<int>(win->x), 1920 - 161);
    // The wheel's centre is 35 pixels right of and 34 below the window's corner. The same numbers
    // go to the script, so both sides start from one point.
    const float cx = win->x + 35, cy = win->y + 34;
    struct Case {
        float h;
        Rgba colour;
        int dx, dy; /* the probe off the marker's centre: the moon's lit side */
    };
    const Case cases[] = {{5.5f, {220, 150, 50, 255}, 0, 0},  {6.0f, {255, 220, 50, 255}, 0, 0},
                          {12.0f, {255, 220, 50, 255}, 0, 0}, {18.5f, {220, 150, 50, 255}, 0, 0},
                          {19.0f, {220, 220, 240, 255}, -3, 1}};
    std::ostringstream in;
    // Nine significant digits are enough to write a float and read back the same value, so the
    // script works with the numbers used here.
    in.precision(9);
    for (const Case &c : cases) in << cx << " " << cy << " " << c.h << "\n";
    const auto points = python_points("wheel", in.str());
    ASSERT_EQ(points.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("hour " + std::to_string(c.h));
        lighting_set_hour(c.h);
        Picture p(draw(kW, 300, kClear, [&] { combat_hud_draw_day_night(hud_.day_night_window, &hud_); }));
        // Rounding down gives the pixel that contains the point. Plain rounding would pick the
        // next pixel for fractions of a half and more.
        const int mx = static_cast<int>(std::floor(points[i].first)), my = static_cast<int>(std::floor(points[i].second));
        EXPECT_TRUE(near_rgb(p.at(mx + c.dx, my + c.dy), c.colour)) << "at " << points[i].first << "," << points[i].second;
        /* Opposite the marker across the centre the marker's colour is not found. */
        const int ox = static_cast<int>(std::floor(2 * cx - points[i].first));
        const int oy = static_cast<int>(std::floor(2 * cy - points[i].second));
        EXPECT_FALSE(near_rgb(p.at(ox, oy), c.colour, 10));
    }
}

/* ------------------------------------------------------------------ minimap */

TEST_F(HudPicture, MinimapDotsWherePython3PutsThem) {
    map_renderer_init();
    minimap_init(&mm_);
    // Eight by six chunks, the first at chunk (-2, -1). The negative origin makes the test cover
    // positions below zero, such as the sage at x = -10.
    const int gw = 8, gh = 6, ocx = -2, ocy = -1;
    minimap_set_bounds(&mm_, gw, gh, ocx, ocy);
    minimap_set_view(&mm_, kLocal, kW, kH);
    ClientEntity *me = entity_manager_get(kLocal);
    me->x = 20.5f, me->y = 40.25f;
    struct Dot {
        float x, y;
        Rgba colour;
    };
    // Each dot is entered next to the entity or object it belongs to. Kind 1 is expected in red,
    // kinds 0 and 2 in green and the local player in white.
    std::vector<Dot> dots = {{20.5f, 40.25f, {255, 255, 255, 255}}};
    entitytest::spawn_at(31, 50.0f, 30.0f, 1, "wolf");
    dots.push_back({50.0f, 30.0f, {225, 55, 55, 255}});
    entitytest::spawn_at(32, -10.0f, 70.0f, 2, "sage");
    dots.push_back({-10.0f, 70.0f, {60, 210, 60, 255}});
    entitytest::spawn_at(33, 4.0f, 12.0f, 0, "ally");
    dots.push_back({4.0f, 12.0f, {60, 210, 60, 255}});
    /* A door and a chest of chunk (1, 0), a landmark (not shown) of the same chunk. */
    Chunk *c = rtest::bare_chunk(1, 0);
    c->map_object_count = 3;
    c->map_objects[0].type = MAP_OBJECT_DOOR, c->map_objects[0].tile_x = 5, c->map_objects[0].tile_y = 7;
    c->map_objects[1].type = MAP_OBJECT_CHEST, c->map_objects[1].tile_x = 30, c->map_objects[1].tile_y = 20;
    c->map_objects[2].type = MAP_OBJECT_LANDMARK, c->map_objects[2].tile_x = 16, c->map_objects[2].tile_y = 2;
    cache_hash_insert(c);
    // Chunk (1, 0) starts at tile 32, and an object is marked at the middle of its tile: tile (5,
    // 7) is the point (37.5, 7.5).
    dots.push_back({32 + 5.5f, 7.5f, {80, 220, 220, 255}});
    dots.push_back({32 + 30.5f, 20.5f, {80, 220, 220, 255}});
    const float ox = 300, oy = 200;
    for (float zoom : {1.0f, 2.25f}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        mm_.zoom = zoom;
        std::ostringstream in;
        in.precision(9);
        for (const Dot &d : dots)
            in << gw << " " << gh << " " << ocx << " " << ocy << " " << zoom << " 1 " << me->x << " " << me->y << " " << d.x
               << " " << d.y << "\n";
        const auto points = python_points("minimap", in.str());
        ASSERT_EQ(points.size(), dots.size());
        Picture p(draw(800, 600, kClear, [&] { minimap_draw_at(&mm_, ox, oy); }));
        for (size_t i = 0; i < dots.size(); ++i) {
            const double px = ox + points[i].first, py = oy + points[i].second;
            SCOPED_TRACE("dot " + std::to_string(i) + " at " + std::to_string(px) + "," + std::to_string(py));
            // Points closer than 2 pixels to the edge of the 200-pixel panel, or outside it, are
            // passed over, because the clip may cut the dot. At the larger zoom points move
            // outwards, so more of them can drop out.
            if (px < ox + 2 || py < oy + 2 || px > ox + 198 || py > oy + 198) continue; /* clipped */
            float mx = 0, my = 0;
            // The function's own answer is compared with the script before the pixel is. This
            // tells a wrong projection apart from a dot drawn in the wrong place or colour. Its
            // points are relative to the panel, so ox and oy are added only for the picture.
            minimap_map_point(&mm_, dots[i].x, dots[i].y, &mx, &my);
            EXPECT_NEAR(mx, points[i].first, 0.01);
            EXPECT_NEAR(my, points[i].second, 0.01);
            EXPECT_TRUE(near_rgb(p.at(static_cast<int>(std::floor(px)), static_cast<int>(std::floor(py))), dots[i].colour));
        }
        /* The landmark leaves the ground's colour at its point. */
        float lx, ly;
        minimap_map_point(&mm_, 32 + 16.5f, 2.5f, &lx, &ly);
        EXPECT_FALSE(near_rgb(p.at(static_cast<int>(ox + lx), static_cast<int>(oy + ly)), {80, 220, 220, 255}, 20));
    }
    mm_.zoom = 2.25f;
    float px, py;
    minimap_map_point(&mm_, me->x, me->y, &px, &py);
    // Half of the panel's 200 pixels. Above zoom 1 the view follows the player, whatever the
    // player's place in the grid.
    EXPECT_NEAR(px, 100.0f, 1e-3) << "centred on the player";
    EXPECT_NEAR(py, 100.0f, 1e-3);
}

/* The dots drawn as one batch are the shapes Allegro draws one call at a time, pixel for pixel:
   the same minimap without the others' dots and the objects', then each of them drawn by Allegro
   at its point in the same order (objects, then the others), at two zooms and render scales 1
   and 2. The player stays (the view centres on it) and nothing overlaps its dot. */
TEST_F(HudPicture, MinimapDotsAreAllegrosShapesDrawnOneByOne) {
    map_renderer_init();
    minimap_init(&mm_);
    minimap_set_bounds(&mm_, 8, 6, -2, -1);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 8; ++j)
            if ((i + j) % 3) minimap_mark_explored(&mm_, j, i);
    minimap_set_view(&mm_, kLocal, kW, kH);
    ClientEntity *me = entity_manager_get(kLocal);
    me->x = 20.5f, me->y = 40.25f;
    std::vector<ClientEntity *> others;
    for (int k = 0; k < 40; ++k) {
        // 40 steps of 0.157 radians go once round the player, at distances of 40, 45, 50 and 55
        // tiles. That keeps them off the player's own dot, which both pictures draw through the
        // minimap.
        const float angle = static_cast<float>(k) * 0.157f, radius = 40.0f + 5.0f * static_cast<float>(k % 4);
        others.push_back(entitytest::spawn_at(40 + k, me->x + radius * cosf(angle), me->y + radius * sinf(angle), k % 3));
    }
    Chunk *c = rtest::bare_chunk(1, 0);
    c->map_object_count = 3;
    c->map_objects[0].type = MAP_OBJECT_DOOR, c->map_objects[0].tile_x = 5, c->map_objects[0].tile_y = 7;
    c->map_objects[1].type = MAP_OBJECT_CHEST, c->map_objects[1].tile_x = 6, c->map_objects[1].tile_y = 7;
    c->map_objects[2].type = MAP_OBJECT_PORTAL, c->map_objects[2].tile_x = 30, c->map_objects[2].tile_y = 20;
    cache_hash_insert(c);
    const float ox = 100, oy = 80;
    for (float scale : {1.0f, 2.0f})
        for (float zoom : {1.0f, 2.25f}) {
            SCOPED_TRACE("scale " + std::to_string(scale) + ", zoom " + std::to_string(zoom));
            mm_.zoom = zoom;
            // Wraps a drawing function so that it runs under the scale and leaves the identity
            // transformation behind. What is inside can keep using unscaled coordinates.
            auto scaled = [scale](auto fn) {
                return [scale, fn] {
                    ALLEGRO_TRANSFORM t;
                    al_identity_transform(&t);
                    al_scale_transform(&t, scale, scale);
                    al_use_transform(&t);
                    fn();
                    al_identity_transform(&t);
                    al_use_transform(&t);
                };
            };
            Picture batched(draw(700, 700, kClear, scaled([&] { minimap_draw_at(&mm_, ox, oy); })));
            Picture one_by_one(draw(700, 700, kClear, scaled([&] {
                // Dead entities and objects beyond the count are not drawn, so this leaves the
                // minimap with its ground and the player's dot. Both changes are undone before the
                // shapes are drawn: the loops below read the same objects and skip the dead, and
                // the next round needs them back.
                for (ClientEntity *e : others) e->dead = 1;
                c->map_object_count = 0;
                minimap_draw_at(&mm_, ox, oy);
                for (ClientEntity *e : others) e->dead = 0;
                c->map_object_count = 3;
                // The shapes need the same clip as the minimap's own dots. Allegro's clipping
                // rectangle is in target pixels and ignores the transformation, so it is scaled by
                // hand: at scale 2 the origin (100, 80) becomes (200, 160).
                k_set_clipping_rectangle(static_cast<int>(lroundf(ox * scale)), static_cast<int>(lroundf(oy * scale)),
                                         static_cast<int>(lroundf(MINIMAP_SIZE * scale)),
                                         static_cast<int>(lroundf(MINIMAP_SIZE * scale)));
                float px, py;
                for (int n = 0; n < 3; ++n) {
                    const MapObject &o = c->map_objects[n];
                    minimap_map_point(&mm_, 32 + o.tile_x + 0.5f, o.tile_y + 0.5f, &px, &py);
                    al_draw_filled_rectangle(ox + px - 1.5f, oy + py - 1.5f, ox + px + 1.5f, oy + py + 1.5f,
                                             al_premul_rgba(80, 220, 220, 255));
                }
                int32_t count = 0;
                const ClientEntity *all = entity_manager_get_all(&count);
                // Goes through the entities in the manager's storage order. Where two dots overlap
                // the later one covers the earlier, so the order is part of what is compared.
                for (int n = 0; n < count; ++n) {
                    const ClientEntity &e = all[n];
                    if (!e.in_use || e.dead || e.eid == kLocal) continue;
                    minimap_map_point(&mm_, e.x, e.y, &px, &py);
                    al_draw_filled_circle(ox + px, oy + py, 2,
                                          e.kind == 1 ? al_premul_rgba(225, 55, 55, 255) : al_premul_rgba(60, 210, 60, 255));
                }
                al_reset_clipping_rectangle();
            })));
            int differing = 0;
            for (int y = 0; y < 700; ++y)
                for (int x = 0; x < 700; ++x) {
                    const Rgba a = batched.at(x, y), b = one_by_one.at(x, y);
                    if (std::abs(a.r - b.r) > 1 || std::abs(a.g - b.g) > 1 || std::abs(a.b - b.b) > 1) ++differing;
                }
            EXPECT_EQ(differing, 0);
        }
}

TEST_F(HudPicture, TheMinimapsClipFollowsTheRenderScale) {
    minimap_init(&mm_);
    minimap_set_bounds(&mm_, 4, 4, 0, 0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) minimap_mark_explored(&mm_, j, i);
    mm_.zoom = 8.0f; /* the ground overflows the panel on every side */
    minimap_set_view(&mm_, kLocal, kW, kH);
    ClientEntity *me = entity_manager_get(kLocal);
    // The middle of a 4 x 4 grid of 32-tile chunks, which is 128 tiles a side, so the enlarged
    // ground reaches past the panel in all directions.
    me->x = me->y = 64;
    Picture p(draw(700, 700, kClear, [&] {
        ALLEGRO_TRANSFORM t;
        al_identity_transform(&t);
        al_scale_transform(&t, 2, 2);
        al_use_transform(&t);
        minimap_draw_at(&mm_, 50, 60);
    }));
    /* The panel covers (100, 120) to (500, 520) in the target's pixels. */
    const Rgba ground = {55, 60, 70, 255};
    // Ten pixels inside two opposite corners the explored ground must show. The point may lie on a
    // chunk's outline, so either of the two ground colours is accepted.
    EXPECT_TRUE(near_rgb(p.at(110, 130), ground) || near_rgb(p.at(110, 130), {80, 85, 95, 255}));
    EXPECT_TRUE(near_rgb(p.at(490, 510), ground) || near_rgb(p.at(490, 510), {80, 85, 95, 255}));
    // The probes run 3 pixels outside each side (117 against 120, 503 against 500). A clip left in
    // unscaled units would let the ground through here or cut it short at the probes above.
    for (int k = 0; k < 700; k += 7) {
        ASSERT_TRUE(near_rgb(p.at(k, 117), kClear)) << "above, column " << k;
        ASSERT_TRUE(near_rgb(p.at(k, 523), kClear)) << "below, column " << k;
        ASSERT_TRUE(near_rgb(p.at(97, k), kClear)) << "left, row " << k;
        ASSERT_TRUE(near_rgb(p.at(503, k), kClear)) << "right, row " << k;
    }
}

TEST_F(HudPicture, TheMergedGroundHasThePixelsOfEachChunkDrawnAlone) {
    minimap_init(&mm_);
    const int gw = 24, gh = 20;
    minimap_set_bounds(&mm_, gw, gh, -5, -3);
    // A fixed seed, and the standard defines this generator's output, so the pattern is the same
    // on each run. About two thirds of the chunks are marked, which leaves holes and ragged edges
    // for the merging to deal with.
    std::mt19937 rng(35);
    std::vector<int> marks;
    for (int i = 0; i < gh; ++i)
        for (int j = 0; j < gw; ++j)
            if (rng() % 3 != 0) {
                minimap_mark_explored(&mm_, j - 5, i - 3);
                // The list holds positions within the grid, row by row, while the minimap is told
                // world chunks, offset by the origin (-5, -3).
                marks.push_back(i * gw + j);
            }
    const float ox = 40, oy = 30;
    entity_manager_get(kLocal)->x = 100.25f, entity_manager_get(kLocal)->y = 130.5f;
    for (float zoom : {1.0f, 3.375f}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        mm_.zoom = zoom;
        minimap_set_view(&mm_, kLocal, kW, kH); /* the only entity: the player's dot, the centre above 1 */
        float dot_x, dot_y;
        minimap_map_point(&mm_, entity_manager_get(kLocal)->x, entity_manager_get(kLocal)->y, &dot_x, &dot_y);
        Picture merged(draw(300, 300, kClear, [&] { minimap_draw_at(&mm_, ox, oy); }));
        Picture alone(draw(300, 300, kClear, [&] {
            int cx, cy, cw, ch;
            // The clip is saved because the outer border is drawn without it at the end. The
            // ground needs it: at the larger zoom it reaches beyond the panel.
            al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
            al_set_clipping_rectangle(static_cast<int>(ox), static_cast<int>(oy), MINIMAP_SIZE, MINIMAP_SIZE);
            al_draw_filled_rectangle(ox, oy, ox + MINIMAP_SIZE, oy + MINIMAP_SIZE, al_premul_rgba(12, 14, 18, 210));
            /* Chunk (j, i)'s four corners on screen, clockwise from the top. */
            auto corners = [&](int m, float (&p)[8]) {
                // Undoes i * gw + j. For m = 50 and 24 columns this gives row 2, column 2; its
                // first corner is then the tile (32 x (2 - 5), 32 x (2 - 3)) = (-96, -32).
                const int i = m / gw, j = m % gw;
                const int c[4][2] = {{j, i}, {j + 1, i}, {j + 1, i + 1}, {j, i + 1}};
                for (int k = 0; k < 4; ++k) {
                    minimap_map_point(&mm_, 32.0f * static_cast<float>(c[k][0] - 5), 32.0f * static_cast<float>(c[k][1] - 3),
                                      &p[2 * k], &p[2 * k + 1]);
                    p[2 * k] += ox, p[2 * k + 1] += oy;
                }
            };
            float p[8];
            for (int m : marks) { /* every chunk filled, then every chunk outlined */
                corners(m, p);
                ALLEGRO_VERTEX v[6];
                int n = 0;
                // Two triangles sharing the diagonal from corner 0 to corner 2 make up the chunk's
                // shape.
                for (int idx : {0, 1, 2, 0, 2, 3}) v[n++] = {p[2 * idx], p[2 * idx + 1], 0, 0, 0, al_map_rgba(55, 60, 70, 255)};
                al_draw_prim(v, nullptr, nullptr, 0, 6, ALLEGRO_PRIM_TRIANGLE_LIST);
            }
            // A second pass, because a chunk filled after its neighbour's outline would cover part
            // of the edge they share.
            for (int m : marks) {
                corners(m, p);
                // The remainder by 8 closes the outline: for e = 3 the end point is entries 8 % 8
                // = 0 and 9 % 8 = 1, the first corner.
                for (int e = 0; e < 4; ++e)
                    al_draw_line(p[2 * e], p[2 * e + 1], p[(2 * e + 2) % 8], p[(2 * e + 3) % 8], al_map_rgba(80, 85, 95, 255), 1);
            }
            al_draw_filled_circle(ox + dot_x, oy + dot_y, 3, al_map_rgba(255, 255, 255, 255));
            al_set_clipping_rectangle(cx, cy, cw, ch);
            // The half-pixel inset centres the 1-pixel line on the panel's outermost pixels, so it
            // fills them instead of spreading over two.
            al_draw_rectangle(ox + 0.5f, oy + 0.5f, ox + MINIMAP_SIZE - 0.5f, oy + MINIMAP_SIZE - 0.5f,
                              al_premul_rgba(180, 180, 180, 220), 1);
        }));
        int differ = 0, ground = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 300; ++x) {
                const Rgba a = merged.at(x, y), b = alone.at(x, y);
                differ += !near_rgb(a, b);
                ground += near_rgb(a, {55, 60, 70, 255}, 0);
            }
        // Guards against agreement between two empty panels: a good number of pixels must have
        // exactly the ground's colour.
        EXPECT_GT(ground, 1000) << "ground was drawn";
        EXPECT_EQ(differ, 0) << "pixels off by more than one level, of " << 300 * 300;
    }
}

/* ------------------------------------------------------------------ texts over the world */

/* The bounding box of the pixels for which pick holds; {-1, ...} when none does. */
struct Box {
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
};
template <class Pick>
Box box_of(const Picture &p, Pick pick) {
    Box b;
    for (int y = 0; y < p.h(); ++y)
        for (int x = 0; x < p.w(); ++x) {
            if (!pick(p.at(x, y))) continue;
            // -1 marks a side not yet set, so the first matching pixel replaces it. Both ends are
            // inclusive: a single pixel gives x0 equal to x1.
            if (b.x0 < 0 || x < b.x0) b.x0 = x;
            if (b.y0 < 0 || y < b.y0) b.y0 = y;
            b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
        }
    return b;
}

TEST_F(HudPicture, AFloatingTextAtAge06HasAlpha127And36PixelsOfRise) {
    const Rgba none{0, 0, 0, 0};
    const float wx = 5, wy = 3, wz = 2; /* a whole-pixel point: (252, 139) */
    // The drawing reads the camera snap from the game record, and the reference point below is
    // computed with the same 120 and 40. The two must stay equal for the boxes to match.
    test_game().snap.snap_x = 120.0f, test_game().snap.snap_y = 40.0f;
    float sx, sy;
    iso_world_to_screen(wx, wy, wz, 33.0f, 16.5f, 1.0f, 120.0f, 40.0f, &sx, &sy);
    combat_hud_add_floating_text(wx, wy, wz, "-42", 255, 100, 50);
    // The age is set directly and the text is drawn with a time step of 0, so the picture shows
    // exactly 0.6 s. That is half of the 1.2 s lifetime, and half of 255 gives the alpha of 127.
    test_game().texts.floating[0].age = 0.6f;
    Picture p(draw(500, 400, none, [&] { combat_hud_draw_world_text(font_, 0.0f, 33.0f, 16.5f, 1.0f); }));
    Picture ref(draw(500, 400, none, [&] {
        // The reference is the same text in plain white at the place expected after the rise.
        // Comparing bounding boxes checks the position apart from colour and fading.
        al_draw_text(font_, al_map_rgb(255, 255, 255), sx, sy - 36.0f, ALLEGRO_ALIGN_CENTRE, "-42");
    }));
    const Box want = box_of(ref, [](Rgba c) { return c.a > 0; });
    ASSERT_GE(want.x0, 0);
    const Box got = box_of(p, [](Rgba c) { return c.r > 0; }); /* the shadow is black */
    EXPECT_EQ(got.x0, want.x0);
    EXPECT_EQ(got.y0, want.y0);
    EXPECT_EQ(got.x1, want.x1);
    EXPECT_EQ(got.y1, want.y1);
    /* (255, 100, 50) at alpha 127, premultiplied; over the shadow (black at 63) the alpha is
       127 + 63 x 128 / 255 = 159. */
    int at_127 = 0, at_159 = 0;
    for (int y = want.y0; y <= want.y1; ++y)
        for (int x = want.x0; x <= want.x1; ++x) {
            const Rgba c = p.at(x, y);
            if (c.r == 0) continue;
            // Premultiplied by 127 / 255, the colour (255, 100, 50) becomes (127, 50, 25). The
            // shadow adds black, which leaves these three unchanged, so only the alpha tells
            // whether it lies underneath.
            EXPECT_TRUE(near_rgb(c, {127, 50, 25, 0})) << x << "," << y;
            at_127 += std::abs(c.a - 127) <= 1;
            at_159 += std::abs(c.a - 159) <= 1;
            EXPECT_TRUE(std::abs(c.a - 127) <= 1 || std::abs(c.a - 159) <= 1) << x << "," << y << ": " << c.a;
        }
    EXPECT_GT(at_127, 4) << "text pixels off the shadow carry alpha 127";
    EXPECT_GT(at_159, 4);
    /* At 1.2 s it is gone. */
    Picture later(draw(500, 400, none, [&] { combat_hud_draw_world_text(font_, 0.6f, 33.0f, 16.5f, 1.0f); }));
    // The step of 0.6 brought the age to 1.2. Besides drawing nothing, the call must have released
    // the slot.
    EXPECT_EQ(box_of(later, [](Rgba c) { return c.a > 0; }).x0, -1);
    EXPECT_EQ(test_game().texts.floating[0].active, 0);
}

TEST_F(HudPicture, ABubbleIsOpaqueAt22SecondsOf3AndItsBoxIsThreeQuartersOfTheText) {
    const Rgba none{0, 0, 0, 0};
    const float wx = 8, wy = 4; /* a whole-pixel point: (198, 198) */
    float sx, sy;
    iso_world_to_screen(wx, wy, 0.0f, 33.0f, 16.5f, 1.0f, 0.0f, 0.0f, &sx, &sy);
    // Three seconds of life in full white, so the red channel of a text pixel equals the text's
    // alpha and can be compared with it directly.
    combat_hud_say_at(wx, wy, 0.0f, "Hello", 3.0f, 255, 255, 255);
    const float tw = static_cast<float>(al_get_text_width(font_, "Hello"));
    const float lh = static_cast<float>(al_get_font_line_height(font_));
    const float ty = sy - 40.0f;
    struct Step {
        float dt;
        int text_alpha, box_alpha;
    };
    /* 2.2 s: 0.8 s left, not yet fading. 2.6 s: 0.4 s left, text 255 x 0.5 = 127, box (3 x 127) >> 2. */
    const Step steps[] = {{2.2f, 255, 191}, {0.4f, 127, 95}};
    // The steps add up, because each drawing call advances the bubble by its dt: 2.2 s, then 2.6
    // s. The box takes three quarters of the text's alpha, rounded down: 3 x 255 / 4 = 191 and 3 x
    // 127 / 4 = 95.
    for (const Step &s : steps) {
        SCOPED_TRACE("dt " + std::to_string(s.dt));
        Picture p(draw(500, 400, none, [&] { combat_hud_draw_world_text(font_, s.dt, 33.0f, 16.5f, 1.0f); }));
        /* Inside the box, off its rounded corner and its outline, above the text. */
        const Rgba box = p.at(static_cast<int>(sx - tw / 2 - 2), static_cast<int>(ty - 3));
        EXPECT_EQ(box.r, 0);
        EXPECT_NEAR(box.a, s.box_alpha, 1);
        const Rgba below = p.at(static_cast<int>(sx), static_cast<int>(ty + lh + 2));
        EXPECT_NEAR(below.a, s.box_alpha, 1);
        int text = 0;
        for (int y = static_cast<int>(ty); y < static_cast<int>(ty + lh); ++y)
            for (int x = static_cast<int>(sx - tw / 2); x < static_cast<int>(sx + tw / 2); ++x) {
                const Rgba c = p.at(x, y);
                // The box is black, so a pixel without red is not part of the text. In the second
                // step the text's alpha comes to 127 + 95 x 128 / 255 = 175 over the box.
                if (c.r == 0) continue;
                ++text;
                /* White text at w, premultiplied, over the black box at b: (w, w, w, w + b (255 - w) / 255). */
                EXPECT_NEAR(c.r, s.text_alpha, 1);
                EXPECT_NEAR(c.a, std::lround(s.text_alpha + s.box_alpha * (255 - s.text_alpha) / 255.0), 1);
            }
        EXPECT_GT(text, 20);
    }
    Picture gone(draw(500, 400, none, [&] { combat_hud_draw_world_text(font_, 0.4f, 33.0f, 16.5f, 1.0f); }));
    EXPECT_EQ(box_of(gone, [](Rgba c) { return c.a > 0; }).x0, -1) << "after 3 s";
}

/* ------------------------------------------------------------------ hostile translations */

class HostileLocale : public HudPicture {
protected:
    /* The target frame of an NPC with mana, and the stacked effect's tooltip, in one picture. */
    ALLEGRO_BITMAP *scene() {
        // The entities are made on the first call and found again on later ones. Spawning them
        // each time would also add the status effect again, and the pictures would differ for that
        // reason.
        ClientEntity *npc = entity_manager_get(41);
        if (!npc) {
            npc = entitytest::spawn_at(41, 22, 20, 2, "sage");
            npc->hp = npc->max_hp = 30;
            npc->mp = 7, npc->max_mp = 20;
            add_status(entity_manager_get(kLocal), "poison_basic", 1, 4000, 3);
        }
        // A HUD of its own for each picture, set up and closed within the call, so that no text
        // made under an earlier translation is carried into the next picture.
        CombatHudState hud;
        combat_hud_init(&hud, gui_, font_, kW, kH);
        combat_hud_update(&hud, kLocal, 41);
        combat_hud_update(&hud, kLocal, 41);
        // Chooses the first effect and a pointer position by hand, since no mouse events arrive
        // here. Both are the same in each picture, so the tooltip's place does not change.
        hud.hovered_status = 0;
        hud.mouse_x = 300, hud.mouse_y = 60;
        ALLEGRO_BITMAP *b = draw(800, 300, kClear, [&] {
            combat_hud_draw_target_frame(nullptr, 10, 10, font_, &hud);
            combat_hud_draw_status_tooltip(&hud);
        });
        combat_hud_close(&hud);
        return b;
    }
    static bool same(const Picture &a, const Picture &b) {
        for (int y = 0; y < a.h(); ++y)
            for (int x = 0; x < a.w(); ++x) {
                // An exact comparison of the colour channels, without tolerance. The loops run
                // over the size of a, so b must be at least as large; scene() makes them all
                // alike.
                const Rgba p = a.at(x, y), q = b.at(x, y);
                if (p.r != q.r || p.g != q.g || p.b != q.b) return false;
            }
        return true;
    }
    void locale(const std::string &mp, const std::string &stacked) {
        ktest::write_file(dir_.file("assets/locale/en.json"),
                          "{\"ui.combat_hud.target_mp\": \"" + mp + "\", \"ui.combat_hud.fx_tooltip_stacked\": \"" +
                              stacked + "\"}");
        // The working directory is changed only while the translation is loaded. It is back to the
        // package's before scene() draws.
        ktest::ScopedCwd cwd(dir_.path());
        ASSERT_TRUE(cwd.ok());
        ASSERT_EQ(loc_init("en"), 0);
    }
    ktest::TempDir dir_;
};

TEST_F(HostileLocale, FormatsThatDoNotMatchTheDefaultsDrawTheDefaults) {
    std::filesystem::create_directories(dir_.file("assets/locale"));
    // Drawn before a translation has been loaded by this test, so it shows the built-in texts.
    Picture defaults(scene());
    locale("%s%s%n", "%s%s%n");
    // Shows that the unfitting text was really loaded. Otherwise the equal pictures below could
    // just mean that the file was not found.
    ASSERT_STREQ(loc_get_or("ui.combat_hud.target_mp", "x"), "%s%s%n");
    Picture hostile(scene());
    EXPECT_TRUE(same(defaults, hostile)) << "the default texts and the tooltip box's width";
    /* A translation whose conversions match is used: the picture changes. */
    locale("Mana %d of %d", "%s [%d]");
    Picture matching(scene());
    // The counterpart to the first comparison: a HUD that ignored translations altogether would
    // pass that one and fail here.
    EXPECT_FALSE(same(defaults, matching));
    loc_shutdown();
}

}  // namespace
