/* The world map and the party bars read back from an OpenGL display under Xvfb (skipped without
   DISPLAY), every colour blended by hand over a known clear colour: the map's overlay
   (0, 0, 0, 200) and its diamond (30, 35, 50, 160) over it, the player's white cross at its
   projected point; the party window's HP bars at fractions 0.6, 0.3, 0.1 and -1 (green, yellow,
   red, and red at nothing) and a mana bar, each (colour, alpha 200) over the bar's background
   (40, 40, 40, 200) over the window. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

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

/* The open map over an overview that covers the grid, one shifted inside it, one reaching past it
   and one zoomed, with and without a font, each against the frame drawn step by step as the map
   draws it (overlay, diamond and outline, the cached overview through the zoom, the player's
   cross, the zoom buttons and their labels, the close box): the same pixels, within 1 per
   channel. */
TEST_F(Readback, WorldMapFrameWithAnOverviewIsItsStepsDrawnInTurn) {
    struct Case {
        const char *what;
        int origin_x, origin_y, w, h; /* the overview: chunks, then sub-cells of 8 tiles */
        float zoom;
        bool font;
    };
    const Case cases[] = {
        {"covering the grid", 0, 0, 16, 12, 1, false},   {"inside the grid", 1, 1, 8, 4, 1, false},
        {"past the grid", -1, 0, 24, 12, 1, false},      {"zoomed", 0, 0, 16, 12, 2.5f, false},
        {"with its buttons", 0, 0, 16, 12, 1.5f, true}, {"with the player under them", 0, 0, 16, 12, 1, true},
    };
    for (const Case &c : cases) {
        MinimapState mini{};
        minimap_init(&mini);
        minimap_set_bounds(&mini, 4, 3, 0, 0);
        for (int i = 0; i < 12; ++i) mini.explored[i] = static_cast<uint8_t>(i % 3 != 0);
        const size_t cells = static_cast<size_t>(c.w) * c.h;
        std::vector<uint8_t> colour(cells * 3), heights(cells);
        for (size_t i = 0; i < cells; ++i) {
            colour[i * 3] = static_cast<uint8_t>(60 + i * 7 % 150);
            colour[i * 3 + 1] = static_cast<uint8_t>(90 + i * 13 % 120);
            colour[i * 3 + 2] = static_cast<uint8_t>(40 + i * 5 % 90);
            heights[i] = static_cast<uint8_t>(i % 17);
        }
        map_view_cache_store("vale", c.origin_x, c.origin_y, c.w, c.h, 8, colour.data(), colour.size(), heights.data(),
                             heights.size(), nullptr, 0);
        g_client_config.world_map_zoom = c.zoom;
        WorldMapUiState map{};
        world_map_init(&map, c.font ? font_ : nullptr, &mini); /* no font: no buttons, labels or hover */
        world_map_set_available(&map, 1, "vale"); /* no chunk names; the catalogue holds no landmark */
        world_map_toggle(&map);
        /* The last case puts the player off the map, where the cross lies under the "+" button. */
        const float me_x = c.font && c.zoom == 1 ? -40 : 50, me_y = c.font && c.zoom == 1 ? 47 : 40;
        entity(kMe, me_x, me_y);
        draw([&] { world_map_draw(&map, kMe, kW, kH); });
        ASSERT_NE(map.vertex_buffer, nullptr) << c.what;
        WorldMapProjection p;
        ASSERT_TRUE(world_map_projection(&map, kW, kH, &p));
        ALLEGRO_BITMAP *steps = picture(kClear, [&] {
            al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA);
            al_draw_filled_rectangle(0, 0, kW, kH, al_map_rgba(0, 0, 0, 200));
            float q[8];
            world_map_project(&p, 0, 0, &q[0], &q[1]);
            world_map_project(&p, p.world_w, 0, &q[2], &q[3]);
            world_map_project(&p, p.world_w, p.world_h, &q[4], &q[5]);
            world_map_project(&p, 0, p.world_h, &q[6], &q[7]);
            al_draw_filled_triangle(q[0], q[1], q[2], q[3], q[4], q[5], al_map_rgba(30, 35, 50, 160));
            al_draw_filled_triangle(q[0], q[1], q[4], q[5], q[6], q[7], al_map_rgba(30, 35, 50, 160));
            al_draw_polygon(q, 4, ALLEGRO_LINE_JOIN_MITER, al_map_rgba(220, 210, 170, 255), 2, 4);
            ALLEGRO_TRANSFORM saved, t;
            al_copy_transform(&saved, al_get_current_transform());
            if (p.zoomed) {
                al_identity_transform(&t);
                al_scale_transform(&t, p.zoom, p.zoom);
                al_translate_transform(&t, p.area_x + p.area_w / 2 - p.pan_x * p.zoom,
                                       p.area_y + p.area_h / 2 - p.pan_y * p.zoom);
                al_compose_transform(&t, &saved);
                al_use_transform(&t);
            }
            al_draw_vertex_buffer(map.vertex_buffer, nullptr, 0, map.vertex_count, ALLEGRO_PRIM_TRIANGLE_LIST);
            al_use_transform(&saved);
            float mx, my;
            world_map_project(&p, me_x, me_y, &mx, &my);
            al_draw_line(mx - 12, my, mx + 12, my, al_map_rgb(255, 255, 255), 2);
            al_draw_line(mx, my - 12, mx, my + 12, al_map_rgb(255, 255, 255), 2);
            if (c.font) {
                const float lh = static_cast<float>(al_get_font_line_height(font_));
                const char *labels[] = {"+", "o", "-"};
                for (int i = 0; i < 3; ++i) {
                    const float bx = 32.0f + 32 * i;
                    al_draw_filled_rectangle(bx, 32, bx + 28, 60, al_map_rgba(30, 32, 44, 230));
                    al_draw_rectangle(bx + 0.5f, 32.5f, bx + 27.5f, 59.5f, al_map_rgba(220, 210, 170, 200), 1);
                    al_draw_text(font_, al_map_rgba(235, 235, 235, 255), bx + 14, 32 + (28 - lh) / 2, ALLEGRO_ALIGN_CENTRE,
                                 labels[i]);
                }
                char zoom[32];
                snprintf(zoom, sizeof zoom, "x%.1f", static_cast<double>(c.zoom));
                al_draw_text(font_, al_map_rgba(200, 200, 200, 255), 134, 32 + (28 - lh) / 2, 0, zoom);
            }
            const float x = kW - 60.0f;
            al_draw_filled_rectangle(x, 32, x + 28, 60, al_map_rgba(70, 30, 32, 235));
            al_draw_rectangle(x + 0.5f, 32.5f, x + 27.5f, 59.5f, al_map_rgba(220, 210, 170, 200), 1);
            al_draw_line(x + 8, 40, x + 20, 52, al_map_rgba(240, 220, 220, 255), 2);
            al_draw_line(x + 20, 40, x + 8, 52, al_map_rgba(240, 220, 220, 255), 2);
        });
        ASSERT_NE(steps, nullptr);
        ALLEGRO_LOCKED_REGION *a = al_lock_bitmap(target_, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
        ALLEGRO_LOCKED_REGION *b = al_lock_bitmap(steps, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
        ASSERT_TRUE(a && b);
        int differ = 0, first_x = -1, first_y = -1;
        for (int y = 0; y < kH; ++y) {
            const auto *ra = static_cast<const uint8_t *>(a->data) + y * a->pitch;
            const auto *rb = static_cast<const uint8_t *>(b->data) + y * b->pitch;
            for (int x = 0; x < kW * 4; ++x)
                if (std::abs(ra[x] - rb[x]) > 1 && differ++ == 0) first_x = x / 4, first_y = y;
        }
        al_unlock_bitmap(target_);
        al_unlock_bitmap(steps);
        al_destroy_bitmap(steps);
        EXPECT_EQ(differ, 0) << c.what << ": first at " << first_x << "," << first_y;
        world_map_free(&map);
        minimap_free(&mini);
        entity_manager_shutdown();
        entity_manager_init();
    }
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
