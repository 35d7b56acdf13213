/*
 * Checks the isometric camera's arithmetic through its C functions, one fresh camera per case. The
 * expected numbers fix the mapping as screen = (world + offset) * zoom, so the offset is in world
 * units and the inverse is screen / zoom - offset. Tests write the zoom and offset fields directly
 * to set a starting state, then call one operation and compare fields or mapped points. Cameras
 * are held by a smart pointer whose deleter calls the library's own free function, and refused
 * arguments are recognised by the check text captured from the log.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "k_iso_camera.h"
#include "k_test_support.h"

namespace {

// The free function takes the address of the pointer and nulls it; here that is the deleter's own
// copy. unique_ptr skips the deleter when it holds null, so a refused camera does not log a failed
// free.
struct CameraDeleter {
    void operator()(K_ISO_CAMERA *cam) const { k_iso_camera_free(&cam); }
};
using CameraPtr = std::unique_ptr<K_ISO_CAMERA, CameraDeleter>;

CameraPtr make_camera(float zoom_min = 0.25f, float zoom_max = 4.0f) {
    return CameraPtr(k_iso_camera_new(zoom_min, zoom_max));
}

// Matches the expression with its surrounding parentheses, so "sx" cannot match inside a longer
// condition; the line number is left out so that edits to the library do not break the tests.
bool logged_check(const ktest::LogCapture &log, const std::string &expression) {
    return log.contains("if( !(" + expression + ") ) assert at line ");
}

/* Where a world point lands on screen and back again. */
void expect_round_trip(const K_ISO_CAMERA *cam, float wx, float wy) {
    float sx, sy, bx, by;
    k_iso_camera_world_to_screen(cam, wx, wy, &sx, &sy);
    k_iso_camera_screen_to_world(cam, sx, sy, &bx, &by);
    // A tolerance is needed because multiplying by the zoom and dividing again can round, for
    // example at zoom 1.75.
    EXPECT_NEAR(bx, wx, 1e-3f);
    EXPECT_NEAR(by, wy, 1e-3f);
}

}  // namespace

TEST(IsoCamera, NewCameraIsIdentityAndScrollMovesTheOffset) {
    CameraPtr cam = make_camera();
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->x, 0.0f);
    EXPECT_EQ(cam->y, 0.0f);
    EXPECT_EQ(cam->zoom, 1.0f);
    EXPECT_EQ(cam->zoom_min, 0.25f);
    EXPECT_EQ(cam->zoom_max, 4.0f);
    float sx, sy;
    k_iso_camera_world_to_screen(cam.get(), 10, 20, &sx, &sy);
    EXPECT_EQ(sx, 10.0f);
    EXPECT_EQ(sy, 20.0f);
    k_iso_camera_scroll(cam.get(), 5, 0);
    k_iso_camera_world_to_screen(cam.get(), 10, 20, &sx, &sy);
    EXPECT_EQ(sx, 15.0f);
    EXPECT_EQ(sy, 20.0f);
    k_iso_camera_scroll(cam.get(), -2.5f, 4);
    EXPECT_FLOAT_EQ(cam->x, 2.5f);
    EXPECT_FLOAT_EQ(cam->y, 4.0f);
}

