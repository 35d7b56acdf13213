/* Map edit acknowledgements: a python3 script edits a chunk's JSON by the rules and sends the
   same edits as MSG_MAP_EDIT_ACK through the scripted server; the acked chunk must equal the
   edited JSON parsed, field by field. Then the cases the rules single out: capacities, the
   generated names, doors, an evicted chunk, another map's ack, a short message, and the lights
   of added and removed emitters, which eviction must free exactly. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "connection.h"
#include "entity_test_util.h"
#include "k_log.h"
#include "k_network.h"
#include "k_network_close.h"
#include "k_test_support.h"
#include "lighting.h"
#include "map_renderer_test_util.h"
#include "msg_types.h"
#include "render/map_renderer.h"
#include "scripted_server_util.h"

namespace {

// Applies map edit acknowledgements to a cached chunk and checks that the chunk, its isometric map
// and its lights end up as the edits demand. The fixture loads the village's metadata,
// cache_village puts a parsed chunk into the cache, and ack builds a message by hand and feeds it
// to map_renderer_apply_edit_ack. One test takes the longer path, through a Python script and a
// server process, and compares the result with a fresh parse by expect_same_chunk. A chunk must be
// cached before its ack arrives, and the map named in the ack must be the loaded one, or the edits
// are dropped.
std::string package_assets() { return std::string(KESTOVA_PACKAGE_DIR) + "/assets"; }
std::string village_dir() { return package_assets() + "/maps/village"; }

// Shares the renderer rdr, the loaded map metadata and the global light list among the tests.
// Pointers returned by cache_village stay with the cache, while those from parse belong to the
// caller until they are inserted.
class EditAck : public rtest::RendererTest {
protected:
    void SetUp() override {
        rtest::RendererTest::SetUp();
        lighting_init();
        lighting_clear_lights();
        // The metadata must be in place before any chunk is parsed, because parse passes rdr.meta
        // to the parser. It also makes "village" the current map that acks are matched against.
        ASSERT_TRUE(map_load_meta(village_dir().c_str(), &rdr.meta));
        rdr.meta_set = 1;
    }
    void TearDown() override {
        rtest::RendererTest::TearDown();
        // Lights and emitter definitions are global, so what the emitter test adds is dropped here
        // and cannot shift the counts of a later test.
        lighting_clear_lights();
        particle_emitter_defs_clear();
    }
    // A failed parse is recorded but does not stop the test, so callers must check for null
    // themselves.
    Chunk *parse(const std::string &text) {
        Chunk *c = parse_chunk_from_json(text.c_str(), &rdr.meta);
        EXPECT_NE(c, nullptr);
        return c;
    }
    /* A cached copy of the village's chunk (0, 0). */
    Chunk *cache_village(int cx = 0, int cy = 0) {
        // The file is the one for (0, 0) whatever cx and cy say; other coordinates just relabel
        // the same content, which gives a test a chunk away from the origin.
        Chunk *c = parse(ktest::read_file(village_dir() + "/0_0.json"));
        if (!c) return nullptr;
        // The coordinates are set before insertion so that the lookup by (cx, cy) on return finds
        // this chunk.
        c->cx = cx, c->cy = cy;
        cache_hash_insert(c);
        return map_renderer_get_chunk(cx, cy);
    }
    /* An ack of chunk (0, 0) with ops already in wire order. */
    static void ack(std::vector<int> ops_ints, std::vector<std::string> strs, int ops, const char *map = "village",
                    int cx = 0, int cy = 0) {
        rtest::Msg m;
        // The message type is left out, because the dispatcher has already read it when the
        // renderer gets the message. The map name and the strings of all operations come first,
        // then chunk x, chunk y, revision 9 and the operation count, then the integers of all
        // operations. Both vectors must therefore list their operands in the order of the
        // operations.
        m.s(map);
        for (const std::string &s : strs) m.s(s);
        m.i(cx).i(cy).i(9).i(ops);
        for (int v : ops_ints) m.i(v);
        map_renderer_apply_edit_ack(m.m);
    }
};

