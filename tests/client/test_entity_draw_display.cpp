/* Entity drawing and picking read back from an OpenGL target under Xvfb:
   solid-colour layers with transparent holes show the layer order (body, chest ... shield, head,
   weapon) at their overlap pixels; an entity at alpha 0.25 equals the premultiplied blend of its
   opaque composite over the background computed by hand; a click on a transparent body pixel
   falls through to the record behind, then to nothing (the tile); the newest record wins where
   both are opaque; clearing the sprite caches empties the hit records; composing the see-through
   pictures ahead keeps what was queued on the target before; a held run reaches OpenGL in
   parts with the same picture. The target ring, the speech label (fading with its alpha and the
   entity's), the quest marker and an NPC's debug box at their places, each colour blended by its
   alpha over the background as the premultiplied world pass blends. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <dlfcn.h>

#include <array>
#include <cmath>
#include <iterator>
#include <memory>
#include <random>

#include "entity_draw.h"
#include "game_test_util.h"
#include "gl_draw_tap.h"
#include "k_allegro5.h"
#include "k_gui_text.h"
#include "render/gl_submit.h"
#include "sprite_cache.h"
#include "sprite_set_util.h"

namespace {

constexpr int kW = 48, kH = 64, kAnchorX = 24, kAnchorY = 62;

struct Rgb {
    int r, g, b;
};

class EntityDrawDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_primitives_addon());
        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        display_ = al_create_display(320, 200);
        ASSERT_NE(display_, nullptr);
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        target_ = al_create_bitmap(800, 400);
        entity_hit_records_clear();
    }
    void TearDown() override {
        entity_hit_records_clear();
        entity_draw_shutdown();
        for (ALLEGRO_BITMAP *b : bitmaps_) al_destroy_bitmap(b);
        bitmaps_.clear();
        if (target_) al_destroy_bitmap(target_);
        if (display_) al_destroy_display(display_);
        target_ = nullptr, display_ = nullptr;
    }
    /* A frame of one colour with a transparent rectangle (local pixels x0..x1, y0..y1, exclusive). */
    AnimSet *layer(Rgb c, int x0, int y0, int x1, int y1) {
        ALLEGRO_BITMAP *b = spritetest::cut_out_frame(bitmaps_, kW, kH, c.r, c.g, c.b, x0, y0, x1, y1);
        return spritetest::one_frame_set(sets_, b, kAnchorX, kAnchorY);
    }
    EntityDrawRecord record(int eid, AnimSet *body) {
        EntityDrawRecord r = {};
        r.body = body;
        r.eid = eid, r.kind = 1;
        r.light_r = r.light_g = r.light_b = 1;
        r.hover_r = r.hover_g = r.hover_b = 1;
        r.alpha = 1;
        return r;
    }
    void begin(Rgb bg) {
        al_set_target_bitmap(target_);
        al_clear_to_color(al_map_rgb(bg.r, bg.g, bg.b));
    }
    /* The target's pixel at local frame pixel (lx, ly) of an entity drawn at (x, y). */
    Rgb at(float x, float y, int lx, int ly) {
        const int px = static_cast<int>(x) - kAnchorX + lx, py = static_cast<int>(y) - kAnchorY + ly;
        al_lock_bitmap(target_, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(target_, px, py), &r, &g, &b);
        al_unlock_bitmap(target_);
        return Rgb{r, g, b};
    }
    static float screen_x(float x, int lx) { return x - kAnchorX + lx + 0.5f; }
    static float screen_y(float y, int ly) { return y - kAnchorY + ly + 0.5f; }

    ALLEGRO_DISPLAY *display_ = nullptr;
    ALLEGRO_BITMAP *target_ = nullptr;
    std::vector<ALLEGRO_BITMAP *> bitmaps_;
    std::vector<std::unique_ptr<AnimSet>> sets_;
};

void expect_rgb(Rgb got, Rgb want, int tolerance, const char *what) {
    EXPECT_LE(std::abs(got.r - want.r), tolerance) << what << ": r " << got.r << " want " << want.r;
    EXPECT_LE(std::abs(got.g - want.g), tolerance) << what << ": g " << got.g << " want " << want.g;
    EXPECT_LE(std::abs(got.b - want.b), tolerance) << what << ": b " << got.b << " want " << want.b;
}

