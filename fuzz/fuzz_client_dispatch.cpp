/* Fuzzes the dispatch of server messages into the real entity table and the real handlers of the
   dispatch, the HUD and the effects, without the windows (their types find no record) and with
   the map renderer's rows taken out of the table (its chunks have fuzz targets of their own). The
   input picks a message type (two little-endian bytes: with the top bit set, an index into the
   client's type table, else the raw number) and then its fields, each an op byte: 0 an int (4
   bytes), 1 a double (8 bytes), 2 a string (a length byte and that many bytes), 3 a 24-byte
   snapshot record, 4 a move batch entry (32 bytes), 5 a time step of the clock (one byte of
   milliseconds, also drawing a frame). The table and the clock live across inputs, so spawns,
   paths and moves meet one another. Nothing may crash, leak or loop without end, and the table's
   invariants must hold after every message. */
#include <allegro5/allegro.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "fuzz_scratch_dir.h"
#include "ground_item_render.h"
#include "k_clock_sync.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "msg_types.h"
#include "server_messages.h"
#include "state/entity_manager.h"
#include "state/entity_motion.h"

namespace {

struct Input {
    const uint8_t *p;
    size_t n;
    bool take(void *out, size_t k) {
        if (n < k) return false;
        memcpy(out, p, k);
        p += k;
        n -= k;
        return true;
    }
};

K_CLOCK_SYNC *g_clock = nullptr;
ServerMsgTable g_table;
double g_now = 1000.0;

void check_table() {
    int32_t count = 0;
    ClientEntity *all = entity_manager_get_all(&count);
    if (count < 0 || count > ENTITY_MAX) abort();
    for (int i = 0; i < count; ++i) {
        const ClientEntity &e = all[i];
        if (!e.in_use) continue;
        if (e.status_count < 0 || e.status_count > ENTITY_STATUS_MAX) abort();
        if (e.ring.count < 0 || e.ring.count > SNAPSHOT_RING_SIZE) abort();
        if (e.walker.wp_count < 0 || e.walker.wp_count > PATH_WALKER_MAX_WAYPOINTS) abort();
        if (entity_manager_get(e.eid) == nullptr) abort(); /* every record in use is found by its id */
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_QUIET);
    if (!al_init()) abort(); /* the overlays read the platform clock */
    server_msg_table_build(&g_table);
    for (int type : {MSG_CHUNK_DATA, MSG_CHUNK_DELETED, MSG_MAP_EDIT_ACK}) server_msg_table_set(&g_table, type, nullptr);
    ground_item_render_init();
    /* Asset data is written to the download cache and map switches read map folders, both
       relative to the working directory: they happen in a scratch one. */
    fuzzscratch::make("fuzz_client_dispatch");
    client_config_defaults(&g_client_config);
    entity_manager_init();
    g_clock = k_clock_sync_new();
    k_clock_sync_seed(g_clock, 5000.0, 0.0);
    entity_manager_set_clock_sync(g_clock);
    entity_manager_register_local(1, 10.5f, 10.5f, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    uint16_t pick = 0;
    if (!in.take(&pick, sizeof pick)) return 0;
    const int type = pick & 0x8000 ? g_msg_types[(pick & 0x7fff) % g_msg_type_count].type : pick;
    NETW_MSG *msg = nullptr;
    if (create_msg(&msg) != TRUE) return 0;
    add_int_to_msg(msg, type);
    uint8_t op = 0;
    while (in.take(&op, 1)) {
        switch (op % 6) {
        case 0: {
            int32_t v = 0;
            if (in.take(&v, sizeof v)) add_int_to_msg(msg, v);
            break;
        }
        case 1: {
            double v = 0;
            if (in.take(&v, sizeof v)) add_nb_to_msg(msg, v);
            break;
        }
        case 2: {
            uint8_t len = 0;
            if (!in.take(&len, 1)) break;
            const size_t k = len < in.n ? len : in.n;
            add_bytes_to_msg(msg, in.p, k);
            in.p += k;
            in.n -= k;
            break;
        }
        case 3:
        case 4: {
            const size_t k = op % 6 == 3 ? 24 : 32;
            if (in.n < k) break;
            add_bytes_to_msg(msg, in.p, k);
            in.p += k;
            in.n -= k;
            break;
        }
        default: {
            uint8_t ms = 0;
            if (in.take(&ms, 1)) {
                g_now += ms / 1000.0;
                entity_update_display(g_now);
            }
            break;
        }
        }
    }
    const ServerMsgContext ctx{nullptr, g_clock, g_now, 1, nullptr, &g_table};
    {
        fuzzscratch::InRoot root;
        dispatch_server_message(msg, &ctx);
    }
    delete_msg(&msg);
    g_now += 0.008;
    entity_update_display(g_now);
    check_table();
    return 0;
}