// Compares by position, so lists must agree in order as well as in content. Counts are asserted
// before the loops that use them, so a shorter list in b is not read past its end; such an
// assertion leaves this function but not the calling test.
void expect_same_chunk(const Chunk &a, const Chunk &b) {
    EXPECT_EQ(a.revision, b.revision);
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
        // Tiles are stored row by row with 32 to a row: index 69 is reported as tile 5,2.
        SCOPED_TRACE("tile " + std::to_string(i % 32) + "," + std::to_string(i / 32));
        EXPECT_EQ(a.ground[i], b.ground[i]);
        EXPECT_EQ(a.overlay[i], b.overlay[i]);
        EXPECT_EQ(a.heightmap[i], b.heightmap[i]);
        EXPECT_EQ(a.collision[i], b.collision[i]);
        EXPECT_EQ(a.music[i], b.music[i]);
        EXPECT_EQ(a.tile_safe[i], b.tile_safe[i]);
        EXPECT_EQ(a.tile_dark[i], b.tile_dark[i]);
        ASSERT_EQ(a.segments[i].count, b.segments[i].count);
        for (int s = 0; s < a.segments[i].count; ++s) {
            EXPECT_EQ(a.segments[i].spans[s].bottom, b.segments[i].spans[s].bottom);
            EXPECT_EQ(a.segments[i].spans[s].top, b.segments[i].spans[s].top);
            EXPECT_EQ(a.segments[i].spans[s].top_terrain, b.segments[i].spans[s].top_terrain);
            EXPECT_EQ(a.segments[i].spans[s].side_terrain, b.segments[i].spans[s].side_terrain);
        }
        /* The isometric map follows the chunk as a fresh parse builds it. */
        ASSERT_TRUE(a.iso && b.iso);
        EXPECT_EQ(a.iso->terrain[i], b.iso->terrain[i]);
        EXPECT_EQ(a.iso->heightmap[i], b.iso->heightmap[i]);
        EXPECT_EQ(a.iso->ability[i], b.iso->ability[i]);
        // The isometric overlay may be absent, so it is compared when both chunks have one.
        if (a.iso->overlay && b.iso->overlay) {
            EXPECT_EQ(a.iso->overlay[i], b.iso->overlay[i]);
        }
    }
    EXPECT_EQ(a.slope_enabled, b.slope_enabled);
    EXPECT_EQ(a.slope_threshold, b.slope_threshold);
    EXPECT_EQ(a.safe, b.safe);
    EXPECT_EQ(a.dark_place, b.dark_place);
    ASSERT_EQ(a.static_object_count, b.static_object_count);
    for (int i = 0; i < a.static_object_count; ++i) {
        const ChunkStaticObject &x = a.static_objects[i], &y = b.static_objects[i];
        SCOPED_TRACE(std::string("static object ") + y.id);
        EXPECT_STREQ(x.id, y.id);
        EXPECT_STREQ(x.object_id, y.object_id);
        EXPECT_STREQ(x.iso_dir, y.iso_dir);
        EXPECT_EQ(x.tile_x, y.tile_x);
        EXPECT_EQ(x.tile_y, y.tile_y);
        EXPECT_EQ(x.interactive, y.interactive);
    }
    ASSERT_EQ(a.spawn_point_count, b.spawn_point_count);
    for (int i = 0; i < a.spawn_point_count; ++i) {
        const SpawnPoint &x = a.spawn_points[i], &y = b.spawn_points[i];
        SCOPED_TRACE(std::string("spawn point ") + y.id);
        EXPECT_STREQ(x.id, y.id);
        EXPECT_STREQ(x.type, y.type);
        EXPECT_STREQ(x.entity_id, y.entity_id);
        EXPECT_EQ(x.tile_x, y.tile_x);
        EXPECT_EQ(x.tile_y, y.tile_y);
        EXPECT_EQ(x.facing, y.facing);
        EXPECT_EQ(x.respawn_ms, y.respawn_ms);
    }
    ASSERT_EQ(a.emitter_count, b.emitter_count);
    for (int i = 0; i < a.emitter_count; ++i) {
        const ChunkEmitter &x = a.emitters[i], &y = b.emitters[i];
        SCOPED_TRACE(std::string("emitter ") + y.def_id);
        EXPECT_STREQ(x.def_id, y.def_id);
        EXPECT_EQ(x.tile_x, y.tile_x);
        EXPECT_EQ(x.tile_y, y.tile_y);
        // These values travel as scaled integers, such as 250 for 2.5, so they are compared with a
        // tolerance of a few last digits instead of exactly.
        EXPECT_DOUBLE_EQ(x.offset_z, y.offset_z);
        EXPECT_DOUBLE_EQ(x.rotation, y.rotation);
        EXPECT_DOUBLE_EQ(x.scale, y.scale);
        EXPECT_EQ(x.active, y.active);
    }
    ASSERT_EQ(a.map_object_count, b.map_object_count);
    for (int i = 0; i < a.map_object_count; ++i) {
        const MapObject &x = a.map_objects[i], &y = b.map_objects[i];
        SCOPED_TRACE(std::string("map object ") + y.id);
        EXPECT_STREQ(x.id, y.id);
        EXPECT_EQ(x.type, y.type);
        EXPECT_EQ(x.tile_x, y.tile_x);
        EXPECT_EQ(x.tile_y, y.tile_y);
        EXPECT_STREQ(x.sprite_path, y.sprite_path);
        EXPECT_STREQ(x.iso_dir, y.iso_dir);
        EXPECT_STREQ(x.display_name, y.display_name);
        EXPECT_EQ(x.is_open, y.is_open);
        EXPECT_STREQ(x.lock_item_id, y.lock_item_id);
        EXPECT_STREQ(x.target_map, y.target_map);
        EXPECT_EQ(x.target_cx, y.target_cx);
        EXPECT_EQ(x.target_cy, y.target_cy);
        EXPECT_EQ(x.target_tile_x, y.target_tile_x);
        EXPECT_EQ(x.target_tile_y, y.target_tile_y);
        EXPECT_EQ(x.target_z, y.target_z);
        EXPECT_EQ(x.gold_min, y.gold_min);
        EXPECT_EQ(x.gold_max, y.gold_max);
        EXPECT_EQ(x.respawn_timer_sec, y.respawn_timer_sec);
        EXPECT_EQ(x.required_level, y.required_level);
        EXPECT_EQ(x.chest_state, y.chest_state);
        // Only the number of loot entries is compared, not the entries themselves.
        EXPECT_EQ(x.loot_count, y.loot_count);
    }
}

