/* The ground items: the list, the sprite fallback chain on a fixture asset tree, the cache that
   retries after a clear, and the drawing read back from a memory bitmap. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "asset_resolve.h"
#include "ground_item_render.h"
#include "k_cwd_test_util.h"
#include "k_log.h"
#include "k_test_support.h"
#include "profile.h"
#include "weapon.h"

namespace fs = std::filesystem;

namespace {

/* A working folder with an "assets" tree; strips are 16 by 16 single frames anchored at their
   bottom centre. */
class GroundItems : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        ASSERT_TRUE(al_init_primitives_addon());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888);
        cwd_ = std::make_unique<ktest::ScopedCwd>(tmp_.path());
        ASSERT_TRUE(cwd_->ok());
        asset_resolve_init(nullptr);
        weapon_defs_clear();
        ground_item_render_init();
    }
    void TearDown() override {
        ground_item_render_shutdown();
        weapon_defs_clear();
        cwd_.reset();
    }
    /* One facing ("n") of a strip set: <dir>/<prefix>_n.png and .txt. */
    void strip(const std::string &dir, const std::string &prefix, ALLEGRO_COLOR colour) {
        const std::string folder = tmp_.file("assets/" + dir);
        fs::create_directories(folder);
        ALLEGRO_BITMAP *b = al_create_bitmap(16, 16);
        ALLEGRO_BITMAP *old = al_get_target_bitmap();
        al_set_target_bitmap(b);
        al_clear_to_color(colour);
        al_set_target_bitmap(old);
        ASSERT_TRUE(al_save_bitmap((folder + "/" + prefix + "_n.png").c_str(), b));
        al_destroy_bitmap(b);
        ktest::write_file(folder + "/" + prefix + "_n.txt", "211282\n16 16 0\n8 16 0 0 100\n");
    }
    ktest::TempDir tmp_;
    std::unique_ptr<ktest::ScopedCwd> cwd_;
};

