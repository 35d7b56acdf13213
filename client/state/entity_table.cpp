/*
 * Keeps the client's entities in a fixed array of slots and finds them by id. Small ids go through
 * id_map straight to their slot; the others are only counted in unmapped and found by a scan. A
 * new entity gets its slot from alloc_entity and becomes findable through entity_manager_map_id,
 * and entity_table_unmap frees both again. The clock, the local player's id and the emitter hooks
 * live in the same shared state.
 */
#include "state/entity_table.h"

#include <algorithm>
#include <iterator>

#include "k_log.h"

namespace {

EntityTableState &table() { return *entity_table_current(); }

}  // namespace

// The clock and the emitter hooks are not touched, so they survive entering the world again.
void entity_manager_init(void) {
    EntityTableState &t = table();
    /* Entering the world again must not leak the records of the last time. */
    for (ClientEntity &e : t.slots)
        if (e.dr) dr_entity_destroy(&e.dr);
    for (ClientEntity &e : t.slots) e = ClientEntity{};
    t.count = 0;
    // -1 stands for no slot, since 0 is a valid index.
    std::fill(std::begin(t.id_map), std::end(t.id_map), -1);
    t.unmapped = 0;
    t.local_eid = -1;
    t.local_snapshots = 0;
    k_log(LOG_INFO, "entity_manager: initialized (dead reckoning)");
}

void entity_manager_set_clock_sync(K_CLOCK_SYNC *clock) { table().clock = clock; }

void entity_manager_set_emitter_hooks(const EntityEmitterHooks *hooks) {
    EntityTableState &t = table();
    // The hooks are copied, so the caller's struct need not live on; null clears them.
    t.emitter_hooks = hooks ? *hooks : EntityEmitterHooks{};
}

void entity_table_attach_emitter(ClientEntity *entity, int slot, const ParticleEmitterDef *def, int duration_ms,
                                 int elapsed_ms) {
    EntityTableState &t = table();
    if (t.emitter_hooks.attach) t.emitter_hooks.attach(entity, slot, def, duration_ms, elapsed_ms);
}

void entity_table_detach_emitter(ClientEntity *entity, int slot) {
    EntityTableState &t = table();
    if (t.emitter_hooks.detach) t.emitter_hooks.detach(entity, slot);
}

void entity_table_detach_emitters(ClientEntity *entity) {
    EntityTableState &t = table();
    if (t.emitter_hooks.detach_all) t.emitter_hooks.detach_all(entity);
}

K_CLOCK_SYNC *entity_manager_clock_sync(void) { return table().clock; }

ClientEntity *entity_manager_get(int eid) {
    EntityTableState &t = table();
    // The cast turns a negative id into a large number, so one comparison refuses both ends.
    if (static_cast<uint32_t>(eid) < ENTITY_ID_MAP_SIZE) {
        const int32_t slot = t.id_map[eid];
        // entity_table_empty leaves old map entries behind, and the test against count refuses
        // them.
        if (slot < 0 || slot >= t.count) return nullptr;
        ClientEntity *e = &t.slots[slot];
        return e->in_use && e->eid == eid ? e : nullptr;
    }
    if (t.unmapped == 0) return nullptr;
    for (int i = 0; i < t.count; ++i)
        if (t.slots[i].in_use && t.slots[i].eid == eid) return &t.slots[i];
    return nullptr;
}

ClientEntity *entity_manager_get_all(int32_t *out_count) {
    EntityTableState &t = table();
    if (out_count) *out_count = t.count;
    return t.slots;
}

int entity_manager_get_local_id(void) { return table().local_eid; }

void entity_table_set_local_id(int eid) { table().local_eid = eid; }

// The slot comes back neither cleared nor marked. The caller must set in_use and eid, or lookups
// miss it and the next call can return it again.
ClientEntity *alloc_entity(void) {
    EntityTableState &t = table();
    for (int i = 0; i < t.count; ++i)
        if (!t.slots[i].in_use) return &t.slots[i];
    if (t.count < ENTITY_MAX) return &t.slots[t.count++];
    k_log(LOG_ERR, "entity_manager: max entities reached (%d)", ENTITY_MAX);
    return nullptr;
}

void entity_manager_map_id(int eid, ClientEntity *entity) {
    EntityTableState &t = table();
    if (static_cast<uint32_t>(eid) < ENTITY_ID_MAP_SIZE)
        t.id_map[eid] = entity ? static_cast<int32_t>(entity - t.slots) : -1;
    else if (entity)
        ++t.unmapped;
}

void entity_table_unmap(ClientEntity *entity) {
    EntityTableState &t = table();
    if (!entity) return;
    if (static_cast<uint32_t>(entity->eid) < ENTITY_ID_MAP_SIZE) {
        // Clears the entry only if it still points to this slot, so another entity that took over
        // the id stays findable.
        if (t.id_map[entity->eid] == entity - t.slots) t.id_map[entity->eid] = -1;
    } else if (entity->in_use && t.unmapped > 0) {
        --t.unmapped;
    }
    // Comes last because the branch above reads in_use, which keeps a second unmap from lowering
    // the count twice.
    entity->in_use = 0;
}

void entity_table_empty(void) { table().count = 0; }

DR_ENTITY *entity_manager_new_dr(void) {
    return dr_entity_create(ENTITY_DR_MODEL, ENTITY_DR_BLEND, ENTITY_DR_THRESHOLD, ENTITY_DR_BLEND_SEC);
}

// The last status fills the gap, so order is not kept and a loop must look at index i again.
void entity_status_remove_at(ClientEntity *entity, int i) {
    if (!entity || i < 0 || i >= entity->status_count) return;
    const int last = entity->status_count - 1;
    if (i != last) entity->status[i] = entity->status[last];
    entity->status[last] = StatusEffectSlot{};
    entity->status_count = last;
}

int entity_manager_local_snapshot_count(void) { return table().local_snapshots; }

void entity_manager_note_local_snapshot(void) { ++table().local_snapshots; }
