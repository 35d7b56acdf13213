/*
 * Converts between screen points and map tiles and decides what a screen point lies on. iso_pick
 * first undoes zoom and camera, then scans the surrounding tiles for side faces and the levels
 * from high to low for top faces. Each kind of candidate keeps its deepest tile, the one with the
 * largest x + y, and the end of iso_pick ranks the kinds against each other. Heights and spans
 * come from the caller's callbacks, which are asked about tiles all around the point, negative
 * coordinates included. Nothing is kept between calls.
 */
#include "iso_pick.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

/* Floor to int without undefined behaviour: NaN and values beyond int land on the limits. */
int floor_i(double v) {
    const double f = std::floor(v);
    // Written as a negation because a comparison with NaN is false, so NaN is caught here and
    // never reaches the cast.
    if (!(f >= (double)INT_MIN)) return INT_MIN;
    if (f > (double)INT_MAX) return INT_MAX;
    return (int)f;
}

/* Right face (toward +x) of a span n levels high whose top is at T: corners in screen order. */
bool on_right_face(float px, float py, float L, float T, float hw, float hh, float n) {
    // C is the diamond's middle x, M the y of its side corners, B its bottom corner. With L = 0, T
    // = 0, hw = 32, hh = 16 and n = 1 the corners are (64,16), (32,32), (32,48), (64,32).
    const float C = L + hw, M = T + hh, B = T + 2 * hh;
    return iso_point_in_quad(px, py, L + 2 * hw, M, C, B, C, B + n * hh, L + 2 * hw, M + n * hh);
}

// The mirror image toward +y, sharing the vertical edge at C with the right face.
bool on_left_face(float px, float py, float L, float T, float hw, float hh, float n) {
    const float C = L + hw, M = T + hh, B = T + 2 * hh;
    return iso_point_in_quad(px, py, C, B, L, M, L, M + n * hh, C, B + n * hh);
}

/* The heights in front of a tile decide how much of a ground column's faces shows. */
void exposed(int tx, int ty, int top, IsoPickHeightFn height, void *user, long long *right, long long *left) {
    // The lower of the two front neighbours sets how far down a face is visible: top 5 with
    // neighbours 2 and 1 shows 4 levels. A result below 1 means no visible face. long long keeps
    // the subtraction from overflowing.
    const long long hx = height(tx + 1, ty, user), hy = height(tx, ty + 1, user), hxy = height(tx + 1, ty + 1, user);
    *right = (long long)top - std::min(hx, hxy);
    *left = (long long)top - std::min(hy, hxy);
}

// False means the tile has no spans to offer, and iso_pick then uses its plain height. The output
// is zeroed before the callback, so fields it leaves unset read as 0.
bool spans_of(IsoPickSegmentsFn segments, int tx, int ty, void *user, PickSegments *out) {
    if (!segments) return false;
    *out = PickSegments{};
    return segments(tx, ty, out, user) != 0 && out->count >= 1;
}

/* One candidate face: the tile, its face, the span and the depth it was found at. */
struct Face {
    bool found = false;
    int x = 0, y = 0, face = 0, segment = 0, level = 0;
    long long depth = 0;
    // A larger x + y lies lower on the screen and in front. Since ties keep the first offer, the
    // order in which callers scan decides between equals.
    void offer(int tx, int ty, int f, int seg, int lvl) {
        const long long d = (long long)tx + ty;
        if (found && d <= depth) return; /* an equal depth keeps the earlier one */
        found = true;
        x = tx, y = ty, face = f, segment = seg, level = lvl, depth = d;
    }
};

}  // namespace

void iso_screen_to_tile(float sx, float sy, float camx, float camy, float zoom, float hw, float hh, float *tx,
                        float *ty) {
    // The centre of tile (0, 0) is at (2 hw, hh) and comes back as (0.5, 0.5), so the floor names
    // the tile. iso_tile_to_screen therefore is not the exact inverse: it maps whole numbers to
    // centres. zoom, hw and hh must not be 0.
    const float a = (sx / zoom - camx) / (2 * hw), b = (sy / zoom - camy) / (2 * hh);
    if (tx) *tx = a + b - 1;
    if (ty) *ty = b - a + 1;
}

void iso_screen_to_tile_i(float sx, float sy, float camx, float camy, float zoom, float hw, float hh, int *tx,
                          int *ty) {
    float fx, fy;
    iso_screen_to_tile(sx, sy, camx, camy, zoom, hw, hh, &fx, &fy);
    // Rounds down rather than toward zero: -0.2 belongs to tile -1, where a plain cast would give
    // 0.
    if (tx) *tx = floor_i(fx);
    if (ty) *ty = floor_i(fy);
}

