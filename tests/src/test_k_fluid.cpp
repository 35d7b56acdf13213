/*
 * Runs a grid fluid simulation and checks its set-up, single phases, sampling, drawing and
 * complete steps. A step applies gravity, iterates the pressure, extrapolates, then advects
 * velocities and smoke. Cell (i, j) is stored at i * numY + j, and s is 0 in solid cells and 1 in
 * open ones. For threads, each phase is cut into slices of columns. Threaded steps are compared
 * bit for bit with sequential ones where the pressure iterations are left out, and otherwise with
 * the same slice order or within a tolerance.
 */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_fluid.h"
#include "k_iso_test_util.h"
#include "k_test_support.h"

namespace {

// Initialising this global registers the environment before the tests run; GoogleTest takes
// ownership of the object, so nothing here deletes it.
const auto *g_env = ::testing::AddGlobalTestEnvironment(new kiso_test::AllegroEnvironment);

struct FluidDeleter {
    void operator()(K_FLUID *f) const { destroy_k_fluid(&f); }
};
using FluidPtr = std::unique_ptr<K_FLUID, FluidDeleter>;

struct PoolDeleter {
    void operator()(THREAD_POOL *p) const { destroy_threaded_pool(&p, 1000); }
};
using PoolPtr = std::unique_ptr<THREAD_POOL, PoolDeleter>;

constexpr double kDensity = 1000.0, kDt = 1.0 / 60.0, kOver = 1.9;

/* An open box of fluid with a disc obstacle, a stream from the left and random disturbance,
   so that every phase has work and solid cells to respect. */
FluidPtr stirred(size_t w, size_t h, size_t iters, size_t nb_slices, unsigned seed) {
    // The same arguments give the same grid bit for bit, because the generator is seeded afresh on
    // each call. The comparisons below rely on this to start two grids alike.
    FluidPtr f(new_k_fluid_with_slices(kDensity, -9.81, iters, kDt, kOver, w, h, nb_slices));
    k_fluid_resetObstacles(f.get());
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> vel(-1.0, 1.0), smoke(0.0, 1.0);
    for (size_t c = 0; c < f->numCells; c++) {
        f->u[c] = vel(rng);
        f->v[c] = vel(rng);
        f->m[c] = smoke(rng);
    }
    // Set after the random fill, which would overwrite it. Row 0 and the last row are left out.
    for (size_t j = 1; j < f->numY - 1; j++) f->u[1 * f->numY + j] = 2.0;
    // Centre and radius are in cells, not in units of h: for a 12 by 9 fluid the grid is 14 by 11,
    // so the disc sits at (8.4, 5.5) with radius 2.2. It goes in last, so its zero velocity
    // replaces the random values.
    k_fluid_setObstacle(f.get(), (double)f->numX * 0.6, (double)f->numY * 0.5, 0.0, 0.0, (double)f->numY * 0.2);
    return f;
}

/* Zero on every face that touches a solid cell: no flow crosses the walls, so a divergence-free
   field exists and the pressure iterations converge to it, whatever their order. */
FluidPtr closed(FluidPtr f) {
    const size_t n = f->numY;
    for (size_t i = 1; i < f->numX; i++)
        for (size_t j = 1; j < n; j++) {
            const size_t c = i * n + j;
            // u[c] sits between the cell and its left neighbour c - n, v[c] between it and the
            // cell below, c - 1. Starting both loops at 1 keeps these indexes inside the arrays.
            if (f->s[c] == 0.0 || f->s[c - n] == 0.0) f->u[c] = 0.0;
            if (f->s[c] == 0.0 || f->s[c - 1] == 0.0) f->v[c] = 0.0;
        }
    // Column 0 and row 0 lack one of those neighbours, so their faces are cleared without a test.
    for (size_t j = 0; j < n; j++) f->u[j] = f->v[j] = 0.0;
    for (size_t i = 0; i < f->numX; i++) f->u[i * n] = f->v[i * n] = 0.0;
    return f;
}

/* Every array of the grid that a step writes, bit for bit. */
void expect_bit_equal(const K_FLUID *a, const K_FLUID *b) {
    // Sizes must agree first, or memcmp would read past the smaller grid. A bitwise comparison
    // also tells 0.0 from -0.0, which == would not.
    ASSERT_EQ(a->numCells, b->numCells);
    const size_t bytes = a->numCells * sizeof(double);
    EXPECT_EQ(memcmp(a->u, b->u, bytes), 0) << "u";
    EXPECT_EQ(memcmp(a->v, b->v, bytes), 0) << "v";
    EXPECT_EQ(memcmp(a->p, b->p, bytes), 0) << "p";
    EXPECT_EQ(memcmp(a->m, b->m, bytes), 0) << "m";
}

double max_diff(const double *a, const double *b, size_t n) {
    double d = 0.0;
    for (size_t i = 0; i < n; i++) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// Gives the first column of each slice in list order; every node must carry a
// K_FLUID_THREAD_PARAMS.
std::vector<size_t> starts(LIST *list) {
    std::vector<size_t> out;
    for (LIST_NODE *n = list->start; n; n = n->next) out.push_back(static_cast<K_FLUID_THREAD_PARAMS *>(n->ptr)->x_start);
    return out;
}
// The list must not be empty, as its end node is followed without a check.
const K_FLUID_THREAD_PARAMS *last_slice(LIST *list) { return static_cast<K_FLUID_THREAD_PARAMS *>(list->end->ptr); }

std::string join(const double *a, size_t n) {
    std::string s;
    char buf[40];
    for (size_t i = 0; i < n; i++) {
        // Seventeen significant digits bring a double back unchanged when it is read again. With
        // the space, sign, point and exponent this stays well below 40 characters.
        snprintf(buf, sizeof buf, "%s%.17g", i ? " " : "", a[i]);
        s += buf;
    }
    return s;
}

}  // namespace

TEST(Fluid, NewGridIsSolidWithSmokeAndAStepChangesNothing) {
    // The border adds two cells in each direction, so 4 by 4 becomes 6 by 6.
    FluidPtr f(new_k_fluid(kDensity, -9.81, 20, kDt, kOver, 4, 4));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->numX, 6u);
    EXPECT_EQ(f->numY, 6u);
    EXPECT_EQ(f->numCells, 36u);
    EXPECT_EQ(f->aux_n, 1u);
    EXPECT_DOUBLE_EQ(f->h, 0.01);
    EXPECT_EQ(f->show_smoke, 1);
    EXPECT_EQ(f->show_smoke_gradient, 0);
    EXPECT_DOUBLE_EQ(f->eps_low, -0.00001);
    EXPECT_DOUBLE_EQ(f->cell_size, 16.0);
    for (size_t c = 0; c < 36; c++) {
        EXPECT_EQ(f->m[c], 1.0);
        EXPECT_EQ(f->s[c], 0.0);
    }
    // All cells are still solid because resetObstacles has not been called, so even gravity finds
    // no face to act on.
    ASSERT_EQ(k_fluid_simulate(f.get()), TRUE);
    for (size_t c = 0; c < 36; c++) {
        EXPECT_EQ(f->m[c], 1.0);
        EXPECT_EQ(f->u[c], 0.0);
        EXPECT_EQ(f->v[c], 0.0);
        EXPECT_EQ(f->p[c], 0.0);
    }
}