/* body red with its top 8 rows open; chest green open on the left half; head blue open below
   row 32; weapon yellow only in rows 0..15; legs magenta, open everywhere but columns 0..3 (drawn
   after the chest: it shows only there). */
struct Layered {
    AnimSet *body, *chest, *head, *weapon, *legs;
};

Layered layered(EntityDrawDisplay *t, AnimSet *(EntityDrawDisplay::*make)(Rgb, int, int, int, int)) {
    Layered l;
    l.body = (t->*make)(Rgb{255, 0, 0}, 0, 0, kW, 8);
    l.chest = (t->*make)(Rgb{0, 255, 0}, 0, 0, 24, kH);
    l.head = (t->*make)(Rgb{0, 0, 255}, 0, 32, kW, kH);
    l.weapon = (t->*make)(Rgb{255, 255, 0}, 0, 16, kW, kH);
    l.legs = (t->*make)(Rgb{255, 0, 255}, 4, 0, kW, kH);
    return l;
}

class EntityDrawLayers : public EntityDrawDisplay {
public:
    using EntityDrawDisplay::layer;
};

TEST_F(EntityDrawLayers, TheLayerOrderShowsAtTheOverlaps) {
    Layered l = layered(this, &EntityDrawLayers::layer);
    EntityDrawRecord r = record(100, l.body);
    r.layers[0] = l.head, r.layers[1] = l.chest, r.layers[2] = l.legs, r.weapon = l.weapon;
    begin(Rgb{0, 0, 200});
    const float x = 200, y = 200;
    entity_draw_cb(x, y, 1.0f, 1.0f, &r);
    expect_rgb(at(x, y, 10, 40), Rgb{255, 0, 0}, 1, "body alone");
    expect_rgb(at(x, y, 30, 40), Rgb{0, 255, 0}, 1, "chest over body");
    expect_rgb(at(x, y, 2, 40), Rgb{255, 0, 255}, 1, "legs (slot 2) over the body where the chest is open");
    expect_rgb(at(x, y, 10, 20), Rgb{0, 0, 255}, 1, "head over body");
    expect_rgb(at(x, y, 30, 20), Rgb{0, 0, 255}, 1, "head (slot 0) after the chest (slot 1)");
    expect_rgb(at(x, y, 44, 10), Rgb{255, 255, 0}, 1, "weapon last");
    expect_rgb(at(x, y, 20, 4), Rgb{255, 255, 0}, 1, "weapon over the head where the body is open");
    expect_rgb(at(x, y, 10, 63 + 3), Rgb{0, 0, 200}, 1, "below the frame the background");
    EXPECT_EQ(test_game().hits.count, 1);
}

TEST_F(EntityDrawLayers, AQuarterAlphaEntityIsThePremultipliedBlendOfItsComposite) {
    Layered l = layered(this, &EntityDrawLayers::layer);
    EntityDrawRecord r = record(100, l.body);
    r.layers[0] = l.head, r.layers[1] = l.chest, r.weapon = l.weapon;
    r.alpha = 0.25f;
    const Rgb bg{40, 80, 200};
    begin(bg);
    const float x = 400, y = 200;
    entity_draw_cb(x, y, 1.0f, 1.0f, &r);
    /* Premultiplied source over: out = c * a + bg * (1 - a), with a = 0.25. */
    auto blend = [&](Rgb c) {
        return Rgb{static_cast<int>(lround(c.r * 0.25 + bg.r * 0.75)), static_cast<int>(lround(c.g * 0.25 + bg.g * 0.75)),
                   static_cast<int>(lround(c.b * 0.25 + bg.b * 0.75))};
    };
    expect_rgb(at(x, y, 10, 40), blend(Rgb{255, 0, 0}), 2, "body");
    expect_rgb(at(x, y, 30, 40), blend(Rgb{0, 255, 0}), 2, "chest, not chest and body mixed");
    expect_rgb(at(x, y, 30, 20), blend(Rgb{0, 0, 255}), 2, "head");
    expect_rgb(at(x, y, 44, 10), blend(Rgb{255, 255, 0}), 2, "weapon");
    expect_rgb(at(x, y, 10, 63 + 3), bg, 1, "outside the frames");
    /* The same entity at alpha 1 takes the opaque path: its colours unmixed. */
    r.alpha = 1.0f;
    entity_draw_cb(x + 100, y, 1.0f, 1.0f, &r);
    expect_rgb(at(x + 100, y, 30, 40), Rgb{0, 255, 0}, 1, "opaque chest");
}

