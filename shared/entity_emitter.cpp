/* Emitter slots of the entity spawn message. */
#include "entity_emitter.h"

#include <cstdlib>
#include <cstring>

#include "def_table.h"
#include "k_log.h"

// Encodes and decodes the emitter slots of a spawned entity as a count, then index, id, duration
// and elapsed time for each used slot. The two functions mirror each other field by field, so a
// change of order in one needs the same change in the other. Empty slots are left out, which is
// why the index travels with its entry.
void entity_emitters_write_spawn(NETW_MSG *msg, const EntityEmitterSlot *slots, int count) {
    if (!msg) return;
    if (!slots || count <= 0) {
        add_int_to_msg(msg, 0);
        return;
    }
    // Counted in a pass of its own because the count precedes the entries: with slots 0 and 3
    // used, 2 is written, then entries 0 and 3.
    int used = 0;
    for (int i = 0; i < count; ++i)
        if (slots[i].def_id[0]) ++used;
    add_int_to_msg(msg, used);
    for (int i = 0; i < count && used > 0; ++i) {
        const EntityEmitterSlot &s = slots[i];
        if (!s.def_id[0]) continue;
        /* A full field without its terminator must not be read past. */
        char id[ENTITY_EMITTER_DEF_ID_SIZE + 1];
        const size_t n = strnlen(s.def_id, sizeof s.def_id);
        memcpy(id, s.def_id, n);
        id[n] = '\0';
        add_int_to_msg(msg, i);
        add_strdup_to_msg(msg, id);
        add_int_to_msg(msg, s.duration_ms);
        add_int_to_msg(msg, s.elapsed_ms);
    }
}

int entity_emitters_read_spawn(NETW_MSG *msg, EntityEmitterSlot *slots, int count) {
    if (!msg) return 0;
    int n = 0;
    if (!get_int_from_msg(msg, &n)) return 0;
    // Reached only once the count is read; a message without one leaves the caller's slots as they
    // were.
    if (slots && count > 0) memset(slots, 0, sizeof(EntityEmitterSlot) * static_cast<size_t>(count));
    if (n <= 0) return 0;
    int stored = 0;
    for (int i = 0; i < n; ++i) {
        int index = 0;
        if (!get_int_from_msg(msg, &index)) {
            k_log(LOG_WARNING, "entity_emitters_read_spawn: short slot at i=%d/count=%d", i, n);
            return stored;
        }
        char *def_id = NULL;
        if (!get_str_from_msg(msg, &def_id)) {
            k_log(LOG_WARNING, "entity_emitters_read_spawn: short def_id at slot=%d", index);
            return stored;
        }
        int duration = 0, elapsed = 0;
        if (!get_int_from_msg(msg, &duration) || !get_int_from_msg(msg, &elapsed)) {
            free(def_id);
            return stored;
        }
        /* The index comes from the peer: only slots that exist are written. */
        if (slots && index >= 0 && index < count) {
            EntityEmitterSlot &s = slots[index];
            def_copy_text(s.def_id, sizeof s.def_id, def_id);
            s.duration_ms = duration;
            s.elapsed_ms = elapsed;
            // Counts entries, not slots: two entries for index 2 add 2.
            ++stored;
        }
        free(def_id);
    }
    return stored;
}
