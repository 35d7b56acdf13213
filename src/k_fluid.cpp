/*
 * Steps a two-dimensional fluid on a staggered grid and paints it with Allegro. A step adds
 * gravity to the vertical velocity, sweeps the cells to cancel divergence, copies velocities to
 * the border, then carries velocity and finally smoke backwards along the flow. The range
 * functions hold each phase's rule, and both the serial step and the pool step run them, the
 * latter over column slices cut once at creation. Advection reads the current arrays, writes the
 * new ones and swaps the pointers, so the order of phases matters and no phase may overlap the
 * next.
 */
#include "k_fluid.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

/* A rectangle of cells: i in [x0, x1), j in [y0, y1). */
struct Range {
    size_t x0, x1, y0, y1;
};

// Both bounds are exclusive, and a NaN fails the comparison, so it counts as non-zero.
inline bool is_zero(const K_FLUID *f, double x) { return f->eps_low < x && x < f->eps_high; }
// Cells lie column by column: the neighbour in i is numY entries away, the neighbour in j is one.
// With numY 5, cell (2, 3) is entry 13.
inline size_t at(const K_FLUID *f, size_t i, size_t j) { return i * f->numY + j; }

/* The phases' ranges. */
inline Range gravity_range(const K_FLUID *f) { return {1, f->numX, 1, f->numY - 1}; }
inline Range pressure_range(const K_FLUID *f) { return {1, f->numX - 1, 1, f->numY - 1}; }
// Overloaded with the rule of the same name below: with the fluid alone it gives the range, with a
// range it does the work. This range reaches the last column and row, so the rule itself must skip
// faces whose neighbours would fall outside the grid.
inline Range advect_vel_range(const K_FLUID *f) { return {1, f->numX, 1, f->numY}; }
inline Range advect_smoke_range(const K_FLUID *f) { return {1, f->numX - 1, 1, f->numY - 1}; }

// v of cell (i, j) sits on the face between rows j - 1 and j, so it gains speed only when neither
// of the two cells is solid. A solid cell is one whose s is zero.
void integrate_range(K_FLUID *f, const Range &r) {
    const double dv = f->gravity * f->dt;
    for (size_t i = r.x0; i < r.x1; i++)
        for (size_t j = r.y0; j < r.y1; j++)
            if (!is_zero(f, f->s[at(f, i, j)]) && !is_zero(f, f->s[at(f, i, j - 1)])) f->v[at(f, i, j)] += dv;
}

/* One Gauss-Seidel sweep of the pressure rule; updates take effect at once. */
void pressure_sweep(K_FLUID *f, const Range &r) {
    const size_t n = f->numY;
    // Turns the velocity correction q into pressure units. It affects only p, which the velocity
    // updates never read.
    const double cp = f->density * f->h / f->dt;
    double *u = f->u, *v = f->v, *p = f->p;
    const double *s = f->s;
    for (size_t i = r.x0; i < r.x1; i++) {
        for (size_t j = r.y0; j < r.y1; j++) {
            const size_t c = i * n + j;
            if (is_zero(f, s[c])) continue;
            const double sx0 = s[c - n], sx1 = s[c + n], sy0 = s[c - 1], sy1 = s[c + 1];
            const double sum = sx0 + sx1 + sy0 + sy1;
            // All four neighbours are solid, so there is no face to push through and the division
            // below would have a zero divisor.
            if (is_zero(f, sum)) continue;
            // Net outflow of the cell. Example with every s at 1, overRelaxation 1, u[c] = 1 and
            // the other faces 0: div is -1, q is 0.25, and the faces become u[c] 0.75, u[c + n]
            // 0.25, v[c] -0.25, v[c + 1] 0.25, whose outflow is 0. A solid neighbour has weight 0,
            // so its face keeps its speed.
            const double div = u[c + n] - u[c] + v[c + 1] - v[c];
            const double q = (-div * f->overRelaxation) / sum;
            p[c] += cp * q;
            u[c] -= sx0 * q;
            u[c + n] += sx1 * q;
            v[c] -= sy0 * q;
            v[c + 1] += sy1 * q;
        }
    }
}