TEST_F(EntityDrawLayers, APickFallsThroughTransparentPixelsToTheRecordBehind) {
    AnimSet *solid = layer(Rgb{255, 0, 0}, 0, 0, 0, 0);
    AnimSet *holed = layer(Rgb{0, 255, 0}, 0, 0, kW, 8);
    EntityDrawRecord back = record(100, solid), front = record(200, holed);
    front.kind = 2;
    begin(Rgb{0, 0, 0});
    const float x = 300, y = 300;
    entity_draw_cb(x, y, 1.0f, 1.0f, &back);
    entity_draw_cb(x, y, 1.0f, 1.0f, &front);
    int npc = -1;
    EXPECT_EQ(entity_pick_at(screen_x(x, 10), screen_y(y, 30), -1, &npc), 200) << "the one in front";
    EXPECT_EQ(npc, 1);
    EXPECT_EQ(entity_pick_at(screen_x(x, 10), screen_y(y, 4), -1, &npc), 100) << "through the hole";
    EXPECT_EQ(npc, 0);
    EXPECT_EQ(entity_pick_at(screen_x(x, 10), screen_y(y, 30), 200, nullptr), 100) << "the excluded one";
    EXPECT_EQ(entity_pick_at(screen_x(x, -2), screen_y(y, 30), -1, &npc), -1) << "beside both: the tile";
    /* Only the front record left: its hole is nothing. */
    entity_hit_records_clear();
    entity_draw_cb(x, y, 1.0f, 1.0f, &front);
    EXPECT_EQ(entity_pick_at(screen_x(x, 10), screen_y(y, 4), -1, nullptr), -1);
    /* Clearing the caches (F9, asset settle) frees what the records point into: they go too. */
    sprite_caches_clear();
    EXPECT_EQ(test_game().hits.count, 0);
    EXPECT_EQ(entity_pick_at(screen_x(x, 10), screen_y(y, 30), -1, nullptr), -1);
}

TEST_F(EntityDrawLayers, AtZoomTwoThePickScalesWithTheFrame) {
    AnimSet *holed = layer(Rgb{0, 255, 0}, 0, 0, kW, 8);
    EntityDrawRecord r = record(300, holed);
    begin(Rgb{0, 0, 0});
    entity_draw_cb(400, 300, 2.0f, 1.0f, &r);
    /* Local pixel (10, 20) at zoom 2 lies at 400 + (10 - 24) * 2, 300 + (20 - 62) * 2. */
    EXPECT_EQ(entity_pick_at(400 + (10 - kAnchorX) * 2 + 1, 300 + (20 - kAnchorY) * 2 + 1, -1, nullptr), 300);
    EXPECT_EQ(entity_pick_at(400 + (10 - kAnchorX) * 2 + 1, 300 + (4 - kAnchorY) * 2 + 1, -1, nullptr), -1);
}

/* The see-through pictures composed before the world pass: drawing one switches no target, which
   shows as a hold of bitmap drawing that lasts (a target switch must end it). */