TEST(Fluid, ResetObstaclesOpensTheInteriorShortOfTheLastColumnAndRow) {
    // Indexes 1 to 3 open in each direction, which makes 9 open cells of 36; index 4 stays solid
    // although it is inside the outermost border.
    FluidPtr f(new_k_fluid(kDensity, -9.81, 20, kDt, kOver, 4, 4));
    k_fluid_resetObstacles(f.get());
    for (size_t i = 0; i < 6; i++)
        for (size_t j = 0; j < 6; j++)
            EXPECT_EQ(f->s[i * 6 + j], (i >= 1 && i < 4 && j >= 1 && j < 4) ? 1.0 : 0.0) << i << "," << j;
}

TEST(Fluid, GravityLowersEveryOpenFaceByGravityTimesDt) {
    FluidPtr f(new_k_fluid(kDensity, -9.81, 0, kDt, kOver, 4, 4));
    k_fluid_resetObstacles(f.get());
    ASSERT_EQ(k_fluid_integrate(f.get()), TRUE);
    for (size_t i = 0; i < 6; i++)
        for (size_t j = 0; j < 6; j++) {
            // A face moves only between two open cells. Row 1 is open but lies on solid row 0, so
            // the change starts at row 2: -9.81 / 60 = -0.1635.
            const bool open = i >= 1 && i < 4 && j >= 2 && j < 4; /* this cell and the one below open */
            EXPECT_NEAR(f->v[i * 6 + j], open ? -0.1635 : 0.0, 1e-15) << i << "," << j;
        }
}

