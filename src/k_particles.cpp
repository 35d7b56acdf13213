#include "k_particles.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double K_USEC_PER_SEC = 1000000.0;
constexpr double K_USEC_PER_MSEC = 1000.0;
constexpr double K_TWO_PI = 2 * 3.14159265358979;
constexpr double K_ORIENTATION_TURN = 256.0; /* orientation units per turn */

/* Beyond 2^53 subtracting 1 no longer changes a double, so a debt that large could never be paid
   off one particle at a time. */
constexpr double K_ACCUMULATOR_MAX = 9007199254740992.0;

/* The spawn maths assumes a generator of 15 bits, as the C library of the platform this system
   was first written for had; the C standard's sample generator gives that range everywhere, and a
   private one keeps fixed-seed runs repeatable whatever else in the process calls rand(). */
thread_local uint32_t rand_state = 1;

double uniform() { return particle_rand() / static_cast<double>(PARTICLE_RAND_MAX); }

/* Truncation toward zero into an int, saturating instead of overflowing; NaN gives 0. */
int trunc_to_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

/* ------------------------------------------------------------------------------------------ */
/* The particle store                                                                          */

/* Particles live in blocks of cells taken one after another, and a step walks the blocks, not the
   list: it reads memory forward, the way it would walk an array, instead of jumping between heap
   allocations (each particle's step is independent of the others', so the order changes nothing).
   A block whose particles have all died is freed. Particles that outlive the rest of their block
   leave holes; the holes are reused only once they are as many as the live particles, so a
   long-lived particle among short-lived ones costs at most its block. */
constexpr int K_PARTICLE_BLOCK_CELLS = 64;

struct ParticleBlock;

/* The particle comes first: its address is the cell's. */
struct ParticleCell {
    PARTICLE particle;
    ParticleBlock *block;
    LIST_NODE *node; /* the particle's node in the system's list; NULL once it died */
    ParticleCell *next_hole;
};

struct ParticleBlock {
    PARTICLE_STORE *store;
    size_t index; /* in store->blocks */
    int used;     /* cells handed out from the front so far */
    int live;
    ParticleCell *holes; /* cells of dead particles among the used ones */
    ParticleCell cells[K_PARTICLE_BLOCK_CELLS];
};

}  // namespace

struct PARTICLE_STORE {
    ParticleBlock **blocks; /* every block, in no order */
    size_t count, capacity;
    ParticleBlock *current; /* where new particles are taken from the front */
    size_t live;
    bool walking; /* a step walks the blocks: emptied ones are freed after it */
};

