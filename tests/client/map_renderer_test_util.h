/* Shared by the map renderer's tests: chunk texts built with the JSON library, a renderer reset
   to its start state with a test clock, and small chunk records for the cache. */
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "k_gui.h"
#include "k_network_msg.h"
#include "map.h"
#include "render/map_renderer.h"

namespace rtest {

/* A chunk document in the file format: every layer of 1024 zeros, no lists; edit changes it. */
inline std::string chunk_text(int cx, int cy, const std::function<void(cJSON *)> &edit = {}) {
    cJSON *doc = cJSON_CreateObject();
    cJSON_AddStringToObject(doc, "magic", "KCHK");
    cJSON_AddNumberToObject(doc, "format_version", 2);
    cJSON_AddNumberToObject(doc, "cx", cx);
    cJSON_AddNumberToObject(doc, "cy", cy);
    const int zeros[MAP_CHUNK_TILES] = {};
    for (const char *layer : {"ground", "overlay", "collision", "music"})
        cJSON_AddItemToObject(doc, layer, cJSON_CreateIntArray(zeros, MAP_CHUNK_TILES));
    cJSON *segs = cJSON_AddArrayToObject(doc, "segments");
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) cJSON_AddItemToArray(segs, cJSON_CreateNumber(0));
    int inherit[MAP_CHUNK_TILES];
    for (int &v : inherit) v = 255;
    cJSON_AddItemToObject(doc, "tile_safe", cJSON_CreateIntArray(inherit, MAP_CHUNK_TILES));
    cJSON_AddItemToObject(doc, "tile_dark", cJSON_CreateIntArray(inherit, MAP_CHUNK_TILES));
    if (edit) edit(doc);
    char *printed = cJSON_PrintUnformatted(doc);
    std::string out = printed ? printed : "";
    free(printed);
    cJSON_Delete(doc);
    return out;
}

/* Sets tile i of a layer of the document. */
inline void set_cell(cJSON *doc, const char *layer, int i, cJSON *value) {
    cJSON_ReplaceItemInArray(cJSON_GetObjectItem(doc, layer), i, value);
}

/* A cache chunk without a map: just its coordinates and loaded flag. */
inline Chunk *bare_chunk(int cx, int cy) {
    Chunk *c = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
    c->cx = cx;
    c->cy = cy;
    c->loaded = 1;
    return c;
}

inline double &test_now() {
    static double now = 1000.0;
    return now;
}
inline double test_clock() { return test_now(); }

/* A map with a large grid around the origin and four ground tilesets. */
inline MapMeta wide_meta(const char *id = "testmap") {
    MapMeta m{};
    snprintf(m.id, sizeof m.id, "%s", id);
    m.chunk_grid_w = m.chunk_grid_h = 64;
    m.origin_cx = m.origin_cy = -32;
    m.max_height = 16;
    m.ground_count = 4;
    return m;
}

/* The renderer as the process starts it, on the test clock; everything cached is released. */
class RendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        map_renderer_init();
        rdr.centre_cx = rdr.centre_cy = 0;
        rdr.view_span_x = rdr.view_span_y = rdr.view_radius = 1;
        test_now() = 1000.0;
        k_gui_set_clock(test_clock);
    }
    void TearDown() override {
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        k_gui_set_clock(nullptr);
    }
};

/* A received message as the dispatcher hands it over: its type already taken. */
struct Msg {
    NETW_MSG *m = nullptr;
    Msg() { create_msg(&m); }
    ~Msg() { delete_msg(&m); }
    Msg &i(int v) {
        add_int_to_msg(m, v);
        return *this;
    }
    Msg &s(const std::string &v) {
        if (v.empty())
            add_strdup_to_msg(m, "");
        else
            add_bytes_to_msg(m, v.data(), v.size());
        return *this;
    }
};

/* MSG_CHUNK_DATA as the server sends it, after the type. */
inline void deliver_chunk(int cx, int cy, const std::string &payload, int compressed = 0,
                          const std::string &map_id = "testmap") {
    Msg msg;
    msg.i(cx).i(cy).i(compressed).s(map_id).s(payload);
    map_renderer_handle_chunk_data(msg.m);
}

}  // namespace rtest