TEST_F(EntityDrawLayers, PicturesComposedAheadAreDrawnWithoutATargetSwitch) {
    Layered l = layered(this, &EntityDrawLayers::layer);
    EntityDrawRecord ghost = record(100, l.body), hidden = record(200, l.body), plain = record(300, l.body);
    ghost.layers[1] = l.chest, ghost.alpha = 0.25f;
    hidden.layers[0] = l.head;
    IsoDrawItem items[3] = {};
    const EntityDrawRecord *records[3] = {&ghost, &hidden, &plain};
    for (int i = 0; i < 3; ++i) items[i].draw = entity_draw_cb, items[i].user_data = (void *)records[i];
    auto frame = [&](bool prepare) {
        entity_hit_records_clear();
        if (prepare) entity_composites_prepare(items, 3);
        begin(Rgb{40, 80, 200});
        al_hold_bitmap_drawing(true);
    };
    auto held_after = [](EntityDrawRecord &r, float brightness) {
        entity_draw_cb(200, 200, 1.0f, brightness, &r);
        const bool held = al_is_bitmap_drawing_held();
        al_hold_bitmap_drawing(true);
        return held;
    };
    frame(true);
    EXPECT_TRUE(held_after(ghost, 1.0f)) << "the translucent one was composed ahead";
    EXPECT_FALSE(held_after(hidden, 0.35f)) << "the first time it is seen through it is composed then";
    EXPECT_TRUE(held_after(plain, 1.0f)) << "opaque";
    al_hold_bitmap_drawing(false);
    /* The next frame composes the one seen through, in its new colour, and not the others. */
    hidden.light_g = 0.5f;
    frame(true);
    EXPECT_TRUE(held_after(hidden, 0.35f));
    EXPECT_FALSE(held_after(plain, 0.35f));
    al_hold_bitmap_drawing(false);
    /* Freeing the sprite sets drops the pictures drawn from them. */
    frame(true);
    al_hold_bitmap_drawing(false);
    sprite_caches_clear();
    al_hold_bitmap_drawing(true);
    EXPECT_FALSE(held_after(ghost, 1.0f));
    al_hold_bitmap_drawing(false);
    /* A frame that composed nothing ahead draws the same pixels through the scratch bitmap. */
    frame(true);
    entity_draw_cb(200, 200, 1.0f, 1.0f, &ghost);
    al_hold_bitmap_drawing(false);
    const Rgb ahead = at(200, 200, 30, 40);
    frame(false);
    entity_draw_cb(200, 200, 1.0f, 1.0f, &ghost);
    al_hold_bitmap_drawing(false);
    expect_rgb(at(200, 200, 30, 40), ahead, 0, "the chest seen through");
}

/* Composing ahead switches the target in the middle of what is queued for it, and hands the
   pictures to the driver without waiting for them: what was queued on the target before, a few
   hundred quads over the whole of it, comes out as it does when nothing is composed between, and
   the target is the caller's again. */
TEST_F(EntityDrawLayers, ComposingAheadKeepsWhatIsQueuedOnTheTarget) {
    Layered l = layered(this, &EntityDrawLayers::layer);
    EntityDrawRecord ghost = record(100, l.body);
    ghost.layers[1] = l.chest, ghost.alpha = 0.25f;
    IsoDrawItem item{};
    item.draw = entity_draw_cb, item.user_data = &ghost;
    /* A first frame makes the picture's bitmap, so that the next ones only compose. */
    entity_hit_records_clear();
    entity_composites_prepare(&item, 1);
    constexpr int kQueuedQuads = 400;
    const auto queued_frame = [&](bool compose) {
        begin(Rgb{0, 0, 0});
        for (int i = 0; i < kQueuedQuads; ++i)
            al_draw_filled_rectangle(0, 0, 800, 400, al_map_rgba(i % 256, 40, 90, 128));
        if (compose) {
            entity_hit_records_clear();
            entity_composites_prepare(&item, 1);
            EXPECT_EQ(al_get_target_bitmap(), target_) << "the target is restored";
        }
        al_draw_filled_rectangle(100, 100, 120, 120, al_map_rgb(10, 200, 30));
        return std::array<Rgb, 2>{at(kAnchorX, kAnchorY, 0, 0), at(kAnchorX, kAnchorY, 110, 110)};
    };
    const std::array<Rgb, 2> plain = queued_frame(false), composed = queued_frame(true);
    expect_rgb(composed[0], plain[0], 0, "the quads queued before the composing");
    expect_rgb(composed[1], plain[1], 0, "what is drawn after it");
}

