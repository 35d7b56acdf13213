/*
 * Feeds camera_snap_apply short tables of consecutive frames and compares the still flag it
 * returns, and the offset it leaves in the shared test game's snap state, with worked values. That
 * state and the client config are reset before each table, while the steps within a table build on
 * one another, so their order matters.
 */
#include <gtest/gtest.h>

#include "camera_snap.h"
#include "config.h"
#include "game_test_util.h"

namespace {

struct Step {
    float x, y, zoom;
    int still;
    float snap_x, snap_y;
};

void run(const char *what, int round_still, const std::vector<Step> &steps) {
    SCOPED_TRACE(what);
    test_game().snap = CameraSnap{0.0f, 0.0f, 0.0f, 0.0f, 0, 1};
    client_config_defaults(&g_client_config);
    g_client_config.render_camera_snap = round_still;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step &s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(camera_snap_apply(s.x, s.y, s.zoom), s.still);
        EXPECT_EQ(camera_snap_is_still(), s.still);
        EXPECT_EQ(test_game().snap.snap_x, s.snap_x);
        EXPECT_EQ(test_game().snap.snap_y, s.snap_y);
    }
}

TEST(CameraSnap, StillFramesRoundOnlyWithTheSwitchMovingOnesFloor) {
    run("moved 0.2 px, snap on", 1, {{10.4f, -3.6f, 1, 1, 10, -4}, {10.6f, -3.4f, 1, 1, 11, -3}});
    run("moved 0.2 px, snap off", 0, {{10.4f, -3.6f, 1, 1, 10, -4}, {10.6f, -3.4f, 1, 1, 10, -4}});
    // Going from 10.0 to 10.5 counts as movement and floors to 10; the same offset once more is
    // still and rounds to 11.
    run("half a pixel is a move", 1, {{10.0f, 0, 1, 1, 10, 0}, {10.5f, 0, 1, 0, 10, 0}, {10.5f, 0, 1, 1, 11, 0}});
    run("the zoom scales the offset", 1, {{5.3f, 2.2f, 2, 1, 10, 4}, {5.3f, 2.2f, 0.5f, 0, 2, 1}});
    run("negative halves round away from zero", 1, {{-2.5f, -0.5f, 1, 1, -3, -1}, {-2.5f, -0.5f, 1, 1, -3, -1}});
    run("values of 2^23 and more stay", 1, {{16777216.0f, -8388608.0f, 1, 1, 16777216.0f, -8388608.0f}});
}

}  // namespace
