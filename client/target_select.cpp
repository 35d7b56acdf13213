/*
 * Keeps a single entity id as the current target, moves it through nearby candidates, drops it and
 * marks it on the map. The functions share the id through target(), a reference into the running
 * game's record, so a change shows at once in the others. Since an id is stored and no pointer,
 * the drop check and the ring look the entity up anew and cope with one that is gone.
 */
#include "target_select.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>

#include "k_gui.h"
#include "profile.h"
#include "state/entity_manager.h"

namespace {

int &target() { return target_select_current()->eid; }

struct Candidate {
    int eid;
    float dist2;
    int first; /* kind 1 */
};

bool passes(int mode, int kind) {
    if (mode == TARGET_CYCLE_KIND1) return kind == ENTITY_KIND_MONSTER;
    if (mode == TARGET_CYCLE_KIND2) return kind == ENTITY_KIND_NPC;
    return true;
}

}  // namespace

void target_select_init(void) { target() = -1; }

int target_select_get(void) { return target(); }

void target_select_set(int eid) { target() = eid; }

void target_select_clear(void) { target() = -1; }

int target_select_cycle(int step, int mode, float x, float y, int self_eid) {
    Candidate cand[TARGET_CANDIDATES_MAX];
    int n = 0;
    int32_t count = 0;
    ClientEntity *all = entity_manager_get_all(&count);
    for (int i = 0; all && i < count && n < TARGET_CANDIDATES_MAX; ++i) {
        const ClientEntity &e = all[i];
        if (!e.in_use || e.eid == self_eid || e.dead || !passes(mode, e.kind)) continue;
        const float dx = x - e.x, dy = y - e.y, d2 = dx * dx + dy * dy;
        // Both sides are squared, which spares a root: 12 tiles away gives 144 and still counts.
        if (d2 <= TARGET_CYCLE_RADIUS_SQ) cand[n++] = Candidate{e.eid, d2, e.kind == ENTITY_KIND_MONSTER ? 1 : 0};
    }
    if (n == 0) {
        target() = -1;
        return -1;
    }
    // Stable, so candidates at equal distance keep their table order and repeated steps do not
    // swap them.
    std::stable_sort(cand, cand + n, [](const Candidate &a, const Candidate &b) {
        return a.first != b.first ? a.first > b.first : a.dist2 < b.dist2;
    });
    int index = -1;
    for (int j = 0; j < n && target() >= 0; ++j)
        if (cand[j].eid == target()) {
            // The second modulo keeps a backward step in range: j = 0, step = -1, n = 5 gives -1,
            // then 4, the last candidate.
            index = ((j + step) % n + n) % n;
            break;
        }
    // Without a target, or with one that is no candidate now, forward starts at the best candidate
    // and backward at the last.
    if (index < 0) index = step > 0 ? 0 : n - 1;
    target() = cand[index].eid;
    return target();
}

void target_select_drop_far(float x, float y) {
    if (target() < 0) return;
    const ClientEntity *e = entity_manager_get(target());
    if (e && e->in_use && !e->dead) {
        const float dx = x - e->x, dy = y - e->y;
        if (dx * dx + dy * dy <= TARGET_DROP_RADIUS_SQ) return;
    }
    target() = -1;
}

void target_select_draw_ring(float camera_x, float camera_y, float zoom, float half_w, float half_h) {
    if (target() < 0) return;
    const ClientEntity *e = entity_manager_get(target());
    if (!e || !e->in_use) return;
    const float sx = ((e->x - e->y) * half_w + 2 * half_w + camera_x) * zoom;
    // Height z is taken off after the ground position, so a raised entity's ring moves up the
    // screen with it.
    const float sy = ((e->x + e->y) * half_h + half_h + camera_y) * zoom - half_h * e->z * zoom;
    const float p = 1.0f + 0.1f * sinf(2.0f * static_cast<float>(M_PI) * static_cast<float>(k_gui_now()));
    const ALLEGRO_COLOR ring = target() > ENTITY_PLAYER_ID_MAX ? al_map_rgba(255, 100, 30, 200) : al_map_rgba(100, 255, 80, 200);
    const float rx = 14 * zoom * p, ry = 7 * zoom * p;
    al_draw_ellipse(sx, sy, rx, ry, ring, 2);
    al_draw_filled_ellipse(sx, sy, rx * 0.7f, ry * 0.7f, al_map_rgba(255, 255, 255, 40));
    g_draw_calls += 2;
}