TEST_F(GroundItems, SpritesFallBackFromTheNameToTheBaseToTheGenericToNone) {
    strip("potions/red-potion", "red-potion_ground", al_map_rgb(255, 0, 0));
    strip("scrolls/old-map", "old-map", al_map_rgb(0, 255, 0)); /* plain strips when no ground ones */
    strip("art/axes/axe", "axe", al_map_rgb(0, 0, 255)); /* the base is the folder, its last part the prefix */
    strip("items/generic-scroll", "generic-scroll", al_map_rgb(9, 9, 9));
    strip("items/generic-weapon", "generic-weapon_ground", al_map_rgb(8, 8, 8));
    ktest::write_file(tmp_.file("weapons.json"), R"({"type":"weapon","id":"axe","sprite_base":"art/axes/axe"})");
    fs::create_directories(tmp_.file("defs"));
    fs::rename(tmp_.file("weapons.json"), tmp_.file("defs/axe.json"));
    ASSERT_EQ(weapon_defs_load(tmp_.file("defs").c_str()), 1);

    struct Case {
        const char *name;
        int type;
        const char *want; /* the sprite's cache name, NULL for none */
    };
    const Case cases[] = {
        {"red-potion", 3, "red-potion"},   {"old-map", 4, "old-map"},
        {"axe", 1, "axe"},                 /* through the definition's sprite base */
        {"no-such-scroll", 4, "generic-scroll"}, {"no-such-sword", 1, "generic-weapon"},
        {"no-gold-art", 5, nullptr},        /* no "gold" generic either: the diamond */
        {"mystery", 7, nullptr},            /* no generic for types above 5 */
        {"", 4, nullptr},                   /* an empty name never loads anything */
        {"../potions/red-potion", 3, nullptr}, /* the resolver refuses names leaving their folder */
    };
    for (const Case &c : cases) {
        const GroundSprite *s = ground_item_render_sprite_for(c.name, c.type);
        if (!c.want) {
            EXPECT_EQ(s, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_STREQ(s->name, c.want) << c.name;
        EXPECT_EQ(s->state, 1);
        EXPECT_EQ(s->anim.frame_count[0], 1);
    }
    /* A failed name is remembered: the second ask answers from the cache without a load. */
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_STREQ(ground_item_render_sprite_for("no-such-scroll", 4)->name, "generic-scroll");
    EXPECT_FALSE(log.contains("ground_sprite"));
}

TEST_F(GroundItems, AClearedCacheTriesAFailedNameAgain) {
    EXPECT_EQ(ground_item_render_sprite_for("late-potion", 3), nullptr);
    strip("potions/late-potion", "late-potion", al_map_rgb(1, 2, 3));
    EXPECT_EQ(ground_item_render_sprite_for("late-potion", 3), nullptr); /* still the cached failure */
    {
        ktest::LogCapture log(LOG_DEBUG);
        ground_item_render_clear_sprites();
        EXPECT_TRUE(log.contains("ground_item_render: sprite caches cleared"));
    }
    const GroundSprite *s = ground_item_render_sprite_for("late-potion", 3);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "late-potion");
}

TEST_F(GroundItems, The65thNameUsesTheGenericSprite) {
    strip("potions/p64", "p64", al_map_rgb(1, 2, 3));
    strip("items/generic-potion", "generic-potion", al_map_rgb(4, 5, 6));
    for (int i = 0; i < GROUND_SPRITE_NAMED_MAX; ++i)
        ground_item_render_sprite_for(("missing-" + std::to_string(i)).c_str(), 3);
    EXPECT_STREQ(ground_item_render_sprite_for("p64", 3)->name, "generic-potion");
}

TEST_F(GroundItems, TheListKeepsAtMost256AndACountBelowOneClearsIt) {
    static int ids[300], types[300], qtys[300];
    static char names[300][GROUND_ITEM_NAME_SIZE];
    static float xs[300], ys[300], zs[300];
    for (int i = 0; i < 300; ++i) {
        ids[i] = 1000 + i, types[i] = i % 6, qtys[i] = i, xs[i] = static_cast<float>(i), ys[i] = 2, zs[i] = 0.5f;
        memset(names[i], 'n', sizeof names[i]); /* no terminator: cut at 63 */
    }
    ground_item_render_set_list(300, ids, types, names, qtys, xs, ys, zs);
    int count = 0;
    const GroundItem *list = ground_item_render_get_list(&count);
    ASSERT_EQ(count, GROUND_ITEM_MAX);
    EXPECT_EQ(list[255].id, 1255);
    EXPECT_EQ(std::string(list[0].name), std::string(63, 'n'));
    EXPECT_EQ(list[7].active, 1);
    EXPECT_EQ(ground_item_render_get_list(nullptr), list);
    ground_item_render_set_list(0, ids, types, names, qtys, xs, ys, zs);
    ground_item_render_get_list(&count);
    EXPECT_EQ(count, 0);
    ground_item_render_set_list(2, ids, types, names, qtys, xs, ys, zs);
    ground_item_render_clear_list();
    ground_item_render_get_list(&count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list[0].id, 0);
}

/* ------------------------------------------------------------------ drawing */

class GroundItemDrawing : public GroundItems {
protected:
    void SetUp() override {
        GroundItems::SetUp();
        target_ = al_create_bitmap(200, 100);
        ASSERT_NE(target_, nullptr);
        al_set_target_bitmap(target_);
        al_clear_to_color(al_map_rgb(0, 0, 0));
    }
    void TearDown() override {
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(target_);
        GroundItems::TearDown();
    }
    /* The list holds these items; their entries are drawn at the given screen points. */
    int entries(std::initializer_list<std::tuple<int, int, const char *>> items) {
        int ids[8], types[8], qtys[8] = {};
        char names[8][GROUND_ITEM_NAME_SIZE] = {};
        float xs[8] = {}, ys[8] = {}, zs[8] = {};
        int n = 0;
        for (const auto &[id, type, name] : items) {
            ids[n] = id, types[n] = type;
            snprintf(names[n], sizeof names[n], "%s", name);
            xs[n] = static_cast<float>(n), ys[n] = 1, zs[n] = 0.25f;
            ++n;
        }
        ground_item_render_set_list(n, ids, types, names, qtys, xs, ys, zs);
        return ground_item_render_build_entries(items_, 8);
    }
    void draw(int i, float x, float y, float zoom = 1, float brightness = 1) {
        items_[i].draw(x, y, zoom, brightness, items_[i].user_data);
    }
    void expect_pixel(int x, int y, int r, int g, int b) const {
        unsigned char pr, pg, pb;
        al_unmap_rgb(al_get_pixel(target_, x, y), &pr, &pg, &pb);
        EXPECT_NEAR(pr, r, 2) << "at " << x << "," << y;
        EXPECT_NEAR(pg, g, 2) << "at " << x << "," << y;
        EXPECT_NEAR(pb, b, 2) << "at " << x << "," << y;
    }
    ALLEGRO_BITMAP *target_ = nullptr;
    IsoDrawItem items_[8] = {};
};

TEST_F(GroundItemDrawing, DiamondsTakeTheTypeColourAndLookTheSameHovered) {
    ASSERT_EQ(entries({{1, 3, "no-potion-art"}, {2, 7, "odd"}, {3, 5, ""}}), 3);
    EXPECT_EQ(items_[0].xray_alpha, 0.5f);
    EXPECT_EQ(items_[0].obj_height, 0.5f);
    EXPECT_EQ(items_[0].half_width, 12.0f);
    EXPECT_EQ(items_[1].x, 1.0f);
    EXPECT_EQ(items_[1].z, 0.25f);
    const int before = g_draw_calls;
    draw(0, 30, 30);
    EXPECT_EQ(g_draw_calls - before, 2); /* the fill and its outline */
    expect_pixel(30, 30, 204, 26, 51);   /* potion red */
    expect_pixel(36, 30, 204, 26, 51);   /* inside the 10 by 6 half-size diamond */
    expect_pixel(30, 38, 0, 0, 0);
    expect_pixel(42, 30, 0, 0, 0);
    draw(1, 80, 30);                     /* type 7: grey */
    expect_pixel(80, 30, 128, 128, 128);
    draw(2, 130, 30, 2, 0.5f);           /* gold at zoom 2, brightness 0.5 */
    expect_pixel(130, 30, 121, 108, 26);
    expect_pixel(146, 30, 121, 108, 26); /* 20 px half-width at zoom 2 */
    /* Hovering changes nothing on a diamond. */
    ground_item_render_set_hover(1);
    ASSERT_EQ(entries({{1, 3, "no-potion-art"}}), 1);
    draw(0, 30, 70);
    expect_pixel(30, 70, 204, 26, 51);
}

TEST_F(GroundItemDrawing, AHoveredSpriteIsTintedGreen) {
    strip("potions/white-potion", "white-potion_ground", al_map_rgb(255, 255, 255));
    ground_item_render_set_hover(22);
    ASSERT_EQ(entries({{21, 3, "white-potion"}, {22, 3, "white-potion"}, {23, 0, "white-potion"}}), 3);
    const int before = g_draw_calls;
    draw(0, 40, 60);
    EXPECT_EQ(g_draw_calls - before, 1);
    /* The 16 by 16 frame anchored at (8, 16): it covers x 32..47, y 44..59. */
    expect_pixel(33, 45, 255, 255, 255);
    expect_pixel(46, 58, 255, 255, 255);
    expect_pixel(40, 61, 0, 0, 0);
    expect_pixel(30, 50, 0, 0, 0);
    draw(1, 100, 60);
    expect_pixel(100, 50, 140, 255, 140);
    draw(2, 160, 60, 2); /* type 0 takes the sprite callback; zoom 2 doubles the frame */
    expect_pixel(146, 30, 255, 255, 255);
    expect_pixel(143, 30, 0, 0, 0);
}

}  // namespace