// Traces each face back by dt along the velocity there and takes the old value found at that
// point. Reads come from u and v and writes go to newU and newV, so the order of cells, or of
// slices, cannot change the result. Faces skipped here keep what the caller copied into the new
// arrays.
void advect_vel_range(K_FLUID *f, const Range &r) {
    const double h = f->h, h2 = 0.5 * h, dt = f->dt;
    for (size_t i = r.x0; i < r.x1; i++) {
        for (size_t j = r.y0; j < r.y1; j++) {
            const size_t c = at(f, i, j);
            if (is_zero(f, f->s[c])) continue;
            // u sits at the middle of the cell's left edge, hence the half step in y only; v below
            // sits on the edge shared with row j - 1, hence the half step in x only. The bounds on
            // j and i keep the averaging functions inside the grid.
            if (!is_zero(f, f->s[at(f, i - 1, j)]) && j < f->numY - 1) {
                const double x = (double)i * h - dt * f->u[c];
                const double y = (double)j * h + h2 - dt * k_fluid_avgV(f, i, j);
                f->newU[c] = k_fluid_sampleField(f, x, y, K_FLUID_FIELD_U);
            }
            if (!is_zero(f, f->s[at(f, i, j - 1)]) && i < f->numX - 1) {
                const double x = (double)i * h + h2 - dt * k_fluid_avgU(f, i, j);
                const double y = (double)j * h - dt * f->v[c];
                f->newV[c] = k_fluid_sampleField(f, x, y, K_FLUID_FIELD_V);
            }
        }
    }
}

void advect_smoke_range(K_FLUID *f, const Range &r) {
    const double h = f->h, h2 = 0.5 * h, dt = f->dt;
    for (size_t i = r.x0; i < r.x1; i++) {
        for (size_t j = r.y0; j < r.y1; j++) {
            const size_t c = at(f, i, j);
            if (is_zero(f, f->s[c])) continue;
            // Smoke lives at the cell centre, so the velocity there is the mean of the two
            // opposite faces in each direction.
            const double x = (double)i * h + h2 - dt * (f->u[c] + f->u[at(f, i + 1, j)]) * 0.5;
            const double y = (double)j * h + h2 - dt * (f->v[c] + f->v[c + 1]) * 0.5;
            f->newM[c] = k_fluid_sampleField(f, x, y, K_FLUID_FIELD_M);
        }
    }
}

/* A slice job: one phase's rule over the slice its K_FLUID_THREAD_PARAMS names. */
template <void (*RULE)(K_FLUID *, const Range &)> void *slice_job(void *param) {
    const K_FLUID_THREAD_PARAMS *sp = static_cast<const K_FLUID_THREAD_PARAMS *>(param);
    __k_assert(sp && sp->fluid, return NULL);
    RULE(sp->fluid, {sp->x_start, sp->x_end, sp->y_start, sp->y_end});
    return NULL;
}

inline void copy_cells(double *dst, const double *src, size_t n) { memcpy(dst, src, n * sizeof(double)); }

/* Cuts one phase's columns [1, x_end) into at most nb slices (all rows [1, y_end)). */
bool build_slices(K_FLUID *f, LIST *list, size_t nb, size_t x_end, size_t y_end) {
    // With two columns or fewer there is no inner column, and the list stays empty. The first test
    // keeps numX - 1 from wrapping at zero.
    if (f->numX < 2 || f->numX - 1 <= 1) return true;
    const size_t step = f->numX >= nb ? f->numX / nb : 1;
    K_FLUID_THREAD_PARAMS *last = NULL;
    for (size_t i = 1; i < f->numX - 1 && list->nb_items < nb; i += step) {
        K_FLUID_THREAD_PARAMS *params = NULL;
        K_ALLOC(params, K_FLUID_THREAD_PARAMS, 1);
        if (!params) return false;
        *params = {f, i, i + step, 1, y_end};
        // From here the list owns the slice and releases it with free; a slice it did not take is
        // freed here.
        if (list_push(list, params, free) != TRUE) {
            free(params);
            return false;
        }
        last = params;
    }
    // The last slice ends exactly where its phase ends, whatever the division left over. With numX
    // 10 and nb 3 the step is 3 and slices start at 1, 4 and 7; the last would end at 10, which is
    // cut to 9 for pressure and stays 10 for gravity.
    if (last) last->x_end = x_end;
    return true;
}