/* The world pass's held run reaches OpenGL in parts: at every GL_SUBMIT_HELD_EVERY-th entity
   drawn under the hold, what was held so far is drawn, and the hold goes on; in between, nothing
   of it is. The picture is the one the whole run held to its end draws. */
TEST_F(EntityDrawLayers, TheHeldRunReachesOpenGlInParts) {
    Layered l = layered(this, &EntityDrawLayers::layer);
    EntityDrawRecord r = record(1, l.body);
    const auto held_frame = [&](int calls, bool parts) {
        begin(Rgb{0, 0, 0});
        k_hold_bitmap_drawing(true);
        for (int i = 0; i < calls; ++i) {
            if (parts)
                entity_draw_cb(kAnchorX + (float)(i % 20) * 30, kAnchorY + (float)(i / 20 % 10) * 30, 1.0f, 1.0f, &r);
            else
                sprite_layer_draw(&l.body->frames[0][0], kAnchorX + (float)(i % 20) * 30,
                                  kAnchorY + (float)(i / 20 % 10) * 30, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
        }
        k_hold_bitmap_drawing(false);
        return std::array<Rgb, 2>{at(kAnchorX, kAnchorY, 10, 40), at(kAnchorX + 19 * 30, kAnchorY + 9 * 30, 10, 40)};
    };
    begin(Rgb{0, 0, 0});
    k_hold_bitmap_drawing(true);
    /* Where the count stands after the other tests: the first hand-over comes within one period. */
    int64_t drawn = gl_draw_tap_count();
    int calls = 0;
    while (gl_draw_tap_count() == drawn && calls < GL_SUBMIT_HELD_EVERY) entity_draw_cb(100, 100, 1.0f, 1.0f, &r), ++calls;
    ASSERT_GT(gl_draw_tap_count(), drawn) << "no part drawn within " << GL_SUBMIT_HELD_EVERY << " entities";
    EXPECT_TRUE(al_is_bitmap_drawing_held()) << "the hold goes on after a part";
    drawn = gl_draw_tap_count();
    for (int i = 1; i < GL_SUBMIT_HELD_EVERY; ++i) entity_draw_cb(100, 100, 1.0f, 1.0f, &r);
    EXPECT_EQ(gl_draw_tap_count(), drawn) << "nothing drawn between two parts";
    entity_draw_cb(100, 100, 1.0f, 1.0f, &r);
    EXPECT_GT(gl_draw_tap_count(), drawn) << "the next part";
    k_hold_bitmap_drawing(false);

    const std::array<Rgb, 2> whole = held_frame(GL_SUBMIT_HELD_EVERY + 17, false);
    const std::array<Rgb, 2> parts = held_frame(GL_SUBMIT_HELD_EVERY + 17, true);
    expect_rgb(parts[0], whole[0], 0, "the first entity");
    expect_rgb(parts[1], whole[1], 0, "the last entity");
}

/* The pick read straight from the bitmap, a one-pixel lock per test: what the kept masks must answer alike. */
int pick_by_lock(float px, float py, int excluded_eid) {
    for (int i = test_game().hits.count - 1; i >= 0; --i) {
        const EntityHitRecord &h = test_game().hits.records[i];
        int bx, by;
        if (h.eid == excluded_eid || !entity_hit_texel(h, px, py, &bx, &by)) continue;
        if (!al_lock_bitmap_region(h.bitmap, bx, by, 1, 1, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY)) continue;
        float r, g, b, a;
        al_unmap_rgba_f(al_get_pixel(h.bitmap, bx, by), &r, &g, &b, &a);
        al_unlock_bitmap(h.bitmap);
        if (a > ENTITY_PICK_ALPHA) return h.eid;
    }
    return -1;
}

/* Fills a bitmap with alphas scattered around the pick's threshold (25 and 26 of 255 among them). */
void scatter_alpha(ALLEGRO_BITMAP *b, std::mt19937 &rng) {
    static const int kAlphas[] = {0, 0, 0, 25, 26, 27, 128, 255, 255};
    ALLEGRO_STATE st;
    al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP);
    al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_WRITEONLY);
    al_set_target_bitmap(b);
    for (int y = 0; y < al_get_bitmap_height(b); ++y)
        for (int x = 0; x < al_get_bitmap_width(b); ++x) {
            const int a = kAlphas[rng() % std::size(kAlphas)];
            al_put_pixel(x, y, al_map_rgba(a, a / 2, 0, a));
        }
    al_unlock_bitmap(b);
    al_restore_state(&st);
}

