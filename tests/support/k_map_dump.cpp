/* The dump format shared with tests/shared/data/gen_chunks.py. */
#include "k_map_dump.h"

#include <cstdio>
#include <sstream>

namespace ktest {

// Puts a whole layer on one line, MAP_CHUNK_TILES values after the name, so one wrong tile shows
// up in first_difference as one differing line that starts with the layer's name.
static void layer_line(std::ostringstream &o, const char *name, const int32_t *v) {
    o << name;
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) o << ' ' << v[i];
    o << '\n';
}

// The overload for byte layers. The cast matters: a stream writes uint8_t as a character, so a
// tile value of 10 would come out as a line break and split the layer in two.
static void layer_line(std::ostringstream &o, const char *name, const uint8_t *v) {
    o << name;
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) o << ' ' << static_cast<int>(v[i]);
    o << '\n';
}

// Seventeen significant digits are enough to tell any two doubles apart, where a stream's default
// six would hide small differences; 0.1 comes out as 0.10000000000000001.
static std::string g17(double d) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

std::string dump_meta(const MapMeta &m) {
    std::ostringstream o;
    o << "id " << m.id << "\ndisplay_name " << m.display_name << "\nchunk_grid_w " << m.chunk_grid_w
      << "\nchunk_grid_h " << m.chunk_grid_h << "\norigin_cx " << m.origin_cx << "\norigin_cy " << m.origin_cy
      << "\ndefault_music " << m.default_music << "\nmax_height " << m.max_height << "\nprojection " << m.projection
      << "\nground_count " << m.ground_count << '\n';
    for (int i = 0; i < m.ground_count; ++i) {
        const GroundTileset &g = m.ground[i];
        // The name and the asset come last with a bar between them, so a space inside a name does
        // not blur where the earlier fields end.
        o << "ground" << i << ' ' << g.id << ' ' << g.move_cost << ' ' << g.blocking << ' ' << g.name << '|' << g.asset
          << '\n';
    }
    o << "overlay_count " << m.overlay_count << '\n';
    for (int i = 0; i < m.overlay_count; ++i) {
        const OverlayTileset &t = m.overlay[i];
        o << "overlay" << i << ' ' << t.id << ' ' << t.height << ' ' << t.name << '|' << t.asset << '\n';
    }
    o << "spawn " << m.spawn_cx << ' ' << m.spawn_cy << ' ' << m.spawn_tile_x << ' ' << m.spawn_tile_y << ' '
      << m.spawn_facing << '\n';
    return o.str();
}