TEST(Fluid, SlicesOfFourOver103ColumnsStartEvery25AndCoverEachPhase) {
    // The width of 101 becomes 103 columns with the border. Four slices of 25 start at 1, 26, 51
    // and 76, and the last one takes the remainder: up to an exclusive end of 103 it has 27
    // columns, up to 102 it has 26.
    FluidPtr f(new_k_fluid_with_slices(kDensity, 0, 1, kDt, kOver, 101, 5, 4));
    ASSERT_EQ(f->numX, 103u);
    const std::vector<size_t> want = {1, 26, 51, 76};
    struct Phase {
        LIST *list;
        size_t x_end, y_end;
    };
    const Phase phases[] = {{f->integrate_slices, 103, 6},
                            {f->solve_slices, 102, 6},
                            {f->advect_vel_slices, 103, 7},
                            {f->advect_smoke_slices, 102, 6}};
    for (const Phase &p : phases) {
        EXPECT_EQ(starts(p.list), want);
        EXPECT_EQ(last_slice(p.list)->x_end, p.x_end);
        EXPECT_EQ(last_slice(p.list)->y_end, p.y_end);
        // Carrying each exclusive end over as the next start proves that no column is skipped or
        // done twice, which equal starts alone would not.
        size_t expect_start = 1;
        for (LIST_NODE *n = p.list->start; n; n = n->next) {
            const K_FLUID_THREAD_PARAMS *sp = static_cast<K_FLUID_THREAD_PARAMS *>(n->ptr);
            EXPECT_EQ(sp->x_start, expect_start); /* contiguous: each starts where the last ended */
            EXPECT_EQ(sp->y_start, 1u);
            EXPECT_EQ(sp->fluid, f.get());
            expect_start = sp->x_end;
        }
    }
    /* Fewer columns than slices: one column each; no interior: no slices. */
    FluidPtr narrow(new_k_fluid_with_slices(kDensity, 0, 1, kDt, kOver, 2, 5, 8));
    EXPECT_EQ(starts(narrow->solve_slices), (std::vector<size_t>{1, 2}));
    EXPECT_EQ(last_slice(narrow->integrate_slices)->x_end, 4u);
    // With width 0 no column is left between the borders. The lists exist but are empty, and a
    // step still has to succeed.
    FluidPtr none(new_k_fluid_with_slices(kDensity, 0, 1, kDt, kOver, 0, 5, 8));
    EXPECT_EQ(none->solve_slices->nb_items, 0u);
    EXPECT_EQ(k_fluid_simulate(none.get()), TRUE);
}

TEST(Fluid, SamplingClampsIntoTheGridAndAveragesStayInside) {
    FluidPtr f(new_k_fluid(kDensity, 0, 1, kDt, kOver, 4, 4));
    // Each cell holds its own index, so a sample shows which cells it was taken from.
    for (size_t c = 0; c < f->numCells; c++) f->m[c] = (double)c;
    const double h = f->h;
    /* Outside the grid the sample is the one at the nearest clamped position. */
    EXPECT_DOUBLE_EQ(k_fluid_sampleField(f.get(), -5.0, -5.0, K_FLUID_FIELD_M),
                     k_fluid_sampleField(f.get(), h, h, K_FLUID_FIELD_M));
    // The upper clamp is at numX * h, here 6 * h, and the lower one at h rather than 0.
    EXPECT_DOUBLE_EQ(k_fluid_sampleField(f.get(), 99.0, 0.02, K_FLUID_FIELD_M),
                     k_fluid_sampleField(f.get(), 6 * h, 0.02, K_FLUID_FIELD_M));
    // Smoke values sit at cell centres, so (2.5h, 3.5h) returns cell (2, 3) unblended: 2 * 6 + 3 =
    // 15.
    EXPECT_NEAR(k_fluid_sampleField(f.get(), 2.5 * h, 3.5 * h, K_FLUID_FIELD_M), f->m[2 * 6 + 3], 1e-9);
    // A number that is none of the fields yields 0 rather than an error.
    EXPECT_EQ(k_fluid_sampleField(f.get(), 0.02, 0.02, 3), 0.0);
    /* NaN positions land on an edge instead of indexing anywhere. */
    EXPECT_TRUE(std::isfinite(k_fluid_sampleField(f.get(), NAN, NAN, K_FLUID_FIELD_M)));
    EXPECT_TRUE(std::isfinite(k_fluid_sampleField(f.get(), INFINITY, -INFINITY, K_FLUID_FIELD_U)));

    // With ones everywhere a real average is exactly 1, so a 0 shows that the position was
    // refused.
    for (size_t c = 0; c < f->numCells; c++) f->u[c] = f->v[c] = 1.0;
    EXPECT_EQ(k_fluid_avgU(f.get(), 2, 0), 0.0);
    EXPECT_EQ(k_fluid_avgV(f.get(), 0, 2), 0.0);
    EXPECT_EQ(k_fluid_avgU(f.get(), 2, 3), 1.0);
    EXPECT_EQ(k_fluid_avgV(f.get(), 3, 2), 1.0);
    /* Beyond the last column or row they would read outside the arrays. */
    EXPECT_EQ(k_fluid_avgU(f.get(), 5, 3), 0.0);
    EXPECT_EQ(k_fluid_avgU(f.get(), 2, 6), 0.0);
    EXPECT_EQ(k_fluid_avgV(f.get(), 3, 5), 0.0);
    EXPECT_EQ(k_fluid_avgV(f.get(), 6, 2), 0.0);
}

