/* The movement step shared by the client's prediction and the server. */
#include "movement.h"

#include <cmath>

static int ask(WorldQueryFn query, void *user, float x, float y, WorldQuery *out) {
    *out = WorldQuery{};
    return query(user, x, y, out);
}

int movement_blocked(WorldQueryFn query, void *user, float x, float y, float z, int on_ground) {
    if (!query) return 1;
    WorldQuery q;
    if (!ask(query, user, x, y, &q) || q.blocked) return 1;
    if (on_ground) return map_tile_blocked_at(q.segments, z);
    return q.height > z + MOVEMENT_AIR_STEP ? 1 : 0;
}

void movement_step(MoveBody *body, unsigned facing, float speed, float dt, WorldQueryFn query, void *user,
                   MoveResult *result) {
    if (!result) return;
    *result = MoveResult{};
    if (!body || facing >= FACING_COUNT) return;

    const float dx = FACING_DX[facing], dy = FACING_DY[facing];
    body->vx = speed * dx;
    body->vy = speed * dy;
    const float nx = body->x + speed * dt * dx;
    const float ny = body->y + speed * dt * dy;
    /* Every test uses the height and ground state the step started with. */
    const float z = body->z;
    const int ground = body->on_ground;
    auto blocked = [&](float px, float py) { return movement_blocked(query, user, px, py, z, ground) != 0; };

    /* A diagonal whose two axis neighbours are both closed cannot squeeze through the corner. */
    const bool both_axes_closed = dx != 0.0f && dy != 0.0f && blocked(nx, body->y) && blocked(body->x, ny);
    if (!both_axes_closed && !blocked(nx, ny)) {
        body->x = nx;
        body->y = ny;
        result->moved = 1;
        result->moving = body->vx != 0.0f || body->vy != 0.0f;
    } else if (!blocked(nx, body->y)) {
        /* For a north or south facing nx is x: this tests where the body stands. */
        body->x = nx;
        body->vy = 0.0f;
        result->moved = 1;
        result->slid = 1;
        result->moving = body->vx != 0.0f;
    } else if (!blocked(body->x, ny)) {
        body->y = ny;
        body->vx = 0.0f;
        result->moved = 1;
        result->slid = 1;
        result->moving = body->vy != 0.0f;
    } else {
        body->vx = body->vy = 0.0f;
        result->blocked = 1;
        return;
    }

    if (!body->on_ground || !query) return;
    WorldQuery q;
    if (!ask(query, user, body->x, body->y, &q)) return;
    const float f = map_nearest_floor(q.segments, body->z);
    if (f < body->z - MOVEMENT_DROP_LIMIT) {
        body->on_ground = 0;
        result->left_ground = 1;
        return;
    }
    const float d = fabsf(f - body->z);
    const float climb = MOVEMENT_CLIMB_RATE * dt;
    if (q.slope_enabled && d <= static_cast<float>(q.slope_threshold) && d > MOVEMENT_SNAP_EPSILON && d > climb)
        body->z += f - body->z > 0.0f ? climb : -climb;
    else
        body->z = f;
}