namespace {

PARTICLE_STORE *store_new() {
    PARTICLE_STORE *store = NULL;
    K_ALLOC(store, PARTICLE_STORE, 1);
    return store;
}

void store_drop_block(PARTICLE_STORE *store, ParticleBlock *block) {
    ParticleBlock *last = store->blocks[--store->count];
    store->blocks[block->index] = last;
    last->index = block->index;
    if (store->current == block) store->current = NULL;
    free(block);
}

/* Every particle must have been released. */
void store_free(PARTICLE_STORE **store) {
    if (!*store) return;
    while ((*store)->count) store_drop_block(*store, (*store)->blocks[0]);
    free((*store)->blocks);
    free(*store);
    *store = NULL;
}

ParticleBlock *store_add_block(PARTICLE_STORE *store) {
    if (store->count == store->capacity) {
        const size_t capacity = store->capacity ? store->capacity * 2 : 16;
        void *grown = realloc(store->blocks, capacity * sizeof *store->blocks);
        __k_assert(grown, k_log(LOG_ERR, "particle store: cannot grow to %zu blocks", capacity); return NULL);
        store->blocks = static_cast<ParticleBlock **>(grown);
        store->capacity = capacity;
    }
    ParticleBlock *block = static_cast<ParticleBlock *>(malloc(sizeof(ParticleBlock)));
    __k_assert(block, k_log(LOG_ERR, "particle store: cannot allocate %zu bytes", sizeof(ParticleBlock)); return NULL);
    block->store = store;
    block->index = store->count;
    block->used = 0;
    block->live = 0;
    block->holes = NULL;
    store->blocks[store->count++] = block;
    return block;
}

/* The block with the most holes, when the holes are worth reusing. */
ParticleBlock *store_holes_to_reuse(const PARTICLE_STORE *store) {
    const size_t cells = store->count * K_PARTICLE_BLOCK_CELLS;
    if (cells < 2 * store->live + 2 * K_PARTICLE_BLOCK_CELLS) return NULL;
    ParticleBlock *best = NULL;
    for (size_t i = 0; i < store->count; i++) {
        ParticleBlock *b = store->blocks[i];
        if (b->holes && (!best || b->used - b->live > best->used - best->live)) best = b;
    }
    return best;
}

ParticleCell *cell_of(PARTICLE *p) { return reinterpret_cast<ParticleCell *>(p); }

/* A zeroed particle record, or NULL when memory runs out (logged). */
PARTICLE *store_take(PARTICLE_STORE *store) {
    ParticleBlock *block = store->current;
    ParticleCell *cell = NULL;
    if (block && block->used < K_PARTICLE_BLOCK_CELLS) {
        cell = &block->cells[block->used++];
    } else {
        block = store_holes_to_reuse(store);
        if (!block) {
            block = store_add_block(store);
            if (!block) return NULL;
            store->current = block;
            cell = &block->cells[block->used++];
        } else {
            cell = block->holes;
            block->holes = cell->next_hole;
        }
    }
    memset(cell, 0, sizeof *cell);
    cell->block = block;
    block->live++;
    store->live++;
    return &cell->particle;
}

/* The destructor of every particle node. */
void store_release(void *particle) {
    if (!particle) return;
    ParticleCell *cell = cell_of(static_cast<PARTICLE *>(particle));
    ParticleBlock *block = cell->block;
    PARTICLE_STORE *store = block->store;
    cell->node = NULL;
    store->live--;
    if (--block->live > 0) {
        cell->next_hole = block->holes;
        block->holes = cell;
    } else if (block == store->current) {
        block->used = 0; /* empty: taken from the front again */
        block->holes = NULL;
    } else if (!store->walking) {
        store_drop_block(store, block);
    }
}

/* Frees the blocks a step emptied. */
void store_sweep(PARTICLE_STORE *store) {
    for (size_t i = 0; i < store->count;) {
        ParticleBlock *block = store->blocks[i];
        if (block->live == 0 && block != store->current)
            store_drop_block(store, block); /* the last block moved to i */
        else
            i++;
    }
}

bool list_full(const LIST *list) {
    return list->nb_max_items != 0 && list->nb_max_items != SIZE_MAX && list->nb_items >= list->nb_max_items;
}

/* Appends a zeroed particle with the fields and defaults every adder shares; NULL when refused
   or out of memory. */
PARTICLE *new_particle(PARTICLE_SYSTEM *psys, int spr_id, int mode, int lifetime) {
    if (list_full(psys->particles)) return NULL;
    PARTICLE *p = store_take(psys->store);
    if (!p) return NULL;
    p->depth_sort = 1;
    p->spr_id = spr_id;
    p->mode = mode;
    p->lifetime = lifetime;
    p->lifetime_total = lifetime;
    if (!list_push(psys->particles, p, store_release)) {
        store_release(p);
        return NULL;
    }
    cell_of(p)->node = psys->particles->end;
    return p;
}

PARTICLE *particle_at(PARTICLE_SYSTEM *psys, int spr_id, int mode, double x, double y, double z, int lifetime,
                      int size_start, int size_end, ALLEGRO_COLOR color_start, ALLEGRO_COLOR color_end, double vx,
                      double vy, double vz, double ax, double ay, double az) {
    PARTICLE *p = new_particle(psys, spr_id, mode, lifetime);
    if (!p) return NULL;
    p->size = size_start;
    p->size_start = size_start;
    p->size_end = size_end;
    p->color = color_start;
    p->color_start = color_start;
    p->color_end = color_end;
    p->object.position = VECTOR3D{x, y, z};
    p->object.speed = VECTOR3D{vx, vy, vz};
    p->object.acceleration = VECTOR3D{ax, ay, az};
    return p;
}

void spawn_one(PARTICLE_SYSTEM *psys, PARTICLE_EMITTER *em) {
    int lifetime = em->lifetime_min;
    if (em->lifetime_max > em->lifetime_min) {
        const int64_t span = static_cast<int64_t>(em->lifetime_max) - em->lifetime_min + 1;
        lifetime = static_cast<int>(em->lifetime_min + particle_rand() % span);
    }
    VECTOR3D v;
    for (int i = 0; i < 3; i++) {
        v[i] = em->speed_min[i];
        if (em->speed_min[i] < em->speed_max[i]) v[i] = em->speed_min[i] + uniform() * (em->speed_max[i] - em->speed_min[i]);
    }
    double ox = 0, oy = 0;
    emitter_spawn_offset(em, &ox, &oy);
    PARTICLE *p = particle_at(psys, em->spr_id, em->mode, em->position.x + ox, em->position.y + oy, em->position.z,
                              lifetime, em->size_start, em->size_end, em->color_start, em->color_end, v.x, v.y, v.z,
                              em->acceleration.x, em->acceleration.y, em->acceleration.z);
    if (!p) return;
    p->emitter = em;
    p->additive = em->additive;
    p->depth_sort = em->depth_sort;
    em->alive++;
}

bool at_cap(const PARTICLE_EMITTER *em) { return em->max_alive > 0 && em->alive >= em->max_alive; }

void run_emitter(PARTICLE_SYSTEM *psys, PARTICLE_EMITTER *em, double elapsed_us) {
    if (em->burst > 0) {
        for (int i = 0; i < em->burst && !at_cap(em); i++) spawn_one(psys, em);
        em->active = 0;
        return;
    }
    em->accumulator += em->rate * elapsed_us / K_USEC_PER_SEC;
    /* A rate without bound (infinite, NaN or beyond any count of particles) would spin here
       forever: such a debt is dropped. */
    if (!(em->accumulator < K_ACCUMULATOR_MAX)) {
        em->accumulator = 0;
        return;
    }
    while (em->accumulator >= 1.0) {
        if (at_cap(em)) {
            em->accumulator = 0;
            break;
        }
        em->accumulator -= 1;
        spawn_one(psys, em);
    }
}

void lerp_color(PARTICLE *p, double t) {
    auto mix = [t](float a, float b) { return static_cast<float>(a + (b - a) * t); };
    p->color.r = mix(p->color_start.r, p->color_end.r);
    p->color.g = mix(p->color_start.g, p->color_end.g);
    p->color.b = mix(p->color_start.b, p->color_end.b);
    p->color.a = mix(p->color_start.a, p->color_end.a);
}

void detach_particles(PARTICLE_SYSTEM *psys, const PARTICLE_EMITTER *em) {
    if (!psys->particles) return;
    list_foreach(node, psys->particles) {
        PARTICLE *p = static_cast<PARTICLE *>(node->ptr);
        if (p && (em == NULL || p->emitter == em)) p->emitter = NULL;
    }
}

double normalise_orientation(double o) {
    if (o < 0) {
        o = std::fmod(o, K_ORIENTATION_TURN);
        if (o < 0) o += K_ORIENTATION_TURN;
        if (o >= K_ORIENTATION_TURN) o = 0; /* a tiny negative value rounds up to a whole turn */
    } else if (o >= K_ORIENTATION_TURN) {
        o = std::fmod(o, K_ORIENTATION_TURN);
    }
    return o;
}

}  // namespace

