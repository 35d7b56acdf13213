/* The world pass of one frame read back from OpenGL under Xvfb, over a fixed scene: terrain with
   raised tiles in two chunks and a floating span, trees and a placeholder object, a door, a spell
   effect, four depth-sorted particles among the entities, and sixteen layered entities with half-transparent edges: one translucent, one
   targeted (its ring over the feet of the one before it on its tile), one speaking, one with a
   quest marker, two under the diamonds of the door and the placeholder on their tiles, one after
   the effect, which is drawn in the blender the span's borders leave, one hidden by a tile of its
   own chunk (the engine's see-through pass) and one by the next chunk's (the cover pass).
   The pass as the client draws it (the objects' bitmaps held across callbacks, the see-through
   pictures composed before the pass) gives the pixels of the plain drawing (nothing held, each
   picture composed when it is drawn) within 1 per channel, in a first frame and the next, at two
   zooms; and at zoom 1 those of data/world_frame_scene.png, the scene without its particles as
   the plain drawing gives it. The plain picture shows the target's ring, the speaker's label and
   the quest giver's mark where their entities stand. KESTOVA_WORLD_FRAME_SCENE_OUT=<file> saves
   the plain picture.
   And whole frames as the game draws them: the world buffer made again on a change of size,
   samples or sRGB and kept otherwise, the supersample factor kept within 1 to 4, and what the
   frame draws over the world itself (the projectiles, the walk marker, "Blocked"). */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera_snap.h"
#include "combat_messages.h"
#include "config.h"
#include "entity_draw.h"
#include "entity_test_util.h"
#include "gl_display_util.h"
#include "gl_test_util.h"
#include "k_gui_text.h"
#include "game_test_util.h"
#include "k_test_support.h"
#include "lighting.h"
#include "particles.h"
#include "render/map_renderer.h"
#include "render/msaa_fbo.h"
#include "render/sprite_atlas.h"
#include "session.h"
#include "sprite_cache.h"
#include "sprite_set_util.h"
#include "state/entity_manager.h"
#include "terrain_test_util.h"
#include "world_frame.h"
#include "world_test_util.h"