void iso_tile_to_screen(float tx, float ty, float camx, float camy, float zoom, float hw, float hh, float *sx,
                        float *sy) {
    if (sx) *sx = ((tx - ty) * hw + 2 * hw + camx) * zoom;
    if (sy) *sy = ((tx + ty) * hh + hh + camy) * zoom;
}

void iso_tile_to_screen_i(int tx, int ty, float camx, float camy, float zoom, float hw, float hh, float *sx, float *sy) {
    iso_tile_to_screen((float)tx, (float)ty, camx, camy, zoom, hw, hh, sx, sy);
}

void iso_world_to_screen(float tx, float ty, float z, float hw, float hh, float zoom, float ox, float oy, float *sx,
                         float *sy) {
    // At z = 0 this gives the diamond's top corner, not its centre. The offset is added after the
    // zoom, so it is in screen pixels, unlike the camera position above.
    if (sx) *sx = ((tx - ty) * hw + 2 * hw) * zoom + ox;
    if (sy) *sy = ((tx + ty) * hh - z * hh) * zoom + oy;
}

int iso_point_in_quad(float px, float py, float x0, float y0, float x1, float y1, float x2, float y2, float x3,
                      float y3) {
    const float xs[4] = {x0, x1, x2, x3}, ys[4] = {y0, y1, y2, y3};
    int non_negative = 0, negative = 0;
    for (int k = 0; k < 4; ++k) {
        const int n = (k + 1) % 4;
        // The sign tells on which side of the edge the point lies. Inside a convex quadrilateral
        // all four signs agree, whichever way round the corners run. A NaN counts for neither
        // side, so the answer is 0.
        const float cross = (xs[n] - xs[k]) * (py - ys[k]) - (ys[n] - ys[k]) * (px - xs[k]);
        if (cross >= 0)
            ++non_negative;
        else if (cross < 0)
            ++negative;
    }
    return non_negative == 4 || negative == 4 ? 1 : 0;
}

int iso_pick_column(float px, float py, int tx, int ty, int bottom, int top, float hw, float hh, IsoPickHeightFn height,
                    void *user, int *face) {
    // Left edge and top corner of the top diamond. Tile (3, 1) with top 2, hw 32 and hh 16 gives L
    // = 96 and T = 64 - 32 = 32.
    const float L = (float)(tx - ty) * hw + hw, T = (float)(tx + ty) * hh - (float)top * hh;
    long long right, left;
    if (bottom != 0) {
        // A span that does not start at the ground shows both faces at full height, and its
        // neighbours are not asked.
        right = left = (long long)top - bottom;
    } else {
        if (!height) return 0;
        exposed(tx, ty, top, height, user, &right, &left);
    }
    if (right >= 1 && on_right_face(px, py, L, T, hw, hh, (float)right)) {
        if (face) *face = ISO_PICK_FACE_RIGHT;
        return 1;
    }
    if (left >= 1 && on_left_face(px, py, L, T, hw, hh, (float)left)) {
        if (face) *face = ISO_PICK_FACE_LEFT;
        return 1;
    }
    return 0;
}