/* Runs the slices of one phase, every one (parity -1) or every second one from the first (0) or
   the second (1), as SYNCED_PROC jobs of the pool. Once the pool refuses one, it and the rest
   run on the calling thread while the pool's workers run theirs. */
void run_phase(THREAD_POOL *pool, LIST *slices, void *(*job)(void *), int parity) {
    LIST_NODE *node = slices->start;
    size_t index = 0;
    auto selected = [&](size_t k) { return parity < 0 || (int)(k % 2) == parity; };
    for (; node; node = node->next, index++) {
        if (!selected(index)) continue;
        // The break skips the increment, so node and index still point at the refused slice and
        // the second loop takes up from there. When every slice was queued, node is NULL and that
        // loop does nothing.
        if (add_threaded_process(pool, job, node->ptr, SYNCED_PROC) != TRUE) break;
    }
    start_threaded_pool(pool);
    for (; node; node = node->next, index++)
        if (selected(index)) job(node->ptr);
    // The barrier between phases: the caller swaps arrays or starts the other parity right after
    // this returns, which must not happen while a slice is still running.
    wait_for_synced_threaded_pool(pool);
    refresh_thread_pool(pool);
}

}  // namespace

// Writes count copies of the len bytes at src one after another, so dst needs len * count bytes
// and must not overlap src.
void k_memset(void *dst, const void *src, size_t len, size_t count) {
    unsigned char *out = static_cast<unsigned char *>(dst);
    for (size_t i = 0; i < count; i++) memcpy(out + i * len, src, len);
}

K_FLUID *new_k_fluid(double density, double gravity, size_t numIters, double dt, double overRelaxation, size_t numX,
                     size_t numY) {
    return new_k_fluid_with_slices(density, gravity, numIters, dt, overRelaxation, numX, numY, 0);
}