void particle_srand(unsigned int seed) { rand_state = seed; }

int particle_rand(void) {
    rand_state = rand_state * 1103515245u + 12345u;
    return static_cast<int>((rand_state / 65536u) % 32768u);
}

int init_particle_system(PARTICLE_SYSTEM **psys, int max, double x, double y, double z, int max_sprites) {
    __k_assert(psys, return FALSE);
    __k_assert(*psys == NULL, k_log(LOG_ERR, "particle system %p already initialized", static_cast<void *>(*psys));
               return FALSE);
    PARTICLE_SYSTEM *sys = NULL;
    K_ALLOC(sys, PARTICLE_SYSTEM, 1);
    __k_assert(sys, return FALSE);
    sys->x = x;
    sys->y = y;
    sys->z = z;
    sys->max_sprites = max_sprites;
    start_HiTimer(&sys->timer);
    sys->particles = new_generic_list(max < 0 ? 0 : static_cast<size_t>(max));
    sys->emitters = new_generic_list(K_LIST_NO_LIMIT);
    sys->store = store_new();
    if (max_sprites > 0) K_ALLOC(sys->sprites, ALLEGRO_BITMAP *, max_sprites);
    /* A system without its lists or the slots asked for is of no use: creation fails whole. */
    if (!sys->particles || !sys->emitters || !sys->store || (max_sprites > 0 && !sys->sprites)) {
        if (sys->particles) list_destroy(&sys->particles);
        if (sys->emitters) list_destroy(&sys->emitters);
        store_free(&sys->store);
        free(sys->sprites);
        free(sys);
        return FALSE;
    }
    *psys = sys;
    return TRUE;
}

