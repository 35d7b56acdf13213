/* Helpers of the entity state's tests: messages built field by field, snapshot records and
   move-batch entries packed by python3's struct (tests/shared/data/wire_ref.py), and a table
   started afresh with a seeded server clock. */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "k_clock_sync.h"
#include "k_network_msg.h"
#include "k_test_support.h"
#include "particle_emitter_def.h"
#include "particles.h"
#include "state/entity_manager.h"
#include "state/entity_motion.h"

namespace entitytest {

/* Loads emitter definitions with the given ids (defaults otherwise) into the shared table, from
   files written for the purpose; the ids the tests' messages name are then known. */
inline void load_emitter_defs(const std::vector<std::string> &ids) {
    ktest::TempDir dir;
    for (const std::string &id : ids) ktest::write_file(dir.file(id + ".json"), "{\"id\": \"" + id + "\"}\n");
    particle_emitter_defs_clear();
    ASSERT_EQ(particle_emitter_defs_load(dir.path().c_str()), static_cast<int>(ids.size()));
}

/* A received message with its type already taken, as the dispatcher hands it on. Strings are
   byte strings (they may hold zeros). */
struct Msg {
    std::vector<int> ints;
    std::vector<double> dbls;
    std::vector<std::string> strs;
    NETW_MSG *msg = nullptr;

    Msg() = default;
    Msg(std::vector<int> i, std::vector<double> d = {}, std::vector<std::string> s = {})
        : ints(std::move(i)), dbls(std::move(d)), strs(std::move(s)) {}
    Msg(const Msg &) = delete;
    ~Msg() {
        if (msg) delete_msg(&msg);
    }
    NETW_MSG *get() {
        if (msg) delete_msg(&msg);
        create_msg(&msg);
        for (int v : ints) add_int_to_msg(msg, v);
        for (double v : dbls) add_nb_to_msg(msg, v);
        for (const std::string &s : strs) add_bytes_to_msg(msg, s.data(), s.size());
        return msg;
    }
};

inline std::string unhex(const std::string &h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

/* One snapshot case: position and velocity in tiles, facing, state, flags, server ms. */
struct Snap {
    float x, y, z, vx, vy, vz;
    unsigned dir, state, flags;
    uint32_t time_ms;
};

inline std::string snap_line(const Snap &s) {
    char line[256];
    snprintf(line, sizeof line, "%.9g %.9g %.9g %.9g %.9g %.9g %u %u %u %u", s.x, s.y, s.z, s.vx, s.vy, s.vz, s.dir,
             s.state, s.flags, s.time_ms);
    return line;
}

inline std::vector<std::string> run_wire_ref(const std::string &mode, const std::string &input) {
    std::vector<std::string> lines;
    std::istringstream in(ktest::run_python_script("shared/data/wire_ref.py", mode, input));
    for (std::string line; std::getline(in, line);) lines.push_back(unhex(line.substr(0, line.find(' '))));
    return lines;
}

/* The 24-byte records of the cases, packed by python3. */
inline std::vector<std::string> py_snapshots(const std::vector<Snap> &cases) {
    std::string in;
    for (const Snap &s : cases) in += snap_line(s) + "\n";
    return run_wire_ref("snapshot", in);
}
inline std::string py_snapshot(const Snap &s) { return py_snapshots({s}).at(0); }

/* The 32-byte batch entries (eid, seq, record), packed by python3, concatenated. */
struct Entry {
    int eid;
    uint32_t seq;
    Snap snap;
};
inline std::string py_batch(const std::vector<Entry> &entries) {
    std::string in;
    for (const Entry &e : entries) in += std::to_string(e.eid) + " " + std::to_string(e.seq) + " " + snap_line(e.snap) + "\n";
    std::string blob;
    for (const std::string &b : run_wire_ref("entry", in)) blob += b;
    return blob;
}

inline bool have_python() { return ktest::have_program("python3"); }
#define ENTITYTEST_NEED_PYTHON()                                              \
    do {                                                                      \
        if (!entitytest::have_python()) GTEST_SKIP() << "python3 is not available"; \
    } while (0)

/* The table empty, the configuration at its defaults, and optionally a server clock running
   `offset` seconds ahead of the local one. */
class EntityTable : public ::testing::Test {
protected:
    void SetUp() override {
        client_config_defaults(&g_client_config);
        entity_manager_init();
        particles_init(); /* attached emitters live in the particle system */
        entity_manager_set_emitter_hooks(particles_entity_emitter_hooks());
        entity_manager_reset_motion_stats();
        entity_motion_reset_prediction();
        entity_motion_set_local_speed(LOCAL_SPEED_DEFAULT);
        entity_manager_set_clock_sync(nullptr);
    }
    void TearDown() override {
        entity_manager_shutdown();
        particles_free();
        entity_manager_set_clock_sync(nullptr);
        if (clock_) k_clock_sync_delete(&clock_);
    }
    K_CLOCK_SYNC *use_clock(double offset) {
        if (!clock_) clock_ = k_clock_sync_new();
        k_clock_sync_seed(clock_, offset, 0.0);
        entity_manager_set_clock_sync(clock_);
        return clock_;
    }
    /* MSG_ENTITY_SPAWN of a plain entity at (x, y). */
    static void spawn(int eid, float x, float y, double now, int kind = 0, const std::string &sprite = "",
                      int emitter_count = 0) {
        Msg m({eid, 0, 0, kind, emitter_count}, {x, y, 0.0, 0.0, 0.0, 0.0}, {"name", "", sprite, ""});
        entity_manager_handle_spawn(m.get(), now);
    }
    K_CLOCK_SYNC *clock_ = nullptr;
};

/* Spawns an entity of that kind at (x, y) through MSG_ENTITY_SPAWN (name "n", no emitters) and
   puts its displayed position there too, as the frame's display update would; the record, or
   NULL when the spawn was refused. */
inline ClientEntity *spawn_at(int eid, float x, float y, int kind, const char *name = "n") {
    Msg m({eid, 0, 0, kind, 0}, {x, y, 0.0, 0.0, 0.0, 0.0}, {name, "", "", name});
    entity_manager_handle_spawn(m.get(), 1.0);
    ClientEntity *e = entity_manager_get(eid);
    if (e) e->x = x, e->y = y;
    return e;
}

}  // namespace entitytest