K_FLUID *new_k_fluid_with_slices(double density, double gravity, size_t numIters, double dt, double overRelaxation,
                                 size_t numX, size_t numY, size_t nb_slices) {
    /* Sizes that wrap would give arrays smaller than the loops over them. */
    __k_assert(numX <= SIZE_MAX - K_FLUID_BORDER_CELLS && numY <= SIZE_MAX - K_FLUID_BORDER_CELLS, return NULL);
    const size_t nx = numX + K_FLUID_BORDER_CELLS, ny = numY + K_FLUID_BORDER_CELLS;
    // Tests by division that nx * ny * sizeof(double) fits in size_t, since the product itself
    // could wrap before being compared.
    __k_assert(nx <= SIZE_MAX / sizeof(double) / ny, return NULL);

    K_FLUID *fluid = NULL;
    K_ALLOC(fluid, K_FLUID, 1);
    __k_assert(fluid, return NULL);
    fluid->numX = nx;
    fluid->numY = ny;
    fluid->aux_n = 1;
    fluid->numCells = nx * ny;
    fluid->numIters = numIters;
    fluid->density = density;
    fluid->dt = dt;
    fluid->h = K_FLUID_DEFAULT_H;
    fluid->gravity = gravity;
    fluid->overRelaxation = overRelaxation;
    fluid->show_smoke = 1;
    fluid->show_smoke_gradient = 0;
    fluid->show_pressure = 0;
    fluid->eps_low = -K_FLUID_EPS;
    fluid->eps_high = K_FLUID_EPS;
    fluid->aux_ratio = K_FLUID_DEFAULT_AUX_RATIO;
    fluid->cell_size = K_FLUID_DEFAULT_CELL_SIZE;

    const size_t cells = fluid->numCells;
    // The chain stops at the first failure, and the clean-up below then frees whatever was made.
    // That relies on K_ALLOC handing out zeroed memory, as pointers not yet reached must read as
    // NULL.
    bool ok = K_ALLOC(fluid->u, double, cells) && K_ALLOC(fluid->newU, double, cells) &&
              K_ALLOC(fluid->v, double, cells) && K_ALLOC(fluid->newV, double, cells) &&
              K_ALLOC(fluid->p, double, cells) && K_ALLOC(fluid->s, double, cells) &&
              K_ALLOC(fluid->m, double, cells) && K_ALLOC(fluid->newM, double, cells);
    if (ok) {
        const double one = 1.0;
        k_memset(fluid->m, &one, sizeof one, cells);
        // A slice count of 0 means one slice per logical CPU. The floor of 1 keeps a zero or
        // negative CPU count from becoming a zero divisor or a huge size_t.
        const size_t nb = nb_slices > 0 ? nb_slices : (size_t)std::max(1, get_nb_logical_cpus());
        ok = (fluid->integrate_slices = new_generic_list(nb)) && (fluid->solve_slices = new_generic_list(nb)) &&
             (fluid->advect_vel_slices = new_generic_list(nb)) && (fluid->advect_smoke_slices = new_generic_list(nb));
        // These end bounds repeat those of the range functions at the top; change both together,
        // or the serial and the threaded step will cover different cells.
        ok = ok && build_slices(fluid, fluid->integrate_slices, nb, nx, ny - 1) &&
             build_slices(fluid, fluid->solve_slices, nb, nx - 1, ny - 1) &&
             build_slices(fluid, fluid->advect_vel_slices, nb, nx, ny) &&
             build_slices(fluid, fluid->advect_smoke_slices, nb, nx - 1, ny - 1);
    }
    // Also sets fluid to NULL, so a failed creation returns NULL.
    if (!ok) destroy_k_fluid(&fluid);
    return fluid;
}

int destroy_k_fluid(K_FLUID **fluid) {
    __k_assert(fluid && *fluid, return FALSE);
    K_FLUID *f = *fluid;
    for (LIST **list : {&f->integrate_slices, &f->solve_slices, &f->advect_vel_slices, &f->advect_smoke_slices})
        if (*list) list_destroy(list);
    for (double **array : {&f->u, &f->newU, &f->v, &f->newV, &f->p, &f->s, &f->m, &f->newM}) {
        free(*array);
        *array = NULL;
    }
    free(f);
    *fluid = NULL;
    return TRUE;
}

int k_fluid_integrate(K_FLUID *fluid) {
    __k_assert(fluid, return FALSE);
    integrate_range(fluid, gravity_range(fluid));
    return TRUE;
}

int k_fluid_solveIncompressibility(K_FLUID *fluid) {
    __k_assert(fluid, return FALSE);
    // The sweeps add to p, so it has to start from zero at each step.
    std::fill_n(fluid->p, fluid->numCells, 0.0);
    const Range r = pressure_range(fluid);
    for (size_t iter = 0; iter < fluid->numIters; iter++) pressure_sweep(fluid, r);
    return TRUE;
}

// Gives the outermost rows of u and columns of v the value of their inner neighbour. The pressure
// sweeps leave these entries alone, yet sampling near an edge during advection reads them.
int k_fluid_extrapolate(K_FLUID *fluid) {
    __k_assert(fluid, return FALSE);
    K_FLUID *f = fluid;
    const size_t nx = f->numX, ny = f->numY;
    for (size_t i = 0; i < nx; i++) {
        f->u[at(f, i, 0)] = f->u[at(f, i, 1)];
        f->u[at(f, i, ny - 1)] = f->u[at(f, i, ny - 2)];
    }
    for (size_t j = 0; j < ny; j++) {
        f->v[at(f, 0, j)] = f->v[at(f, 1, j)];
        f->v[at(f, nx - 1, j)] = f->v[at(f, nx - 2, j)];
    }
    return TRUE;
}