std::string dump_chunk(const Chunk &c) {
    std::ostringstream o;
    o << "cx " << c.cx << "\ncy " << c.cy << "\nformat_version " << c.format_version << "\nrevision " << c.revision
      << '\n';
    layer_line(o, "ground", c.ground);
    layer_line(o, "overlay", c.overlay);
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
        const ISO_TILE_SEGMENTS &s = c.segments[i];
        // Tiles without spans get no line at all. The tile index printed on the others keeps the
        // gaps visible: spans on tiles 3 and 7 alone give just the lines starting with seg 3 and
        // seg 7.
        if (s.count <= 0) continue;
        o << "seg " << i << ' ' << s.count;
        for (int k = 0; k < s.count; ++k)
            o << ' ' << s.spans[k].bottom << ' ' << s.spans[k].top << ' ' << s.spans[k].top_terrain << ' '
              << s.spans[k].side_terrain;
        o << '\n';
    }
    layer_line(o, "heightmap", c.heightmap);
    layer_line(o, "collision", c.collision);
    layer_line(o, "music", c.music);
    o << "music_override " << c.music_override << "\nchunk_name " << c.chunk_name << "\nslope " << c.slope_enabled
      << ' ' << c.slope_threshold << '\n';
    // The count goes on a line of its own ahead of the entries, as with the other lists below, so
    // an empty list still leaves a trace (travel_points 0) and a missing entry also shows in the
    // count.
    o << "travel_points " << c.travel_point_count << '\n';
    for (int i = 0; i < c.travel_point_count; ++i) {
        const TravelPoint &t = c.travel_points[i];
        o << "tp" << i << ' ' << t.tile_x << ' ' << t.tile_y << ' ' << t.width << ' ' << t.height << ' '
          << t.exit_facing << ' ' << t.target_cx << ' ' << t.target_cy << ' ' << t.target_tile_x << ' '
          << t.target_tile_y << ' ' << t.arrive_facing << ' ' << t.bidirectional << ' ' << t.target_map << '\n';
    }
    o << "spawn_points " << c.spawn_point_count << '\n';
    for (int i = 0; i < c.spawn_point_count; ++i) {
        const SpawnPoint &s = c.spawn_points[i];
        o << "sp" << i << ' ' << s.tile_x << ' ' << s.tile_y << ' ' << s.facing << ' ' << s.respawn_ms << ' ' << s.id
          << '|' << s.type << '|' << s.entity_id << '\n';
        // The patrol has its own line even when empty; two points (3,4) and (5,6) of the first
        // spawn point print as sp0.patrol 2 3,4 5,6.
        o << "sp" << i << ".patrol " << s.patrol_count;
        for (int k = 0; k < s.patrol_count; ++k) o << ' ' << s.patrol[k].tile_x << ',' << s.patrol[k].tile_y;
        o << '\n';
    }
    o << "static_objects " << c.static_object_count << '\n';
    for (int i = 0; i < c.static_object_count; ++i) {
        const ChunkStaticObject &s = c.static_objects[i];
        o << "so" << i << ' ' << s.tile_x << ' ' << s.tile_y << ' ' << s.interactive << ' ' << s.id << '|'
          << s.object_id << '|' << s.iso_dir << '|' << s.loot_table << '\n';
    }
    o << "map_objects " << c.map_object_count << '\n';
    for (int i = 0; i < c.map_object_count; ++i) {
        const MapObject &m = c.map_objects[i];
        o << "mo" << i << ' ' << m.type << ' ' << m.tile_x << ' ' << m.tile_y << ' ' << m.is_open << ' ' << m.unlocked
          << ' ' << m.target_cx << ' ' << m.target_cy << ' ' << m.target_tile_x << ' ' << m.target_tile_y << ' '
          << m.target_z << ' ' << m.gold_min << ' ' << m.gold_max << ' ' << m.respawn_timer_sec << ' '
          << m.required_level << ' ' << m.chest_state << ' ' << m.id << '|' << m.sprite_path << '|' << m.iso_dir << '|'
          << m.display_name << '|' << m.lock_item_id << '|' << m.target_map << '\n';
        // Each loot entry is one comma-joined group with the item id last: a single entry of
        // weight 10, quantities 1 to 2 and item gem gives mo0.loot 1 10,1,2,gem.
        o << "mo" << i << ".loot " << m.loot_count;
        for (int k = 0; k < m.loot_count; ++k)
            o << ' ' << m.loot[k].weight << ',' << m.loot[k].min_qty << ',' << m.loot[k].max_qty << ','
              << m.loot[k].item_id;
        o << '\n';
    }
    o << "safe " << c.safe << " dark " << c.dark_place << '\n';
    layer_line(o, "tile_safe", c.tile_safe);
    layer_line(o, "tile_dark", c.tile_dark);
    o << "emitters " << c.emitter_count << '\n';
    for (int i = 0; i < c.emitter_count; ++i) {
        const ChunkEmitter &e = c.emitters[i];
        // Offset, rotation and scale go through g17 so that the text keeps their full precision
        // and a tiny change in one still changes the line.
        o << "em" << i << ' ' << e.tile_x << ' ' << e.tile_y << ' ' << g17(e.offset_z) << ' ' << g17(e.rotation) << ' '
          << g17(e.scale) << ' ' << e.active << ' ' << e.def_id << '\n';
    }
    return o.str();
}

std::string first_difference(const std::string &got, const std::string &want) {
    std::istringstream g(got), w(want);
    std::string gl, wl;
    for (int line = 1;; ++line) {
        const bool hg = static_cast<bool>(std::getline(g, gl)), hw = static_cast<bool>(std::getline(w, wl));
        if (!hg && !hw) return "";
        // Comparing the text alone is not enough: when one dump ends where the other has one more
        // blank line, gl and wl are both empty and only hg != hw reveals the difference.
        if (gl != wl || hg != hw)
            return "line " + std::to_string(line) + "\n got: " + gl.substr(0, 300) + "\nwant: " + wl.substr(0, 300);
    }
}

}  // namespace ktest