/* Random stacks of hit records over 80 frames of odd sizes (more than the mask table starts
   with room for), probed at random points: the kept masks give the one-pixel lock's answers, and
   after a clear they follow the frames' new pixels. */
TEST_F(EntityDrawDisplay, KeptPickMasksAnswerAsTheOnePixelLock) {
    std::mt19937 rng(61);
    std::vector<ALLEGRO_BITMAP *> frames;
    for (int i = 0; i < 80; ++i) {
        ALLEGRO_BITMAP *b = al_create_bitmap(5 + static_cast<int>(rng() % 60), 3 + static_cast<int>(rng() % 70));
        ASSERT_NE(b, nullptr);
        bitmaps_.push_back(b);
        frames.push_back(b);
        scatter_alpha(b, rng);
    }
    static const float kZooms[] = {1.0f, 2.0f, 0.75f, 1.5f};
    auto stack = [&] {
        entity_hit_records_clear();
        test_game().hits.count = 40;
        for (int i = 0; i < test_game().hits.count; ++i) {
            EntityHitRecord &h = test_game().hits.records[i];
            h = EntityHitRecord{};
            h.eid = 1000 + i, h.kind = static_cast<int32_t>(rng() % 3);
            h.x = 100 + static_cast<float>(rng() % 80), h.y = 120 + static_cast<float>(rng() % 80);
            h.zoom = kZooms[rng() % std::size(kZooms)];
            h.bitmap = frames[rng() % frames.size()];
            h.anchor_x = static_cast<int32_t>(rng() % 40), h.anchor_y = static_cast<int32_t>(rng() % 60);
            h.offset_x = static_cast<int32_t>(rng() % 8), h.offset_y = static_cast<int32_t>(rng() % 8);
        }
    };
    auto probe = [&](const char *when) {
        for (int k = 0; k < 400; ++k) {
            const float px = 20 + static_cast<float>(rng() % 2400) / 10, py = 20 + static_cast<float>(rng() % 2400) / 10;
            const int excluded = rng() % 4 == 0 ? 1000 + static_cast<int>(rng() % 40) : -1;
            int npc = -1;
            const int got = entity_pick_at(px, py, excluded, &npc);
            ASSERT_EQ(got, pick_by_lock(px, py, excluded)) << when << " at " << px << "," << py;
            const int kind = got >= 0 ? test_game().hits.records[got - 1000].kind : 0;
            ASSERT_EQ(npc, kind == 2 ? 1 : 0) << when;
        }
    };
    for (int round = 0; round < 4; ++round) {
        stack();
        probe("kept masks");
    }
    for (ALLEGRO_BITMAP *b : frames) scatter_alpha(b, rng);
    entity_pick_masks_clear();
    stack();
    probe("after new pixels and a clear");
}


/* What the callback draws besides the layers, over a body whose lower 24 rows are open (its hot
   point, at the feet, lies in them): the ring, the speech label, the quest marker and the debug
   box, each colour the premultiplied blend of its alpha over what lies beneath. */