TEST_F(EditAck, TheAckedChunkEqualsPythonsEditedJsonThroughTheScriptedServer) {
    Chunk *cached = cache_village();
    ASSERT_NE(cached, nullptr);
    // The script returns one JSON object: the operands to send, the chunk after the edits, and how
    // many operations were announced and how many took effect.
    const std::string out = ktest::run_python_script("client/data/map_edit_ref.py", village_dir() + "/0_0.json village", "");
    cJSON *ref = cJSON_Parse(out.c_str());
    ASSERT_NE(ref, nullptr) << out;
    ktest::TempDir dir;
    cJSON *wire = cJSON_CreateObject();
    // Added by reference: ref keeps owning both arrays, so deleting wire below frees just the
    // wrappers and ref stays usable.
    cJSON_AddItemReferenceToObject(wire, "ints", cJSON_GetObjectItem(ref, "ints"));
    cJSON_AddItemReferenceToObject(wire, "strings", cJSON_GetObjectItem(ref, "strings"));
    char *wire_text = cJSON_PrintUnformatted(wire);
    ktest::write_file(dir.file("ack.json"), wire_text);
    free(wire_text);
    cJSON_Delete(wire);
    // The edited chunk is turned back into text so that it goes through the same parser as a chunk
    // from disk.
    char *edited_text = cJSON_PrintUnformatted(cJSON_GetObjectItem(ref, "edited"));
    const int applied = cJSON_GetObjectItem(ref, "applied")->valueint, ops = cJSON_GetObjectItem(ref, "ops")->valueint;
    ASSERT_LT(applied, ops) << "the scenario ends with an unknown code and edits after it";

    clienttest::ScriptedServer server("--package " + nettest::shq(package_assets()) +
                                      " --account knight:kn1ght-pw --edit-ack " + nettest::shq(dir.file("ack.json")));
    ASSERT_TRUE(server.ok()) << server.output();
    NETWORK *net = nullptr;
    ASSERT_TRUE(client_net_open(&net, "127.0.0.1", server.port().c_str()));
    netw_start_thr_engine(net);
    // The sequence restarts before the handshake, the first message of the new connection.
    msg_sequence_reset();
    ASSERT_EQ(client_send_handshake(net), TRUE);
    NETW_MSG *login = nullptr;
    ASSERT_EQ(create_msg(&login), TRUE);
    msg_begin(login, MSG_LOGIN);
    add_strdup_to_msg(login, "knight");
    add_strdup_to_msg(login, "kn1ght-pw");
    ASSERT_EQ(msg_send(net, &login), TRUE);

    // Installed before the receive loop, since the lines checked below are logged while the ack is
    // applied.
    ktest::LogCapture log(LOG_DEBUG);
    bool acked = false;
    // A steady clock bounds the wait at 30 seconds, so a server that never acks fails the test
    // instead of hanging it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!acked && std::chrono::steady_clock::now() < end) {
        K_STR *raw = netw_get_msg(net);
        // Nothing has arrived yet; a short sleep keeps the loop from spinning.
        if (!raw) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        NETW_MSG *msg = make_msg_from_str(raw);
        free_kstr(raw);
        int type = -1;
        // Reading the type moves the message on to the map name, which is where
        // map_renderer_apply_edit_ack begins. Other messages are read off and deleted.
        if (msg && get_int_from_msg(msg, &type) && type == MSG_MAP_EDIT_ACK) {
            map_renderer_apply_edit_ack(msg); /* as the dispatcher hands it over */
            acked = true;
        }
        if (msg) delete_msg(&msg);
    }
    // Closed before the assertion, so a missing ack does not leave the connection open.
    netw_close(&net);
    ASSERT_TRUE(acked) << server.output();
    EXPECT_TRUE(log.contains("edit_ack: skipping unknown op_type 9")) << log.text();
    // The log line gives the number of operations announced, which is larger than the number
    // applied because of the unknown code.
    EXPECT_TRUE(log.contains("applied edit_ack: chunk (0,0) rev=6, " + std::to_string(ops) + " ops")) << log.text();

    Chunk *want = parse(edited_text);
    free(edited_text);
    cJSON_Delete(ref);
    ASSERT_NE(want, nullptr);
    expect_same_chunk(*map_renderer_get_chunk(0, 0), *want);
    // This chunk never entered the cache, so the test frees it, and its isometric map first
    // because the pointer to it lies inside the chunk.
    iso_map_free(&want->iso);
    free(want);
}

