/* The world map and the party bars read back from an OpenGL display under Xvfb (skipped without
   DISPLAY), every colour blended by hand over a known clear colour: the map's overlay
   (0, 0, 0, 200) and its diamond (30, 35, 50, 160) over it, the player's white cross at its
   projected point; the party window's HP bars at fractions 0.6, 0.3, 0.1 and -1 (green, yellow,
   red, and red at nothing) and a mana bar, each (colour, alpha 200) over the bar's background
   (40, 40, 40, 200) over the window. */
#include <gtest/gtest.h>

#include <cmath>

#include "arrived_msg_util.h"
#include "config.h"
#include "gl_display_util.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_draw.h"
#include "k_gui_ops.h"
#include "map_view_cache.h"
#include "minimap.h"
#include "msg_types.h"
#include "party_ui.h"
#include "state/entity_manager.h"
#include "ui_util.h"
#include "world_map.h"

namespace {

constexpr int kW = 960, kH = 720, kMe = 7;

using gltest::Rgb;
constexpr Rgb kClear = {100, 150, 200};

Rgb over(Rgb src, int alpha, Rgb dst) {
    using gltest::blended;
    return {blended(src.r, alpha, dst.r), blended(src.g, alpha, dst.g), blended(src.b, alpha, dst.b)};
}

Rgb pixel(ALLEGRO_BITMAP *bmp, float x, float y) { return gltest::pixel(bmp, static_cast<int>(x), static_cast<int>(y)); }

#define EXPECT_RGB_NEAR(got, want, what)                                                                 \
    do {                                                                                                 \
        const Rgb g_ = (got), w_ = (want);                                                               \
        EXPECT_NEAR(g_.r, w_.r, 1) << (what) << ": red";                                                 \
        EXPECT_NEAR(g_.g, w_.g, 1) << (what) << ": green";                                               \
        EXPECT_NEAR(g_.b, w_.b, 1) << (what) << ": blue";                                                \
    } while (0)

class Readback : public gltest::GlDisplayTest {
protected:
    void SetUp() override {
        open_display(kW, kH);
        if (!font_) return;
        client_config_defaults(&g_client_config);
        entity_manager_init();
    }
    void TearDown() override {
        if (!display_) return;
        if (target_) al_destroy_bitmap(target_);
        if (font_) {
            map_view_cache_free();
            entity_manager_shutdown();
        }
        close_display();
    }
    /* A fresh target cleared to kClear with the default blender, then body drawn into it. */
    template <class F>
    void draw(F body) {
        if (target_) al_destroy_bitmap(target_);
        target_ = picture(kClear, body);
        ASSERT_NE(target_, nullptr);
    }
    ClientEntity *entity(int eid, float x, float y) {
        entity_manager_register_local(eid, x, y, 0);
        return entity_manager_get(eid);
    }

