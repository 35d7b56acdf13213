/*
 * Checks the lighting module: a day clock that sets the ambient colour, a fixed table of point
 * lights, and sampling of their summed light. The module keeps its state globally, so the fixture
 * resets it around each test. Hours and ticks drive the ambient colour, which a dark override and
 * a lift factor then change. Lights live in numbered slots, with a separate list of the active
 * ones that additions and removals keep up to date. The last test checks that the narrowed ways of
 * sampling agree with a pass over the whole table.
 */
#include "lighting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_log.h"
#include "k_test_support.h"

namespace {

// The lift is set apart from lighting_init because init leaves it alone. Both are repeated in
// TearDown, so that no lights, hour or lift leak into whatever runs next in the same process.
class Lighting : public ::testing::Test {
protected:
    void SetUp() override {
        lighting_init();
        lighting_set_ambient_lift(1.0f);
    }
    void TearDown() override {
        lighting_init();
        lighting_set_ambient_lift(1.0f);
    }
};

struct Rgb {
    float r, g, b;
};

Rgb ambient() {
    Rgb c{};
    lighting_get_ambient(&c.r, &c.g, &c.b);
    return c;
}

// A tolerance of 0 is used in places and demands exact equality.
void expect_rgb(Rgb got, Rgb want, float tol, const std::string &what) {
    EXPECT_NEAR(got.r, want.r, tol) << what;
    EXPECT_NEAR(got.g, want.g, tol) << what;
    EXPECT_NEAR(got.b, want.b, tol) << what;
}

/* The active list in its order, through a rectangle every light reaches. */
std::vector<int> active_list() {
    // The buffer has room for the whole table, so the query cannot cut the list short; it is then
    // shrunk to the number found.
    std::vector<int> out(LIGHTING_MAX_LIGHTS);
    const int n = lighting_query_rect(-1e9f, -1e9f, 1e9f, 1e9f, out.data(), LIGHTING_MAX_LIGHTS);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Colour and intensity are 1, so a sample near a single such light reads its falloff factor
// directly. Falloff 0 is linear and 1 quadratic.
int white(float x, float y, float radius, int falloff = 0) {
    return lighting_add_light(x, y, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, radius, falloff);
}

Rgb sample(float x, float y) {
    Rgb c{};
    lighting_sample(x, y, 0.0f, &c.r, &c.g, &c.b);
    return c;
}

/* ------------------------------------------------------------------------------------------ */
/* Clock and ambient */

TEST_F(Lighting, AmbientCurveMatchesPythonFloat32EvaluationOfTheTable) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    std::string out;
    ASSERT_EQ(ktest::run_command("python3 '" + ktest::test_dir() + "/shared/data/ambient_ref.py'", &out), 0);
    std::istringstream in(out);
    int i = 0;
    // The fourth number of each line is read only to keep the columns in step. Line i stands for
    // hour i / 1000, and computing it from i keeps rounding errors from piling up as a running sum
    // would.
    for (float r, g, b, a; in >> r >> g >> b >> a; ++i) {
        const float h = static_cast<float>(i / 1000.0);
        lighting_ambient_for_hour(h);
        const Rgb c = ambient();
        ASSERT_NEAR(c.r, r, 1e-6) << "hour " << h;
        ASSERT_NEAR(c.g, g, 1e-6) << "hour " << h;
        ASSERT_NEAR(c.b, b, 1e-6) << "hour " << h;
    }
    // From 0 to 24 in steps of a thousandth makes 24001 lines. Without this check, empty or
    // shortened script output would pass.
    EXPECT_EQ(i, 24001);
}

TEST_F(Lighting, SetHourWrapsIntoOneDay) {
    const struct {
        float in, want;
    } cases[] = {{25.0f, 1.0f}, {-1.0f, 23.0f}, {48.0f, 0.0f}, {24.0f, 0.0f}, {0.0f, 0.0f},
                 {23.5f, 23.5f}, {-49.5f, 22.5f}, {-1e-8f, 0.0f}};
    for (const auto &c : cases) {
        lighting_set_hour(c.in);
        EXPECT_FLOAT_EQ(lighting_get_hour(), c.want) << "set " << c.in;
        EXPECT_GE(lighting_get_hour(), 0.0f);
        EXPECT_LT(lighting_get_hour(), 24.0f);
    }
}

TEST_F(Lighting, AmbientAtNoonNightAndDuskFollowsTheHour) {
    EXPECT_FLOAT_EQ(lighting_get_hour(), 12.0f);
    expect_rgb(ambient(), {1, 1, 1}, 0, "after init");
    const struct {
        float hour;
        // Night still holds at 5 and full day at 6, so dawn lies between them. At 18 it is still
        // full day, and 19 is part way through dusk.
        Rgb want;
    } cases[] = {{12, {1, 1, 1}}, {3, {0.1375f, 0.1375f, 0.2475f}}, {22, {0.1375f, 0.1375f, 0.2475f}},
                 {19, {0.7f, 0.42f, 0.21f}}, {5, {0.1375f, 0.1375f, 0.2475f}}, {6, {1, 1, 1}}, {18, {1, 1, 1}}};
    for (const auto &c : cases) {
        lighting_set_hour(c.hour);
        expect_rgb(ambient(), c.want, 1e-7f, "hour " + std::to_string(c.hour));
    }
}

TEST_F(Lighting, TicksRunOneHourPerThirtySecondsAndStayInsideTheDay) {
    lighting_set_hour(0.0f);
    lighting_tick(30.0f);
    EXPECT_FLOAT_EQ(lighting_get_hour(), 1.0f);
    /* A day of ticks comes back to the same hour. */
    lighting_set_hour(12.0f);
    // 720 seconds at 30 seconds an hour are 24 hours. Each tick adds a rounded thirtieth of an
    // hour, hence the wider tolerance.
    for (int i = 0; i < 720; ++i) lighting_tick(1.0f);
    EXPECT_NEAR(lighting_get_hour(), 12.0f, 1e-3);
    const struct {
        // Steps may be negative or span several days: -780 s is -26 hours, so 2.0 goes to -24 and
        // wraps to 0, while 3600 s is five whole days.
        float start, dt, want;
    } cases[] = {{23.5f, 30.0f, 0.5f}, {12.0f, 720.0f, 12.0f}, {12.0f, 1440.0f, 12.0f}, {0.5f, -30.0f, 23.5f},
                 {1.0f, -60.0f, 23.0f}, {2.0f, -780.0f, 0.0f}, {6.0f, 3600.0f, 6.0f}};
    for (const auto &c : cases) {
        lighting_set_hour(c.start);
        lighting_tick(c.dt);
        const float d = fabsf(lighting_get_hour() - c.want);
        // Distance is measured round the clock, so 23.99999 counts as close to 0 and a rounding
        // error at midnight does not fail the test.
        EXPECT_LT(std::min(d, 24.0f - d), 1e-4f) << c.start << " + " << c.dt << " s: " << lighting_get_hour();
        EXPECT_GE(lighting_get_hour(), 0.0f);
        EXPECT_LT(lighting_get_hour(), 24.0f);
    }
    lighting_set_hour(17.9f);
    lighting_tick(30.0f); /* the ambient follows the ticked hour */
    lighting_ambient_for_hour(lighting_get_hour());
    const Rgb want = ambient();
    // The direct call above has overwritten the ambient colour, so the clock is set and ticked
    // again; this time the colour comes from the tick itself.
    lighting_set_hour(17.9f);
    lighting_tick(30.0f);
    expect_rgb(ambient(), want, 0, "after a tick into dusk");
    // Shows that 18.9 really is in dusk. Had both colours stayed at full day, the comparison above
    // would prove nothing.
    EXPECT_LT(ambient().b, 1.0f);
}

TEST_F(Lighting, DarkOverrideHoldsItsColourUntilSwitchedOff) {
    lighting_set_dark(1);
    expect_rgb(ambient(), {0.15f, 0.15f, 0.20f}, 0, "dark");
    lighting_set_hour(12.0f);
    lighting_tick(30.0f);
    expect_rgb(ambient(), {0.15f, 0.15f, 0.20f}, 0, "dark after hour and tick");
    // The clock runs on under the override, from 12 to 13; only the colour is held.
    EXPECT_FLOAT_EQ(lighting_get_hour(), 13.0f);
    lighting_set_dark(0);
    expect_rgb(ambient(), {1, 1, 1}, 0, "day again");
}

TEST_F(Lighting, AmbientLiftMultipliesAndCapsEachChannel) {
    lighting_set_dark(1); /* 0.15, 0.15, 0.20 */
    const struct {
        float lift;
        // The lift is held to 0 to 4: 9 gives the same as 4, 0.15 * 4 = 0.6 and 0.20 * 4 = 0.8,
        // and -2 gives black.
        Rgb want;
    } cases[] = {{4.0f, {0.6f, 0.6f, 0.8f}}, {9.0f, {0.6f, 0.6f, 0.8f}}, {-2.0f, {0, 0, 0}}, {2.0f, {0.3f, 0.3f, 0.4f}}};
    for (const auto &c : cases) {
        lighting_set_ambient_lift(c.lift);
        expect_rgb(ambient(), c.want, 1e-6f, "lift " + std::to_string(c.lift));
    }
    lighting_set_dark(0);
    lighting_set_hour(12.0f);
    lighting_set_ambient_lift(4.0f);
    expect_rgb(ambient(), {1, 1, 1}, 0, "capped at 1");
    float r = -1;
    // Channels can be left out by passing null.
    lighting_get_ambient(&r, NULL, NULL);
    EXPECT_FLOAT_EQ(r, 1.0f);
    lighting_init(); /* the lift outlives init */
    expect_rgb(ambient(), {1, 1, 1}, 0, "lift kept");
    // At noon the cap hides the lift, since 1 * 4 and 1 * 1 both read 1. The dark colour makes it
    // visible: 0.6 means the lift of 4 is still set, and 0.15 would mean it was lost.
    lighting_set_dark(1);
    expect_rgb(ambient(), {0.6f, 0.6f, 0.8f}, 1e-6f, "lift 4 after init");
}

/* ------------------------------------------------------------------------------------------ */
/* Lights */

TEST_F(Lighting, TheTableHoldsOneThousandTwentyFourLights) {
    for (int i = 0; i < LIGHTING_MAX_LIGHTS; ++i) ASSERT_EQ(white(static_cast<float>(i), 0, 1), i);
    EXPECT_EQ(white(0, 0, 1), -1);
    // Owned lights share the table with the others, so they are refused too once it is full.
    EXPECT_EQ(lighting_add_owned_light(5, 1, 1, 1, 1, 1, 1), -1);
    EXPECT_EQ(lighting_light_count(), LIGHTING_MAX_LIGHTS);
    lighting_remove_light(500);
    EXPECT_EQ(white(0, 0, 1), 500); /* the first free slot */
}

TEST_F(Lighting, RemovalMovesTheLastActiveEntryIntoTheFreedPlace) {
    for (int i = 0; i < 10; ++i) white(static_cast<float>(i), 0, 1);
    lighting_remove_light(3);
    // The last entry, 9, takes the place of 3. Only the list is reordered; light 9 keeps its slot,
    // so indices held by callers stay valid.
    EXPECT_EQ(active_list(), (std::vector<int>{0, 1, 2, 9, 4, 5, 6, 7, 8}));
    int count = 0;
    const Light *slots = lighting_get_lights(&count);
    EXPECT_EQ(count, 9);
    EXPECT_EQ(slots[3].active, 0);
    // Removing a light twice must not lower the count again or disturb the list.
    lighting_remove_light(3); /* not active: nothing */
    lighting_remove_light(1024);
    lighting_remove_light(UINT_MAX);
    EXPECT_EQ(lighting_light_count(), 9);
    EXPECT_EQ(white(0, 0, 1), 3);
    // The new light reuses slot 3 but goes to the end of the list, so list order and slot order
    // drift apart.
    EXPECT_EQ(active_list(), (std::vector<int>{0, 1, 2, 9, 4, 5, 6, 7, 8, 3}));
}

TEST_F(Lighting, OwnedLightsMoveAndGoWithTheirOwner) {
    const int a = lighting_add_owned_light(7, 1, 0, 0, 1, 2, 1);
    const int b = lighting_add_owned_light(7, 0, 1, 0, 1, 2, 1);
    const int c = lighting_add_owned_light(8, 0, 0, 1, 1, 2, 1);
    // The pointer shows the live table, so the moves made below can be read through it without
    // fetching it again. An owned light starts at 0, 0 until its owner is moved.
    const Light *slots = lighting_get_lights(NULL);
    EXPECT_EQ(slots[a].owner, 7);
    EXPECT_FLOAT_EQ(slots[a].x, 0.0f);
    lighting_move_owner(7, 5, 6, 2);
    for (int i : {a, b}) {
        EXPECT_FLOAT_EQ(slots[i].x, 5);
        EXPECT_FLOAT_EQ(slots[i].y, 6);
        EXPECT_FLOAT_EQ(slots[i].z, 2);
    }
    EXPECT_FLOAT_EQ(slots[c].x, 0);
    lighting_remove_owner(7);
    EXPECT_EQ(active_list(), std::vector<int>{c});
}

TEST_F(Lighting, RemoveAtTakesTheFirstUnownedLightCloserThanATenth) {
    const int owned = lighting_add_owned_light(3, 1, 1, 1, 1, 1, 0);
    lighting_move_owner(3, 2, 2, 0);
    // This light is 0.15 away and must survive, while the next two are 0.05 away. The owned light
    // sits exactly on the point in an earlier slot, yet is passed over. Each call removes one
    // light.
    const int far = white(2.15f, 2.0f, 1);
    const int near1 = white(2.05f, 2.0f, 1);
    const int near2 = white(2.0f, 2.05f, 1);
    lighting_remove_at(2, 2);
    const Light *slots = lighting_get_lights(NULL);
    EXPECT_EQ(slots[owned].active, 1);
    EXPECT_EQ(slots[near1].active, 0);
    EXPECT_EQ(slots[near2].active, 1);
    lighting_remove_at(2, 2);
    EXPECT_EQ(slots[near2].active, 0);
    lighting_remove_at(2.3f, 2);
    EXPECT_EQ(slots[far].active, 1);
}

TEST_F(Lighting, ClearingLightsKeepsTheClock) {
    lighting_set_hour(20.0f);
    white(1, 1, 1);
    lighting_clear_lights();
    EXPECT_FALSE(lighting_has_lights());
    EXPECT_EQ(lighting_light_count(), 0);
    // This is what sets clearing apart from lighting_init, which would put the hour back to 12.
    EXPECT_FLOAT_EQ(lighting_get_hour(), 20.0f);
}

TEST_F(Lighting, CountDriftIsWarnedOnceAndRepaired) {
    for (int i = 0; i < 5; ++i) white(static_cast<float>(i), 0, 1);
    lighting_remove_light(1);
    // Zeroes the counters while four slots are still active, which produces the drift on purpose.
    lighting_reset_counts();
    EXPECT_FALSE(lighting_has_lights());
    ktest::LogCapture log(LOG_WARNING);
    // The check runs inside the tick; a step of 0 triggers it without moving the clock.
    lighting_tick(0.0f);
    EXPECT_TRUE(log.contains("[lighting] light_count drift: tracked=0 compact=0 actual=4 — corrected")) << log.text();
    EXPECT_EQ(lighting_light_count(), 4);
    int count = 0;
    lighting_get_lights(&count);
    EXPECT_EQ(count, 4);
    // The repaired list is rebuilt in slot order. Restoring the count alone would not be enough,
    // as queries go through the list.
    EXPECT_EQ(active_list(), (std::vector<int>{0, 2, 3, 4}));
    log.clear();
    lighting_tick(0.0f);
    // Once corrected, the counts agree again, so the next tick has nothing to report.
    EXPECT_EQ(log.text(), "");
}

/* ------------------------------------------------------------------------------------------ */
/* Sampling */

TEST_F(Lighting, FalloffQuadraticAndLinearAtHalfTheRadius) {
    const struct {
        int falloff;
        float dist, want;
    } cases[] = {{1, 2, 0.75f}, {0, 2, 0.5f}, {2, 2, 0.5f}, {1, 4, 0}, {0, 4, 0}, {1, 0, 1}, {1, 5, 0}};
    for (const auto &c : cases) {
        // Without this the lights of earlier cases would add to the sample.
        lighting_clear_lights();
        lighting_add_light(10, 10, 3, 0.8f, 0.4f, 1.0f, 1.0f, 4.0f, c.falloff);
        float r, g, b;
        lighting_sample(10 + c.dist, 10, -50.0f, &r, &g, &b); /* heights play no part */
        EXPECT_NEAR(r, 0.8f * c.want, 1e-6) << c.falloff << " at " << c.dist;
        EXPECT_NEAR(g, 0.4f * c.want, 1e-6) << c.falloff << " at " << c.dist;
        EXPECT_NEAR(b, 1.0f * c.want, 1e-6) << c.falloff << " at " << c.dist;
    }
}

TEST_F(Lighting, SumsAreHeldAtOne) {
    // Red sums to 1.5 and blue to 3, both held at 1, while green stays at 0.6. Channels are capped
    // one by one, so a strong overlap can shift the colour.
    for (int i = 0; i < 3; ++i) lighting_add_light(0, 0, 0, 0.5f, 0.2f, 1, 1, 4, 1);
    const Rgb c = sample(0, 0);
    EXPECT_FLOAT_EQ(c.r, 1.0f);
    EXPECT_NEAR(c.g, 0.6f, 1e-6);
    EXPECT_FLOAT_EQ(c.b, 1.0f);
    EXPECT_FLOAT_EQ(sample(100, 100).r, 0.0f);
}

TEST_F(Lighting, RectQueryFindsTheLightsWhoseCircleReachesIt) {
    const int inside = white(5, 5, 1);
    const int touching = white(12, 5, 2.01f); /* 2 from the edge x = 10 */
    // The circle ends exactly on the edge and does not count. No light is lost by that, as the
    // falloff is 0 at the radius.
    const int short_of_it = white(12, 5, 2.0f);
    const int corner = white(11, 11, 1.5f);   /* sqrt(2) from (10, 10) */
    const int far = white(30, 30, 5);
    int out[8];
    const int n = lighting_query_rect(0, 0, 10, 10, out, 8);
    EXPECT_EQ(std::vector<int>(out, out + n), (std::vector<int>{inside, touching, corner}));
    (void)short_of_it;
    (void)far;
    // Three lights match but the buffer size given is 2, so the result is cut there instead of
    // writing past it.
    EXPECT_EQ(lighting_query_rect(0, 0, 10, 10, out, 2), 2);
    EXPECT_EQ(lighting_query_rect(0, 0, 10, 10, NULL, 8), 0);
    EXPECT_EQ(lighting_query_rect(0, 0, 10, 10, out, 0), 0);
}

TEST_F(Lighting, SampleListTakesSlotsAsTheyAreAndSkipsIndicesOutsideTheTable) {
    const int a = white(0, 0, 4, 1);
    const int b = white(0, 0, 4, 1);
    // The list is not checked for active lights, so one kept across a removal still shows the
    // removed light. Query again after changing lights.
    lighting_remove_light(static_cast<unsigned>(b)); /* inactive, still lights through the list */
    const int list[] = {-1, a, LIGHTING_MAX_LIGHTS, INT_MIN, b, INT_MAX, 5000};
    float r, g, blue;
    lighting_sample_list(2, 0, 0, list, 7, &r, &g, &blue);
    EXPECT_NEAR(r, 1.0f, 1e-6); /* two lights of 0.75 each, held at 1 */
    // Only the first two entries are read: -1 is skipped and a gives 0.75.
    lighting_sample_list(2, 0, 0, list, 2, &r, &g, &blue);
    EXPECT_NEAR(r, 0.75f, 1e-6);
    lighting_sample_list(2, 0, 0, NULL, 3, &r, &g, &blue);
    EXPECT_FLOAT_EQ(r, 0.0f);
}

/* Random lights: the renderer's narrowing (rect query, then the list) and the rect sample give
   what the whole table gives at every point inside the rectangle. */
TEST_F(Lighting, NarrowedSamplingAgreesWithTheWholeTableInsideTheRect) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(0, 96), rad(0.5f, 10), col(0, 1);
    for (int i = 0; i < 600; ++i)
        lighting_add_light(pos(rng), pos(rng), 0, col(rng), col(rng), col(rng), col(rng), rad(rng),
                           static_cast<int>(rng() % 2));
    // Frees 34 slots, so the table has gaps and the active list is no longer in slot order.
    for (int i = 0; i < 100; i += 3) lighting_remove_light(static_cast<unsigned>(i));
    std::vector<int> list(LIGHTING_MAX_LIGHTS);
    for (int trial = 0; trial < 40; ++trial) {
        const float x0 = pos(rng), y0 = pos(rng), x1 = x0 + 12, y1 = y0 + 9;
        const int n = lighting_query_rect(x0, y0, x1, y1, list.data(), LIGHTING_MAX_LIGHTS);
        for (int k = 0; k < 20; ++k) {
            // Points stay inside the rectangle because agreement holds only there; outside it, a
            // light that misses the rectangle could still reach the point. Here col serves as a
            // fraction from 0 to 1.
            const float x = x0 + (x1 - x0) * col(rng), y = y0 + (y1 - y0) * col(rng);
            const Rgb all = sample(x, y);
            Rgb narrowed{}, rect{};
            lighting_sample_list(x, y, 0, list.data(), n, &narrowed.r, &narrowed.g, &narrowed.b);
            lighting_sample_rect(x, y, 0, x0, y0, x1, y1, &rect.r, &rect.g, &rect.b);
            expect_rgb(narrowed, all, 1e-6f, "list");
            expect_rgb(rect, all, 1e-6f, "rect");
        }
    }
}

}  // namespace