TEST_F(EditAck, NamesHeightsAndDoorsFollowTheRules) {
    /* Ten static objects, then one more without an id at (3, 4) of chunk (2, 1). */
    Chunk *c = cache_village(2, 1);
    ASSERT_NE(c, nullptr);
    // Cutting the list to ten fixes the index of the next object at 10, whatever the village file
    // holds.
    c->static_object_count = 10;
    ack({MAP_EDIT_ADD_STATIC_OBJECT, 3, 4, 1}, {"barrel", "", ""}, 1, "village", 2, 1);
    ASSERT_EQ(c->static_object_count, 11);
    // The generated id holds world tile coordinates and the list index: 2 * 32 + 3 = 67, 1 * 32 +
    // 4 = 36, and 10.
    EXPECT_STREQ(c->static_objects[10].id, "obj_67_36_10");

    /* Two spans flattened by a height of 0. */
    ack({MAP_EDIT_SET_SEGMENTS, 5, 5, 2, 0, 3, -1, -1, 5, 8, -1, -1, MAP_EDIT_SET_HEIGHT, 5, 5, 0}, {}, 2, "village", 2, 1);
    EXPECT_EQ(c->segments[5 + 32 * 5].count, 0);
    EXPECT_EQ(c->heightmap[5 + 32 * 5], 0);
    EXPECT_EQ(c->iso->heightmap[5 + 32 * 5], 0);

    /* An open door's removal leaves its tile's collision as it is; a closed one unblocks it. */
    ack({MAP_EDIT_ADD_MAP_OBJECT, 9, 9, MAP_OBJECT_DOOR, 0, 0, 0, 0, 0, MAP_EDIT_ADD_MAP_OBJECT, 10, 9, MAP_OBJECT_DOOR,
         0, 0, 0, 0, 0},
        {"", "", "", "", "", ""}, 2, "village", 2, 1);
    // The doors were sent without ids and appended, so they are the last two records, and their
    // generated ids are read back from there.
    const int n = c->map_object_count;
    EXPECT_EQ(c->collision[9 + 32 * 9], 1);
    // The isometric map mirrors the collision with its own codes: 3 for the blocked tile here, 1
    // for the unblocked one below.
    EXPECT_EQ(c->iso->ability[9 + 32 * 9], 3);
    MapObject &open = c->map_objects[n - 2];
    open.is_open = 1;
    // Copied into strings because the ack removes the very records that hold these ids.
    const std::string open_id = open.id, closed_id = c->map_objects[n - 1].id;
    ack({MAP_EDIT_REMOVE_MAP_OBJECT, MAP_EDIT_REMOVE_MAP_OBJECT}, {open_id, closed_id}, 2, "village", 2, 1);
    EXPECT_EQ(c->map_object_count, n - 2);
    EXPECT_EQ(c->collision[9 + 32 * 9], 1) << "an open door's tile stays as it is";
    EXPECT_EQ(c->collision[10 + 32 * 9], 0);
    EXPECT_EQ(c->iso->ability[10 + 32 * 9], 1);

    /* A door outside the chunk writes no collision anywhere (x + 32 y would be another tile's). */
    uint8_t before[MAP_CHUNK_TILES];
    memcpy(before, c->collision, sizeof before);
    // Without a bounds check, (40, 0) would give index 40, which is tile (8, 1), and (-1, 1) would
    // give 31, which is tile (31, 0). Both lie inside the array, so a wrong write would show up as
    // a changed byte rather than a crash.
    ack({MAP_EDIT_ADD_MAP_OBJECT, 40, 0, MAP_OBJECT_DOOR, 0, 0, 0, 0, 0, MAP_EDIT_ADD_MAP_OBJECT, -1, 1, MAP_OBJECT_DOOR,
         0, 0, 0, 0, 0},
        {"", "", "", "", "", ""}, 2, "village", 2, 1);
    EXPECT_EQ(memcmp(before, c->collision, sizeof before), 0);
    // The last record is the closed door at (-1, 1), whose removal must not unblock tile (31, 0)
    // either.
    ack({MAP_EDIT_REMOVE_MAP_OBJECT}, {c->map_objects[c->map_object_count - 1].id}, 1, "village", 2, 1);
    EXPECT_EQ(memcmp(before, c->collision, sizeof before), 0);
}