TEST(Fluid, ObstacleMarksTheDiscButNeverTheFirstSevenColumns) {
    FluidPtr f(new_k_fluid(kDensity, 0, 1, kDt, kOver, 20, 10));
    k_fluid_resetObstacles(f.get());
    const size_t n = f->numY;
    // A radius of 3 around 3.5 reaches columns 1 to 5, all within the protected ones, so the call
    // succeeds but the velocity 1 must appear nowhere.
    ASSERT_EQ(k_fluid_setObstacle(f.get(), 3.5, 5.5, 1, 1, 3.0), TRUE);
    for (size_t c = 0; c < f->numCells; c++) EXPECT_NE(f->u[c], 1.0);

    ASSERT_EQ(k_fluid_setObstacle(f.get(), 12.0, 5.0, 0.25, -0.5, 1.5), TRUE);
    // Adding to i and j instead of subtracting from the sizes avoids unsigned wrap, and the range
    // is just the cells that resetObstacles opens.
    for (size_t i = 1; i + 2 < f->numX; i++)
        for (size_t j = 1; j + 2 < f->numY; j++) {
            const double dx = i + 0.5 - 12.0, dy = j + 0.5 - 5.0;
            // Cell centres decide. From 12.0 and 5.0 the nearest are 0.5 away and the next 1.5:
            // 0.25 + 0.25 is below 2.25, 2.25 + 0.25 is not. That leaves columns 11 and 12 with
            // rows 4 and 5.
            const bool inside = dx * dx + dy * dy < 2.25;
            EXPECT_EQ(f->s[i * n + j], inside ? 0.0 : 1.0) << i << "," << j;
            if (inside) {
                EXPECT_EQ(f->u[i * n + j], 0.25);
                // The face on the right belongs to the next column's entry, so the obstacle must
                // write beyond its own cells too.
                EXPECT_EQ(f->u[(i + 1) * n + j], 0.25);
                EXPECT_EQ(f->v[i * n + j + 1], -0.5);
            }
        }

    ALLEGRO_BITMAP *bmp = al_create_bitmap(8, 8);
    ASSERT_NE(bmp, nullptr);
    ASSERT_EQ(k_fluid_setObstacleFromBitmap(f.get(), bmp, 16.0, 5.0, 0, 0, 1.0), TRUE);
    EXPECT_EQ(f->s[16 * n + 4], 0.0);
    // The call must release any lock it took on the bitmap, or later users could not lock it.
    EXPECT_FALSE(al_is_bitmap_locked(bmp));
    /* A bitmap that is already locked cannot be locked again: refused, grid unchanged. */
    k_fluid_resetObstacles(f.get());
    ASSERT_NE(al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY), nullptr);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(k_fluid_setObstacleFromBitmap(f.get(), bmp, 16.0, 5.0, 0, 0, 1.0), FALSE);
    EXPECT_EQ(f->s[16 * n + 4], 1.0);
    al_unlock_bitmap(bmp);
    al_destroy_bitmap(bmp);
}