int k_fluid_advectVel(K_FLUID *fluid) {
    __k_assert(fluid, return FALSE);
    // Faces that the rule skips must survive the swap, so the new arrays start as full copies of
    // the old.
    copy_cells(fluid->newU, fluid->u, fluid->numCells);
    copy_cells(fluid->newV, fluid->v, fluid->numCells);
    advect_vel_range(fluid, advect_vel_range(fluid));
    std::swap(fluid->u, fluid->newU);
    std::swap(fluid->v, fluid->newV);
    return TRUE;
}

// Uses the velocities as they stand, which in a full step are those that k_fluid_advectVel has
// just swapped in.
int k_fluid_advectSmoke(K_FLUID *fluid) {
    __k_assert(fluid, return FALSE);
    copy_cells(fluid->newM, fluid->m, fluid->numCells);
    advect_smoke_range(fluid, advect_smoke_range(fluid));
    std::swap(fluid->m, fluid->newM);
    return TRUE;
}

int k_fluid_simulate(K_FLUID *fluid) {
    __k_assert(fluid, return FALSE);
    k_fluid_integrate(fluid);
    k_fluid_solveIncompressibility(fluid);
    k_fluid_extrapolate(fluid);
    k_fluid_advectVel(fluid);
    k_fluid_advectSmoke(fluid);
    return TRUE;
}

// Does the same phases as k_fluid_simulate, with the fills, copies, extrapolation and swaps on the
// calling thread. Slices hold the fluid's address and not its arrays, so they stay valid across
// swaps. The pressure sweep visits columns in a different order from the serial one, so the two
// need not give identical numbers.
int k_fluid_simulate_threaded(K_FLUID *fluid, THREAD_POOL *pool) {
    __k_assert(fluid, return FALSE);
    __k_assert(pool, return FALSE);
    run_phase(pool, fluid->integrate_slices, k_fluid_integrate_slice, -1);
    std::fill_n(fluid->p, fluid->numCells, 0.0);
    /* Slice k writes the faces of columns x_start .. x_end, the first of which slice k - 1 writes
       too: the even slices run together, then the odd ones. Two slices apart share no cell. */
    for (size_t iter = 0; iter < fluid->numIters; iter++) {
        run_phase(pool, fluid->solve_slices, k_fluid_solve_slice, 0);
        run_phase(pool, fluid->solve_slices, k_fluid_solve_slice, 1);
    }
    k_fluid_extrapolate(fluid);
    copy_cells(fluid->newU, fluid->u, fluid->numCells);
    copy_cells(fluid->newV, fluid->v, fluid->numCells);
    run_phase(pool, fluid->advect_vel_slices, k_fluid_advect_vel_slice, -1);
    std::swap(fluid->u, fluid->newU);
    std::swap(fluid->v, fluid->newV);
    copy_cells(fluid->newM, fluid->m, fluid->numCells);
    run_phase(pool, fluid->advect_smoke_slices, k_fluid_advect_smoke_slice, -1);
    std::swap(fluid->m, fluid->newM);
    return TRUE;
}

void *k_fluid_integrate_slice(void *param) { return slice_job<integrate_range>(param); }
void *k_fluid_solve_slice(void *param) { return slice_job<pressure_sweep>(param); }
void *k_fluid_advect_vel_slice(void *param) { return slice_job<advect_vel_range>(param); }
void *k_fluid_advect_smoke_slice(void *param) { return slice_job<advect_smoke_range>(param); }