TEST_F(EditAck, FullListsIgnoreAdditions) {
    Chunk *c = cache_village();
    ASSERT_NE(c, nullptr);
    // Raising the counts to their limits fills the lists without building real records.
    c->static_object_count = MAP_STATIC_OBJECTS_MAX;
    c->spawn_point_count = MAP_SPAWN_POINTS_MAX;
    c->emitter_count = MAP_EMITTERS_MAX;
    // Slots from 1 on get distinct ids, none of them equal to the "fx" that the ack tries to add.
    for (int i = 1; i < MAP_EMITTERS_MAX; ++i) snprintf(c->emitters[i].def_id, sizeof c->emitters[i].def_id, "e%d", i);
    c->map_object_count = MAP_OBJECTS_MAX;
    // The strings are shared out as three for the static object, three for the spawn point, one
    // for the emitter and three for the portal.
    ack({MAP_EDIT_ADD_STATIC_OBJECT, 1, 1, 0, MAP_EDIT_ADD_SPAWN_POINT, 1, 1, 0, 0, MAP_EDIT_ADD_EMITTER, 1, 1, 0, 0, 0,
         MAP_EDIT_ADD_MAP_OBJECT, 1, 1, MAP_OBJECT_PORTAL, 0, 0, 0, 0, 0},
        {"a", "", "", "sp", "npc", "x", "fx", "", "", ""}, 4);
    EXPECT_EQ(c->static_object_count, MAP_STATIC_OBJECTS_MAX);
    EXPECT_EQ(c->spawn_point_count, MAP_SPAWN_POINTS_MAX);
    EXPECT_EQ(c->emitter_count, MAP_EMITTERS_MAX);
    EXPECT_EQ(c->map_object_count, MAP_OBJECTS_MAX);
    EXPECT_EQ(c->revision, 9) << "the ack still lands";
}