TEST(Fluid, SciColorScaleAsATable) {
    FluidPtr f(new_k_fluid(kDensity, 0, 1, kDt, kOver, 2, 2));
    struct Case {
        double val, min, max;
        float r, g, b;
    };
    // The scale is four ramps, each a quarter of the range: 0.125 is halfway up the first, so
    // green is 0.5. The top is held just below the maximum, and 0.9999 leaves green at 1 - 4 *
    // 0.2499 = 0.0004. Values outside take the colour of the nearer end, an empty or tiny range
    // gives the middle green, and NaN gives black.
    const Case cases[] = {
        {0.0, 0.0, 1.0, 0, 0, 1},     {0.125, 0.0, 1.0, 0, 0.5f, 1}, {0.375, 0.0, 1.0, 0, 1, 0.5f},
        {0.625, 0.0, 1.0, 0.5f, 1, 0}, {1.0, 0.0, 1.0, 1, 0.0004f, 0}, {7.0, 0.0, 1.0, 1, 0.0004f, 0},
        {-3.0, 0.0, 1.0, 0, 0, 1},    {5.0, 2.0, 2.0, 0, 1, 0},      {5.0, 2.0, 2.000001, 0, 1, 0},
        {NAN, 0.0, 1.0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.val) + " in " + std::to_string(c.min) + ".." + std::to_string(c.max));
        const ALLEGRO_COLOR col = k_fluid_sci_color(f.get(), c.val, c.min, c.max);
        EXPECT_NEAR(col.r, c.r, 1e-5);
        EXPECT_NEAR(col.g, c.g, 1e-5);
        EXPECT_NEAR(col.b, c.b, 1e-5);
    }
}

TEST(Fluid, DrawColoursEachCellByTheFlags) {
    FluidPtr f(new_k_fluid(kDensity, 0, 1, kDt, kOver, 2, 1)); /* 4 x 3 cells */
    // Four pixels per cell make the 4 by 3 cells fill the 16 by 12 bitmap exactly.
    f->cell_size = 4;
    f->m[1 * 3 + 1] = 0.25;
    // The other pressures stay 0, so this single 1 fixes the range of the pressure colours at 0 to
    // 1.
    f->p[2 * 3 + 1] = 1.0;
    ALLEGRO_BITMAP *bmp = al_create_bitmap(16, 12);
    ALLEGRO_BITMAP *old = al_get_target_bitmap();
    al_set_target_bitmap(bmp);
    struct Case {
        unsigned char smoke, gradient, pressure;
        int x, y;        /* a pixel inside the cell (i, j) = (x / 4, y / 4) */
        int r, g, b;
    };
    // Pixel (5, 5) is cell (1, 1) with smoke 0.25: the smoke colour is 0.75 * 255 = 191 and the
    // grey 0.25 * 255 = 64 when rounded. Pixel (9, 5) is cell (2, 1), whose smoke of 1 takes the
    // full red down to 0.
    const Case cases[] = {
        {1, 0, 0, 5, 5, 191, 0, 0},   /* smoke: (1 - m, 0, 0) */
        {0, 0, 0, 5, 5, 64, 64, 64},  /* grey m */
        {0, 1, 0, 5, 5, 0, 255, 255}, /* gradient of 0.25: second quarter at its start */
        {0, 0, 1, 9, 5, 255, 0, 0},   /* pressure 1 is the top of 0 .. 1 */
        {0, 0, 1, 1, 1, 0, 0, 255},   /* pressure 0 is the bottom */
        {1, 0, 1, 9, 5, 0, 0, 0},     /* pressure darkened by smoke 1 */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        f->show_smoke = c.smoke;
        f->show_smoke_gradient = c.gradient;
        f->show_pressure = c.pressure;
        // No expected colour comes within the tolerance of this one in all three channels, so a
        // cell left undrawn is noticed.
        al_clear_to_color(al_map_rgb(1, 2, 3));
        ASSERT_EQ(k_fluid_draw(f.get()), TRUE);
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(bmp, c.x, c.y), &r, &g, &b);
        EXPECT_NEAR(r, c.r, 1);
        EXPECT_NEAR(g, c.g, 1);
        EXPECT_NEAR(b, c.b, 1);
    }
    // Put the old target back before the bitmap is destroyed, so that no later drawing refers to
    // it.
    al_set_target_bitmap(old);
    al_destroy_bitmap(bmp);
}