class EntityOverlays : public EntityDrawDisplay {
protected:
    void SetUp() override {
        EntityDrawDisplay::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(al_init_font_addon());
        font_ = al_create_builtin_font();
        ASSERT_NE(font_, nullptr);
        body_ = layer(Rgb{150, 110, 90}, 0, 40, kW, kH);
    }
    void TearDown() override {
        if (font_) al_destroy_font(font_);
        font_ = nullptr;
        EntityDrawDisplay::TearDown();
    }
    /* Draws the record at (x, y) over the background and reads the target back. */
    void draw(const EntityDrawRecord &r, float x, float y) {
        begin(kBackground);
        entity_draw_cb(x, y, 1.0f, 1.0f, const_cast<EntityDrawRecord *>(&r));
        const int w = al_get_bitmap_width(target_), h = al_get_bitmap_height(target_);
        ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(target_, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
        ASSERT_NE(lr, nullptr);
        pixels_.assign(static_cast<size_t>(w) * h * 4, 0);
        for (int row = 0; row < h; ++row)
            memcpy(&pixels_[static_cast<size_t>(row) * w * 4], static_cast<const char *>(lr->data) + row * lr->pitch,
                   static_cast<size_t>(w) * 4);
        al_unlock_bitmap(target_);
        width_ = w;
    }
    /* The drawn pixel at screen (x, y). */
    Rgb px(int x, int y) const {
        const unsigned char *p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 4];
        return Rgb{p[0], p[1], p[2]};
    }
    /* The largest red and the number of pixels near (r, g, b) in a rectangle. */
    int max_red(int x0, int y0, int x1, int y1) const {
        int best = -1;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) best = std::max(best, px(x, y).r);
        return best;
    }
    int count(int x0, int y0, int x1, int y1, Rgb c) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const Rgb p = px(x, y);
                n += std::abs(p.r - c.r) <= 2 && std::abs(p.g - c.g) <= 2 && std::abs(p.b - c.b) <= 2;
            }
        return n;
    }
    static Rgb over(Rgb c, int alpha, Rgb under) {
        auto ch = [alpha](int s, int d) { return static_cast<int>(lround((s * alpha + d * (255 - alpha)) / 255.0)); };
        return Rgb{ch(c.r, under.r), ch(c.g, under.g), ch(c.b, under.b)};
    }
public:
    static constexpr Rgb kBackground{40, 80, 200};

protected:
    ALLEGRO_FONT *font_ = nullptr;
    AnimSet *body_ = nullptr;
    std::vector<unsigned char> pixels_;
    int width_ = 0;
};

constexpr Rgb kBg = EntityOverlays::kBackground;

TEST_F(EntityOverlays, TheTargetRingLiesAtTheFeetInItsColourWithAFaintInsideAndPulses) {
    for (float pulse : {1.0f, 1.5f}) {
        SCOPED_TRACE("pulse " + std::to_string(pulse));
        EntityDrawRecord r = record(100, body_);
        r.is_target = 1;
        r.target_colour = al_map_rgba(255, 100, 30, 200);
        r.target_pulse = pulse;
        draw(r, 200, 200);
        /* Radii 14 and 7 times the pulse round the feet (the frame's draw point); the inside
           white at alpha 40, 0.7 times as large. */
        const int ry = static_cast<int>(7 * pulse), rx = static_cast<int>(14 * pulse);
        const Rgb ring = over(Rgb{255, 100, 30}, 200, kBg);
        expect_rgb(px(200, 200 + ry), ring, 3, "the ring below the feet");
        expect_rgb(px(200 + rx, 200), ring, 3, "the ring right of them");
        expect_rgb(px(200, 200 + static_cast<int>(3 * pulse)), over(Rgb{255, 255, 255}, 40, kBg), 3, "inside it");
        expect_rgb(px(200, 200 + ry + 3), kBg, 1, "outside it");
        expect_rgb(px(200, 200 - 30), Rgb{150, 110, 90}, 1, "the body over it");
    }
    draw(record(100, body_), 200, 200);
    expect_rgb(px(200, 207), kBg, 1, "no ring without the target");
}