TEST(IsoCamera, ZoomStaysInBoundsAndKeepsThePointUnderThePointer) {
    struct Case {
        const char *what;
        float min, max, start, delta;
        float want;
    };
    // The sum start + delta is raised to the minimum, then lowered to the maximum. With crossed
    // bounds 2 and 1, 1 + 0.5 = 1.5 becomes 2 and then 1.
    const Case cases[] = {
        {"inside the bounds", 0.25f, 4, 1, 0.5f, 1.5f},
        {"past the maximum", 0.25f, 4, 3, 10, 4},
        {"below the minimum", 0.25f, 4, 1, -5, 0.25f},
        {"crossed bounds: the minimum first, so always the maximum", 2, 1, 1, 0.5f, 1},
        {"crossed bounds, zooming out", 2, 1, 1, -0.9f, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CameraPtr cam = make_camera(c.min, c.max);
        ASSERT_NE(cam, nullptr);
        cam->zoom = c.start;
        cam->x = 30, cam->y = -12;
        const float px = 400, py = 300;
        float before_x, before_y;
        // The world point under the pointer is taken before zooming, as the offset must change to
        // hold it. In the first case x is 400 / 1 - 30 = 370, so at zoom 1.5 the offset becomes
        // 400 / 1.5 - 370, about -103.33.
        k_iso_camera_screen_to_world(cam.get(), px, py, &before_x, &before_y);
        k_iso_camera_zoom(cam.get(), c.delta, px, py);
        EXPECT_FLOAT_EQ(cam->zoom, c.want);
        float after_x, after_y;
        k_iso_camera_screen_to_world(cam.get(), px, py, &after_x, &after_y);
        EXPECT_NEAR(after_x, before_x, 1e-3f);
        EXPECT_NEAR(after_y, before_y, 1e-3f);
    }
}

// At zoom 0 no world point can be worked out from the pointer, since that divides by the zoom, so
// the offset must stay as it was.
TEST(IsoCamera, ZoomFromAZoomTheCallerSetToZeroOnlySetsTheZoom) {
    CameraPtr cam = make_camera();
    cam->zoom = 0;
    cam->x = 7, cam->y = 8;
    k_iso_camera_zoom(cam.get(), 0.5f, 100, 100);
    EXPECT_FLOAT_EQ(cam->zoom, 0.5f);
    EXPECT_EQ(cam->x, 7.0f);
    EXPECT_EQ(cam->y, 8.0f);
}

TEST(IsoCamera, CenterOnPutsTheWorldPointMidScreen) {
    CameraPtr cam = make_camera();
    cam->zoom = 2;
    k_iso_camera_center_on(cam.get(), 100, 50, 800, 600);
    // Half the screen in world units minus the point: 400 / 2 - 100 = 100 and 300 / 2 - 50 = 100.
    EXPECT_FLOAT_EQ(cam->x, 100.0f);
    EXPECT_FLOAT_EQ(cam->y, 100.0f);
    float sx, sy;
    k_iso_camera_world_to_screen(cam.get(), 100, 50, &sx, &sy);
    EXPECT_FLOAT_EQ(sx, 400.0f);
    EXPECT_FLOAT_EQ(sy, 300.0f);
    /* Odd sizes are halved as floats. */
    cam->zoom = 1;
    k_iso_camera_center_on(cam.get(), 0, 0, 801, 601);
    EXPECT_FLOAT_EQ(cam->x, 400.5f);
    EXPECT_FLOAT_EQ(cam->y, 300.5f);
}

TEST(IsoCamera, FollowCoversMinOfOneAndSpeedTimesDtOfTheWay) {
    struct Case {
        float speed, dt;
        float fraction;
    };
    // The third case has speed * dt = 16, which must be capped at 1 or the camera would fly past
    // its target.
    const Case cases[] = {{8, 0.0625f, 0.5f}, {8, 0.125f, 1}, {8, 2, 1}, {4, 0.05f, 0.2f}, {8, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " dt " << c.dt);
        CameraPtr cam = make_camera();
        cam->zoom = 2;
        cam->x = 10, cam->y = -20;
        /* Centring (100, 50) on 800 x 600 at zoom 2 is (100, 100). */
        k_iso_camera_follow(cam.get(), 100, 50, 800, 600, c.speed, c.dt);
        EXPECT_FLOAT_EQ(cam->x, 10 + (100 - 10) * c.fraction);
        EXPECT_FLOAT_EQ(cam->y, -20 + (100 + 20) * c.fraction);
    }
    /* Frame after frame it closes in and never overshoots. */
    CameraPtr cam = make_camera();
    // The target offset is (20, 40) and the camera starts at (0, 0), so overshooting would show as
    // a value above it. Each frame covers 8 / 60 of what remains.
    for (int frame = 0; frame < 200; ++frame) {
        k_iso_camera_follow(cam.get(), 300, 200, 640, 480, 8, 1.0f / 60);
        EXPECT_LE(cam->x, 20.0f);
        EXPECT_LE(cam->y, 40.0f);
    }
    EXPECT_NEAR(cam->x, 320 - 300, 1e-3f);
    EXPECT_NEAR(cam->y, 240 - 200, 1e-3f);
}

TEST(IsoCamera, ScreenAndWorldRoundTrip) {
    CameraPtr cam = make_camera();
    const float zooms[] = {0.25f, 1, 1.75f, 4};
    for (float zoom : zooms) {
        cam->zoom = zoom;
        cam->x = -123.5f, cam->y = 77.25f;
        SCOPED_TRACE(zoom);
        expect_round_trip(cam.get(), 0, 0);
        expect_round_trip(cam.get(), 1056.5f, -528.25f);
        float wx, wy;
        // The screen origin maps to the negated offset at any zoom, because 0 / zoom is 0.
        k_iso_camera_screen_to_world(cam.get(), 0, 0, &wx, &wy);
        EXPECT_FLOAT_EQ(wx, 123.5f);
        EXPECT_FLOAT_EQ(wy, -77.25f);
    }
}

TEST(IsoCamera, RefusesNonPositiveBoundsAndNullArguments) {
    ktest::LogCapture log;
    EXPECT_EQ(k_iso_camera_new(0, 4), nullptr);
    EXPECT_TRUE(logged_check(log, "zoom_min > 0.0f"));
    EXPECT_EQ(k_iso_camera_new(0.5f, -1), nullptr);
    EXPECT_TRUE(logged_check(log, "zoom_max > 0.0f"));

    log.clear();
    k_iso_camera_scroll(nullptr, 1, 1);
    k_iso_camera_zoom(nullptr, 1, 0, 0);
    k_iso_camera_center_on(nullptr, 0, 0, 1, 1);
    k_iso_camera_follow(nullptr, 0, 0, 1, 1, 1, 1);
    // One line per call shows that each of the four refused the null camera; the text search alone
    // would pass with one.
    EXPECT_EQ(log.lines().size(), 4u);
    EXPECT_TRUE(logged_check(log, "cam"));

    CameraPtr cam = make_camera();
    float out = 5;
    k_iso_camera_world_to_screen(cam.get(), 1, 1, nullptr, &out);
    EXPECT_TRUE(logged_check(log, "sx"));
    k_iso_camera_world_to_screen(cam.get(), 1, 1, &out, nullptr);
    EXPECT_TRUE(logged_check(log, "sy"));
    k_iso_camera_screen_to_world(cam.get(), 1, 1, nullptr, &out);
    EXPECT_TRUE(logged_check(log, "wx"));
    k_iso_camera_screen_to_world(cam.get(), 1, 1, &out, nullptr);
    EXPECT_TRUE(logged_check(log, "wy"));
    EXPECT_EQ(out, 5.0f); /* nothing written when one output is missing */

    log.clear();
    k_iso_camera_free(nullptr);
    K_ISO_CAMERA *none = nullptr;
    k_iso_camera_free(&none);
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(logged_check(log, "cam && *cam"));

    K_ISO_CAMERA *owned = k_iso_camera_new(1, 2);
    k_iso_camera_free(&owned);
    EXPECT_EQ(owned, nullptr);
}