TEST_F(EditAck, UncachedChunksOtherMapsAndShortMessagesChangeNothingThatWasNotSent) {
    ktest::LogCapture log(LOG_DEBUG);
    // Nothing is cached yet, so this ack must end in a log line.
    ack({MAP_EDIT_SET_GROUND, 1, 1, 2}, {}, 1);
    EXPECT_TRUE(log.contains("edit_ack for uncached chunk (0,0) \u2014 ignoring")) << log.text();
    Chunk *c = cache_village();
    ASSERT_NE(c, nullptr);
    const int ground = c->ground[1 + 32];
    // The value sent differs from the present one, so an edit wrongly applied could not go
    // unnoticed.
    ack({MAP_EDIT_SET_GROUND, 1, 1, ground + 1}, {}, 1, "dungeon");
    EXPECT_EQ(c->ground[1 + 32], ground) << "another map's ack is a late answer";
    // The revision stays at the file's 1 too; accepting the ack would have made it 9.
    EXPECT_EQ(c->revision, 1);
    /* Three operations announced, one sent: the missing codes would read as 0, SET_GROUND of
       tile (0, 0). */
    const int corner = c->ground[0];
    ack({MAP_EDIT_SET_MUSIC, 2, 2, 4}, {}, 3);
    // The operation that did arrive is kept: index 2 + 64 is tile (2, 2).
    EXPECT_EQ(c->music[2 + 64], 4);
    EXPECT_EQ(c->ground[0], corner);
    EXPECT_TRUE(log.contains("edit_ack: the message ends after 1 of 3 ops")) << log.text();
    /* A chunk evicted and fetched again arrives edited by the server: the ack for it is dropped. */
    cache_evict(cache_find(0, 0));
    ack({MAP_EDIT_SET_GROUND, 1, 1, 3}, {}, 1);
    // An ack must not bring an evicted chunk back into the cache.
    EXPECT_EQ(map_renderer_get_chunk(0, 0), nullptr);
}