void iso_pick(IsoPickResult *out, float sx, float sy, float camx, float camy, float zoom, float hw, float hh, int tile_w,
              int tile_h, int max_height, int mode, IsoPickHeightFn height, void *user, IsoPickSegmentsFn segments) {
    if (!out) return;
    *out = IsoPickResult{};
    // The negated comparisons reject NaN as well as zero and negative sizes. The result is already
    // cleared, so the caller sees neither hit nor wall_hit.
    if (!height || !(zoom > 0.0f) || !(hw > 0.0f) || !(hh > 0.0f)) return;
    const float px = sx / zoom - camx, py = sy / zoom - camy;
    const double a = (double)px / (2 * hw), b = (double)py / (2 * hh);
    const int gx = floor_i(b + a - 1), gy = floor_i(b - a + 1);

    // The plain ground pick ignores raised geometry and just reports through raised_nearby that
    // some is close.
    if (mode == 1) {
        out->hit = 1;
        out->tile_x = gx;
        out->tile_y = gy;
        out->raised_nearby = height(gx, gy, user) >= 1 || height(gx + 1, gy, user) > 0 || height(gx, gy + 1, user) > 0 ||
                             height(gx + 1, gy + 1, user) > 0;
        return;
    }

    /* Side faces, from the deepest rows and columns of the square around the ground tile. */
    const int R = std::clamp(max_height, 0, 1 << 16) + ISO_PICK_HEIGHT_MARGIN;
    // column is kept apart from side because it ranks lower: it counts only when no top or side
    // face was found.
    Face side, column;
    for (long long y = (long long)gy + R; y >= (long long)gy - R; --y)
        for (long long x = (long long)gx + R; x >= (long long)gx - R; --x) {
            // The loops run in long long so that a ground tile near the int limits cannot overflow
            // them; coordinates that do not fit an int are skipped.
            if (x < INT_MIN || x > INT_MAX || y < INT_MIN || y > INT_MAX) continue;
            const int tx = (int)x, ty = (int)y;
            PickSegments seg;
            if (spans_of(segments, tx, ty, user, &seg)) {
                const int n = std::min((int)seg.count, 2);
                bool any = false;
                // Span 1 is tried before span 0, and at equal depth offer keeps the first, so span
                // 1 wins when both match.
                for (int s = n - 1; s >= 0; --s) {
                    int face = 0;
                    if (iso_pick_column(px, py, tx, ty, seg.bottom[s], seg.top[s], hw, hh, height, user, &face)) {
                        side.offer(tx, ty, face, s, 0);
                        any = true;
                    }
                }
                // The point may fall in the gap between two spans. The whole column from the
                // ground to the higher top is then tested, and a match is kept with segment -1.
                if (!any && n == 2) {
                    int face = 0;
                    const int top = std::max({seg.top[0], seg.top[1], 0});
                    if (iso_pick_column(px, py, tx, ty, 0, top, hw, hh, height, user, &face)) column.offer(tx, ty, face, -1, 0);
                }
                continue;
            }
            const int h = height(tx, ty, user);
            if (h <= 0) continue;
            long long right, left;
            exposed(tx, ty, h, height, user, &right, &left);
            const float L = (float)(tx - ty) * hw + hw, T = (float)(tx + ty) * hh - (float)h * hh;
            if (right >= 1 && on_right_face(px, py, L, T, hw, hh, (float)right)) side.offer(tx, ty, ISO_PICK_FACE_RIGHT, 0, 0);
            if (left >= 1 && on_left_face(px, py, L, T, hw, hh, (float)left)) side.offer(tx, ty, ISO_PICK_FACE_LEFT, 0, 0);
        }

    /* Top faces, from the highest level down: the point lifted by each level picks four tiles. */
    Face top_face;
    for (int L = std::min(max_height, 1 << 16); L >= 1; --L) {
        // A top at level L is drawn L * hh higher, so adding that back finds its ground tile. With
        // L = 2, bl grows by 1 and so do x0 and y0.
        const double bl = ((double)py + L * (double)hh) / (2 * hh);
        const int x0 = floor_i(a + bl - 1), y0 = floor_i(bl - a + 1);
        for (int y : {y0, y0 - 1})
            for (int x : {x0, x0 - 1}) {
                int span = -1;
                PickSegments seg;
                if (spans_of(segments, x, y, user, &seg)) {
                    if (seg.top[0] == L)
                        span = 0;
                    else if (seg.count >= 2 && seg.top[1] == L)
                        span = 1;
                } else if (height(x, y, user) == L) {
                    span = 0;
                }
                if (span < 0) continue;
                // u and v are the pixel within the tile's tile_w by tile_h box, whose corner is
                // the left edge and top of the face.
                const double u = std::floor(((double)px - ((double)(x - y) * hw + hw)) / (2 * hw) * tile_w);
                const double v = std::floor(((double)py - ((double)(x + y) * hh - (double)L * hh)) / (2 * hh) * tile_h);
                if (u < 0 || u >= tile_w || v < 0 || v >= tile_h) continue;
                const double half_w = tile_w / 2.0, half_h = tile_h / 2.0;
                // Keeps the diamond inside that box, measured at pixel centres. For 64 by 32,
                // pixel (32, 0) gives about 0.98 and passes, while (0, 0) gives about 1.95 and
                // fails.
                if (std::fabs(u + 0.5 - half_w) / half_w + std::fabs(v + 0.5 - half_h) / half_h > 1.0) continue;
                top_face.offer(x, y, 0, span, L);
            }
    }

    // A top face must be strictly deeper to win; at equal depth the side face is taken.
    if (top_face.found && (!side.found || top_face.depth > side.depth)) {
        out->hit = 1;
        out->tile_x = top_face.x;
        out->tile_y = top_face.y;
        out->height = top_face.level;
        out->segment = top_face.segment;
    } else if (side.found) {
        out->wall_hit = 1;
        out->wall_face = side.face;
        out->wall_owner_x = side.x;
        out->wall_owner_y = side.y;
        out->segment = side.segment;
    } else if (column.found) {
        out->hit = 1;
        out->tile_x = column.x;
        out->tile_y = column.y;
        out->segment = -1;
    } else {
        // Nothing raised was hit, so the ground tile is reported, and this still counts as a hit.
        out->hit = 1;
        out->tile_x = gx;
        out->tile_y = gy;
        out->height = height(gx, gy, user);
    }
}
