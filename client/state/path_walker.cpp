/*
 * Turns elapsed time into a place on a polyline, and a server position back into a correction of
 * that time. The start call records the route and a clock origin t0; sampling multiplies the time
 * since t0 by the speed, finds that arc length on the polyline and adds the fading offset.
 * Reconciling projects a server position onto the route and only sets target_t0. The correction
 * shows once the converge step has moved t0 toward that target, so a caller needs both, with
 * converge run as time passes. Rebasing cuts the route and restarts the same clock fields.
 */
#include "state/path_walker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

/* Unit vectors of the eight facings, y pointing south. */
const double kFacingUnit[8][2] = {
    {0.0, -1.0}, {M_SQRT1_2, -M_SQRT1_2}, {1.0, 0.0},  {M_SQRT1_2, M_SQRT1_2},
    {0.0, 1.0},  {-M_SQRT1_2, M_SQRT1_2}, {-1.0, 0.0}, {-M_SQRT1_2, -M_SQRT1_2},
};

/* Walks the polyline from the start through the waypoints, calling fn(ax, ay, bx, by, length,
   running) for each segment longer than the minimum; running is the length before it. Returns
   the total length. Segments too short to have a direction add nothing. */
template <typename Fn> double walk_segments(const PathWalker *w, Fn fn) {
    double px = w->start_x, py = w->start_y, running = 0.0;
    const int n = std::clamp(w->wp_count, 0, PATH_WALKER_MAX_WAYPOINTS);
    for (int i = 0; i < n; ++i) {
        const double bx = w->wp_x[i], by = w->wp_y[i];
        const double len = std::hypot(bx - px, by - py);
        if (len > PATH_WALKER_MIN_SEGMENT) {
            // A true result from fn ends the walk, and the value returned is then the length
            // before that segment, not the total.
            if (fn(i, px, py, bx, by, len, running)) return running;
            running += len;
        }
        // The start moves on even when the segment was skipped, so the next one is measured from
        // the real waypoint.
        px = bx;
        py = by;
    }
    return running;
}

}  // namespace

int facing_from_vector(float vx, float vy) {
    const double len = std::hypot(static_cast<double>(vx), static_cast<double>(vy));
    // Written as a negated test so that a NaN length also gives facing 0.
    if (!(len >= 0.0001)) return 0;
    const double ux = vx / len, uy = vy / len;
    int best = 0;
    // Below any dot product of two unit vectors, so facing 0 is taken first and a later one must
    // be strictly better. For (1, 0.2) east scores about 0.98 and south-east about 0.83, which
    // gives 2.
    double best_dot = -2.0;
    for (int f = 0; f < 8; ++f) {
        const double dot = ux * kFacingUnit[f][0] + uy * kFacingUnit[f][1];
        if (dot > best_dot) {
            best_dot = dot;
            best = f;
        }
    }
    return best;
}

void path_walker_point_at(const PathWalker *w, float distance, PathSample *out) {
    if (!w || !out) return;
    *out = PathSample{};
    // NaN fails the comparison too and counts as 0.
    const double s = distance > 0.0f ? distance : 0.0;
    int last_facing = 0;
    double end_x = w->start_x, end_y = w->start_y;
    bool found = false;
    walk_segments(w, [&](int, double ax, double ay, double bx, double by, double len, double running) {
        const double sx = bx - ax, sy = by - ay;
        const int facing = facing_from_vector(static_cast<float>(sx), static_cast<float>(sy));
        // With segments of 3 and 4 tiles, distance 5 passes over the first and gives k = (5 - 3) /
        // 4 = 0.5 on the second. Equality counts as inside, so the exact end of the route is still
        // on the path.
        if (running + len >= s) {
            const double k = (s - running) / len;
            out->x = static_cast<float>(ax + k * sx);
            out->y = static_cast<float>(ay + k * sy);
            out->facing = facing;
            out->on_path = out->moving = 1;
            out->vx = static_cast<float>(sx * (w->speed / len));
            out->vy = static_cast<float>(sy * (w->speed / len));
            found = true;
            return true;
        }
        last_facing = facing;
        return false;
    });
    if (found) return;
    // Past the end the flags and velocity keep their zeros. The point comes from the last waypoint
    // itself, not the last walked segment, because a final segment too short to be walked still
    // has to be reached.
    const int n = std::clamp(w->wp_count, 0, PATH_WALKER_MAX_WAYPOINTS);
    if (n > 0) {
        end_x = w->wp_x[n - 1];
        end_y = w->wp_y[n - 1];
    }
    out->x = static_cast<float>(end_x);
    out->y = static_cast<float>(end_y);
    out->facing = last_facing;
}