TEST_F(EditAck, EmitterLightsBelongToTheChunkSoEvictionFreesExactlyThem) {
    ktest::TempDir defs;
    ktest::write_file(defs.file("glow.json"),
                      R"({"id": "glow", "additive_blend": 1, "r_start": 255, "g_start": 128, "b_start": 0,
                          "light_radius": 3, "light_intensity": 0.8})");
    // This definition names neither additive blending nor a light radius, so its emitter must add
    // no light.
    ktest::write_file(defs.file("smoke.json"), R"({"id": "smoke"})");
    particle_emitter_defs_clear();
    ASSERT_EQ(particle_emitter_defs_load(defs.path().c_str()), 2);
    Chunk *c = cache_village();
    ASSERT_NE(c, nullptr);
    ChunkCacheEntry &e = rdr.cache[cache_find(0, 0)];
    // Baselines are taken after caching, so lights of the village's own emitters do not disturb
    // the differences below.
    const int lights_before = lighting_light_count(), recorded_before = e.light_count;
    const int placed = c->emitter_count; /* the village's own, after which the added ones go */

    /* Scale 0 is stored as 1.0; an additive definition gets a light at the tile's centre. */
    ack({MAP_EDIT_ADD_EMITTER, 4, 5, 250, 45, 0, MAP_EDIT_ADD_EMITTER, 6, 6, 0, 0, 200}, {"glow", "smoke"}, 2);
    ASSERT_EQ(c->emitter_count, placed + 2);
    const ChunkEmitter &glow = c->emitters[placed];
    EXPECT_DOUBLE_EQ(glow.offset_z, 2.5);
    EXPECT_DOUBLE_EQ(glow.rotation, 45);
    EXPECT_DOUBLE_EQ(glow.scale, 1.0);
    EXPECT_DOUBLE_EQ(c->emitters[placed + 1].scale, 2.0);
    EXPECT_EQ(lighting_light_count(), lights_before + 1);
    EXPECT_EQ(e.light_count, recorded_before + 1) << "the chunk records the light it added";
    const Light *lights = lighting_get_lights(nullptr);
    // The chunk's record holds indices into the global light list, and its last entry is the light
    // just added.
    const Light &added = lights[e.lights[e.light_count - 1]];
    EXPECT_FLOAT_EQ(added.x, 4.5f);
    EXPECT_FLOAT_EQ(added.y, 5.5f);
    // The light does not copy the definition's strength and reach: intensity 0.8 arrives as 0.6
    // and radius 3 as 4. The colour is scaled from 0..255 to 0..1.
    EXPECT_FLOAT_EQ(added.intensity, 0.6f);
    EXPECT_FLOAT_EQ(added.radius, 4.0f);
    EXPECT_FLOAT_EQ(added.g, 128 / 255.0f);

    /* Removing it frees that light and drops it from the record. */
    ack({MAP_EDIT_REMOVE_EMITTER, 4, 5}, {"glow"}, 1);
    EXPECT_EQ(c->emitter_count, placed + 1);
    EXPECT_STREQ(c->emitters[placed].def_id, "smoke") << "the last record took the removed one's place";
    EXPECT_EQ(lighting_light_count(), lights_before);
    EXPECT_EQ(e.light_count, recorded_before);

    /* Another light takes the freed slot; evicting the chunk must not free it. */
    ack({MAP_EDIT_ADD_EMITTER, 7, 7, 0, 0, 100}, {"glow"}, 1);
    // Added directly through the lighting functions, so no chunk has a record of this light.
    const int foreign = lighting_add_light(99.5f, 99.5f, 0, 1, 1, 1, 1, 2, 1);
    ASSERT_GE(foreign, 0);
    const int total = lighting_light_count();
    cache_evict(cache_find(0, 0));
    // Eviction takes away the light of the emitter at (7, 7) and those recorded at the start; the
    // directly added one stays in the count.
    EXPECT_EQ(lighting_light_count(), total - 1 - recorded_before);
    EXPECT_TRUE(lights[foreign].active) << "another owner's light survives the eviction";
}

}  // namespace