namespace {

const auto *const allegro_env = ::testing::AddGlobalTestEnvironment(new rtest::AllegroImageEnvironment);

constexpr int kViewW = 640, kViewH = 400;
constexpr int kFrameW = 32, kFrameH = 48, kAnchorX = 16, kAnchorY = 46;

struct Rgb {
    int r, g, b;
};

/* A chunk text with raised tiles, static objects and map objects. */
struct Span {
    int tile, bottom, top;
};

std::string scene_chunk(int cx, int cy, const std::vector<Span> &raised,
                        const std::vector<std::pair<std::string, int>> &statics, const std::vector<int> &doors) {
    return rtest::chunk_text(cx, cy, [&](cJSON *doc) {
        for (const Span &r : raised) {
            cJSON *span = cJSON_CreateArray();
            const int range[2] = {r.bottom, r.top};
            cJSON_AddItemToArray(span, cJSON_CreateIntArray(range, 2));
            rtest::set_cell(doc, "segments", r.tile, span);
        }
        for (int i = 0; i < MAP_CHUNK_TILES; ++i)
            if ((i / 5 + i / 160) % 3 == 0) rtest::set_cell(doc, "ground", i, cJSON_CreateNumber(1));
        cJSON *objects = cJSON_AddArrayToObject(doc, "static_objects");
        for (const auto &[id, tile] : statics) {
            cJSON *o = cJSON_CreateObject();
            cJSON_AddStringToObject(o, "object_id", id.c_str());
            cJSON_AddNumberToObject(o, "tile_x", tile % MAP_CHUNK_SIZE);
            cJSON_AddNumberToObject(o, "tile_y", tile / MAP_CHUNK_SIZE);
            cJSON_AddItemToArray(objects, o);
        }
        cJSON *map_objects = cJSON_AddArrayToObject(doc, "map_objects");
        for (int tile : doors) {
            cJSON *o = cJSON_CreateObject();
            cJSON_AddNumberToObject(o, "type", MAP_OBJECT_DOOR);
            cJSON_AddNumberToObject(o, "tile_x", tile % MAP_CHUNK_SIZE);
            cJSON_AddNumberToObject(o, "tile_y", tile / MAP_CHUNK_SIZE);
            cJSON_AddItemToArray(map_objects, o);
        }
    });
}

int tile(int x, int y) { return x + MAP_CHUNK_SIZE * y; }

class WorldFrameScene : public rtest::TerrainTest {
protected:
    void SetUp() override {
        rtest::TerrainTest::SetUp();
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        ASSERT_TRUE(al_init_font_addon());
        /* Keeps Mesa's driver mapped to the end, so that leak reports can name its frames. */
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        display_ = al_create_display(320, 200);
        ASSERT_NE(display_, nullptr);
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        lighting_init();
        lighting_set_ambient_lift(1.0f);
        sprite_atlas_init();
        ASSERT_GE(lighting_add_light(26.5f, 15.5f, 0.0f, 1.0f, 0.6f, 0.3f, 0.7f, 5.0f, 0), 0);
        rtest::write_tile("tiles/grass.png", al_map_rgb(70, 140, 60));
        rtest::write_tile("tiles/sand.png", al_map_rgb(190, 160, 110));
        rtest::write_strip("objects/tree", 24, 40, {0}, 12, 38);
        const MapMeta meta = rtest::meta_with({"tiles/grass.png", "tiles/sand.png"}, {});
        map_renderer_set_meta(&meta);
        ASSERT_NE(rdr.atlas, nullptr);
        cache(scene_chunk(0, 0, {{tile(27, 16), 0, 3}, {tile(22, 18), 0, 2}, {tile(23, 19), 2, 3}},
                          {{"objects/tree", tile(24, 13)},
                           {"objects/tree", tile(27, 14)},
                           {"objects/missing", tile(25, 17)},
                           {"objects/tree", tile(29, 16)}},
                          {tile(28, 12)}));
        cache(scene_chunk(1, 0, {{tile(0, 16), 0, 4}, {tile(0, 17), 0, 4}}, {{"objects/tree", tile(1, 14)}}, {}));
        font_ = al_create_builtin_font();
        ASSERT_NE(font_, nullptr);
        buffer_ = al_create_bitmap(kViewW, kViewH);
        ASSERT_NE(buffer_, nullptr);
        build_entities();
        iso_draw_set_self_clipping(entity_draw_cb); /* as the client's start-up installs it */
    }
    void TearDown() override {
        iso_draw_set_self_clipping(nullptr);
        entity_hit_records_clear();
        entity_draw_shutdown();
        iso_draw_hold_objects(1);
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        lighting_clear_lights();
        lighting_set_ambient_lift(1.0f);
        for (ALLEGRO_BITMAP *b : bitmaps_) al_destroy_bitmap(b);
        bitmaps_.clear();
        sprite_atlas_free();
        if (buffer_) al_destroy_bitmap(buffer_);
        if (font_) al_destroy_font(font_);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        if (display_) al_destroy_display(display_);
        buffer_ = nullptr, font_ = nullptr, display_ = nullptr;
        rtest::TerrainTest::TearDown();
    }
    void cache(const std::string &text) {
        Chunk *c = parse_chunk_from_json(text.c_str(), &rdr.meta);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->iso, nullptr);
        cache_hash_insert(c);
        map_renderer_refresh_chunk_derived(cache_find(c->cx, c->cy));
    }
    /* A layer: one colour, a transparent rectangle (x0..x1, y0..y1) and a half-transparent
       column at x = edge, premultiplied as the sprite strips are; packed on a page of the sprite
       atlas, as the sprite loader packs the strips, when packed. */
    AnimSet *layer(Rgb c, int x0, int y0, int x1, int y1, int edge, bool packed = false) {
        ALLEGRO_BITMAP *b = spritetest::cut_out_frame(bitmaps_, kFrameW, kFrameH, c.r, c.g, c.b, x0, y0, x1, y1);
        ALLEGRO_STATE st;
        al_store_state(&st, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
        al_set_target_bitmap(b);
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
        const ALLEGRO_COLOR half = al_map_rgba_f(c.r / 510.0f, c.g / 510.0f, c.b / 510.0f, 0.5f);
        al_draw_filled_rectangle(edge, 0, edge + 1, kFrameH, half);
        al_restore_state(&st);
        if (packed) {
            ALLEGRO_BITMAP *part = sprite_atlas_pack_strip(b, kFrameW);
            EXPECT_NE(part, nullptr);
            if (part) bitmaps_.back() = b = part;
        }
        return spritetest::one_frame_set(sets_, b, kAnchorX, kAnchorY);
    }
    void add(int eid, float x, float y, float z = 0.0f) {
        EntityDrawRecord r = {};
        r.body = body_;
        r.layers[1] = chest_, r.layers[0] = head_, r.weapon = eid % 2 ? weapon_ : nullptr;
        r.eid = eid, r.kind = 1;
        r.font = font_;
        r.light_r = 1.0f, r.light_g = 0.9f - 0.02f * (float)(eid % 5), r.light_b = 0.8f;
        r.hover_r = r.hover_g = r.hover_b = 1.0f;
        r.alpha = 1.0f;
        records_.push_back(r);
        IsoDrawItem it{};
        it.x = x, it.y = y, it.z = z;
        it.xray_alpha = 0.35f;
        it.obj_height = (float)kAnchorY / 34.0f;
        it.half_width = kFrameW / 2.0f;
        it.clip_y = ISO_DRAW_NO_CLIP;
        it.draw = entity_draw_cb;
        items_.push_back(it);
    }
    void build_entities() {
        body_ = layer(Rgb{230, 190, 150}, 0, 0, kFrameW, 6, 3, true);
        chest_ = layer(Rgb{60, 80, 170}, 0, 0, 10, kFrameH, 20, true);
        head_ = layer(Rgb{120, 70, 30}, 0, 14, kFrameW, kFrameH, 12, true);
        weapon_ = layer(Rgb{200, 200, 210}, 0, 0, 24, kFrameH, 28, true);
        add(1, 31.5f, 16.5f);       /* behind the next chunk's raised tiles: the cover pass */
        add(2, 25.6f, 15.4f);       /* behind the level-3 tile (27, 16): the see-through pass */
        add(3, 21.3f, 14.6f);       /* before the target (16) on its tile: the ring goes over its feet */
        add(4, 26.5f, 13.7f);       /* translucent */
        add(5, 24.5f, 15.5f);       /* speaking */
        add(6, 27.5f, 17.5f);       /* a quest giver */
        for (int k = 0; k < 6; ++k) add(7 + k, 23.5f + (float)k * 1.1f, 12.3f + (float)(k % 3) * 0.8f);
        add(13, 25.5f, 17.5f); /* on the placeholder's tile: its diamond goes over the feet */
        add(14, 28.3f, 12.4f); /* on the door's tile, likewise */
        add(15, 24.5f, 19.5f); /* next after the spell effect */
        add(16, 21.5f, 14.3f); /* the target */
        EntityDrawRecord &target = records_.back();
        target.is_target = 1;
        target.target_colour = al_map_rgba(255, 100, 30, 200);
        target.target_pulse = 1.1f;
        records_[3].alpha = 0.25f;
        snprintf(records_[4].chat_text, sizeof records_[4].chat_text, "%s", "hello there");
        records_[4].chat_alpha = 1.0f;
        records_[5].quest_marker = 2;
        for (size_t i = 0; i < items_.size(); ++i) items_[i].user_data = &records_[i];
        /* Torches and sparks after the entities, as the frame lists them: a fire and a spark that
           entities after them in the depth order cover, a half-transparent puff and a star apart. */
        add_particle(FIRE_PART, 3, al_map_rgba_f(1.0f, 0.5f, 0.1f, 0.8f), 1, 23.8f, 12.5f, 1.0f);
        add_particle(CIRCLE_PART, 4, al_map_rgba_f(0.6f, 0.6f, 0.7f, 0.5f), 0, 25.9f, 12.6f, 1.2f);
        add_particle(PIXEL_PART, 2, al_map_rgba_f(1.0f, 0.9f, 0.2f, 1.0f), 1, 26.1f, 13.9f, 0.8f);
        add_particle(STAR_PART, 3, al_map_rgba_f(0.9f, 0.9f, 1.0f, 0.9f), 1, 21.2f, 19.8f, 0.5f);
        /* A spell effect right after the floating span over tile (23, 19), whose borders leave the
           alpha blender: the effect's bitmap takes the blender in effect, the entity after it its own. */
        effect_strip_ = layer(Rgb{250, 120, 250}, 0, 0, 4, 4, 8)->frames[0][0].bitmap;
        effect_ = SpellEffectSlot{};
        effect_.active = 1;
        effect_.x = 23.5f, effect_.y = 19.5f, effect_.z = 2.0f;
        effect_.strip = effect_strip_;
        effect_.frame_w = kFrameW, effect_.frame_h = kFrameH, effect_.frame_count = 1;
        effect_.anchor_x = kAnchorX, effect_.anchor_y = kAnchorY;
        IsoDrawItem it{};
        it.x = effect_.x, it.y = effect_.y, it.z = effect_.z;
        it.xray_alpha = 0.8f, it.obj_height = 1.5f, it.half_width = 16.0f;
        it.clip_y = ISO_DRAW_NO_CLIP;
        it.draw = sprite_frame_draw_tinted;
        it.user_data = &effect_;
        items_.push_back(it);
    }
    void add_particle(int mode, int size, ALLEGRO_COLOR c, int additive, float x, float y, float z) {
        PARTICLE p{};
        p.mode = mode, p.size = size, p.color = c, p.additive = additive, p.depth_sort = 1;
        particles_.push_back(p);
        IsoDrawItem it{};
        it.x = x, it.y = y, it.z = z;
        it.obj_height = 0.5f, it.half_width = 4.0f;
        it.clip_y = ISO_DRAW_NO_CLIP;
        it.draw = particles_draw_particle;
        items_.push_back(it);
        for (size_t i = 0; i < particles_.size(); ++i) items_[items_.size() - particles_.size() + i].user_data = &particles_[i];
    }
    /* One world pass into the buffer, as the frame drawing runs it; held: as the client does. */
    void world_pass(float zoom, bool held) {
        iso_draw_hold_objects(held ? 1 : 0);
        al_set_target_backbuffer(display_);
        entity_hit_records_clear();
        if (held) entity_composites_prepare(items_.data(), (int)items_.size());
        al_set_target_bitmap(buffer_);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        /* Chunk (0, 0)'s tile (26, 15) near the middle of the view. */
        test_game().snap.snap_x = std::floor(kViewW / 2.0f - 11.0f * 33.0f * zoom - 66.0f * zoom);
        test_game().snap.snap_y = std::floor(kViewH / 2.0f - 41.0f * 16.5f * zoom);
        K_ISO_CAMERA camera{};
        camera.zoom = zoom;
        camera.x = test_game().snap.snap_x / zoom, camera.y = test_game().snap.snap_y / zoom;
        map_renderer_draw(&camera, 0, 0, kViewW, kViewH, items_.data(), (int)items_.size());
        EXPECT_FALSE(al_is_bitmap_drawing_held()) << "the world draw ends every hold it took";
        al_set_target_backbuffer(display_);
    }
    /* How often the last pass drew an entity (its hit records). */
    static int drawn(int eid) {
        int n = 0;
        for (int i = 0; i < test_game().hits.count; ++i) n += test_game().hits.records[i].eid == eid;
        return n;
    }
    std::vector<unsigned char> pixels() {
        std::vector<unsigned char> out((size_t)kViewW * kViewH * 4);
        ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(buffer_, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
        EXPECT_NE(lr, nullptr);
        if (!lr) return out;
        for (int y = 0; y < kViewH; ++y)
            memcpy(&out[(size_t)y * kViewW * 4], static_cast<const char *>(lr->data) + (ptrdiff_t)y * lr->pitch,
                   (size_t)kViewW * 4);
        al_unlock_bitmap(buffer_);
        return out;
    }

    ALLEGRO_DISPLAY *display_ = nullptr;
    ALLEGRO_BITMAP *buffer_ = nullptr;
    ALLEGRO_FONT *font_ = nullptr;
    AnimSet *body_ = nullptr, *chest_ = nullptr, *head_ = nullptr, *weapon_ = nullptr;
    std::vector<ALLEGRO_BITMAP *> bitmaps_;
    std::vector<std::unique_ptr<AnimSet>> sets_;
    std::vector<EntityDrawRecord> records_;
    std::vector<PARTICLE> particles_;
    std::vector<IsoDrawItem> items_;
    ALLEGRO_BITMAP *effect_strip_ = nullptr;
    SpellEffectSlot effect_{};
};

std::string rgba_at(const std::vector<unsigned char> &p, size_t i) {
    return std::to_string(p[i]) + "," + std::to_string(p[i + 1]) + "," + std::to_string(p[i + 2]) + "," +
           std::to_string(p[i + 3]);
}

/* Pixels more than 1 apart in any channel, with the first few named. */
int differing(const std::vector<unsigned char> &got, const std::vector<unsigned char> &want, std::string *where) {
    int n = 0;
    for (size_t i = 0; i + 3 < got.size() && i + 3 < want.size(); i += 4) {
        bool off = false;
        for (int c = 0; c < 4; ++c) off = off || std::abs(got[i + c] - want[i + c]) > 1;
        if (off && ++n <= 5)
            *where += " (" + std::to_string(i / 4 % kViewW) + "," + std::to_string(i / 4 / kViewW) + ") got " +
                      rgba_at(got, i) + " want " + rgba_at(want, i);
    }
    return n;
}

/* The marks the plain picture must show, found from where the pass drew their entities: the
   target's ring round its feet, the speaker's label box with its text, the quest giver's "?". */
void expect_marks(const std::vector<unsigned char> &px, float zoom, const ALLEGRO_FONT *font) {
    auto point = [](int eid, float *x, float *y) {
        for (int i = 0; i < test_game().hits.count; ++i)
            if (test_game().hits.records[i].eid == eid) {
                *x = test_game().hits.records[i].x, *y = test_game().hits.records[i].y;
                return true;
            }
        return false;
    };
    auto rgb = [&px](int x, int y) {
        const size_t i = (static_cast<size_t>(y) * kViewW + x) * 4;
        return Rgb{px[i], px[i + 1], px[i + 2]};
    };
    auto count = [&](int x0, int y0, int x1, int y1, const std::function<bool(Rgb)> &is) {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(kViewH, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(kViewW, x1); ++x) n += is(rgb(x, y));
        return n;
    };
    float x, y;
    ASSERT_TRUE(point(16, &x, &y)) << "the target was drawn";
    /* The ring's lowest point, 7 x zoom x its pulse of 1.1 below the feet: orange (255, 100, 30)
       over the ground, or dimmed where a wall in front shows the target through it. */
    const Rgb ring = rgb(static_cast<int>(x), static_cast<int>(y + 7.0f * zoom * 1.1f));
    EXPECT_TRUE(ring.r > 50 && ring.r * 10 > ring.g * 17 && ring.r > 3 * ring.b)
        << "the target's ring: " << ring.r << "," << ring.g << "," << ring.b;
    ASSERT_TRUE(point(5, &x, &y)) << "the speaker was drawn";
    const int lh = al_get_font_line_height(font), w = static_cast<int>(_text_width(font, "hello there"));
    /* Inside the box's rounded edge, above its text: black at alpha 180 over the scene. */
    const int left = static_cast<int>(lroundf(x)) - (w + 8) / 2;
    const int top = static_cast<int>(lroundf(y - kAnchorY * zoom)) - (lh + 8) - 4;
    EXPECT_EQ(count(left + 5, top + 2, left + w + 3, top + 4, [](Rgb c) { return c.r > 75 || c.g > 75 || c.b > 75; }), 0)
        << "the label's dark box above the speaker";
    EXPECT_GT(count(left + 4, top + 4, left + 4 + w, top + 4 + lh, [](Rgb c) { return c.r > 220 && c.g > 220 && c.b > 220; }),
              20)
        << "its white text";
    ASSERT_TRUE(point(6, &x, &y)) << "the quest giver was drawn";
    const int base = static_cast<int>(y - kAnchorY * zoom - 18.0f * zoom);
    EXPECT_GT(count(static_cast<int>(x) - 5, base - 1, static_cast<int>(x) + 5, base + lh + 1,
                    [](Rgb c) { return c.r > 240 && c.g > 240 && c.b < 70; }),
              3)
        << "its yellow question mark";
}

TEST_F(WorldFrameScene, HeldObjectsAndPicturesComposedAheadDrawThePlainPixels) {
    for (float zoom : {1.0f, 0.75f}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        world_pass(zoom, false);
        const std::vector<unsigned char> plain = pixels();
        expect_marks(plain, zoom, font_);
        EXPECT_GT(drawn(1), 2) << "entity 1, drawn by both chunks (it stands in both item windows), is redrawn";
        EXPECT_EQ(drawn(2), 2) << "the see-through pass redraws entity 2";
        EXPECT_EQ(drawn(3), 1);
        /* The first frame knows no entity drawn see-through before; the next one does. */
        for (int frame = 0; frame < 2; ++frame) {
            world_pass(zoom, true);
            std::string where;
            EXPECT_EQ(differing(pixels(), plain, &where), 0) << "frame " << frame << ":" << where;
        }
    }
}

TEST_F(WorldFrameScene, TheFrameKeepsThePixelsOfThePlainDrawingBeforeBatching) {
    /* The saved picture is the scene before it had particles. */
    std::erase_if(items_, [](const IsoDrawItem &it) { return it.draw == particles_draw_particle; });
    world_pass(1.0f, false);
    if (const char *out = getenv("KESTOVA_WORLD_FRAME_SCENE_OUT")) {
        ALLEGRO_BITMAP *copy = al_clone_bitmap(buffer_);
        ASSERT_NE(copy, nullptr);
        al_save_bitmap(out, copy);
        al_destroy_bitmap(copy);
    }
    const std::string golden = ktest::test_dir() + "/client/data/world_frame_scene.png";
    const int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    /* The buffer's bytes as saved: premultiplied already, where the buffer's alpha is below 1. */
    ALLEGRO_BITMAP *want = al_load_bitmap_flags(golden.c_str(), ALLEGRO_NO_PREMULTIPLIED_ALPHA);
    al_set_new_bitmap_flags(flags);
    ASSERT_NE(want, nullptr) << golden;
    ASSERT_EQ(al_get_bitmap_width(want), kViewW);
    ASSERT_EQ(al_get_bitmap_height(want), kViewH);
    std::vector<unsigned char> before((size_t)kViewW * kViewH * 4);
    for (int y = 0; y < kViewH; ++y)
        for (int x = 0; x < kViewW; ++x) al_unmap_rgba(al_get_pixel(want, x, y), &before[((size_t)y * kViewW + x) * 4],
                                                       &before[((size_t)y * kViewW + x) * 4 + 1],
                                                       &before[((size_t)y * kViewW + x) * 4 + 2],
                                                       &before[((size_t)y * kViewW + x) * 4 + 3]);
    al_destroy_bitmap(want);
    for (int frame = 0; frame < 2; ++frame) {
        world_pass(1.0f, true);
        std::string where;
        EXPECT_EQ(differing(pixels(), before, &where), 0) << "frame " << frame << ":" << where;
    }
}

}  // namespace

namespace {

/* Whole frames drawn by world_frame_draw on a 640 by 400 OpenGL display, into a video bitmap made
   the target before the frame (the frame copies the world there and draws the screen pass over
   it, then flips), with the windows the world makes, the camera at the origin, zoom 1 and no
   terrain: the world is black but for what the frame draws itself, and a tile (x, y) lies at
   ((x - y) x 33 + 66, (x + y) x 16.5) of the view. The pointer stays where it is: nothing
   checked here depends on it. */
class FrameDraw : public gltest::GlDisplayTest {
protected:
    static constexpr int kW = 640, kH = 400, kPlayer = 7;
    void SetUp() override {
        client_config_defaults(&g_client_config);
        client_session_reset(&g_session);
        open_display(kW, kH);
        if (!font_) return;
        ASSERT_TRUE(al_install_mouse()); /* the frame reads the pointer */
        map_renderer_init();
        entity_manager_init();
        world_ = std::make_unique<worldtest::WindowedWorld>(font_, kW, kH);
        w_ = world_->get();
        ASSERT_NE(w_->gui, nullptr);
        w_->program->display = display_;
        w_->camera = k_iso_camera_new(ZOOM_MIN, ZOOM_MAX);
        ASSERT_NE(w_->camera, nullptr);
        w_->cmd.zoom_target = 1.0f;
        target_ = al_create_bitmap(kW, kH);
        ASSERT_NE(target_, nullptr);
    }
    void TearDown() override {
        if (w_) world_buffer_free(); /* its objects go while the display they belong to lives */
        if (target_) al_destroy_bitmap(target_);
        target_ = nullptr;
        if (font_) {
            entity_manager_shutdown(); /* the world's table, before the world goes */
            map_renderer_clear_chunks();
            map_renderer_shutdown();
            al_uninstall_mouse();
        }
        if (w_) k_iso_camera_free(&w_->camera);
        world_.reset();
        w_ = nullptr;
        client_session_reset(&g_session);
        close_display();
        client_config_defaults(&g_client_config);
    }
    /* One frame over the target cleared to the backbuffer's colour. */
    void frame(double now = 10.0) {
        al_set_target_bitmap(target_);
        al_clear_to_color(al_map_rgb(32, 32, 48));
        const WorldFrameState f{};
        world_frame_draw(w_, now, &f);
    }
    gltest::Rgb at(int x, int y) { return gltest::pixel(target_, x, y); }
    /* The local player at (x, y) of chunk (0, 0), held loaded: no loading screen covers the frame. */
    void stand(float x, float y) {
        Chunk *c = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
        ASSERT_NE(c, nullptr);
        c->loaded = 1, c->format_version = MAP_CHUNK_FORMAT_VERSION;
        cache_hash_insert(c);
        entity_manager_register_local(kPlayer, x, y, 0);
        w_->input.entity_id = kPlayer;
    }
    /* The pixels of the target within tolerance of the colour in the rectangle. */
    int count(gltest::Rgb c, int x0, int y0, int x1, int y1, int tolerance = 3) {
        int n = 0;
        al_lock_bitmap(target_, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
        for (int y = std::max(0, y0); y < std::min(kH, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(kW, x1); ++x) {
                const gltest::Rgb p = gltest::pixel(target_, x, y);
                n += std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance && std::abs(p.b - c.b) <= tolerance;
            }
        al_unlock_bitmap(target_);
        return n;
    }
    /* Nothing drawn in the rectangle (the world is black where nothing is). */
    bool dark(int x0, int y0, int x1, int y1) { return count(kBlack, x0, y0, x1, y1) == (x1 - x0) * (y1 - y0); }
    static void expect_near(gltest::Rgb got, gltest::Rgb want, const char *what) {
        EXPECT_TRUE(std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 && std::abs(got.b - want.b) <= 3)
            << what << ": " << got.r << "," << got.g << "," << got.b << ", want " << want.r << "," << want.g << ","
            << want.b;
    }
    struct Point {
        float x, y, z;
    };
    /* Projectile slot `slot` flying from one point to the other for 1 s, `elapsed` of it gone
       when the frame comes (the frame adds its own 1/60 s first): at its end by default. */
    void launch(int slot, int kind, const char *visual, Point from, Point to, float elapsed = 1.0f) {
        ClientProjectile &p = w_->game.combat.projectiles[slot];
        p = ClientProjectile{};
        p.active = 1, p.id = 100 + slot, p.owner = -1, p.target = -1, p.kind = kind;
        p.start_x = from.x, p.start_y = from.y, p.start_z = from.z;
        p.end_x = to.x, p.end_y = to.y, p.end_z = to.z;
        p.speed = 1000.0f; /* a target's distance takes no time: the flight stays 1 s */
        p.duration = 1.0f;
        p.elapsed = elapsed - static_cast<float>(1.0 / g_client_config.draw_fps);
        snprintf(p.visual, sizeof p.visual, "%s", visual);
    }
    static constexpr gltest::Rgb kBlack{0, 0, 0}, kSpellCore{200, 200, 255};

    std::unique_ptr<worldtest::WindowedWorld> world_;
    World *w_ = nullptr;
    ALLEGRO_BITMAP *target_ = nullptr;
};

/* The world buffer is made at the virtual size times the supersample factor with the sample
   count and sRGB state of the configuration, made again when any of them has changed since, and
   kept while none has. A buffer made again also makes its multisampled framebuffer again, which
   says so in the log. */
TEST_F(FrameDraw, TheWorldBufferIsMadeAgainWhenItsSizeSamplesOrSrgbChange) {
    struct Row {
        const char *what;
        int width, height, samples, srgb;
        bool made;
    };
    const Row rows[] = {
        {"the first frame", 320, 200, 4, 0, true},
        {"nothing changed", 320, 200, 4, 0, false},
        {"a narrower view", 300, 200, 4, 0, true},
        {"a lower view", 300, 180, 4, 0, true},
        {"fewer samples", 300, 180, 2, 0, true},
        {"sRGB on", 300, 180, 2, 1, true},
        {"nothing changed again", 300, 180, 2, 1, false},
        {"sRGB off", 300, 180, 2, 0, true},
        {"more samples", 300, 180, 4, 0, true},
    };
    const WorldBuffer &b = w_->game.buffer;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        w_->width = r.width, w_->height = r.height;
        g_client_config.render_msaa_samples = r.samples;
        g_client_config.render_srgb = r.srgb;
        const ALLEGRO_BITMAP *before = b.bitmap;
        ktest::LogCapture log(LOG_INFO);
        frame();
        ASSERT_NE(b.bitmap, nullptr);
        EXPECT_EQ(al_get_bitmap_width(b.bitmap), r.width);
        EXPECT_EQ(al_get_bitmap_height(b.bitmap), r.height);
        EXPECT_EQ(b.w, r.width);
        EXPECT_EQ(b.h, r.height);
        EXPECT_EQ(b.samples, r.samples);
        EXPECT_EQ(b.srgb, r.srgb);
        EXPECT_EQ(gltest::internal_format(b.bitmap) == GL_SRGB8_ALPHA8, r.srgb != 0) << "the buffer's texture format";
        const MsaaFbo &m = *msaa_fbo_current();
        EXPECT_EQ(m.width, r.width);
        EXPECT_EQ(m.height, r.height);
        EXPECT_EQ(m.samples, r.samples);
        EXPECT_EQ(m.srgb, r.srgb);
        EXPECT_EQ(log.contains("msaa_fbo: created"), r.made) << log.text();
        if (!r.made) {
            EXPECT_EQ(b.bitmap, before) << "the same buffer";
        }
    }
}

/* The supersample factor is taken within 1 to 4: the buffer is the virtual size times it, the
   world pass draws scaled by it, and the copy on the screen is at the virtual size. */
TEST_F(FrameDraw, TheSupersampleFactorIsKeptWithinOneAndFour) {
    struct Row {
        int asked, factor;
    };
    const Row rows[] = {{0, 1}, {1, 1}, {3, 3}, {4, 4}, {6, 4}};
    const WorldBuffer &b = w_->game.buffer;
    const int vw = 320, vh = 200; /* a small view: the buffer grows to 16 times it */
    w_->width = vw, w_->height = vh;
    for (const Row &r : rows) {
        SCOPED_TRACE("render_supersample " + std::to_string(r.asked));
        g_client_config.render_supersample = r.asked;
        /* A spell at rest over tile (7, 3): its core at (198, 165) of the view. */
        launch(0, PROJECTILE_SPELL, "", {7, 3, 0}, {7, 3, 0});
        frame();
        ASSERT_NE(b.bitmap, nullptr);
        EXPECT_EQ(b.w, vw * r.factor);
        EXPECT_EQ(b.h, vh * r.factor);
        EXPECT_EQ(al_get_bitmap_width(b.bitmap), vw * r.factor);
        EXPECT_EQ(al_get_bitmap_height(b.bitmap), vh * r.factor);
        /* In the buffer the pass draws scaled, then 2 pixels lower, which its copy takes back. */
        expect_near(gltest::pixel(b.bitmap, 198 * r.factor, 165 * r.factor + 2), kSpellCore, "the core in the buffer");
        expect_near(gltest::pixel(b.bitmap, (198 + 9) * r.factor, 165 * r.factor + 2), kBlack, "past its glow there");
        expect_near(at(198, 165), kSpellCore, "the core on the screen");
        expect_near(at(198 + 9, 165), kBlack, "past its glow");
    }
}

/* Every flying projectile is drawn where it is along its flight, over the world: a spell as a
   core in its colour within a faint glow of twice the radius, its height raised on an arc; an
   arrow as a shaft ending at its point, in the colour of its kind, following a live target.
   One that is not active is not drawn; one more than 2 s past its flight's end is freed. */
TEST_F(FrameDraw, ProjectilesAreDrawnWhereTheyFly) {
    /* Half way: (10, 4) raised by 0.8 tiles on the arc, at (264, 231 - 26.4). */
    launch(0, PROJECTILE_SPELL, "", {8, 4, 0}, {12, 4, 0}, 0.5f);
    launch(1, PROJECTILE_ARROW, "fire_arrow", {8, 6, 0}, {10, 6, 0}); /* at (198, 264) */
    /* Its end moves onto the live target at (13, 5), 0.75 up: (330, 297 - 24.75). */
    ASSERT_NE(entitytest::spawn_at(20, 13, 5, 1), nullptr);
    launch(2, PROJECTILE_ARROW, "ice_arrow", {11, 3, 0}, {2, 2, 0});
    w_->game.combat.projectiles[2].target = 20;
    /* A dead target is not followed: at its own end (14, 4), (396, 297). */
    ClientEntity *dead = entitytest::spawn_at(21, 9, 9, 1);
    ASSERT_NE(dead, nullptr);
    dead->dead = 1;
    launch(3, PROJECTILE_ARROW, "poison_arrow", {12, 4, 0}, {14, 4, 0});
    w_->game.combat.projectiles[3].target = 21;
    launch(4, PROJECTILE_ARROW, "arrow", {7, 5, 0}, {9, 5, 0}); /* not active: none at (198, 231) */
    w_->game.combat.projectiles[4].active = 0;
    launch(5, PROJECTILE_ARROW, "arrow", {3, 3, 0}, {3, 3, 0}, 3.05f); /* spent: freed after the frame */
    launch(6, PROJECTILE_ARROW, "arrow", {4, 4, 0}, {4, 4, 0}, 2.95f); /* not yet */
    frame();

    expect_near(at(264, 204), kSpellCore, "the spell's core, raised on its arc");
    /* Its glow: the colour at alpha 80 over the black world, its white ring between the two. */
    expect_near(at(264 + 6, 204), {63, 63, 80}, "the spell's glow");
    expect_near(at(264, 204 + 26), kBlack, "nothing where it would be without the arc");
    /* An arrow's shaft, 6 pixels back from its point along its screen direction (ux, uy). */
    const auto shaft = [&](float x, float y, float ux, float uy, gltest::Rgb c) {
        const int bx = static_cast<int>(std::lround(x - 6 * ux)), by = static_cast<int>(std::lround(y - 6 * uy));
        return count(c, bx - 1, by - 1, bx + 2, by + 2);
    };
    const float ex = 2.0f / std::sqrt(5.0f), ey = 1.0f / std::sqrt(5.0f); /* ground (1, 0) on the screen */
    EXPECT_GT(shaft(198, 264, ex, ey, {255, 100, 30}), 0) << "the fire arrow";
    EXPECT_GT(shaft(330, 272.25f, 0, 1, {100, 200, 255}), 0) << "the ice arrow, on its target";
    const ClientProjectile *p = w_->game.combat.projectiles;
    EXPECT_FLOAT_EQ(p[2].end_x, 13);
    EXPECT_FLOAT_EQ(p[2].end_y, 5);
    EXPECT_FLOAT_EQ(p[2].end_z, 0.75f);
    EXPECT_GT(shaft(396, 297, ex, ey, {80, 200, 80}), 0) << "the poison arrow, at its own end";
    EXPECT_TRUE(dark(45, 258, 75, 278)) << "not over its dead target";
    EXPECT_FLOAT_EQ(p[3].end_x, 14);
    EXPECT_TRUE(dark(180, 220, 205, 240)) << "the inactive arrow";
    EXPECT_EQ(p[5].active, 0) << "more than 2 s past its flight";
    EXPECT_EQ(p[6].active, 1) << "less than 2 s past its flight";
}

/* While on, the walk marker is a green diamond over its tile (raised by its level) whose strength
   pulses with the time since it was set; it ends, undrawn, once the player stands within half a
   tile of it. */
TEST_F(FrameDraw, TheWalkMarkerPulsesOverItsTileUntilThePlayerReachesIt) {
    struct Row {
        const char *what;
        int on, level;
        float player_x, player_y;
        double since; /* seconds since it was set */
        float strength; /* its colour (0.2, 0.8, 0.2) times this over the black world, 0 none */
        int on_after;
    };
    const float pi = static_cast<float>(M_PI);
    const Row rows[] = {
        {"set just now", 1, 0, 2.5f, 2.5f, 0.0, 0.5f, 1},
        {"at the top of its pulse", 1, 0, 2.5f, 2.5f, pi / 8, 0.8f, 1},
        {"at the bottom of its pulse", 1, 0, 2.5f, 2.5f, 3 * pi / 8, 0.2f, 1},
        {"on level 2", 1, 2, 2.5f, 2.5f, 0.0, 0.5f, 1},
        {"the player half a tile away", 1, 0, 8.5f, 4.0f, 0.0, 0.5f, 1},
        {"the player within half a tile", 1, 0, 8.8f, 4.7f, 0.0, 0, 0},
        {"off", 0, 0, 2.5f, 2.5f, 0.0, 0, 0},
    };
    stand(2.5f, 2.5f);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ClientEntity *me = entity_manager_get(kPlayer);
        ASSERT_NE(me, nullptr);
        me->x = r.player_x, me->y = r.player_y;
        ActionState &a = w_->game.action;
        a.walk_marker_on = r.on;
        a.walk_marker_x = 8.5f, a.walk_marker_y = 4.5f, a.walk_marker_level = r.level;
        a.walk_marker_time = 10.0 - r.since;
        frame(10.0);
        /* Tile (8, 4)'s centre: (198, 214.5), 16.5 higher a level. */
        const int y = static_cast<int>(214.5f - 16.5f * static_cast<float>(r.level));
        const float k = r.strength * 255;
        expect_near(at(198, y), {static_cast<int>(std::lround(0.2f * k)), static_cast<int>(std::lround(0.8f * k)),
                                 static_cast<int>(std::lround(0.2f * k))},
                    "its middle");
        /* Its corners: 6 pixels left and right, 3 up and down. */
        EXPECT_EQ(at(198 - 7, y).g > 0, false) << "left of its corner";
        EXPECT_EQ(at(198 + 5, y).g > 0, r.strength > 0) << "inside its right corner";
        EXPECT_EQ(at(198, y - 3).g > 0, false) << "above its top corner";
        EXPECT_EQ(a.walk_marker_on, r.on_after);
    }
}

/* While frames of "Blocked" are left, the text is drawn over the player's tile, 20 pixels up, in
   (1.0, 0.3, 0.3) at alpha frames / 60 (fading out over the world), one frame less each frame;
   without a local player it counts down unseen. */
TEST_F(FrameDraw, BlockedShowsOverThePlayerFadingWithItsFrames) {
    struct Row {
        const char *what;
        int frames;
        bool player;
        int red; /* the text's brightest red over the black world, 0 none */
    };
    const Row rows[] = {
        {"just blocked", 60, true, 255},
        {"half its time gone", 30, true, 128},
        {"its last frame", 1, true, 4},
        {"none left", 0, true, 0},
        {"no local player", 60, false, 0},
    };
    stand(8.3f, 4.6f);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        w_->input.entity_id = r.player ? kPlayer : -1;
        w_->game.action.blocked_frames = r.frames;
        frame();
        /* Over tile (8, 4) at (198, 214.5): "Blocked" centred at x 198, its top at y 194.5. */
        const int w = static_cast<int>(_text_width(font_, "Blocked")), h = al_get_font_line_height(font_);
        const int left = 198 - w / 2 - 1, right = 198 + w / 2 + 1, top = 194, bottom = 195 + h;
        int brightest = 0, inside = 0, outside = 0, off = 0;
        al_lock_bitmap(target_, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
        for (int y = top - 30; y < bottom + 30; ++y)
            for (int x = left - w; x < right + w; ++x) {
                const gltest::Rgb p = gltest::pixel(target_, x, y);
                if (p.r == 0 && p.g == 0 && p.b == 0) continue;
                brightest = std::max(brightest, p.r);
                (x >= left && x < right && y >= top && y < bottom ? inside : outside) += 1;
                /* Every lit pixel is the text's colour, dimmed. */
                off += std::abs(p.g * 10 - p.r * 3) > 10 + p.r / 10 || p.b != p.g;
            }
        al_unlock_bitmap(target_);
        EXPECT_NEAR(brightest, r.red, 3);
        EXPECT_EQ(inside > w, r.red > 0) << inside << " pixels of the text";
        EXPECT_EQ(outside, 0) << "pixels lit away from the text";
        EXPECT_EQ(off, 0) << "pixels not of the text's colour";
        EXPECT_EQ(w_->game.action.blocked_frames, std::max(0, r.frames - 1));
    }
}

}  // namespace