float path_walker_project(const PathWalker *w, float x, float y, float *out_dsq) {
    double best = 1e30, arc = 0.0;
    if (w) {
        double px = w->start_x, py = w->start_y, running = 0.0;
        const int n = std::clamp(w->wp_count, 0, PATH_WALKER_MAX_WAYPOINTS);
        for (int i = 0; i < n; ++i) {
            const double bx = w->wp_x[i], by = w->wp_y[i];
            const double sx = bx - px, sy = by - py;
            const double lsq = sx * sx + sy * sy;
            double k = 0.0, len = 0.0;
            // 1e-8 is the square of the minimum segment length, so arc lengths here agree with
            // those of walk_segments. A shorter segment is tested as a point and adds no length.
            if (lsq > 1e-8) {
                len = std::sqrt(lsq);
                k = std::clamp(((x - px) * sx + (y - py) * sy) / lsq, 0.0, 1.0);
            }
            const double qx = px + k * sx - x, qy = py + k * sy - y;
            const double dsq = qx * qx + qy * qy;
            // The strict comparison keeps the earlier arc length when two places on the route are
            // equally near.
            if (dsq < best) {
                best = dsq;
                arc = running + k * len;
            }
            running += len;
            px = bx;
            py = by;
        }
    }
    if (out_dsq) *out_dsq = static_cast<float>(best);
    return static_cast<float>(arc);
}

void path_walker_start(PathWalker *w, int path_id, float speed, float sx, float sy, const float *wx,
                       const float *wy, int n, double elapsed, double t, float dx, float dy, int with_offset) {
    if (!w) return;
    w->path_id = path_id;
    w->active = 1;
    w->speed = speed;
    w->start_x = sx;
    w->start_y = sy;
    // Left over from the previous path, this would make sampling begin partway along the new one.
    w->max_dist = 0.0f;
    w->last_converge = t;
    w->wp_count = std::clamp(n, 0, PATH_WALKER_MAX_WAYPOINTS);
    // The origin is set back by the time already walked: with elapsed 2 at t = 100 it is 98, so a
    // speed of 3 puts the walker 6 tiles along. An equal target leaves converge nothing to
    // correct.
    w->t0 = w->target_t0 = t - (elapsed > 0.0 ? elapsed : 0.0);
    for (int i = 0; i < w->wp_count; ++i) {
        w->wp_x[i] = wx ? wx[i] : sx;
        w->wp_y[i] = wy ? wy[i] : sy;
    }
    w->offset_start = t;
    w->offset_x = w->offset_y = 0.0f;
    if (with_offset && speed > 0.0f) {
        PathSample p;
        // Reads the route, speed and t0 stored above, so it has to come after them.
        path_walker_point_at(w, static_cast<float>((t - w->t0) * speed), &p);
        // Each axis is held to the limit on its own. The offset is drawn position minus path
        // position, so a sample at this same t lands where the entity is drawn.
        if (std::fabs(dx - p.x) <= PATH_WALKER_OFFSET_MAX_TILES && std::fabs(dy - p.y) <= PATH_WALKER_OFFSET_MAX_TILES) {
            w->offset_x = dx - p.x;
            w->offset_y = dy - p.y;
        }
    }
}

int path_walker_cancel(PathWalker *w, int path_id) {
    // A cancel for a path that has since been replaced does not match the id and leaves the newer
    // one running.
    if (!w || !w->active || w->path_id != path_id) return 0;
    w->active = 0;
    w->offset_x = w->offset_y = 0.0f;
    return 1;
}

void path_walker_clear(PathWalker *w) {
    if (!w) return;
    w->active = 0;
    w->offset_x = w->offset_y = 0.0f;
}