TEST(Fluid, NullGridAndWrappingSizesAreRefused) {
    ktest::LogCapture log;
    EXPECT_EQ(k_fluid_simulate(nullptr), FALSE);
    EXPECT_EQ(k_fluid_simulate_threaded(nullptr, nullptr), FALSE);
    EXPECT_EQ(k_fluid_sampleField(nullptr, 0, 0, 0), 0.0);
    EXPECT_EQ(k_fluid_avgU(nullptr, 1, 1), 0.0);
    // SIZE_MAX plus the two border columns wraps to 1, a size that would look valid. In the next
    // line each side fits in 64 bits but their product does not.
    EXPECT_EQ(new_k_fluid(1, 0, 1, kDt, kOver, SIZE_MAX, 4), nullptr);
    EXPECT_EQ(new_k_fluid(1, 0, 1, kDt, kOver, (size_t)1 << 40, (size_t)1 << 40), nullptr);
    EXPECT_TRUE(log.contains("if( !(fluid) ) assert"));
    K_FLUID *none = nullptr;
    EXPECT_EQ(destroy_k_fluid(&none), FALSE);
    unsigned char buf[12];
    const unsigned char pattern[3] = {1, 2, 3};
    // The pattern length comes before the repeat count: 3 bytes written 4 times fill all 12.
    k_memset(buf, pattern, 3, 4);
    EXPECT_EQ(memcmp(buf, "\1\2\3\1\2\3\1\2\3\1\2\3", 12), 0);
}

TEST(Fluid, HugeGridFailsCleanlyWhenItsArraysCannotBeHad) {
    KTEST_SKIP_UNLESS_HUGE_ALLOCATIONS_FAIL();
    ktest::LogCapture log(LOG_ERR);
    // About 2^48 cells of 8 bytes are 2^51 bytes for one array. That does not wrap in 64 bits, so
    // the size check passes and the allocation itself has to fail.
    EXPECT_EQ(new_k_fluid(1, 0, 1, kDt, kOver, (size_t)1 << 24, (size_t)1 << 24), nullptr);
    EXPECT_TRUE(log.contains("fluid->")) << log.text();
}

/* ------------------------------------------------------------------------------------------ */
/* Against numpy, and threaded against sequential */

TEST(Fluid, SequentialStepsEqualANumpyStepWrittenIndependently) {
    FluidPtr f = stirred(12, 9, 15, 0, 123);
    const int steps = 3;
    std::ostringstream head;
    head.precision(17);
    head << f->numX << " " << f->numY << " " << f->numIters << " " << f->density << " " << f->gravity << " " << f->dt
         << " " << f->overRelaxation << " " << f->h << " " << steps << "\n";
    // The arrays must be written out before the loop below steps the grid, because simulate
    // changes them in place. The script expects u, v, s and m in this order and answers with u, v,
    // p and m.
    const std::string input = head.str() + join(f->u, f->numCells) + "\n" + join(f->v, f->numCells) + "\n" +
                              join(f->s, f->numCells) + "\n" + join(f->m, f->numCells) + "\n";
    std::string out;
    ASSERT_EQ(ktest::run_command_with_input(
                  ktest::python3() + " '" + ktest::test_dir() + "/src/data/fluid_ref.py'", input, &out),
              0);
    for (int s = 0; s < steps; s++) ASSERT_EQ(k_fluid_simulate(f.get()), TRUE);

    std::istringstream lines(out);
    const double *arrays[4] = {f->u, f->v, f->p, f->m};
    const char *names[4] = {"u", "v", "p", "m"};
    for (int a = 0; a < 4; a++) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << names[a];
        std::istringstream values(line);
        for (size_t c = 0; c < f->numCells; c++) {
            double want = 0;
            ASSERT_TRUE(values >> want) << names[a] << " " << c;
            // The tolerance is absolute up to a magnitude of 1 and relative above it: for a value
            // of 250 it is 2.5e-10.
            EXPECT_NEAR(arrays[a][c], want, 1e-12 * std::max(1.0, std::fabs(want))) << names[a] << " cell " << c;
        }
    }
}

TEST(Fluid, ThreadedGravityAndAdvectionAreBitEqualToSequential) {
    /* Without pressure iterations the threaded step is gravity and both advections only. */
    const size_t nb = 4;
    PoolPtr pool(new_thread_pool(nb, 0));
    ASSERT_TRUE(pool);
    // Zero iterations leave out the pressure phase, whose cell order differs between the two modes
    // and would spoil bit equality.
    FluidPtr seq = stirred(40, 23, 0, nb, 7), thr = stirred(40, 23, 0, nb, 7);
    // Each step starts from the result of the one before, so a difference in an early step carries
    // into the later ones.
    for (int s = 0; s < 5; s++) {
        ASSERT_EQ(k_fluid_simulate(seq.get()), TRUE);
        ASSERT_EQ(k_fluid_simulate_threaded(thr.get(), pool.get()), TRUE);
    }
    expect_bit_equal(seq.get(), thr.get());
}

