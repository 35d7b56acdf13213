#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "k_allegro5.h"
#include "k_iso_draw.h"
#include "k_gl_draw_count.h"
#include "k_iso_engine.h"
#include "k_iso_reference_order.h"
#include "k_iso_test_util.h"
#include "k_test_support.h"

namespace {

using kiso_test::BitmapPtr;
using kiso_test::logged_check;
using kiso_test::MapPtr;

const ::testing::Environment *const g_allegro = ::testing::AddGlobalTestEnvironment(new kiso_test::AllegroEnvironment);

/* A map with whole-pixel geometry: half tile 32 x 16, 16 pixels per level. */
MapPtr make_map(int w, int h, int terrains = 4, int max_height = 8) {
    MapPtr map(iso_map_new(w, h, terrains, max_height));
    if (map) iso_map_set_projection_custom(map.get(), 32.0f, 16.0f, 16.0f);
    return map;
}

void set_spans(ISO_MAP *map, int mx, int my, std::vector<ISO_SEGMENT> spans) {
    ASSERT_EQ(iso_map_set_segments(map, mx, my, spans.data(), (int)spans.size()), 1) << mx << "," << my;
}

/* ---- switches: set for one test, the environment's own state read back after ---- */

const char *const kSwitchNames[] = {
    "KESTOVA_PASS1_HOLD",           "KESTOVA_PASS1_HOLD_PER_TILE",     "KESTOVA_PASS1_NO_TRANSITIONS",
    "KESTOVA_PASS1_NO_OVERLAY",     "KESTOVA_PASS1_NO_HEIGHT_BORDERS", "KESTOVA_PASS1_NO_HOVER_GRID",
    "KESTOVA_PASS1_TILE_LIMIT",     "KESTOVA_PASS1_FORCE_ALPHA",       "KESTOVA_PASS1_PER_TILE",
};

class ScopedSwitch {
public:
    ScopedSwitch(const char *name, const char *value) : name_(name) {
        setenv(name, value, 1);
        iso_draw_read_switches();
    }
    ~ScopedSwitch() {
        unsetenv(name_);
        iso_draw_read_switches();
    }

private:
    const char *name_;
};

/* ---- recording: tile tints through the colour hook, objects through their callback ---- */

/* A tile's tint names the tile: its light is ((col + 1) / 32, (row + 1) / 32, kMarkBlue) over an
   ambient too small to matter, and no wall colour has a blue channel near kMarkBlue. */
constexpr float kTinyAmbient = 1e-4f;
constexpr float kMarkBlue = 0.75f;

struct Event {
    char kind; /* 'T' tile top, 'O' object; 'G' and 'F' a gathering callback's object and flush */
    int a, b;  /* tile col, row; or object index and 1 for the depth pass, 0 for a redraw */
    bool operator==(const Event &o) const { return kind == o.kind && a == o.a && b == o.b; }
};
std::ostream &operator<<(std::ostream &os, const Event &e) {
    if (e.kind == 'T') return os << "T(" << e.a << "," << e.b << ")";
    if (e.kind == 'O') return os << "O" << e.a << (e.b ? "" : "x");
    return os << e.kind << e.a << (e.b ? "" : "-");
}
Event T(int col, int row) { return {'T', col, row}; }
Event O(int index, bool depth_pass = true) { return {'O', index, depth_pass ? 1 : 0}; }

std::vector<Event> g_events;
std::vector<ALLEGRO_COLOR> g_hooked; /* every colour through the hook, in order */

void recording_hook(ALLEGRO_COLOR *out, const ALLEGRO_COLOR *in) {
    *out = *in;
    g_hooked.push_back(*in);
    if (std::fabs(in->b - kMarkBlue) < 0.01f)
        g_events.push_back(T((int)lroundf(in->r * 32) - 1, (int)lroundf(in->g * 32) - 1));
}

struct ObjectCall {
    int index;
    float sx, sy, zoom, alpha;
    int clip_x, clip_y, clip_w, clip_h;
};
std::vector<ObjectCall> g_calls;

void recording_object(float sx, float sy, float zoom, float alpha, void *user) {
    const int index = (int)(intptr_t)user;
    g_events.push_back(O(index, alpha == 1.0f));
    ObjectCall c{index, sx, sy, zoom, alpha, 0, 0, 0, 0};
    al_get_clipping_rectangle(&c.clip_x, &c.clip_y, &c.clip_w, &c.clip_h);
    g_calls.push_back(c);
}

IsoDrawItem object_at(float x, float y, float z, int index, float xray = 0.0f) {
    IsoDrawItem o{};
    o.x = x, o.y = y, o.z = z;
    o.xray_alpha = xray;
    o.obj_height = 1.0f;
    o.half_width = 8.0f;
    o.occluded = 7;      /* garbage the draw must overwrite */
    o.clip_y = -5.0f;
    o.draw = recording_object;
    o.user_data = (void *)(intptr_t)index;
    return o;
}

/* Installs the recording hook and names every tile of the map by its light. */
class Recorder {
public:
    explicit Recorder(ISO_MAP *map) : map_(map), light_(3 * (size_t)map->width * map->height) {
        for (int my = 0; my < map->height; ++my)
            for (int mx = 0; mx < map->width; ++mx) {
                float *l = &light_[3 * ((size_t)mx + (size_t)my * map->width)];
                l[0] = (float)(mx + 1) / 32.0f, l[1] = (float)(my + 1) / 32.0f, l[2] = kMarkBlue;
            }
        map->tile_light = light_.data();
        map->ambient_r = map->ambient_g = map->ambient_b = kTinyAmbient;
        iso_map_set_colour_hook(recording_hook);
        clear();
    }
    ~Recorder() {
        iso_map_set_colour_hook(nullptr);
        map_->tile_light = nullptr;
    }
    void clear() {
        g_events.clear();
        g_hooked.clear();
        g_calls.clear();
    }

private:
    ISO_MAP *map_;
    std::vector<float> light_;
};

/* A drawing target for the duration of a test; the previous target and blender come back after. */
class Canvas {
public:
    Canvas(int w, int h, ALLEGRO_COLOR background = al_map_rgb(255, 255, 255)) : bmp_(al_create_bitmap(w, h)) {
        al_store_state(&state_, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
        al_set_target_bitmap(bmp_.get());
        al_clear_to_color(background);
    }
    ~Canvas() { al_restore_state(&state_); }
    ALLEGRO_BITMAP *get() const { return bmp_.get(); }

private:
    BitmapPtr bmp_;
    ALLEGRO_STATE state_;
};

/* One opaque tile bitmap per terrain, cut to its diamond. */
struct TileSet {
    std::vector<BitmapPtr> owned;
    std::vector<ALLEGRO_BITMAP *> ptrs;
    explicit TileSet(const std::vector<ALLEGRO_COLOR> &colours, int w = 64, int h = 32) {
        for (const ALLEGRO_COLOR &c : colours) {
            BitmapPtr bmp(al_create_bitmap(w, h));
            ALLEGRO_STATE state;
            al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
            al_set_target_bitmap(bmp.get());
            al_clear_to_color(c);
            al_restore_state(&state);
            iso_mask_tile_to_diamond(bmp.get(), w, h);
            ptrs.push_back(bmp.get());
            owned.push_back(std::move(bmp));
        }
    }
    ALLEGRO_BITMAP **get() { return ptrs.data(); }
};

TileSet grey_tiles(int n = 4) { return TileSet(std::vector<ALLEGRO_COLOR>(n, al_map_rgb(128, 128, 128))); }

/* Draws with everything visible on a 480 x 480 canvas. */
constexpr float kCamX = 200.0f, kCamY = 150.0f;
void draw_all(ISO_MAP *map, ALLEGRO_BITMAP **tiles, IsoDrawItem *objects, int count, float zoom = 1.0f) {
    iso_map_draw(map, tiles, nullptr, 0, nullptr, 0, kCamX, kCamY, zoom, 480, 480, 1, objects, count);
}

/* The ground items of a map whose tiles each have at most one item at or below level 0, in
   draw order: by depth, then row. */
std::vector<Event> ground_tints(const ISO_MAP *map, const std::vector<std::pair<int, int>> &raised_only) {
    std::vector<Event> out;
    for (int depth = 0; depth <= map->width + map->height - 2; ++depth)
        for (int row = 0; row < map->height; ++row) {
            const int col = depth - row;
            if (col < 0 || col >= map->width) continue;
            if (std::find(raised_only.begin(), raised_only.end(), std::make_pair(col, row)) != raised_only.end())
                continue;
            out.push_back(T(col, row));
        }
    return out;
}

std::vector<Event> concat(std::vector<Event> a, const std::vector<Event> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* The cached draw order */

TEST(IsoDrawOrder, PlainTilesSortByDepthThenRowAndSpansGiveOneItemEach) {
    MapPtr flat = make_map(2, 1);
    IsoOrderItem two[4];
    ASSERT_EQ(iso_map_build_draw_order(flat.get(), two, 4), 2);
    EXPECT_EQ(two[0].col, 0);
    EXPECT_EQ(two[1].col, 1);

    MapPtr map = make_map(3, 3);
    iso_map_set_height(map.get(), 2, 0, 3);
    set_spans(map.get(), 0, 0, {{0, 2, -1, -1}, {4, 6, -1, -1}});
    set_spans(map.get(), 1, 1, {{1, 3, -1, -1}, {3, 5, -1, -1}}); /* second span rests on the first */
    set_spans(map.get(), 0, 2, {{2, 4, -1, -1}});
    std::vector<IsoOrderItem> items(18);
    const int n = iso_map_build_draw_order(map.get(), items.data(), (int)items.size());
    ASSERT_EQ(n, 11);
    struct Want {
        int col, row, segment, bottom, top, floating;
    };
    const Want want[] = {
        {0, 0, 0, 0, 2, 0}, {0, 0, 1, 4, 6, 1},                     /* depth 0: bottom decides */
        {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0},                     /* depth 1: row decides */
        {2, 0, 0, 0, 3, 0}, {1, 1, 0, 1, 3, 1}, /* depth 2: by bottom, so (0, 2) at bottom 2 */
        {0, 2, 0, 2, 4, 1}, {1, 1, 1, 3, 5, 0}, /* comes between the two spans of (1, 1) */
        {2, 1, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0},
        {2, 2, 0, 0, 0, 0},
    };
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const IsoOrderItem &it = items[i];
        const Want &w = want[i];
        EXPECT_EQ(it.col, w.col);
        EXPECT_EQ(it.row, w.row);
        EXPECT_EQ(it.segment, w.segment);
        EXPECT_EQ(it.bottom, w.bottom);
        EXPECT_EQ(it.top, w.top);
        EXPECT_EQ(it.floating, w.floating);
    }
}

TEST(IsoDrawOrder, DropsItemsBeyondCapacityAndChecksArguments) {
    MapPtr map = make_map(3, 2);
    IsoOrderItem items[4];
    /* The first four in row order are kept, then sorted: (0,0), (1,0), (2,0), (0,1). */
    ASSERT_EQ(iso_map_build_draw_order(map.get(), items, 4), 4);
    EXPECT_EQ(items[1].col, 1);
    EXPECT_EQ(items[1].row, 0);
    EXPECT_EQ(items[2].col, 0);
    EXPECT_EQ(items[2].row, 1);
    EXPECT_EQ(items[3].col, 2);
    EXPECT_EQ(iso_map_build_draw_order(map.get(), items, 0), 0);

    ktest::LogCapture log;
    EXPECT_EQ(iso_map_build_draw_order(nullptr, items, 4), 0);
    EXPECT_TRUE(logged_check(log, "map"));
    EXPECT_EQ(iso_map_build_draw_order(map.get(), nullptr, 4), 0);
    EXPECT_TRUE(logged_check(log, "out"));
}

TEST(IsoDrawOrder, CompareOrdersByDepthBottomRowColumn) {
    struct Case {
        IsoOrderItem a, b;
        int sign;
    };
    const Case cases[] = {
        {{0, 1, 0, 5, 6, 1}, {1, 1, 0, 0, 0, 0}, -1}, /* shallower wins over a lower bottom */
        {{2, 0, 0, 1, 2, 1}, {0, 2, 0, 0, 1, 0}, 1},  /* same depth: lower bottom first */
        {{2, 0, 0, 0, 0, 0}, {0, 2, 0, 0, 0, 0}, -1}, /* same depth and bottom: lower row first */
        {{1, 1, 0, 0, 0, 0}, {1, 1, 1, 0, 9, 0}, 0},
        {{INT_MAX, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 1}, /* no overflow in the depth sum */
    };
    for (const Case &c : cases) {
        const int r = iso_order_compare(&c.a, &c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        const int back = iso_order_compare(&c.b, &c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Draw order of tiles, spans and objects, seen through the colour hook and the callbacks */

class IsoDrawSequence : public ::testing::Test {
protected:
    void SetUp() override {
        map_ = make_map(6, 6);
        set_spans(map_.get(), 4, 2, {{1, 3, -1, -1}});
        set_spans(map_.get(), 3, 3, {{0, 1, -1, -1}, {2, 4, -1, -1}});
        set_spans(map_.get(), 2, 4, {{1, 2, -1, -1}});
        /* Keys (floor x + floor y, floor z, floor y, floor x) in the comments. */
        objects_ = {
            object_at(3.2f, 3.7f, 2.5f, 0),  /* B (6, 2, 3, 3): waits for span (3,3) bottom 2 */
            object_at(3.9f, 3.1f, 0.7f, 1),  /* F (6, 0, 3, 3): same key as A, listed first */
            object_at(4.9f, 2.1f, 1.0f, 2),  /* C (6, 1, 2, 4): waits for span (4,2) bottom 1 */
            object_at(3.5f, 3.5f, 0.0f, 3),  /* A (6, 0, 3, 3): waits for item (3,3) bottom 0 */
            object_at(5.5f, 5.5f, 0.0f, 4),  /* E (10, 0, 5, 5): after the last item */
            object_at(0.5f, 0.5f, 0.0f, 5),  /* D (0, 0, 0, 0): before item (1,0) */
        };
    }
    std::vector<Event> expected_object_pass() const {
        return {O(5), O(1), O(3), T(4, 2), O(2), T(2, 4), T(3, 3), O(0), O(4)};
    }
    MapPtr map_;
    std::vector<IsoDrawItem> objects_;
};

TEST_F(IsoDrawSequence, GroundThenObjectsInterleavedWithRaisedSpans) {
    TileSet tiles = grey_tiles();
    Recorder rec(map_.get());
    Canvas canvas(480, 480);
    draw_all(map_.get(), tiles.get(), objects_.data(), (int)objects_.size());

    const std::vector<Event> want =
        concat(ground_tints(map_.get(), {{4, 2}, {2, 4}}), expected_object_pass());
    EXPECT_EQ(g_events, want);
    EXPECT_EQ(map_->draw_order_dirty, 0);
    for (const IsoDrawItem &o : objects_) {
        EXPECT_EQ(o.occluded, 0);
        EXPECT_EQ(o.clip_y, ISO_DRAW_NO_CLIP);
    }
}

TEST_F(IsoDrawSequence, TileLimitCutsOnlyTheGroundPass) {
    TileSet tiles = grey_tiles();
    Recorder rec(map_.get());
    Canvas canvas(480, 480);
    ScopedSwitch limit("KESTOVA_PASS1_TILE_LIMIT", "5");
    draw_all(map_.get(), tiles.get(), objects_.data(), (int)objects_.size());

    std::vector<Event> ground = ground_tints(map_.get(), {{4, 2}, {2, 4}});
    ground.resize(5);
    EXPECT_EQ(g_events, concat(ground, expected_object_pass()));
}

TEST_F(IsoDrawSequence, OrderIsRebuiltOnlyAfterSpanChanges) {
    TileSet tiles = grey_tiles();
    Recorder rec(map_.get());
    Canvas canvas(480, 480);
    draw_all(map_.get(), tiles.get(), nullptr, 0);
    ASSERT_EQ(map_->draw_order_dirty, 0);
    const int capacity = map_->draw_order_capacity;
    EXPECT_EQ(capacity, 6 * 6 * 2);

    /* A new raised span at depth 5 comes into the object pass before the spans of depth 6. */
    set_spans(map_.get(), 0, 5, {{3, 4, -1, -1}});
    rec.clear();
    draw_all(map_.get(), tiles.get(), nullptr, 0);
    EXPECT_EQ(map_->draw_order_capacity, capacity);
    EXPECT_EQ(g_events, concat(ground_tints(map_.get(), {{4, 2}, {2, 4}, {0, 5}}),
                               {T(0, 5), T(4, 2), T(2, 4), T(3, 3)}));
}

TEST_F(IsoDrawSequence, CulledTilesComputeNoTintButStillOrderObjects) {
    TileSet tiles = grey_tiles();
    Recorder rec(map_.get());
    Canvas canvas(480, 480);
    /* Culling is the tile-by-tile pass's; a recorded ground holds the whole map. */
    ScopedSwitch per_tile("KESTOVA_PASS1_PER_TILE", "1");
    /* Only column x in [0, 60] is inside: the tiles whose diamond reaches it. */
    iso_map_draw(map_.get(), tiles.get(), nullptr, 0, nullptr, 0, kCamX, kCamY, 1.0f, 60, 480, 1, objects_.data(),
                 (int)objects_.size());
    std::vector<Event> objects;
    for (const Event &e : g_events)
        if (e.kind == 'O') objects.push_back(e);
    EXPECT_EQ(objects, (std::vector<Event>{O(5), O(1), O(3), O(2), O(0), O(4)}));
    for (const Event &e : g_events) {
        if (e.kind != 'T') continue;
        /* W.x = (col - row) * 32 + 32 + kCamX must not pass 60. */
        EXPECT_LE((e.a - e.b) * 32 + 32 + kCamX, 60.0f) << e;
    }
}

TEST(IsoDrawObjects, SameKeyKeepsListOrderAndSpanBottomsSplitATile) {
    MapPtr map = make_map(5, 5);
    set_spans(map.get(), 3, 3, {{1, 2, -1, -1}});
    set_spans(map.get(), 2, 4, {{0, 1, -1, -1}}); /* a span at level 0: drawn by the ground pass */
    TileSet tiles = grey_tiles();
    Recorder rec(map.get());
    Canvas canvas(480, 480);
    std::vector<IsoDrawItem> objects = {
        object_at(3.5f, 3.5f, 0.7f, 0), /* same key as the next one, first in the list */
        object_at(3.1f, 3.9f, 0.2f, 1),
        object_at(3.5f, 3.5f, 1.0f, 2), /* z 1: waits for the span of bottom 1 */
        object_at(2.5f, 4.5f, 0.0f, 3), /* waits for the level-0 span item of (2, 4) */
    };
    draw_all(map.get(), tiles.get(), objects.data(), (int)objects.size());
    std::vector<Event> object_pass(g_events.end() - 5, g_events.end());
    /* Depth 6 items: (4,2) (3,3)b1 (2,4)... sorted by bottom then row: (4,2) b0, (2,4) b0,
       then (3,3) b1. Objects 0 and 1 (key 6,0,3,3) go before (2,4); object 3 waits for it. */
    EXPECT_EQ(object_pass, (std::vector<Event>{O(0), O(1), O(3), T(3, 3), O(2)}));
}

std::vector<int> reference_object_order(const std::vector<IsoDrawItem> &objects) {
    std::vector<int> order(objects.size());
    iso_reference_object_order(objects, order);
    return order;
}

TEST(IsoDrawObjects, FastOrderEqualsReferenceInsertionSortOnRandomLists) {
    MapPtr map = make_map(32, 32);
    TileSet tiles = grey_tiles();
    Canvas canvas(64, 64);
    std::mt19937 rng(20261216);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const int n = std::uniform_int_distribution<int>(1, 700)(rng);
        /* Mostly positions within a chunk; every fourth list puts them on a few tiles a million
           apart, where keys are too wide to pack and still tie often. */
        const bool wide = round % 4 == 3;
        std::vector<IsoDrawItem> objects;
        for (int i = 0; i < n; ++i) {
            /* Many exact integers and values just below them, where floors decide. */
            auto coord = [&](float lo, float hi) {
                if (wide) {
                    const float far[] = {-1e6f, -2, 0, 5, 1e6f};
                    return far[std::uniform_int_distribution<int>(0, 4)(rng)] +
                           std::uniform_real_distribution<float>(0, 2)(rng);
                }
                const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
                const float v = std::uniform_real_distribution<float>(lo, hi)(rng);
                if (kind == 0) return floorf(v);
                if (kind == 1) return std::nextafter(floorf(v), -1e9f);
                return v;
            };
            objects.push_back(object_at(coord(-2, 34), coord(-2, 34), coord(-2, 6), i));
        }
        g_events.clear();
        /* Drawn off screen: only the callbacks matter here. */
        iso_map_draw(map.get(), tiles.get(), nullptr, 0, nullptr, 0, -5000, -5000, 1.0f, 64, 64, 1, objects.data(), n);
        std::vector<int> got;
        for (const Event &e : g_events) got.push_back(e.a);
        ASSERT_EQ(got, reference_object_order(objects));
    }
}

TEST(IsoDrawObjects, CallbackGetsTheProjectedFootZoomAndFullAlpha) {
    MapPtr map = make_map(4, 4);
    TileSet tiles = grey_tiles();
    Canvas canvas(64, 64);
    std::vector<IsoDrawItem> objects = {object_at(1.5f, 0.25f, 2.0f, 0)};
    objects.push_back(objects[0]);
    objects[1].draw = nullptr; /* skipped, but its fields are still written */
    g_calls.clear();
    iso_map_draw(map.get(), tiles.get(), nullptr, 0, nullptr, 0, 10.0f, 20.0f, 2.0f, 64, 64, 1, objects.data(), 2);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_FLOAT_EQ(g_calls[0].sx, ((1.5f - 0.25f) * 32 + 64) * 2 + 10);
    EXPECT_FLOAT_EQ(g_calls[0].sy, ((1.5f + 0.25f) * 16 - 2.0f * 16) * 2 + 20);
    EXPECT_FLOAT_EQ(g_calls[0].zoom, 2.0f);
    EXPECT_FLOAT_EQ(g_calls[0].alpha, 1.0f);
    EXPECT_EQ(objects[1].occluded, 0);
    EXPECT_EQ(objects[1].clip_y, ISO_DRAW_NO_CLIP);
}

/* Runs in a child process: the exit code names the first check that failed. */
[[noreturn]] void buffer_growth_child(ISO_MAP *map, ALLEGRO_BITMAP **tiles) {
    Canvas canvas(8, 8);
    /* Room for what the process has now plus a little: buffers for INT_MAX objects cannot be had. */
    long pages = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld", &pages) != 1) pages = 0;
        fclose(f);
    }
    rlimit rl;
    rl.rlim_cur = rl.rlim_max = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (rlim_t)(256u << 20);
    if (pages == 0 || setrlimit(RLIMIT_AS, &rl) != 0) _exit(2);
    std::vector<IsoDrawItem> objects = {object_at(0.5f, 0.5f, 0, 0), object_at(1.5f, 0.5f, 0, 1)};
    ktest::LogCapture log(LOG_ERR);
    g_events.clear();
    /* The count is never trusted before the buffers hold it: the short array is not read. */
    iso_map_draw(map, tiles, nullptr, 0, nullptr, 0, 0, 0, 1, 8, 8, 1, objects.data(), INT_MAX);
    if (!g_events.empty()) _exit(3);
    if (!log.contains("iso_map_draw: object buffer realloc failed")) _exit(4);
    iso_map_draw(map, tiles, nullptr, 0, nullptr, 0, 0, 0, 1, 8, 8, 1, objects.data(), 2);
    _exit(g_events.size() == 2 ? 0 : 5);
}

TEST(IsoDrawObjects, FailedBufferGrowthDrawsNoObjectsAndTheNextCallRecovers) {
#if defined(KESTOVA_ASAN)
    GTEST_SKIP() << "an address-space limit starves the sanitizer's own allocator";
#else
    MapPtr map = make_map(2, 2);
    TileSet tiles = grey_tiles();
    EXPECT_EXIT(buffer_growth_child(map.get(), tiles.get()), ::testing::ExitedWithCode(0), "");
#endif
}

/* ------------------------------------------------------------------------------------------ */
/* See-through pass */

TEST(IsoDrawXray, HiddenObjectIsRedrawnUnderTheClipOfTheHighestCover) {
    MapPtr map = make_map(5, 5);
    iso_map_set_height(map.get(), 2, 2, 3); /* in front of (1, 1) */
    iso_map_set_height(map.get(), 3, 2, 2); /* in front too, but lower: its top is further down */
    TileSet tiles = grey_tiles();
    Canvas canvas(480, 480);
    ASSERT_EQ(al_get_bitmap_height(canvas.get()), 480);
    std::vector<IsoDrawItem> objects = {object_at(1.5f, 1.5f, 0.0f, 0, 0.4f), object_at(1.5f, 1.5f, 0.0f, 1, 0.0f),
                                        object_at(1.5f, 1.5f, 3.0f, 2, 0.4f)};
    objects[0].half_width = 40.0f;
    g_events.clear();
    g_calls.clear();
    draw_all(map.get(), tiles.get(), objects.data(), (int)objects.size());

    /* Tile (2, 2) at level 3: N.y = 4 * 16 - 3 * 16 + kCamY. */
    const float top_22 = 16.0f + kCamY;
    EXPECT_EQ(g_events, (std::vector<Event>{O(0), O(1), O(2), O(0, false)}));
    EXPECT_EQ(objects[0].occluded, 1);
    EXPECT_FLOAT_EQ(objects[0].clip_y, top_22);
    const ObjectCall &redraw = g_calls.back();
    EXPECT_FLOAT_EQ(redraw.alpha, 0.4f);
    EXPECT_EQ(redraw.clip_x, 0);
    EXPECT_EQ(redraw.clip_y, (int)top_22);
    EXPECT_EQ(redraw.clip_w, 480);
    EXPECT_EQ(redraw.clip_h, 480 - (int)top_22);
    /* The clipping rectangle is given back. */
    int x, y, w, h;
    al_get_clipping_rectangle(&x, &y, &w, &h);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(h, 480);
    /* xray_alpha 0: never redrawn; standing on top of the cover: not hidden. */
    EXPECT_EQ(objects[1].occluded, 0);
    EXPECT_EQ(objects[1].clip_y, ISO_DRAW_NO_CLIP);
    EXPECT_EQ(objects[2].occluded, 0);
}

/* The redraw of the self-clipping callback: it is told the part it shows and whether the alpha
   blender is the pass's, and is called under the clipping rectangle as it was; outside a redraw
   there is no part to tell. (That its redraws reach OpenGL held in one draw the world frame's
   scene shows.) */
struct SelfClipCall {
    int told;
    IsoRedrawClip clip;
    int clip_x, clip_y, clip_w, clip_h;
};
std::vector<SelfClipCall> g_self_clip_calls;

void self_clipping_object(float sx, float sy, float zoom, float alpha, void *user) {
    recording_object(sx, sy, zoom, alpha, user);
    SelfClipCall c{};
    c.told = iso_draw_redraw_clip(&c.clip);
    al_get_clipping_rectangle(&c.clip_x, &c.clip_y, &c.clip_w, &c.clip_h);
    g_self_clip_calls.push_back(c);
}

TEST(IsoDrawXray, TheSelfClippingCallbackIsToldItsPartAndRedrawnUnderTheClippingAsItWas) {
    MapPtr map = make_map(5, 5);
    iso_map_set_height(map.get(), 2, 2, 3);
    TileSet tiles = grey_tiles();
    Canvas canvas(480, 480);
    std::vector<IsoDrawItem> objects = {object_at(1.5f, 1.5f, 0.0f, 0, 0.4f)};
    objects[0].half_width = 40.0f;
    objects[0].draw = self_clipping_object;
    iso_draw_set_self_clipping(self_clipping_object);
    g_events.clear();
    g_calls.clear();
    g_self_clip_calls.clear();
    draw_all(map.get(), tiles.get(), objects.data(), (int)objects.size());
    iso_draw_set_self_clipping(nullptr);

    const int top_22 = (int)(16.0f + kCamY);
    ASSERT_EQ(g_self_clip_calls.size(), 2u) << "drawn, then redrawn";
    EXPECT_EQ(g_self_clip_calls[0].told, 0) << "the depth-ordered draw is no redraw";
    const SelfClipCall &redraw = g_self_clip_calls[1];
    EXPECT_EQ(redraw.told, 1);
    EXPECT_EQ(redraw.clip.x, 0);
    EXPECT_EQ(redraw.clip.y, top_22);
    EXPECT_EQ(redraw.clip.w, 480);
    EXPECT_EQ(redraw.clip.h, 480 - top_22);
    EXPECT_EQ(redraw.clip.alpha_blend, 1);
    EXPECT_EQ(redraw.clip_y, 0) << "the clipping rectangle is not narrowed for it";
    EXPECT_EQ(redraw.clip_h, 480);
    EXPECT_EQ(iso_draw_redraw_clip(nullptr), 0);
    /* Redrawn by the caller as the cover pass does: the pass's blender is not asked for. */
    g_self_clip_calls.clear();
    iso_draw_set_self_clipping(self_clipping_object);
    iso_draw_redraw(&objects[0], 100, 200, 1.0f, 150.5f, 0);
    iso_draw_set_self_clipping(nullptr);
    ASSERT_EQ(g_self_clip_calls.size(), 1u);
    EXPECT_EQ(g_self_clip_calls[0].clip.y, 150);
    EXPECT_EQ(g_self_clip_calls[0].clip.alpha_blend, 0);
}

TEST(IsoDrawXray, OwnTileSameDepthTileAndTilesAsideNeverHide) {
    struct Case {
        const char *what;
        int tx, ty, h;
        float half_width;
        bool hidden;
    };
    const Case cases[] = {
        {"own tile", 1, 1, 5, 40, false},
        {"same-depth tile drawn before", 2, 0, 5, 40, false},
        {"other same-depth tile", 0, 2, 5, 40, true},
        {"tile behind", 0, 0, 5, 40, false},
        {"tile in front but beside a thin object", 3, 1, 5, 4, false},
        {"tile in front, wide object", 3, 1, 5, 40, true},
        {"tile in front whose top is below the foot", 3, 3, 1, 40, false},
    };
    TileSet tiles = grey_tiles();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MapPtr map = make_map(6, 6);
        iso_map_set_height(map.get(), c.tx, c.ty, c.h);
        Canvas canvas(480, 480);
        std::vector<IsoDrawItem> objects = {object_at(1.5f, 1.5f, 0.0f, 0, 0.5f)};
        objects[0].half_width = c.half_width;
        draw_all(map.get(), tiles.get(), objects.data(), 1);
        EXPECT_EQ(objects[0].occluded, c.hidden ? 1 : 0);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Tints and switches */

TEST(IsoDrawTint, AmbientLightAndHeightShade) {
    struct Case {
        const char *what;
        float ambient[3];
        float light[3];
        float shade;
        int level;
        float want[3];
        float lit_wall_r; /* red of the lit wall (terrain 0, base red 0.7), -1 when no wall */
    };
    const Case cases[] = {
        {"ambient 0 reads as 1", {0.0f, 0.5f, -1.0f}, {0, 0, 0}, 0, 0, {1.0f, 0.5f, 1.0f}, -1},
        {"light is added and clamped", {1, 1, 1}, {0.5f, 0, 0}, 0, 0, {1, 1, 1}, -1},
        {"light on a dim ambient", {0.2f, 0.2f, 0.2f}, {0.5f, 0.1f, 0}, 0, 0, {0.7f, 0.3f, 0.2f}, -1},
        {"full shade at level 0 leaves the light", {0.8f, 0.8f, 0.8f}, {0.1f, 0.2f, 0.3f}, 1, 0, {0.1f, 0.2f, 0.3f}, -1},
        {"full shade at the top level", {0.8f, 0.8f, 0.8f}, {0.1f, 0.2f, 0.3f}, 1, 4, {0.9f, 1.0f, 1.0f},
         0.7f * 0.55f * 1.0f},
        {"half shade half way", {0.5f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f}, 0.5f, 2, {0.475f, 0.475f, 0.475f},
         0.7f * 0.55f * (0.1f + 0.5f * 0.75f)},
        /* b = 1 - 0.75 x 2 = -0.5: the top is clamped to no ambient, the walls take b as it is. */
        {"shade beyond 1", {0.2f, 0.2f, 0.2f}, {0.5f, 0.5f, 0.5f}, 2, 1, {0.5f, 0.5f, 0.5f},
         0.7f * 0.55f * (0.5f + 0.2f * -0.5f)},
    };
    TileSet tiles = grey_tiles();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MapPtr map = make_map(1, 1, 4, 4);
        iso_map_set_height(map.get(), 0, 0, c.level);
        map->ambient_r = c.ambient[0], map->ambient_g = c.ambient[1], map->ambient_b = c.ambient[2];
        float light[3] = {c.light[0], c.light[1], c.light[2]};
        map->tile_light = light;
        map->height_shade = c.shade;
        Canvas canvas(480, 480);
        g_hooked.clear();
        iso_map_set_colour_hook(recording_hook);
        draw_all(map.get(), tiles.get(), nullptr, 0);
        iso_map_set_colour_hook(nullptr);
        /* The top first, then the lit and the shaded wall. */
        ASSERT_EQ(g_hooked.size(), c.lit_wall_r < 0 ? 1u : 3u);
        const ALLEGRO_COLOR &t = g_hooked[0];
        EXPECT_NEAR(t.r, c.want[0], 1e-5);
        EXPECT_NEAR(t.g, c.want[1], 1e-5);
        EXPECT_NEAR(t.b, c.want[2], 1e-5);
        EXPECT_EQ(t.a, 1.0f);
        if (c.lit_wall_r >= 0) {
            EXPECT_NEAR(g_hooked[1].r, c.lit_wall_r, 1e-5);
        }
    }
}

TEST(IsoDrawSwitches, ReadWithTheirExactRules) {
    struct Case {
        const char *name, *value;
        int ISO_DRAW_SWITCHES::*field;
        int want;
    };
    const Case cases[] = {
        {"KESTOVA_PASS1_HOLD", nullptr, &ISO_DRAW_SWITCHES::hold, 1},
        {"KESTOVA_PASS1_HOLD", "0", &ISO_DRAW_SWITCHES::hold, 0},
        {"KESTOVA_PASS1_HOLD", "0yes", &ISO_DRAW_SWITCHES::hold, 0},
        {"KESTOVA_PASS1_HOLD", "no", &ISO_DRAW_SWITCHES::hold, 1},
        {"KESTOVA_PASS1_HOLD", "", &ISO_DRAW_SWITCHES::hold, 1},
        {"KESTOVA_PASS1_HOLD_PER_TILE", "1", &ISO_DRAW_SWITCHES::hold_per_tile, 1},
        {"KESTOVA_PASS1_HOLD_PER_TILE", "yes", &ISO_DRAW_SWITCHES::hold_per_tile, 0},
        {"KESTOVA_PASS1_NO_TRANSITIONS", "10", &ISO_DRAW_SWITCHES::no_transitions, 1},
        {"KESTOVA_PASS1_NO_OVERLAY", "yes", &ISO_DRAW_SWITCHES::no_overlay, 0},
        {"KESTOVA_PASS1_NO_OVERLAY", "1", &ISO_DRAW_SWITCHES::no_overlay, 1},
        {"KESTOVA_PASS1_NO_HEIGHT_BORDERS", "1", &ISO_DRAW_SWITCHES::no_height_borders, 1},
        {"KESTOVA_PASS1_NO_HOVER_GRID", "true", &ISO_DRAW_SWITCHES::no_hover_grid, 0},
        {"KESTOVA_PASS1_FORCE_ALPHA", "1", &ISO_DRAW_SWITCHES::force_alpha, 1},
        {"KESTOVA_PASS1_FORCE_ALPHA", nullptr, &ISO_DRAW_SWITCHES::force_alpha, 0},
        {"KESTOVA_PASS1_PER_TILE", "1", &ISO_DRAW_SWITCHES::per_tile, 1},
        {"KESTOVA_PASS1_PER_TILE", "0", &ISO_DRAW_SWITCHES::per_tile, 0},
        {"KESTOVA_PASS1_TILE_LIMIT", "5", &ISO_DRAW_SWITCHES::tile_limit, 5},
        {"KESTOVA_PASS1_TILE_LIMIT", "12abc", &ISO_DRAW_SWITCHES::tile_limit, 12},
        {"KESTOVA_PASS1_TILE_LIMIT", " 5", &ISO_DRAW_SWITCHES::tile_limit, 0},
        {"KESTOVA_PASS1_TILE_LIMIT", "-5", &ISO_DRAW_SWITCHES::tile_limit, 0},
        {"KESTOVA_PASS1_TILE_LIMIT", "99999999999", &ISO_DRAW_SWITCHES::tile_limit, INT_MAX},
    };
    for (const char *name : kSwitchNames) unsetenv(name);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "(unset)"));
        if (c.value)
            setenv(c.name, c.value, 1);
        else
            unsetenv(c.name);
        EXPECT_EQ(iso_draw_read_switches().*c.field, c.want);
        unsetenv(c.name);
    }
    const ISO_DRAW_SWITCHES plain = iso_draw_read_switches();
    EXPECT_EQ(plain.hold, 1);
    EXPECT_EQ(plain.hold_per_tile + plain.no_transitions + plain.no_overlay + plain.no_height_borders +
                  plain.no_hover_grid + plain.tile_limit + plain.force_alpha + plain.per_tile,
              0);
}

TEST(IsoDrawFailures, NullMapOrTilesDrawNothing) {
    MapPtr map = make_map(2, 2);
    TileSet tiles = grey_tiles();
    Canvas canvas(64, 64);
    ktest::LogCapture log;
    iso_map_draw(nullptr, tiles.get(), nullptr, 0, nullptr, 0, 0, 0, 1, 64, 64, 1, nullptr, 0);
    EXPECT_TRUE(logged_check(log, "map"));
    iso_map_draw(map.get(), nullptr, nullptr, 0, nullptr, 0, 0, 0, 1, 64, 64, 1, nullptr, 0);
    EXPECT_TRUE(logged_check(log, "tile_bitmaps"));
    EXPECT_EQ(map->draw_order, nullptr); /* nothing was even prepared */
}

TEST(IsoDrawTimers, CountersOnlyGrow) {
    MapPtr map = make_map(8, 8);
    TileSet tiles = grey_tiles();
    Canvas canvas(480, 480);
    std::vector<IsoDrawItem> objects = {object_at(2.5f, 2.5f, 0, 0, 0.5f)};
    const double before[4] = {iso_draw_prepare_us, iso_draw_ground_us, iso_draw_objects_us, iso_draw_xray_us};
    draw_all(map.get(), tiles.get(), objects.data(), 1);
    EXPECT_GE(iso_draw_prepare_us, before[0]);
    EXPECT_GT(iso_draw_ground_us, before[1]); /* 64 tiles take more than no time at all */
    EXPECT_GE(iso_draw_objects_us, before[2]);
    EXPECT_GE(iso_draw_xray_us, before[3]);
}

/* A callback that rests 1 ms in the depth-ordered pass and 30 ms when redrawn, and keeps what each
   took by its own clock. */
double g_depth_pass_us, g_redraw_us;
void resting_object(float, float, float, float alpha, void *) {
    const double start = al_get_time();
    al_rest(alpha == 1.0f ? 0.001 : 0.030);
    (alpha == 1.0f ? g_depth_pass_us : g_redraw_us) += (al_get_time() - start) * 1e6;
}

TEST(IsoDrawTimers, ObjectCallbacksAreTimedWithinTheObjectPassOnly) {
    MapPtr map = make_map(5, 5);
    iso_map_set_height(map.get(), 2, 2, 3); /* hides the first object: it is redrawn */
    TileSet tiles = grey_tiles();
    Canvas canvas(480, 480);
    std::vector<IsoDrawItem> objects = {object_at(1.5f, 1.5f, 0.0f, 0, 0.4f), object_at(3.5f, 0.5f, 0.0f, 1)};
    objects[0].half_width = 40.0f;
    for (IsoDrawItem &o : objects) o.draw = resting_object;
    g_depth_pass_us = g_redraw_us = 0.0;
    const double objects_before = iso_draw_objects_us, cb_before = iso_draw_objects_cb_us;
    draw_all(map.get(), tiles.get(), objects.data(), (int)objects.size());
    ASSERT_EQ(objects[0].occluded, 1);
    ASSERT_GE(g_redraw_us, 30000.0);
    const double cb = iso_draw_objects_cb_us - cb_before;
    EXPECT_GE(cb, g_depth_pass_us) << "both depth-pass calls are inside the timed runs";
    EXPECT_LE(cb, iso_draw_objects_us - objects_before) << "the callbacks' time is a share of the pass's";
    EXPECT_LT(cb - g_depth_pass_us, g_redraw_us) << "the see-through redraw is not the object pass's";
}

/* ------------------------------------------------------------------------------------------ */
/* Pixels */

namespace {

struct Rgba {
    int r, g, b, a;
};
std::ostream &operator<<(std::ostream &os, const Rgba &c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}
Rgba pixel(ALLEGRO_BITMAP *bmp, int x, int y) {
    unsigned char r, g, b, a;
    al_unmap_rgba(al_get_pixel(bmp, x, y), &r, &g, &b, &a);
    return {r, g, b, a};
}
::testing::AssertionResult near(const Rgba &got, const Rgba &want, int tol) {
    if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}

/* A 4 x 4 scene, camera (200, 100). Terrain 0 red, 1 green, 2 blue. Tile (1, 1) is green and
   raised two levels (it covers (0, 0)); (3, 1) is green beside red (3, 0), so a green fade spills
   over the lower left edge of (3, 0); (3, 3) is blue; an overlay lies on (0, 2); the hover tile is
   (2, 0); a yellow object stands on (2, 3). */
constexpr float kSceneX = 200.0f, kSceneY = 100.0f;
constexpr int kSceneW = 400, kSceneH = 300;

struct Scene {
    MapPtr map = make_map(4, 4, 3, 4);
    TileSet tiles{{al_map_rgb(200, 0, 0), al_map_rgb(0, 200, 0), al_map_rgb(0, 0, 200)}};
    TileSet overlay{{al_map_rgba(0, 0, 0, 0), al_map_rgb(250, 250, 250)}};
    ALLEGRO_BITMAP *masks[ISO_TRANSITION_MASKS] = {};
    std::vector<ALLEGRO_BITMAP *> rows[3];
    ALLEGRO_BITMAP **transitions[3] = {};
    std::vector<IsoDrawItem> objects;