TEST_F(EntityOverlays, TheSpeechLabelSitsAboveTheFrameAndFadesWithItsAlphaAndTheEntitys) {
    struct Case {
        const char *what;
        float chat_alpha, alpha;
        int box_alpha, text_alpha; /* 180 and 255 times both */
    };
    const Case cases[] = {
        {"shown", 1.0f, 1.0f, 180, 255},
        {"fading", 0.5f, 1.0f, 90, 127},
        {"over a translucent entity", 1.0f, 0.25f, 45, 63},
    };
    const int lh = al_get_font_line_height(font_), w = static_cast<int>(_text_width(font_, "hi"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EntityDrawRecord r = record(100, body_);
        r.font = font_;
        snprintf(r.chat_text, sizeof r.chat_text, "%s", "hi");
        r.chat_alpha = c.chat_alpha;
        r.alpha = c.alpha;
        const int x = 200, y = 200;
        draw(r, x, y);
        /* The box from x - (w + 8) / 2 and from y - hot y - (h + 8) - 4, w + 8 by h + 8; its text 4 in. */
        const int left = x - (w + 8) / 2, top = y - kAnchorY - (lh + 8) - 4;
        const Rgb box = over(Rgb{0, 0, 0}, c.box_alpha, kBg);
        expect_rgb(px(left + 2, top + 2), box, 2, "the box");
        expect_rgb(px(left - 2, top + 6), kBg, 1, "left of the box");
        expect_rgb(px(left + 6, top - 2), kBg, 1, "above the box");
        EXPECT_NEAR(max_red(left + 4, top + 4, left + 4 + w, top + 4 + lh), over(Rgb{255, 255, 255}, c.text_alpha, box).r, 3)
            << "the text: white at its alpha over the box";
    }
}

TEST_F(EntityOverlays, TheQuestMarkerIsAYellowQuestionOrAGreenExclamationAboveTheHead) {
    struct Case {
        int marker;
        bool font;
        int yellow, green; /* glyph pixels of each colour */
    };
    const Case cases[] = {{2, true, 1, 0}, {1, true, 0, 1}, {2, false, 0, 0}, {0, true, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE("marker " + std::to_string(c.marker) + (c.font ? "" : " without a font"));
        EntityDrawRecord r = record(3000, body_);
        r.quest_marker = c.marker;
        r.font = c.font ? font_ : nullptr;
        const int x = 200, y = 200;
        draw(r, x, y);
        /* base = y - hot y - 18; a black disc of radius 10 at base + 5 under the mark at base. */
        const int base = y - kAnchorY - 18;
        const bool shown = c.font && c.marker > 0;
        expect_rgb(px(x - 8, base + 5), shown ? over(Rgb{0, 0, 0}, 160, kBg) : kBg, 2, "the disc beside the mark");
        expect_rgb(px(x - 12, base + 5), kBg, 1, "outside the disc");
        EXPECT_EQ(count(x - 5, base, x + 5, base + 8, Rgb{255, 255, 50}) > 0, c.yellow == 1);
        EXPECT_EQ(count(x - 5, base, x + 5, base + 8, Rgb{50, 255, 50}) > 0, c.green == 1);
    }
}

TEST_F(EntityOverlays, TheDebugBoxOutlinesAnNpcsFrameAndListsItsNumbers) {
    for (int is_npc : {1, 0}) {
        SCOPED_TRACE(is_npc ? "an NPC" : "a player");
        EntityDrawRecord r = record(3000, body_);
        r.debug_overlay = 1;
        r.is_npc = is_npc;
        r.font = font_;
        /* Half-pixel coordinates put the one-pixel lines on whole pixels. */
        draw(r, 200.5f, 300.5f);
        const int left = 176, top = 238; /* the frame from (x - 24, y - 62), 48 by 64 */
        /* The red line through the hot point, clear of the green cross; the cyan side between two
           orange dashes (4 of every 7 pixels from the bottom corner up) and on a dash. */
        expect_rgb(px(207, 300), is_npc ? Rgb{255, 0, 0} : kBg, 1, "the red line");
        expect_rgb(px(left, 290), is_npc ? over(Rgb{0, 255, 255}, 200, kBg) : kBg, 3, "the cyan side");
        const Rgb dash = px(left, 293);
        if (is_npc) {
            EXPECT_GT(dash.r, 180) << "an orange dash";
            EXPECT_LT(dash.b, 150) << "an orange dash";
        }
        /* Five lines of white text 4 pixels right of the frame, a line apart. */
        const int lh = al_get_font_line_height(font_);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(count(left + 48 + 4, top + i * lh, left + 48 + 4 + 150, top + (i + 1) * lh, Rgb{255, 255, 255}) > 0,
                      is_npc == 1)
                << "line " << i;
    }
}

}  // namespace