int free_particle_system(PARTICLE_SYSTEM **psys) {
    __k_assert(psys, return FALSE);
    __k_assert(*psys, return FALSE);
    PARTICLE_SYSTEM *sys = *psys;
    if (sys->particles) list_destroy(&sys->particles);
    store_free(&sys->store);
    free_emitters(sys);
    if (sys->emitters) list_destroy(&sys->emitters);
    free(sys->sprites);
    free(sys);
    *psys = NULL;
    return TRUE;
}

PARTICLE_EMITTER *add_emitter(PARTICLE_SYSTEM *psys) {
    __k_assert(psys, return NULL);
    __k_assert(psys->emitters, return NULL);
    PARTICLE_EMITTER *em = NULL;
    K_ALLOC(em, PARTICLE_EMITTER, 1);
    __k_assert(em, return NULL);
    em->owner_id = -1;
    em->spr_id = -1;
    em->depth_sort = 1;
    if (!list_push(psys->emitters, em, free)) {
        free(em);
        return NULL;
    }
    return em;
}

int remove_emitter(PARTICLE_SYSTEM *psys, PARTICLE_EMITTER *em) {
    __k_assert(psys, return FALSE);
    __k_assert(psys->emitters, return FALSE);
    __k_assert(em, return FALSE);
    LIST_NODE *node = list_search(psys->emitters, em);
    if (!node) return FALSE;
    detach_particles(psys, em);
    void *payload = remove_list_node_f(psys->emitters, node);
    K_FREE(payload);
    return TRUE;
}

int free_emitters(PARTICLE_SYSTEM *psys) {
    __k_assert(psys, return FALSE);
    if (!psys->emitters) return TRUE;
    /* Every live particle's emitter is one of these, so all of them lose it. */
    detach_particles(psys, NULL);
    list_empty(psys->emitters);
    return TRUE;
}

