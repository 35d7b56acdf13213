/* The world map's hover label under a real pointer: xdotool moves it over a window on an X server
   of the program's own (skipped without Xvfb or xdotool), the map is drawn into a memory bitmap of
   the window's size and the label's white text read back. Near a portal it names the portal, near
   unnamed stairs it says "(unnamed)", a little farther nothing; by the right and bottom edges the
   label is moved inside the display. */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "config.h"
#include "k_gui_text.h"
#include "k_gui_xvfb_test_util.h"
#include "map_renderer_test_util.h"
#include "minimap.h"
#include "state/entity_manager.h"
#include "world_map.h"
#include "world_map_test_util.h"

namespace {

const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_xvfb::OwnXvfb);

constexpr int kW = 640, kH = 480;

struct Object {
    int cx, cy, tx, ty;
    const char *id;
};

class WorldMapHover : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_XVFB();
        screen_ = std::make_unique<kgui_xvfb::Screen>(kW, kH);
        ASSERT_TRUE(screen_->ok());
        client_config_defaults(&g_client_config);
        entity_manager_init();
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        map_renderer_init();
        const MapMeta meta = rtest::wide_meta();
        map_renderer_set_meta(&meta);
        minimap_init(&mini_);
        minimap_set_bounds(&mini_, 4, 3, 0, 0);
        for (int i = 0; i < 12; ++i) mini_.explored[i] = 1;
        /* A portal and nameless stairs inside, portals at the grid's right and bottom corners. */
        place({{1, 1, 4, 16, "gate"}, {1, 1, 20, 16, ""}});
        place({{3, 0, 31, 0, "east"}});
        place({{3, 2, 31, 31, "south"}});
        world_map_init(&map_, kgui_xvfb::g_font, &mini_);
        world_map_toggle(&map_);
        ASSERT_TRUE(world_map_projection(&map_, kW, kH, &p_));
    }
    void TearDown() override {
        if (!screen_) return;
        world_map_free(&map_);
        minimap_free(&mini_);
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        entity_manager_shutdown();
        screen_.reset();
    }
    /* The objects of one chunk; stairs for those without an id, else portals. */
    void place(const std::vector<Object> &objects) {
        const std::string text = rtest::chunk_text(objects[0].cx, objects[0].cy, [&](cJSON *doc) {
            cJSON *list = cJSON_AddArrayToObject(doc, "map_objects");
            for (const Object &o : objects) {
                cJSON *obj = cJSON_CreateObject();
                cJSON_AddNumberToObject(obj, "type", o.id[0] == 0 ? MAP_OBJECT_STAIRS_UP : MAP_OBJECT_PORTAL);
                cJSON_AddNumberToObject(obj, "tile_x", o.tx);
                cJSON_AddNumberToObject(obj, "tile_y", o.ty);
                cJSON_AddStringToObject(obj, "id", o.id);
                cJSON_AddItemToArray(list, obj);
            }
        });
        Chunk *c = parse_chunk_from_json(text.c_str(), &rdr.meta);
        ASSERT_NE(c, nullptr);
        cache_hash_insert(c);
    }
    /* The marker of an object: its tile's centre projected. */
    void marker(const Object &o, float *x, float *y) const {
        world_map_project(&p_, o.cx * 32.0f + o.tx + 0.5f, o.cy * 32.0f + o.ty + 0.5f, x, y);
    }
    /* Moves the pointer and waits (at most 10 s) until Allegro's mouse state has it. */
    void point(int x, int y) {
        ASSERT_EQ(kgui_xvfb::Screen::xdo("mousemove --window " + screen_->window() + " " + std::to_string(x) + " " +
                                         std::to_string(y)),
                  0);
        ALLEGRO_MOUSE_STATE ms{};
        const double give_up = al_get_time() + 10;
        while (al_get_time() < give_up) {
            ALLEGRO_EVENT ev;
            al_wait_for_event_timed(screen_->queue(), &ev, 0.02);
            al_get_mouse_state(&ms);
            if (ms.x == x && ms.y == y) return;
        }
        FAIL() << "the pointer did not reach " << x << "," << y << " within 10 s (at " << ms.x << "," << ms.y << ")";
    }
    /* The white text's bounding box in the map drawn now: left, top, right, bottom; all -1 for none. */
    std::vector<int> white_text() { return worldmaptest::MapPicture(&map_, kW, kH).bounds(255, 255, 255); }

    std::unique_ptr<kgui_xvfb::Screen> screen_;
    MinimapState mini_{};
    WorldMapUiState map_{};
    WorldMapProjection p_{};
};

TEST_F(WorldMapHover, TheMarkerUnderThePointerIsNamedBesideIt) {
    if (IsSkipped()) return;
    const int lh = al_get_font_line_height(kgui_xvfb::g_font);
    struct Case {
        const char *what;
        Object object;
        int dx, dy; /* the pointer from the marker's pixel */
        const char *label; /* nullptr: none */
    };
    const Case cases[] = {
        {"within 7 pixels of a portal", {1, 1, 4, 16, "gate"}, 4, 4, "gate"},
        {"a little farther", {1, 1, 4, 16, "gate"}, 7, 5, nullptr},
        {"stairs without an id", {1, 1, 20, 16, ""}, -4, 3, "(unnamed)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        float mx, my;
        marker(c.object, &mx, &my);
        const int px = static_cast<int>(std::floor(mx)) + c.dx, py = static_cast<int>(std::floor(my)) + c.dy;
        point(px, py);
        const std::vector<int> box = white_text();
        if (!c.label) {
            EXPECT_EQ(box[0], -1) << "no label";
            continue;
        }
        /* The text at (pointer + 14, pointer + 14). */
        ASSERT_NE(box[0], -1) << "a label";
        EXPECT_NEAR(box[0], px + 14, 1);
        EXPECT_NEAR(box[1], py + 14, 1);
        EXPECT_LT(box[3], py + 14 + lh);
        EXPECT_NEAR(box[2] - box[0] + 1, _text_width(kgui_xvfb::g_font, c.label), 6);
    }
}

TEST_F(WorldMapHover, ALabelByTheRightOrBottomEdgeIsMovedInside) {
    if (IsSkipped()) return;
    const int lh = al_get_font_line_height(kgui_xvfb::g_font);
    struct Case {
        Object object;
        bool right, bottom; /* which edge the label is moved off */
    };
    for (const Case &c : {Case{{3, 0, 31, 0, "east"}, true, false}, Case{{3, 2, 31, 31, "south"}, false, true}}) {
        SCOPED_TRACE(c.object.id);
        float mx, my;
        marker(c.object, &mx, &my);
        const int px = static_cast<int>(std::floor(mx)), py = static_cast<int>(std::floor(my));
        point(px, py);
        const std::vector<int> box = white_text();
        ASSERT_NE(box[0], -1) << "a label";
        const float tw = _text_width(kgui_xvfb::g_font, c.object.id);
        EXPECT_NEAR(box[0], c.right ? kW - tw - 12 : px + 14, 1);
        EXPECT_NEAR(box[1], c.bottom ? kH - lh - 8 : py + 14, 1);
    }
}

}  // namespace
