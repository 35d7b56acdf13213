/* A two-dimensional incompressible fluid with smoke on a staggered grid: per step gravity,
   Gauss-Seidel pressure iterations with over-relaxation, border copies and semi-Lagrangian
   advection of velocities and smoke, either on the calling thread or cut into column slices run
   as jobs of a THREAD_POOL. Solid cells make obstacles; the grid draws as coloured cells with
   Allegro (primitives add-on). Not a general CFD solver: fixed cell size, no viscosity, no
   free surface.
   Cell (i, j), i in [0, numX), j in [0, numY), is element i * numY + j of every array; row and
   column 0 and the last ones are the border. u (i, j) is the horizontal velocity on the cell's
   left face, v (i, j) the vertical one on its lower face, p, s and m live at the centre. */
#pragma once

#include <cstddef>

#include <allegro5/allegro.h>

#include "k_list.h"
#include "k_log.h"
#include "k_thread_pool.h"

#define K_FLUID_BORDER_CELLS 2          /* added to each size given at creation: one per side */
#define K_FLUID_DEFAULT_H 0.01          /* cell size in world units */
#define K_FLUID_EPS 0.00001             /* the zero test: -eps < x < eps */
#define K_FLUID_DEFAULT_AUX_RATIO 0.1
#define K_FLUID_DEFAULT_CELL_SIZE 16.0  /* pixels per drawn cell */
#define K_FLUID_OBSTACLE_MIN_COLUMN 8   /* columns 1 .. 7 are never made solid by an obstacle */
#define K_FLUID_SCI_COLOR_TOP 0.0001    /* values are clamped this far below max before colouring */

/* Field numbers of k_fluid_sampleField. */
#define K_FLUID_FIELD_U 0
#define K_FLUID_FIELD_V 1
#define K_FLUID_FIELD_M 2

struct K_FLUID;

/* One slice of a phase of the threaded step: i in [x_start, x_end), j in [y_start, y_end).
   Owned by the grid's slice lists. */
struct K_FLUID_THREAD_PARAMS {
    K_FLUID *fluid;
    size_t x_start, x_end;
    size_t y_start, y_end;
};

/* Made by new_k_fluid, freed by destroy_k_fluid. Callers may change the public fields between
   steps (dt, gravity, h, the flags, cell_size, the arrays' contents); numX, numY and the slice
   lists are fixed at creation. */
struct K_FLUID {
    size_t numX, numY;      /* the sizes given plus 2 */
    size_t aux_n;           /* 1; read by nothing here */
    size_t numCells;        /* numX * numY */
    size_t numIters;        /* pressure iterations per step */
    double density, dt, h, gravity, overRelaxation; /* gravity is added to v as gravity x dt */
    unsigned char show_smoke, show_smoke_gradient, show_pressure; /* k_fluid_draw; 1, 0, 0 */
    double eps_low, eps_high; /* the zero test's bounds, both excluded: -eps and eps */
    double aux_ratio;       /* 0.1; read by nothing here */
    double cell_size;       /* pixels per drawn cell; 16 */
    double *u, *newU, *v, *newV, *p, *s, *m, *newM; /* numCells each; s 0 = solid; m (smoke) 1 */
    LIST *integrate_slices, *solve_slices, *advect_vel_slices, *advect_smoke_slices; /* of
                                            K_FLUID_THREAD_PARAMS, one list per threaded phase */
};

/* A grid solid everywhere (s 0) with smoke 1, velocities and pressure 0, or NULL (logged) when
   an allocation fails or the sizes overflow. Its phases are cut into at most one slice per
   logical processor. */
K_FLUID *new_k_fluid(double density, double gravity, size_t numIters, double dt, double overRelaxation, size_t numX,
                     size_t numY);
/* The same with at most nb_slices slices per phase (0: the logical processor count): the layout
   depends only on nb_slices and numX. */
K_FLUID *new_k_fluid_with_slices(double density, double gravity, size_t numIters, double dt, double overRelaxation,
                                 size_t numX, size_t numY, size_t nb_slices);
int destroy_k_fluid(K_FLUID **fluid); /* frees everything, sets *fluid NULL */

/* One step. The threaded form runs each phase's slices as SYNCED_PROC jobs of the pool (a slice
   the pool refuses runs on the calling thread) and the pressure sweeps in two halves, even
   slices then odd ones, so that no two running slices share a face: its pressure converges to
   the sequential one's but is not bit-equal to it; gravity and advection are. */
int k_fluid_simulate(K_FLUID *fluid);
int k_fluid_simulate_threaded(K_FLUID *fluid, THREAD_POOL *pool);

/* The single phases over their whole range. solveIncompressibility sets p to 0 first. */
int k_fluid_integrate(K_FLUID *fluid);
int k_fluid_solveIncompressibility(K_FLUID *fluid);
int k_fluid_extrapolate(K_FLUID *fluid);
int k_fluid_advectVel(K_FLUID *fluid);   /* swaps u / newU and v / newV */
int k_fluid_advectSmoke(K_FLUID *fluid); /* swaps m / newM */

/* Bilinear sample of field 0 (u), 1 (v) or 2 (m) at world position (x, y), clamped into the grid
   (NaN lands on an edge); 0.0 for any other field. */
double k_fluid_sampleField(K_FLUID *fluid, double x, double y, int field);
double k_fluid_avgU(K_FLUID *fluid, size_t i, size_t j); /* u around v (i, j); 0.0 for j 0 and
                                                            where it would read outside */
double k_fluid_avgV(K_FLUID *fluid, size_t i, size_t j); /* v around u (i, j); 0.0 for i 0 and
                                                            where it would read outside */

/* Obstacles, x and y in cell units: the cells whose centre lies within r become solid with smoke 1
   and the disc's velocity on their faces. The bitmap form locks the bitmap read-only around the
   same rule without reading its pixels (FALSE, logged, when it cannot lock). */
int k_fluid_setObstacle(K_FLUID *fluid, double x, double y, double vx, double vy, double r);
int k_fluid_setObstacleFromBitmap(K_FLUID *fluid, ALLEGRO_BITMAP *bitmap, double x, double y, double vx, double vy,
                                  double r);
int k_fluid_resetObstacles(K_FLUID *fluid); /* s 1 for i in [1, numX - 2), j in [1, numY - 2) */

/* Every cell as a cell_size square on the current Allegro target, coloured by the flags. */
int k_fluid_draw(K_FLUID *fluid);
/* Blue, cyan, green, yellow, red from min to max; green when max - min passes the zero test,
   black for values the scale cannot place (NaN). */
ALLEGRO_COLOR k_fluid_sci_color(K_FLUID *fluid, double val, double min, double max);

/* The slice jobs of the threaded step: param is a K_FLUID_THREAD_PARAMS. They return NULL. */
void *k_fluid_integrate_slice(void *param);
void *k_fluid_solve_slice(void *param);        /* one sweep of the pressure rule */
void *k_fluid_advect_vel_slice(void *param);   /* reads u, v; writes newU, newV */
void *k_fluid_advect_smoke_slice(void *param); /* reads u, v, m; writes newM */

/* Copies the len bytes at src count times one after the other into dst. */
void k_memset(void *dst, const void *src, size_t len, size_t count);