// Blends the four samples around (x, y), given in the units of h. Example for U with h 0.5 at
// (1.25, 1.0): dx is 0 and dy 0.25, so x0 is 2, tx 0.5, y0 1 and ty 0.5, and the four samples
// count a quarter each. An unknown field gives 0.
double k_fluid_sampleField(K_FLUID *fluid, double x, double y, int field) {
    __k_assert(fluid, return 0.0);
    const double h = fluid->h, h1 = 1.0 / h, h2 = 0.5 * h;
    double dx, dy;
    const double *f;
    switch (field) {
    case K_FLUID_FIELD_U: dx = 0.0, dy = h2, f = fluid->u; break;
    case K_FLUID_FIELD_V: dx = h2, dy = 0.0, f = fluid->v; break;
    case K_FLUID_FIELD_M: dx = h2, dy = h2, f = fluid->m; break;
    default: return 0.0;
    }
    if (!f) return 0.0;
    const size_t nx = fluid->numX, ny = fluid->numY;
    /* Written so that a NaN position lands on an edge instead of indexing anywhere. */
    auto clamp_pos = [h](double p, double top) {
        p = p < top ? p : top;
        return p > h ? p : h;
    };
    x = clamp_pos(x, (double)nx * h);
    y = clamp_pos(y, (double)ny * h);
    auto cell = [](double pos, size_t n) {
        const double c = std::floor(pos);
        if (!(c >= 0.0)) return (size_t)0;
        return c >= (double)(n - 1) ? n - 1 : (size_t)c;
    };
    const size_t x0 = cell((x - dx) * h1, nx), y0 = cell((y - dy) * h1, ny);
    const double tx = ((x - dx) - (double)x0 * h) * h1, ty = ((y - dy) - (double)y0 * h) * h1;
    // On the last column or row both samples are the same entry, so the blend yields the edge
    // value instead of reading past the array.
    const size_t x1 = std::min(x0 + 1, nx - 1), y1 = std::min(y0 + 1, ny - 1);
    const double sx = 1.0 - tx, sy = 1.0 - ty;
    return sx * sy * f[x0 * ny + y0] + tx * sy * f[x1 * ny + y0] + tx * ty * f[x1 * ny + y1] +
           sx * ty * f[x0 * ny + y1];
}

// Mean of the four u faces around the face where v of (i, j) sits, or 0 where one of them would
// lie outside the grid. k_fluid_avgV mirrors it for u.
double k_fluid_avgU(K_FLUID *fluid, size_t i, size_t j) {
    __k_assert(fluid, return 0.0);
    if (j == 0 || j >= fluid->numY || i + 1 >= fluid->numX) return 0.0;
    const double *u = fluid->u;
    return (u[at(fluid, i, j - 1)] + u[at(fluid, i, j)] + u[at(fluid, i + 1, j - 1)] + u[at(fluid, i + 1, j)]) * 0.25;
}

double k_fluid_avgV(K_FLUID *fluid, size_t i, size_t j) {
    __k_assert(fluid, return 0.0);
    if (i == 0 || i >= fluid->numX || j + 1 >= fluid->numY) return 0.0;
    const double *v = fluid->v;
    return (v[at(fluid, i - 1, j)] + v[at(fluid, i, j)] + v[at(fluid, i - 1, j + 1)] + v[at(fluid, i, j + 1)]) * 0.25;
}

// Position and radius are in cells, not in units of h. Cell centres strictly within r turn solid
// and all four of their faces take the obstacle's speed: at (5.5, 5.5) with r 1, cell (6, 5) is at
// distance 1 and stays out. Earlier obstacles are not cleared, so a moving one needs
// k_fluid_resetObstacles first.
int k_fluid_setObstacle(K_FLUID *fluid, double x, double y, double vx, double vy, double r) {
    __k_assert(fluid, return FALSE);
    K_FLUID *f = fluid;
    const double r2 = r * r;
    for (size_t i = std::max<size_t>(1, K_FLUID_OBSTACLE_MIN_COLUMN); i + 2 < f->numX; i++) {
        for (size_t j = 1; j + 2 < f->numY; j++) {
            const double ddx = (double)i + 0.5 - x, ddy = (double)j + 0.5 - y;
            if (ddx * ddx + ddy * ddy >= r2) continue;
            f->s[at(f, i, j)] = 0.0;
            f->m[at(f, i, j)] = 1.0;
            f->u[at(f, i, j)] = vx;
            f->u[at(f, i + 1, j)] = vx;
            f->v[at(f, i, j)] = vy;
            f->v[at(f, i, j + 1)] = vy;
        }
    }
    return TRUE;
}