    ALLEGRO_BITMAP *target_ = nullptr;
};

TEST_F(Readback, WorldMapOverlayDiamondAndThePlayersCross) {
    MinimapState mini{};
    minimap_init(&mini);
    minimap_set_bounds(&mini, 4, 3, 0, 0);
    WorldMapUiState map{};
    world_map_init(&map, nullptr, &mini); /* no font: no buttons or labels over the pixels read */
    world_map_toggle(&map);
    ASSERT_TRUE(world_map_is_open(&map));
    entity(kMe, 40, 30);
    draw([&] { world_map_draw(&map, kMe, kW, kH); });

    WorldMapProjection p;
    ASSERT_TRUE(world_map_projection(&map, kW, kH, &p));
    const Rgb overlay = over({0, 0, 0}, 200, kClear);
    const Rgb diamond = over({30, 35, 50}, 160, overlay);
    /* The margin holds the overlay alone; the diamond's middle (the grid's centre, 64, 48). */
    EXPECT_RGB_NEAR(pixel(target_, 10, 10), overlay, "overlay at (10, 10)");
    EXPECT_RGB_NEAR(pixel(target_, kW - 10, kH - 10), overlay, "overlay at the far corner");
    float mx, my;
    world_map_project(&p, 64, 48, &mx, &my);
    EXPECT_RGB_NEAR(pixel(target_, mx, my), diamond, "the diamond's middle");
    /* Outside the diamond but inside the area: its left corner is at the area's left edge, halfway down. */
    float lx, ly;
    world_map_project(&p, 0, 96, &lx, &ly);
    EXPECT_RGB_NEAR(pixel(target_, lx + 4, ly - 60), overlay, "inside the area, outside the diamond");
    /* The cross: two lines of thickness 2 through the projected point, 12 each way. */
    float px, py;
    world_map_project(&p, 40, 30, &px, &py);
    const Rgb white = {255, 255, 255};
    EXPECT_RGB_NEAR(pixel(target_, std::floor(px) + 6, std::floor(py)), white, "the cross's arm to the right");
    EXPECT_RGB_NEAR(pixel(target_, std::floor(px) - 8, std::floor(py)), white, "the cross's arm to the left");
    EXPECT_RGB_NEAR(pixel(target_, std::floor(px), std::floor(py) + 6), white, "the cross's arm downwards");
    EXPECT_RGB_NEAR(pixel(target_, std::floor(px) + 6, std::floor(py) + 6), diamond, "between the arms");
    EXPECT_RGB_NEAR(pixel(target_, std::floor(px) + 16, std::floor(py)), diamond, "past the arm's end");

    /* Closed: nothing drawn over the clear colour. */
    world_map_toggle(&map);
    draw([&] { world_map_draw(&map, kMe, kW, kH); });
    EXPECT_RGB_NEAR(pixel(target_, 10, 10), kClear, "closed map");
    world_map_free(&map);
    minimap_free(&mini);
}

TEST_F(Readback, PartyBarsAtTheirFractionsBlendedByHand) {
    K_GUI_CTX *ctx = k_gui_new_ctx(font_);
    ASSERT_NE(ctx, nullptr);
    k_gui_set_display_size(ctx, kW, kH);
    PartyUiState party{};
    party_ui_init(&party, ctx, font_, kW, kH);
    party_ui_set_local_eid(&party, kMe);
    struct Member {
        int eid, hp, max_hp;
        Rgb fill; /* the HP colour */
        float sample; /* a point inside the fill, from the bar's left */
    };
    const Member members[] = {
        {kMe, 60, 100, {50, 200, 50}, 100}, /* 0.6: green to 122.4 */
        {12, 30, 100, {220, 220, 50}, 50},  /* 0.3: yellow to 61.2 */
        {13, 10, 100, {220, 50, 50}, 15},   /* 0.1: red to 20.4 */
        {14, -1, 100, {220, 50, 50}, -1},   /* -1: red at 0, no fill */
    };
    std::vector<int> ints = {1, kMe, 0, 4};
    std::vector<std::string> strs;
    const char *names[] = {"knight", "Cid", "Bob", "Ann"};
    for (int i = 0; i < 4; ++i) {
        ClientEntity *e = entity(members[i].eid, 10, 10);
        ASSERT_NE(e, nullptr);
        e->hp = members[i].hp, e->max_hp = members[i].max_hp;
        e->mp = i == 0 ? 50 : 0, e->max_mp = 100;
        ints.push_back(members[i].eid);
        strs.push_back(names[i]);
    }
    NETW_MSG *msg = arrived_msg(MSG_PARTY_UPDATE, ints, {}, strs);
    ASSERT_EQ(party_ui_handle_sync(&party, msg), 1);
    delete_msg(&msg);
    ALLEGRO_EVENT tick{};
    tick.type = ALLEGRO_EVENT_TIMER;
    party_ui_process_event(&party, &tick, nullptr); /* builds the window */
    ASSERT_GE(party.party_window, 0);
    draw([&] { k_gui_draw(ctx); });

    float ox = 0, oy = 0;
    ASSERT_TRUE(ui_util_content_origin(ctx, party.party_window, &ox, &oy));
    for (int i = 0; i < 4; ++i) {
        const float x = ox + 8, y = oy + 22 + 54.0f * i;
        /* Left of the bar: the window alone; the bar's background and its fill over that. */
        const Rgb window = pixel(target_, ox + 4, y + 4);
        const Rgb back = over({40, 40, 40}, 200, window);
        const std::string who = std::string(names[i]) + "'s HP bar";
        if (members[i].sample >= 0)
            EXPECT_RGB_NEAR(pixel(target_, x + members[i].sample, y + 4), over(members[i].fill, 200, back), who);
        EXPECT_RGB_NEAR(pixel(target_, x + 180, y + 4), back, who + " past its fill");
        if (i == 0) EXPECT_RGB_NEAR(pixel(target_, x + 60, y + 14), over({60, 110, 220}, 200, back), "the mana bar");
        if (i == 0) EXPECT_RGB_NEAR(pixel(target_, x + 140, y + 14), back, "the mana bar past its fill");
    }
    party_ui_free(&party);
    k_gui_destroy_ctx(&ctx);
}

} // namespace