int emitter_spawn_offset(PARTICLE_EMITTER *em, double *ox, double *oy) {
    __k_assert(em && ox && oy, return FALSE);
    double x = 0, y = 0;
    switch (em->shape) {
        case PARTICLE_SHAPE_LINE:
            x = (uniform() - 0.5) * em->shape_w;
            break;
        case PARTICLE_SHAPE_RECT:
            x = (uniform() - 0.5) * em->shape_w;
            y = (uniform() - 0.5) * em->shape_h;
            break;
        case PARTICLE_SHAPE_CIRCLE: {
            const double angle = uniform() * K_TWO_PI;
            const double r = std::sqrt(uniform()) * em->shape_w; /* sqrt: uniform over the disc's area */
            x = r * std::cos(angle);
            y = r * std::sin(angle);
            break;
        }
        default:
            break;
    }
    if (em->rotation != 0) {
        const double c = std::cos(em->rotation), s = std::sin(em->rotation);
        const double rx = x * c - y * s, ry = y * c + x * s;
        x = rx;
        y = ry;
    }
    *ox = x;
    *oy = y;
    return TRUE;
}

int add_particle(PARTICLE_SYSTEM *psys, int spr_id, int mode, int lifetime, int size, ALLEGRO_COLOR color,
                 PHYSICS object) {
    __k_assert(psys, return FALSE);
    __k_assert(psys->particles, return FALSE);
    PARTICLE *p = new_particle(psys, spr_id, mode, lifetime);
    if (!p) return FALSE;
    p->size = p->size_start = p->size_end = size;
    p->color = p->color_start = p->color_end = color;
    p->object = object;
    p->object.reserved[0] = p->object.reserved[1] = 0;
    p->object.position.x += psys->x;
    p->object.position.y += psys->y;
    p->object.position.z += psys->z;
    return TRUE;
}

int add_particle_xy(PARTICLE_SYSTEM *psys, int spr_id, int mode, int x, int y, int lifetime, int size,
                    ALLEGRO_COLOR color, double vx, double vy, double vz, double ax, double ay, double az) {
    PHYSICS object{};
    object.position = VECTOR3D{static_cast<double>(x), static_cast<double>(y), 0};
    object.speed = VECTOR3D{vx, vy, vz};
    object.acceleration = VECTOR3D{ax, ay, az};
    return add_particle(psys, spr_id, mode, lifetime, size, color, object);
}

int add_particle_at(PARTICLE_SYSTEM *psys, int spr_id, int mode, double x, double y, double z, int lifetime,
                    int size_start, int size_end, ALLEGRO_COLOR color_start, ALLEGRO_COLOR color_end, double vx,
                    double vy, double vz, double ax, double ay, double az) {
    __k_assert(psys, return FALSE);
    __k_assert(psys->particles, return FALSE);
    return particle_at(psys, spr_id, mode, x, y, z, lifetime, size_start, size_end, color_start, color_end, vx, vy,
                       vz, ax, ay, az)
               ? TRUE
               : FALSE;
}

int manage_particle_ex(PARTICLE_SYSTEM *psys, double elapsed_us) {
    __k_assert(psys, return FALSE);
    __k_assert(psys->particles, return FALSE);

    if (psys->emitters) {
        list_foreach(node, psys->emitters) {
            PARTICLE_EMITTER *em = static_cast<PARTICLE_EMITTER *>(node->ptr);
            if (em && em->active) run_emitter(psys, em, elapsed_us);
        }
    }

    /* Particles spawned above are aged and moved by the same time: they were born at the start
       of the interval this step covers. */
    const double ms = elapsed_us / K_USEC_PER_MSEC;
    const int ms_whole = trunc_to_int(ms);
    PARTICLE_STORE *store = psys->store;
    store->walking = true;
    for (size_t b = 0; b < store->count; b++) {
        ParticleBlock *block = store->blocks[b];
        for (int c = 0; c < block->used; c++) {
            ParticleCell *cell = &block->cells[c];
            if (!cell->node) continue; /* a hole */
            PARTICLE *p = &cell->particle;
            if (p->lifetime == PARTICLE_LIFETIME_ENDLESS) {
                update_physics_position(&p->object, elapsed_us);
                continue;
            }
            p->lifetime = trunc_to_int(p->lifetime - ms);
            if (p->lifetime <= 0) {
                if (p->emitter && p->emitter->alive > 0) p->emitter->alive--;
                store_release(remove_list_node_f(psys->particles, cell->node));
                continue;
            }
            update_physics_position(&p->object, elapsed_us);
            p->elapsed =
                static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(p->elapsed) + ms_whole, INT_MIN, INT_MAX));
            if (p->lifetime_total > 0) {
                const double t = std::min(1.0, static_cast<double>(p->elapsed) / p->lifetime_total);
                lerp_color(p, t);
                const int64_t grown = trunc_to_int((static_cast<double>(p->size_end) - p->size_start) * t);
                p->size = static_cast<int>(std::clamp<int64_t>(p->size_start + grown, INT_MIN, INT_MAX));
            }
        }
    }
    store->walking = false;
    store_sweep(store);
    return TRUE;
}