void path_walker_sample(const PathWalker *w, double t, PathSample *out) {
    if (!out) return;
    *out = PathSample{};
    if (!w || !w->active || w->wp_count <= 0 || !(w->speed > 0.0f)) return;
    const double walked = std::max(t - w->t0, 0.0) * w->speed;
    // When converge moves t0 later the walked distance can shrink; the larger of the two keeps the
    // entity from stepping backward.
    path_walker_point_at(w, static_cast<float>(std::max(static_cast<double>(w->max_dist), walked)), out);
    if (w->offset_x == 0.0f && w->offset_y == 0.0f) return;
    const double e = t - w->offset_start;
    double keep = 0.0;
    if (e < 0.0) {
        keep = 1.0;
    } else if (e < PATH_WALKER_OFFSET_FADE_SEC) {
        const double k = e / PATH_WALKER_OFFSET_FADE_SEC;
        // A smoothstep, flat at both ends so the glide starts and stops without a jerk: 0.15 s in,
        // k is 0.5 and half the offset remains.
        keep = 1.0 - k * k * (3.0 - 2.0 * k);
    }
    out->x += static_cast<float>(w->offset_x * keep);
    out->y += static_cast<float>(w->offset_y * keep);
}

void path_walker_converge(PathWalker *w, double t, float min_frac, float max_frac) {
    if (!w || !w->active || !(w->speed > 0.0f)) return;
    const double dt = t - w->last_converge;
    w->last_converge = t;
    // Taken with the old t0, before the move below, so that it records the distance reached under
    // the old origin.
    w->max_dist = std::max(w->max_dist, static_cast<float>(std::max(t - w->t0, 0.0) * w->speed));
    if (dt > 0.0 && w->target_t0 != w->t0) {
        /* Moving t0 forward slows the walker, backward speeds it up: bound both rates. */
        const double slowest = dt * (1.0 - std::min(static_cast<double>(min_frac), 1.0));
        const double fastest = -dt * (std::max(static_cast<double>(max_frac), 1.0) - 1.0);
        // With dt 0.1, min_frac 0.8 and max_frac 1.25, t0 may move between -0.025 and +0.02 s. A
        // target 0.5 s later moves it by 0.02, so the walker covers 0.08 s of path in 0.1 s.
        w->t0 += std::max(fastest, std::min(slowest, w->target_t0 - w->t0));
    }
}

float path_walker_reconcile(PathWalker *w, double t, float px, float py, float gain, float lag, float deadband) {
    if (!w || !w->active || w->wp_count <= 0 || !(w->speed > 0.0f) || !(gain > 0.0f)) return 0.0f;
    float dsq = 0.0f;
    double s = path_walker_project(w, px, py, &dsq);
    if (!(dsq <= 1.0f)) return 0.0f;
    // The server has walked on since it stamped the position, so the comparison point moves ahead
    // by that distance.
    if (lag > 0.0f) s += static_cast<double>(w->speed) * lag;
    const double lead = std::max(t - w->t0, 0.0) * w->speed - s;
    double e = lead;
    if (deadband > 0.0f) {
        // Only the part beyond the deadband is corrected, so the correction grows from zero at its
        // edge. Inside it target_t0 stays as an earlier call left it.
        if (lead > deadband) e = lead - deadband;
        else if (lead < -deadband) e = lead + deadband;
        else return static_cast<float>(lead);
    }
    // Dividing tiles by speed gives seconds. At speed 4 with lead 1, deadband 0.2 and gain 0.5,
    // the target lies 0.8 x 0.5 / 4 = 0.1 s after t0, which holds the walker back.
    w->target_t0 = w->t0 + e * std::min(gain, 1.0f) / w->speed;
    return static_cast<float>(lead);
}

int path_walker_rebase(PathWalker *w, double t, float px, float py) {
    if (!w || !w->active || w->wp_count < 1 || !(w->speed > 0.0f)) return 0;
    const double s = path_walker_project(w, px, py, nullptr);
    int first = -1;
    walk_segments(w, [&](int i, double, double, double, double, double len, double running) {
        // The first segment ending beyond the projected point; i is the index of its end waypoint,
        // so the waypoints before i are passed.
        if (running + len > s + PATH_WALKER_MIN_SEGMENT) {
            first = i;
            return true;
        }
        return false;
    });
    if (first < 0) return 0;
    const int keep = w->wp_count - first;
    // The ranges may overlap, hence memmove. With 5 waypoints and first 2, the last 3 move to the
    // front.
    std::memmove(w->wp_x, w->wp_x + first, sizeof(float) * keep);
    std::memmove(w->wp_y, w->wp_y + first, sizeof(float) * keep);
    w->wp_count = keep;
    w->start_x = px;
    w->start_y = py;
    w->t0 = w->last_converge = w->offset_start = w->target_t0 = t;
    // Distances now count from the new start, so the old maximum would throw the walker far along
    // the shortened route.
    w->max_dist = 0.0f;
    w->offset_x = w->offset_y = 0.0f;
    return 1;
}