TEST(Fluid, ThreadedPressureSweepsEvenSlicesThenOdd) {
    /* The same order run by hand on the calling thread through the slice jobs. */
    const size_t nb = 5;
    PoolPtr pool(new_thread_pool(nb, 0));
    FluidPtr thr = stirred(37, 16, 12, nb, 99), hand = stirred(37, 16, 12, nb, 99);
    ASSERT_EQ(k_fluid_simulate_threaded(thr.get(), pool.get()), TRUE);

    K_FLUID *f = hand.get();
    k_fluid_integrate(f);
    // The pressure starts from zero in every step, so the hand-run step has to clear it as well.
    std::fill_n(f->p, f->numCells, 0.0);
    for (size_t it = 0; it < f->numIters; it++)
        for (int parity = 0; parity < 2; parity++) {
            int k = 0;
            for (LIST_NODE *n = f->solve_slices->start; n; n = n->next, k++)
                if (k % 2 == parity) k_fluid_solve_slice(n->ptr);
        }
    k_fluid_extrapolate(f);
    k_fluid_advectVel(f);
    k_fluid_advectSmoke(f);
    expect_bit_equal(thr.get(), hand.get());
}

TEST(Fluid, BothPressureOrdersConvergeToTheSameVelocities) {
    PoolPtr pool(new_thread_pool(4, 0));
    // Without closed, the stream and the random wall velocities could rule out a divergence-free
    // field, and the two orders need not meet. With it, 400 iterations bring them within 1e-6.
    FluidPtr seq = closed(stirred(24, 18, 400, 4, 5)), thr = closed(stirred(24, 18, 400, 4, 5));
    ASSERT_EQ(k_fluid_simulate(seq.get()), TRUE);
    ASSERT_EQ(k_fluid_simulate_threaded(thr.get(), pool.get()), TRUE);
    EXPECT_LT(max_diff(seq->u, thr->u, seq->numCells), 1e-6) << max_diff(seq->u, thr->u, seq->numCells);
    EXPECT_LT(max_diff(seq->v, thr->v, seq->numCells), 1e-6);
    /* Few iterations leave the two orders visibly apart: the comparison above is not empty. */
    FluidPtr seq2 = closed(stirred(24, 18, 3, 4, 5)), thr2 = closed(stirred(24, 18, 3, 4, 5));
    k_fluid_simulate(seq2.get());
    k_fluid_simulate_threaded(thr2.get(), pool.get());
    EXPECT_GT(max_diff(seq2->u, thr2->u, seq2->numCells), 1e-6);
}

TEST(Fluid, OneWorkerPoolStillComputesEverySlice) {
    /* The pool takes one slice per phase and refuses the rest, which run on the calling thread. */
    PoolPtr one(new_thread_pool(1, 0)), four(new_thread_pool(4, 0));
    // a and b do the full threaded step with one and four workers. c and d leave out the pressure,
    // because d runs sequentially and could not match a threaded pressure sweep bit for bit.
    FluidPtr a = stirred(30, 12, 8, 4, 31), b = stirred(30, 12, 8, 4, 31), c = stirred(30, 12, 0, 4, 31),
             d = stirred(30, 12, 0, 4, 31);
    ktest::LogCapture log(LOG_ERR); /* the pool reports each refusal */
    for (int s = 0; s < 3; s++) {
        ASSERT_EQ(k_fluid_simulate_threaded(a.get(), one.get()), TRUE);
        ASSERT_EQ(k_fluid_simulate_threaded(b.get(), four.get()), TRUE);
        ASSERT_EQ(k_fluid_simulate_threaded(c.get(), one.get()), TRUE);
        ASSERT_EQ(k_fluid_simulate(d.get()), TRUE);
    }
    expect_bit_equal(a.get(), b.get());
    expect_bit_equal(c.get(), d.get());
    // The message proves that slices really were refused, so the equal grids above did test the
    // fallback.
    EXPECT_TRUE(log.contains("cannot add SYNCED_PROC"));
}