int manage_particle(PARTICLE_SYSTEM *psys) {
    __k_assert(psys, return FALSE);
    return manage_particle_ex(psys, static_cast<double>(get_usec(&psys->timer)));
}

int move_particles(PARTICLE_SYSTEM *psys, double vx, double vy, double vz) {
    __k_assert(psys, return FALSE);
    __k_assert(psys->particles, return FALSE);
    list_foreach(node, psys->particles) {
        PARTICLE *p = static_cast<PARTICLE *>(node->ptr);
        if (!p) continue;
        p->object.position.x += vx;
        p->object.position.y += vy;
        p->object.position.z += vz;
    }
    return TRUE;
}

int draw_particle(PARTICLE_SYSTEM *psys, double x, double y, int w, int h, double range) {
    __k_assert(psys, return FALSE);
    __k_assert(psys->particles, return FALSE);
    list_foreach(node, psys->particles) {
        PARTICLE *p = static_cast<PARTICLE *>(node->ptr);
        if (!p) continue;
        const double px = p->object.position.x, py = p->object.position.y;
        double dx = px - x;
        if (dx < -range || dx > w + range) continue;
        double dy = py - y;
        if (dy < -range || dy > h + range) continue;

        VECTOR3D &o = p->object.orientation;
        o.x = normalise_orientation(o.x);
        o.y = normalise_orientation(o.y);
        o.z = normalise_orientation(o.z);

        if (p->mode == SINUS_PART) {
            const double vx = p->object.speed.x, vy = p->object.speed.y;
            if (vx != 0) dx += vx * std::sin(px / vx);
            if (vy != 0) dy += vy * std::cos(py / vy);
            ALLEGRO_BITMAP *bmp = (p->spr_id >= 0 && p->spr_id < psys->max_sprites && psys->sprites)
                                      ? psys->sprites[p->spr_id]
                                      : NULL;
            if (bmp) {
                const int hw = al_get_bitmap_width(bmp) / 2, hh = al_get_bitmap_height(bmp) / 2;
                al_draw_rotated_bitmap(bmp, static_cast<float>(hw), static_cast<float>(hh),
                                       static_cast<float>(dx - hw), static_cast<float>(dy - hh),
                                       static_cast<float>(o.z * K_TWO_PI / K_ORIENTATION_TURN), 0);
            } else {
                al_draw_circle(static_cast<float>(dx), static_cast<float>(dy), static_cast<float>(p->size), p->color, 1);
            }
        }
        const float fx = static_cast<float>(dx), fy = static_cast<float>(dy), fs = static_cast<float>(p->size);
        if (p->mode & 7)
            al_draw_filled_rectangle(fx - fs, fy - fs, fx + fs, fy + fs, p->color);
        else
            al_draw_circle(fx, fy, fs, p->color, 1);
    }
    return TRUE;
}