int k_fluid_setObstacleFromBitmap(K_FLUID *fluid, ALLEGRO_BITMAP *bitmap, double x, double y, double vx, double vy,
                                  double r) {
    __k_assert(fluid, return FALSE);
    __k_assert(bitmap, return FALSE);
    if (!al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY)) {
        k_log(LOG_ERR, "could not lock the obstacle bitmap %p", static_cast<void *>(bitmap));
        return FALSE;
    }
    k_fluid_setObstacle(fluid, x, y, vx, vy, r);
    al_unlock_bitmap(bitmap);
    return TRUE;
}

// Reopens inner cells only; the border keeps its s, and velocity and smoke are left as they are.
int k_fluid_resetObstacles(K_FLUID *fluid) {
    __k_assert(fluid, return FALSE);
    for (size_t i = 1; i + 2 < fluid->numX; i++)
        for (size_t j = 1; j + 2 < fluid->numY; j++) fluid->s[at(fluid, i, j)] = 1.0;
    return TRUE;
}

ALLEGRO_COLOR k_fluid_sci_color(K_FLUID *fluid, double val, double min, double max) {
    __k_assert(fluid, return al_map_rgb_f(0, 0, 0));
    const double d = max - min;
    if (is_zero(fluid, d)) return al_map_rgb_f(0, 1, 0);
    // Keeps val below max, so that t stays under 1 and the top value falls in the fourth band
    // rather than in a fifth.
    val = std::min(std::max(val, min), max - K_FLUID_SCI_COLOR_TOP);
    const double t = (val - min) / d;
    /* Kept in double: NaN or a far value would make an int conversion undefined. */
    const double k = std::floor(4.0 * t);
    // Position inside the band, from 0 to 1. With min 0, max 1 and val 0.3, k is 1 and s is 0.2,
    // giving (0, 1, 0.8). The bands run from blue through cyan, green and yellow to red; a NaN
    // matches none and comes out black.
    const float s = (float)((t - k * 0.25) * 4.0);
    if (k == 0.0) return al_map_rgb_f(0, s, 1);
    if (k == 1.0) return al_map_rgb_f(0, 1, 1 - s);
    if (k == 2.0) return al_map_rgb_f(s, 1, 0);
    if (k == 3.0) return al_map_rgb_f(1, 1 - s, 0);
    return al_map_rgb_f(0, 0, 0);
}

int k_fluid_draw(K_FLUID *fluid) {
    __k_assert(fluid, return FALSE);
    const K_FLUID *f = fluid;
    double min_p = f->p[0], max_p = f->p[0];
    // The scan over all cells is needed only when pressure is shown, as it sets the ends of the
    // colour scale for this frame.
    if (f->show_pressure) {
        const auto mm = std::minmax_element(f->p, f->p + f->numCells);
        min_p = *mm.first;
        max_p = *mm.second;
    }
    const float c = (float)f->cell_size;
    for (size_t i = 0; i < f->numX; i++) {
        for (size_t j = 0; j < f->numY; j++) {
            const double sm = f->m[at(f, i, j)];
            ALLEGRO_COLOR col;
            // The gradient takes precedence over pressure, and pressure over plain smoke. In the
            // pressure view smoke is subtracted from the colour, so a value of 1 gives black.
            if (f->show_smoke_gradient) {
                col = k_fluid_sci_color(fluid, sm, 0.0, 1.0);
            } else if (f->show_pressure) {
                col = k_fluid_sci_color(fluid, f->p[at(f, i, j)], min_p, max_p);
                if (f->show_smoke) {
                    col.r = std::max(0.0f, col.r - (float)sm);
                    col.g = std::max(0.0f, col.g - (float)sm);
                    col.b = std::max(0.0f, col.b - (float)sm);
                }
            } else if (f->show_smoke) {
                col = al_map_rgb_f((float)(1.0 - sm), 0, 0);
            } else {
                col = al_map_rgb_f((float)sm, (float)sm, (float)sm);
            }
            const float x = (float)i * c, y = (float)j * c;
            al_draw_filled_rectangle(x, y, x + c, y + c, col);
        }
    }
    return TRUE;
}