    Scene() {
        ISO_MAP *m = map.get();
        iso_map_set_terrain(m, 1, 1, 1);
        iso_map_set_terrain(m, 3, 1, 1);
        iso_map_set_terrain(m, 3, 3, 2);
        iso_map_set_height(m, 1, 1, 2);
        m->overlay[0 + 2 * 4] = 1;
        m->hover_mx = 2, m->hover_my = 0;
        EXPECT_EQ(iso_generate_transition_masks(masks, 64, 32), TRUE);
        for (int t = 0; t < 3; ++t) {
            rows[t].assign(ISO_TRANSITION_MASKS, nullptr);
            transitions[t] = rows[t].data();
        }
        EXPECT_EQ(iso_generate_transition_tiles(transitions, masks, tiles.get(), 3, 64, 32), TRUE);
        IsoDrawItem o{};
        o.x = 2.5f, o.y = 3.5f;
        o.draw = [](float sx, float sy, float zoom, float, void *) {
            al_draw_filled_rectangle(sx - 3 * zoom, sy - 8 * zoom, sx + 3 * zoom, sy, al_map_rgb(255, 255, 0));
        };
        objects.push_back(o);
    }
    ~Scene() {
        for (auto &row : rows)
            for (ALLEGRO_BITMAP *b : row)
                if (b) al_destroy_bitmap(b);
        for (ALLEGRO_BITMAP *b : masks)
            if (b) al_destroy_bitmap(b);
    }
    void draw(int hover_switch = 1) {
        iso_map_draw(map.get(), tiles.get(), transitions, ISO_TRANSITION_MASKS, overlay.get(), 2, kSceneX, kSceneY,
                     1.0f, kSceneW, kSceneH, hover_switch, objects.data(), (int)objects.size());
    }
};

/* A screen point given by its offset from the N vertex of tile (mx, my) at level h. */
struct Probe {
    const char *what;
    int x, y;
    Rgba want;
};
Probe at_tile(const char *what, int mx, int my, int h, int dx, int dy, Rgba want = {}) {
    return {what, (mx - my) * 32 + 64 + (int)kSceneX + dx, (mx + my) * 16 - h * 16 + (int)kSceneY + dy, want};
}
std::vector<Probe> scene_probes() {
    return {
        at_tile("red tile centre", 0, 3, 0, 0, 16, {200, 0, 0, 255}),
        at_tile("blue tile centre", 3, 3, 0, 0, 16, {0, 0, 200, 255}),
        at_tile("raised green top", 1, 1, 2, 0, 16, {0, 200, 0, 255}),
        /* Terrain 1 walls: (0.5, 0.45, 0.35) x 0.55 lit, x 0.35 shaded. */
        at_tile("lit right wall", 1, 1, 2, 16, 40, {70, 63, 49, 255}),
        at_tile("shaded left wall", 1, 1, 2, -16, 40, {45, 40, 31, 255}),
        at_tile("green fade near the shared edge", 3, 0, 0, -12, 22, {0, 200, 0, 255}),
        at_tile("red away from the shared edge", 3, 0, 0, 12, 10, {200, 0, 0, 255}),
        at_tile("overlay", 0, 2, 0, 0, 16, {250, 250, 250, 255}),
        /* (47, 120, 47, 120) premultiplied over red: 47 + 200 x 135 / 255. */
        at_tile("green hover over red", 2, 0, 0, 0, 16, {153, 120, 47, 255}),
        at_tile("object", 2, 3, 0, 0, 12, {255, 255, 0, 255}),
        {"background", 5, 5, {0, 0, 0, 255}},
    };
}

void expect_probes(ALLEGRO_BITMAP *bmp, const std::vector<Probe> &probes, int tol) {
    for (const Probe &p : probes) EXPECT_TRUE(near(pixel(bmp, p.x, p.y), p.want, tol)) << p.what;
}

/* An outline pixel (every channel dark) within a pixel of the point. */
bool outline_near(ALLEGRO_BITMAP *bmp, int x, int y) {
    for (int yy = y - 1; yy <= y + 1; ++yy)
        for (int xx = x - 1; xx <= x + 1; ++xx) {
            const Rgba c = pixel(bmp, xx, yy);
            if (std::max({c.r, c.g, c.b}) < 30) return true;
        }
    return false;
}

}  // namespace

TEST(IsoDrawPixels, SceneDrawnIntoAMemoryBitmap) {
    Scene scene;
    Canvas canvas(kSceneW, kSceneH, al_map_rgb(0, 0, 0));
    scene.draw();
    expect_probes(canvas.get(), scene_probes(), 1);
}

TEST(IsoDrawPixels, SwitchesTakeOutTheirLayers) {
    struct Case {
        const char *name, *value;
        Probe probe;
    };
    const Case cases[] = {
        {"KESTOVA_PASS1_NO_TRANSITIONS", "1", at_tile("no fade", 3, 0, 0, -12, 22, {200, 0, 0, 255})},
        {"KESTOVA_PASS1_NO_OVERLAY", "1", at_tile("no overlay", 0, 2, 0, 0, 16, {200, 0, 0, 255})},
        {"KESTOVA_PASS1_NO_OVERLAY", "yes", at_tile("overlay kept", 0, 2, 0, 0, 16, {250, 250, 250, 255})},
        {"KESTOVA_PASS1_NO_HOVER_GRID", "1", at_tile("no hover", 2, 0, 0, 0, 16, {200, 0, 0, 255})},
        {"KESTOVA_PASS1_HOLD", "0", at_tile("tiles without the hold", 0, 3, 0, 0, 16, {200, 0, 0, 255})},
        {"KESTOVA_PASS1_HOLD_PER_TILE", "1", at_tile("tiles held one by one", 0, 3, 0, 0, 16, {200, 0, 0, 255})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        ScopedSwitch on(c.name, c.value);
        Scene scene;
        Canvas canvas(kSceneW, kSceneH, al_map_rgb(0, 0, 0));
        scene.draw();
        expect_probes(canvas.get(), {c.probe}, 2);
    }
}

/* Tile bitmaps hold premultiplied colour; the forced-alpha switch blends the tile tops as straight
   alpha instead, which scales a translucent texel's colour by its alpha once more. Terrain 1 is
   red 100 at alpha 128 on (0, 3) over a blue background: premultiplied it gives red 100 and blue
   200 x 127 / 255, straight alpha red 100 x 128 / 255. An opaque tile looks the same either way. */
TEST(IsoDrawPixels, ForcedAlphaBlendsTranslucentTileTopsAsStraightAlpha) {
    struct Case {
        const char *what, *name, *value;
        Rgba translucent;
    };
    const Case cases[] = {
        {"the recorded ground", "KESTOVA_PASS1_FORCE_ALPHA", "0", {100, 0, 100, 255}},
        {"tile by tile", "KESTOVA_PASS1_PER_TILE", "1", {100, 0, 100, 255}},
        {"forced alpha", "KESTOVA_PASS1_FORCE_ALPHA", "1", {50, 0, 100, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedSwitch on(c.name, c.value);
        MapPtr map = make_map(4, 4, 2, 4);
        iso_map_set_terrain(map.get(), 0, 3, 1);
        TileSet tiles{{al_map_rgb(200, 0, 0), al_map_rgba(100, 0, 0, 128)}};
        Canvas canvas(kSceneW, kSceneH, al_map_rgb(0, 0, 200));
        iso_map_draw(map.get(), tiles.get(), nullptr, 0, nullptr, 0, kSceneX, kSceneY, 1.0f, kSceneW, kSceneH, 1,
                     nullptr, 0);
        expect_probes(canvas.get(),
                      {at_tile("translucent tile", 0, 3, 0, 0, 16, c.translucent),
                       at_tile("opaque tile", 3, 3, 0, 0, 16, {200, 0, 0, 255})},
                      2);
    }
}

TEST(IsoDrawPixels, RaisedTopIsOutlinedUnlessSwitchedOff) {
    /* The middle of the raised tile's lower right top edge, E-S. */
    const Probe edge = at_tile("E-S edge", 1, 1, 2, 16, 24);
    {
        Scene scene;
        Canvas canvas(kSceneW, kSceneH, al_map_rgb(0, 0, 0));
        scene.draw();
        EXPECT_TRUE(outline_near(canvas.get(), edge.x, edge.y));
    }
    ScopedSwitch off("KESTOVA_PASS1_NO_HEIGHT_BORDERS", "1");
    Scene scene;
    Canvas canvas(kSceneW, kSceneH, al_map_rgb(0, 0, 0));
    scene.draw();
    EXPECT_FALSE(outline_near(canvas.get(), edge.x, edge.y));
}

TEST(IsoDrawPixels, YellowHoverAndAPlainHeightChangedAfterTheFirstDraw) {
    Scene scene;
    {
        Canvas canvas(kSceneW, kSceneH, al_map_rgb(0, 0, 0));
        scene.draw(0);
        /* (120, 120, 47, 120) over red. */
        expect_probes(canvas.get(), {at_tile("yellow hover", 2, 0, 0, 0, 16, {226, 120, 47, 255})}, 1);
    }
    /* A direct height change does not mark the order stale; the tile is drawn at its new level. */
    iso_map_set_height(scene.map.get(), 0, 3, 3);
    Canvas canvas(kSceneW, kSceneH, al_map_rgb(0, 0, 0));
    scene.draw();
    expect_probes(canvas.get(), {at_tile("red raised to 3", 0, 3, 3, 0, 16, {200, 0, 0, 255})}, 1);
}

TEST(IsoDrawPixels, OutOfRangeTerrainDrawsAsTerrainZeroAndSlopesUseTheQuad) {
    MapPtr map = make_map(3, 3, 2, 4);
    TileSet tiles{{al_map_rgb(200, 0, 0), al_map_rgb(0, 200, 0)}};
    iso_map_set_terrain(map.get(), 2, 0, 9);
    iso_map_set_terrain(map.get(), 0, 2, -3);
    iso_map_set_terrain(map.get(), 1, 1, 1);
    for (auto [mx, my] : {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}}) iso_map_set_height(map.get(), mx, my, 1);
    map->smooth_height = 1;
    Canvas canvas(kSceneW, kSceneH, al_map_rgb(0, 0, 0));
    iso_map_draw(map.get(), tiles.get(), nullptr, 0, nullptr, 0, kSceneX, kSceneY, 1.0f, kSceneW, kSceneH, 1, nullptr,
                 0);
    /* (1, 1) has corners N 0.25, E 0.5, S 1, W 0.5: its N vertex sits 4 pixels above level 0 and
       the texture centre halfway down to S, 6 pixels below level 0's N. A flat top at level 1
       would reach up to 16 pixels above. */
    expect_probes(canvas.get(),
                  {at_tile("terrain 9 as 0", 2, 0, 0, 0, 14, {200, 0, 0, 255}),
                   at_tile("terrain -3 as 0", 0, 2, 0, 0, 14, {200, 0, 0, 255}),
                   at_tile("sloped green centre", 1, 1, 0, 0, 6, {0, 200, 0, 255}),
                   at_tile("behind the sloped N vertex", 1, 1, 0, 0, -10, {200, 0, 0, 255})},
                  1);
}

/* ------------------------------------------------------------------------------------------ */
/* The same scene through OpenGL on a display (Mesa's software renderer under Xvfb) */

TEST(IsoDrawDisplay, OpenGlAgreesWithTheMemoryBitmap) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    /* Keeps Mesa's driver mapped to the end, so that leak reports can name its frames. */
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);

    Scene memory_scene;
    BitmapPtr reference(al_create_bitmap(kSceneW, kSceneH));
    {
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
        al_set_target_bitmap(reference.get());
        al_clear_to_color(al_map_rgb(0, 0, 0));
        memory_scene.draw();
        al_restore_state(&state);
    }

    al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
    ALLEGRO_DISPLAY *display = al_create_display(kSceneW, kSceneH);
    ASSERT_NE(display, nullptr);
    {
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        Scene scene; /* every bitmap made on the display */
        ASSERT_FALSE(al_get_bitmap_flags(scene.tiles.get()[0]) & ALLEGRO_MEMORY_BITMAP);
        BitmapPtr target(al_create_bitmap(kSceneW, kSceneH));
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ASSERT_NE(target, nullptr);
        al_set_target_bitmap(target.get());
        al_clear_to_color(al_map_rgb(0, 0, 0));
        scene.draw();
        al_set_target_backbuffer(display);
        /* GL rasterises edges differently; away from them the two renderers agree. */
        expect_probes(target.get(), scene_probes(), 2);
        for (const Probe &p : scene_probes())
            EXPECT_TRUE(near(pixel(target.get(), p.x, p.y), pixel(reference.get(), p.x, p.y), 2)) << p.what;
        /* Lines drawn while bitmaps were held would end up under the tops drawn before them. */
        const Probe edge = at_tile("E-S edge", 1, 1, 2, 16, 24);
        EXPECT_TRUE(outline_near(target.get(), edge.x, edge.y));
    }
    al_destroy_display(display);
}

/* ------------------------------------------------------------------------------------------ */
/* Held object bitmaps through OpenGL: one draw for a run of objects, the order kept */


namespace {

ALLEGRO_BITMAP *g_object_bitmap = nullptr;

/* The GL display of the tests that count the draws OpenGL receives, and g_object_bitmap on it: a
   white 16 x 40 video bitmap that the object callbacks tint. Both go with it. */
struct ObjectDisplay {
    ObjectDisplay() {
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        display = al_create_display(320, 200);
        if (!display) return;
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        object.reset(al_create_bitmap(16, 40));
        if (!object) return;
        g_object_bitmap = object.get();
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
        al_set_target_bitmap(object.get());
        al_clear_to_color(al_map_rgb(255, 255, 255));
        al_restore_state(&state);
    }
    ~ObjectDisplay() {
        g_object_bitmap = nullptr;
        object.reset();
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        if (display) al_destroy_display(display);
    }
    ObjectDisplay(const ObjectDisplay &) = delete;
    ObjectDisplay &operator=(const ObjectDisplay &) = delete;
    bool ok() const { return display && object; }
    ALLEGRO_DISPLAY *display = nullptr;
    BitmapPtr object;
};

/* A 16 x 40 bitmap standing on the foot, in the object's own tint (user: 0 blue, 1 yellow). */
void bitmap_object(float sx, float sy, float zoom, float, void *user) {
    const ALLEGRO_COLOR tint = user ? al_map_rgb(255, 255, 0) : al_map_rgb(0, 0, 255);
    al_draw_tinted_scaled_bitmap(g_object_bitmap, tint, 0, 0, 16, 40, sx - 8 * zoom, sy - 40 * zoom, 16 * zoom,
                                 40 * zoom, 0);
}

TEST(IsoDrawDisplay, HeldObjectsReachOpenGlInOneDrawAndKeepTheirPlaceAroundAFloatingSpan) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    const ObjectDisplay gl;
    ASSERT_TRUE(gl.ok());
    {
        TileSet tiles = grey_tiles();
        /* A span floating at levels 2..4 over tile (3, 3): the depth-ordered pass draws it between
           the objects standing on (3, 3) (key bottom 0, before it) and the one above it (after). */
        MapPtr map = make_map(6, 6);
        set_spans(map.get(), 3, 3, {{2, 4, -1, -1}});
        IsoDrawItem under = object_at(3.5f, 3.5f, 0.0f, 0), beside = object_at(3.3f, 3.6f, 0.0f, 0);
        IsoDrawItem above = object_at(3.5f, 3.5f, 4.0f, 1);
        for (IsoDrawItem *o : {&under, &beside, &above}) o->draw = bitmap_object;
        under.user_data = beside.user_data = nullptr;
        above.user_data = (void *)1;
        std::vector<IsoDrawItem> objects = {under, beside, above};
        struct Picture {
            long draws;
            Rgba foot, span_side, top;
        };
        auto draw = [&](bool held) {
            iso_draw_hold_objects(held ? 1 : 0);
            Canvas canvas(480, 480, al_map_rgb(0, 0, 0));
            draw_all(map.get(), tiles.get(), objects.data(), (int)objects.size());
            const long before = g_test_gl_draws; /* the first draw recorded the ground */
            draw_all(map.get(), tiles.get(), objects.data(), (int)objects.size());
            Picture p{g_test_gl_draws - before, {}, {}, {}};
            EXPECT_FALSE(al_is_bitmap_drawing_held()) << "the draw ends the hold it took";
            /* (3.5, 3.5) projects to x = 2 hw + 200 = 264, y = 7 hh + 150 = 262 (level 0). */
            p.foot = pixel(canvas.get(), 264, 258);      /* the objects below the span */
            p.span_side = pixel(canvas.get(), 264, 232); /* the span's front, over the objects below */
            p.top = pixel(canvas.get(), 264, 190);       /* the object above, over the span */
            return p;
        };
        const Picture plain = draw(false), held = draw(true);
        iso_draw_hold_objects(0);
        EXPECT_TRUE(near(plain.foot, {0, 0, 255, 255}, 1)) << "blue below the span";
        EXPECT_FALSE(near(plain.span_side, {0, 0, 255, 255}, 40)) << "the span hides the blue objects' middle";
        EXPECT_TRUE(near(plain.top, {255, 255, 0, 255}, 1)) << "yellow above";
        EXPECT_TRUE(near(held.foot, plain.foot, 1));
        EXPECT_TRUE(near(held.span_side, plain.span_side, 1));
        EXPECT_TRUE(near(held.top, plain.top, 1));
        EXPECT_EQ(held.draws, plain.draws - 1) << "the two objects below the span go in one draw";
    }
}

/* A 16 x 40 bitmap standing on the foot in blue; its see-through redraw in green at the given
   alpha, under the blender in effect (the pass's alpha blender). */
void redrawn_object(float sx, float sy, float zoom, float alpha, void *) {
    const ALLEGRO_COLOR tint = alpha < 1 ? al_map_rgba_f(0, 1, 0, alpha) : al_map_rgb(0, 0, 255);
    al_draw_tinted_scaled_bitmap(g_object_bitmap, tint, 0, 0, 16, 40, sx - 8 * zoom, sy - 40 * zoom, 16 * zoom, 40 * zoom, 0);
}
/* The same, its redraw cut to the part it shows and under the blender the pass asks for. */
void self_clipped_object(float sx, float sy, float zoom, float alpha, void *user) {
    IsoRedrawClip clip;
    if (!iso_draw_redraw_clip(&clip)) return redrawn_object(sx, sy, zoom, alpha, user);
    if (clip.alpha_blend) k_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA);
    k_draw_tinted_scaled_bitmap_cut(g_object_bitmap, al_map_rgba_f(0, 1, 0, alpha), 0, 0, 16, 40, sx - 8 * zoom,
                                    sy - 40 * zoom, 16 * zoom, 40 * zoom, 0, clip.x, clip.y, clip.w, clip.h);
}

/* Three objects behind a wall of level-4 tiles (drawn with the ground, under them), redrawn
   see-through: a callback that cuts its own redraws gives the picture the clipped redraws give,
   and its three redraws reach OpenGL in one held draw. */
TEST(IsoDrawDisplay, SelfClippedRedrawsAreOneDrawWithThePictureOfTheClippedOnes) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    const ObjectDisplay gl;
    ASSERT_TRUE(gl.ok());
    {
        TileSet tiles = grey_tiles();
        MapPtr map = make_map(6, 6);
        for (int k = 0; k < 6; ++k) iso_map_set_height(map.get(), k, 4, 4), iso_map_set_height(map.get(), 4, k, 4);
        struct Picture {
            long draws;
            std::vector<Rgba> pixels;
        };
        auto draw = [&](ISO_DRAW_CALLBACK cb, float xray) {
            std::vector<IsoDrawItem> objects = {object_at(2.5f, 2.5f, 0.0f, 0, xray), object_at(2.5f, 1.5f, 0.0f, 1, xray),
                                                object_at(1.5f, 2.5f, 0.0f, 0, xray)};
            for (IsoDrawItem &o : objects) o.draw = cb, o.half_width = 8.0f;
            objects[1].user_data = (void *)1;
            iso_draw_set_self_clipping(self_clipped_object);
            iso_draw_hold_objects(1);
            Canvas canvas(480, 480, al_map_rgb(0, 0, 0));
            draw_all(map.get(), tiles.get(), objects.data(), (int)objects.size());
            const long before = g_test_gl_draws; /* the first draw recorded the ground */
            draw_all(map.get(), tiles.get(), objects.data(), (int)objects.size());
            Picture p{g_test_gl_draws - before, {}};
            iso_draw_hold_objects(0);
            iso_draw_set_self_clipping(nullptr);
            EXPECT_FALSE(al_is_bitmap_drawing_held()) << "the draw ends the hold it took";
            for (const IsoDrawItem &o : objects) EXPECT_EQ(o.occluded, xray > 0 ? 1 : 0) << "hidden by the wall";
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 480; ++x) p.pixels.push_back(pixel(canvas.get(), x, y));
            return p;
        };
        const Picture clipped = draw(redrawn_object, 0.5f), cut = draw(self_clipped_object, 0.5f);
        const Picture unseen = draw(redrawn_object, 0.0f);
        int off = 0, shown = 0;
        for (size_t i = 0; i < clipped.pixels.size(); ++i) {
            off += !near(cut.pixels[i], clipped.pixels[i], 0);
            shown += !near(unseen.pixels[i], clipped.pixels[i], 0);
        }
        EXPECT_GT(shown, 3 * 16 * 8) << "the redraws show below the wall's top";
        EXPECT_EQ(off, 0) << "pixels apart from the clipped redraws' picture";
        EXPECT_EQ(cut.draws, clipped.draws - 2) << "three redraws in one draw";
    }
}

}  // namespace
