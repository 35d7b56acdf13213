#include "state/entity_table.h"

#include <algorithm>
#include <iterator>

#include "k_log.h"

namespace {

/* The one table of the process and what lies beside it. */
struct EntityTableState {
    ClientEntity slots[ENTITY_MAX];
    int32_t count = 0;                 /* high-water mark of the slots handed out */
    int32_t id_map[ENTITY_ID_MAP_SIZE];
    /* Slots handed out to ids outside the map since init, less those released. A slot started
       afresh for the same id counts twice, so this may be high, never low: at 0 an id outside the
       map is absent without a scan. */
    int32_t unmapped = 0;
    int local_eid = -1;
    K_CLOCK_SYNC *clock = nullptr;
    int local_snapshots = 0;
    EntityEmitterHooks emitter_hooks = {};
};

EntityTableState g_table;

}  // namespace

void entity_manager_init(void) {
    /* Entering the world again must not leak the records of the last time. */
    for (ClientEntity &e : g_table.slots)
        if (e.dr) dr_entity_destroy(&e.dr);
    for (ClientEntity &e : g_table.slots) e = ClientEntity{};
    g_table.count = 0;
    std::fill(std::begin(g_table.id_map), std::end(g_table.id_map), -1);
    g_table.unmapped = 0;
    g_table.local_eid = -1;
    g_table.local_snapshots = 0;
    k_log(LOG_INFO, "entity_manager: initialized (dead reckoning)");
}

void entity_manager_set_clock_sync(K_CLOCK_SYNC *clock) { g_table.clock = clock; }

void entity_manager_set_emitter_hooks(const EntityEmitterHooks *hooks) {
    g_table.emitter_hooks = hooks ? *hooks : EntityEmitterHooks{};
}

void entity_table_attach_emitter(ClientEntity *entity, int slot, const ParticleEmitterDef *def, int duration_ms,
                                 int elapsed_ms) {
    if (g_table.emitter_hooks.attach) g_table.emitter_hooks.attach(entity, slot, def, duration_ms, elapsed_ms);
}

void entity_table_detach_emitter(ClientEntity *entity, int slot) {
    if (g_table.emitter_hooks.detach) g_table.emitter_hooks.detach(entity, slot);
}

void entity_table_detach_emitters(ClientEntity *entity) {
    if (g_table.emitter_hooks.detach_all) g_table.emitter_hooks.detach_all(entity);
}

K_CLOCK_SYNC *entity_manager_clock_sync(void) { return g_table.clock; }

ClientEntity *entity_manager_get(int eid) {
    if (static_cast<uint32_t>(eid) < ENTITY_ID_MAP_SIZE) {
        const int32_t slot = g_table.id_map[eid];
        if (slot < 0 || slot >= g_table.count) return nullptr;
        ClientEntity *e = &g_table.slots[slot];
        return e->in_use && e->eid == eid ? e : nullptr;
    }
    if (g_table.unmapped == 0) return nullptr;
    for (int i = 0; i < g_table.count; ++i)
        if (g_table.slots[i].in_use && g_table.slots[i].eid == eid) return &g_table.slots[i];
    return nullptr;
}

ClientEntity *entity_manager_get_all(int32_t *out_count) {
    if (out_count) *out_count = g_table.count;
    return g_table.slots;
}

int entity_manager_get_local_id(void) { return g_table.local_eid; }

void entity_table_set_local_id(int eid) { g_table.local_eid = eid; }

ClientEntity *alloc_entity(void) {
    for (int i = 0; i < g_table.count; ++i)
        if (!g_table.slots[i].in_use) return &g_table.slots[i];
    if (g_table.count < ENTITY_MAX) return &g_table.slots[g_table.count++];
    k_log(LOG_ERR, "entity_manager: max entities reached (%d)", ENTITY_MAX);
    return nullptr;
}

void entity_manager_map_id(int eid, ClientEntity *entity) {
    if (static_cast<uint32_t>(eid) < ENTITY_ID_MAP_SIZE)
        g_table.id_map[eid] = entity ? static_cast<int32_t>(entity - g_table.slots) : -1;
    else if (entity)
        ++g_table.unmapped;
}

void entity_table_unmap(ClientEntity *entity) {
    if (!entity) return;
    if (static_cast<uint32_t>(entity->eid) < ENTITY_ID_MAP_SIZE) {
        if (g_table.id_map[entity->eid] == entity - g_table.slots) g_table.id_map[entity->eid] = -1;
    } else if (entity->in_use && g_table.unmapped > 0) {
        --g_table.unmapped;
    }
    entity->in_use = 0;
}

void entity_table_empty(void) { g_table.count = 0; }

DR_ENTITY *entity_manager_new_dr(void) {
    return dr_entity_create(ENTITY_DR_MODEL, ENTITY_DR_BLEND, ENTITY_DR_THRESHOLD, ENTITY_DR_BLEND_SEC);
}

void entity_status_remove_at(ClientEntity *entity, int i) {
    if (!entity || i < 0 || i >= entity->status_count) return;
    const int last = entity->status_count - 1;
    if (i != last) entity->status[i] = entity->status[last];
    entity->status[last] = StatusEffectSlot{};
    entity->status_count = last;
}

int entity_manager_local_snapshot_count(void) { return g_table.local_snapshots; }

void entity_manager_note_local_snapshot(void) { ++g_table.local_snapshots; }
