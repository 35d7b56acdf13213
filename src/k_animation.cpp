/*
 * Keeps sprite animations in libraries of numbered slots, each holding one image strip and the
 * offset and duration of its frames, read from a text description. add_bmp_to_lib builds a graphic
 * completely before it enters a slot, and the library then owns it. An ANIM_DATA only refers to a
 * library, a slot and a frame; update_anim moves its frame on with time, and draw_anim cuts that
 * frame out of the strip. Both validate these references through checked_gfx on each call, since a
 * slot can be emptied while an animation still names it.
 */
#include "k_animation.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "k_allegro5.h"

namespace {

// A fixed set of characters, so that reading does not depend on the locale.
inline bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

/* One number as the C library's scanners read it (blanks, a sign, digits, stopping before the
   first other character), except that a value beyond the target type is not read: the scanners
   leave that undefined. */
bool read_number(FILE *f, bool *negative, unsigned long long *magnitude) {
    int c;
    do c = getc(f);
    while (c != EOF && is_space(c));
    *negative = false;
    if (c == '+' || c == '-') {
        *negative = c == '-';
        c = getc(f);
    }
    if (!is_digit(c)) {
        // The character that ended the attempt is put back for the next read; a sign already
        // consumed is not.
        if (c != EOF) ungetc(c, f);
        return false;
    }
    unsigned long long m = 0;
    bool too_big = false;
    // Digits are consumed even after the value has grown too big, so the position ends up behind
    // the whole number.
    for (; is_digit(c); c = getc(f)) {
        // The limit is 1844674407370955160, the largest m for which m * 10 + 9 still fits. A few
        // values just below ULLONG_MAX are refused too, which costs nothing, as both callers
        // accept far smaller ranges.
        if (m > (ULLONG_MAX - 9) / 10) too_big = true;
        else m = m * 10 + (unsigned)(c - '0');
    }
    if (c != EOF) ungetc(c, f);
    *magnitude = m;
    return !too_big;
}

bool read_int(FILE *f, int *out) {
    bool neg;
    unsigned long long m;
    if (!read_number(f, &neg, &m)) return false;
    // The negative side reaches one further: "-2147483648" is accepted and "2147483648" is
    // refused. On failure *out keeps its old value.
    if (neg ? m > (unsigned long long)INT_MAX + 1 : m > (unsigned long long)INT_MAX) return false;
    *out = neg ? (int)(0 - (long long)m) : (int)m;
    return true;
}

/* Unsigned as the scanners read it: a minus sign negates modulo 2^32, so "-1" is the largest
   value. */
bool read_uint(FILE *f, unsigned int *out) {
    bool neg;
    unsigned long long m;
    // The limit applies to the digits before the sign is used: "-2" gives 4294967294, while
    // "-4294967296" is refused.
    if (!read_number(f, &neg, &m) || m > UINT_MAX) return false;
    *out = neg ? 0u - (unsigned int)m : (unsigned int)m;
    return true;
}

/* Bytes left after the read position of a regular file; -1 when it cannot be told. */
long long bytes_left(FILE *f) {
    struct stat st;
    // Pipes and devices have no meaningful size; for them the caller goes without its check on the
    // frame count.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const long pos = ftell(f);
    if (pos < 0) return -1;
    return (long long)st.st_size - pos;
}

// Also accepts a graphic that is only partly built, which is how add_bmp_to_lib cleans up after a
// failure.
void free_gfx(ANIM_GFX *gfx) {
    if (!gfx) return;
    free(gfx->frames);
    if (gfx->bmp) al_destroy_bitmap(gfx->bmp);
    free(gfx);
}

/* The graphic an animation state names with its current frame, or NULL (logged). With
   allow_empty, an empty slot gives NULL without a message and *empty is set. */
ANIM_GFX *checked_gfx(const ANIM_DATA *data, bool allow_empty, bool *empty) {
    const ANIM_LIB *lib = data->lib;
    *empty = false;
    // The order matters: the id is checked before it indexes the slots, and the slot before its
    // frame count is read. The caller must have checked data, lib and gfxs.
    if (data->id >= lib->nb_max_gfxs) {
        k_log(LOG_ERR, "anim id %u out of range, anim lib %s has %u slots", data->id, lib->name, lib->nb_max_gfxs);
        return NULL;
    }
    ANIM_GFX *gfx = lib->gfxs[data->id];
    if (!gfx) {
        *empty = true;
        if (!allow_empty) k_log(LOG_ERR, "no gfx at pos %u in anim lib %s", data->id, lib->name);
        return NULL;
    }
    if (data->frame >= gfx->nb_frames) {
        k_log(LOG_ERR, "frame %u out of range, gfx %u of anim lib %s has %u frames", data->frame, data->id, lib->name,
              gfx->nb_frames);
        return NULL;
    }
    return gfx;
}

}  // namespace

// The slots must start out as NULL, since NULL marks a free slot. The name is copied, so the
// caller may release its own; the library is released with destroy_anim_lib.
ANIM_LIB *create_anim_library(const char *name, unsigned int size) {
    if (size < 1) {
        k_log(LOG_ERR, "Invalid size (<1) for anim lib creation");
        return NULL;
    }
    ANIM_LIB *lib = NULL;
    K_ALLOC(lib, ANIM_LIB, 1);
    __k_assert(lib, return NULL);
    K_ALLOC(lib->gfxs, ANIM_GFX *, size);
    if (!lib->gfxs) {
        k_log(LOG_ERR, "Unable to allocate a gfx_lib of size %u", size);
        free(lib);
        return NULL;
    }
    lib->nb_max_gfxs = size;
    lib->name = strdup(name ? name : ANIM_DEFAULT_LIB_NAME);
    if (!lib->name) {
        k_log(LOG_ERR, "Unable to copy the anim lib name");
        free(lib->gfxs);
        free(lib);
        return NULL;
    }
    return lib;
}

// Frees the graphics still in their slots as well and clears the caller's pointer. An ANIM_DATA
// that refers to the library must not be used afterwards.
int destroy_anim_lib(ANIM_LIB **lib) {
    __k_assert(lib, return FALSE);
    __k_assert((*lib), return FALSE);
    if ((*lib)->gfxs) {
        for (unsigned int i = 0; i < (*lib)->nb_max_gfxs; i++) free_gfx((*lib)->gfxs[i]);
    }
    K_FREE((*lib)->gfxs);
    free((*lib)->name);
    free(*lib);
    *lib = NULL;
    return TRUE;
}

int add_bmp_to_lib(ANIM_LIB *lib, unsigned int pos, const char *file, const char *resfile) {
    __k_assert(lib, return FALSE);
    __k_assert(lib->gfxs, return FALSE);
    __k_assert(file, return FALSE);
    __k_assert(resfile, return FALSE);
    if (pos >= lib->nb_max_gfxs) {
        k_log(LOG_ERR, "invalid position %u, can only go from 0 to %u in anim lib %s", pos, lib->nb_max_gfxs,
              lib->name);
        return FALSE;
    }
    // A slot is never overwritten; delete_bmp_from_lib has to empty it first.
    if (lib->gfxs[pos]) {
        k_log(LOG_ERR, "there already is a gfx at pos %u in anim lib %s", pos, lib->name);
        return FALSE;
    }
    FILE *f = fopen(resfile, "r");
    if (!f) {
        k_log(LOG_ERR, "Unable to open %s !", resfile);
        return FALSE;
    }

    ANIM_GFX *gfx = NULL;
    bool ok = false;
    // A loop that runs once, so that each failure can break to the common cleanup below; ok
    // becomes true only when all the frames were read.
    do {
        int check_id = 0;
        if (!read_int(f, &check_id) || check_id != ANIM_CHECK_ID) {
            k_log(LOG_ERR, "file %s: invalid check_id of %d, should be %d", resfile, check_id, ANIM_CHECK_ID);
            break;
        }
        K_ALLOC(gfx, ANIM_GFX, 1);
        if (!gfx) break;
        unsigned int last = 0;
        if (!read_uint(f, &gfx->w) || !read_uint(f, &gfx->h) || !read_uint(f, &last)) {
            k_log(LOG_ERR, "file %s: invalid &gfx -> w, &gfx -> h, &gfx -> nb_frames !", resfile);
            break;
        }
        /* A count the rest of the file cannot hold is refused before it is allocated. */
        const long long left = bytes_left(f);
        // The file gives the index of the last frame, so 7 means 8 frames. UINT_MAX is refused
        // because adding 1 would wrap to 0. Dividing the remaining bytes, rather than multiplying
        // the count, keeps the comparison free of overflow.
        if (last == UINT_MAX ||
            (left >= 0 && (unsigned long long)last + 1 > (unsigned long long)left / ANIM_MIN_TRIPLE_BYTES)) {
            k_log(LOG_ERR, "file %s: invalid number of frames: %u", resfile, last);
            break;
        }
        gfx->nb_frames = last + 1;
        K_ALLOC(gfx->frames, ANIM_FRAME, gfx->nb_frames);
        if (!gfx->frames) {
            k_log(LOG_ERR, "file %s: could not allocate %u frames", resfile, gfx->nb_frames);
            break;
        }
        gfx->bmp = k_load_bitmap(file, 0);
        if (!gfx->bmp) {
            k_log(LOG_ERR, "file %s: unable to load image", file);
            break;
        }
        unsigned int i = 0;
        for (; i < gfx->nb_frames; i++) {
            ANIM_FRAME *fr = &gfx->frames[i];
            if (!read_int(f, &fr->x) || !read_int(f, &fr->y) || !read_uint(f, &fr->duration)) {
                k_log(LOG_ERR,
                      "file %s: invalid &gfx -> frames[ %u ].x, &gfx -> frames[ %u ].y, &gfx -> frames[ %u ] . "
                      "duration !",
                      resfile, i, i, i);
                break;
            }
        }
        // i reaches nb_frames only if no frame broke the loop, so a description that ends early is
        // rejected as a whole.
        ok = i == gfx->nb_frames;
    } while (false);
    fclose(f);

    if (!ok) {
        free_gfx(gfx);
        return FALSE;
    }
    // From here the library owns the graphic.
    lib->gfxs[pos] = gfx;
    return TRUE;
}

// Emptying a slot that is already empty succeeds. An animation that still names the slot is then
// left unchanged by update_anim and refused by draw_anim.
int delete_bmp_from_lib(ANIM_LIB *lib, unsigned int id) {
    __k_assert(lib, return FALSE);
    __k_assert(lib->gfxs, return FALSE);
    if (id >= lib->nb_max_gfxs) return FALSE;
    free_gfx(lib->gfxs[id]);
    lib->gfxs[id] = NULL;
    return TRUE;
}

// Moves on by one frame at most per call, however large delta_t is. An empty slot counts as
// success with nothing to do, while an id or frame out of range gives FALSE.
int update_anim(ANIM_DATA *data, unsigned int delta_t) {
    __k_assert(data, return FALSE);
    __k_assert(data->lib, return FALSE);
    __k_assert(data->lib->gfxs, return FALSE);
    bool empty = false;
    const ANIM_GFX *gfx = checked_gfx(data, true, &empty);
    if (empty) return TRUE;
    if (!gfx) return FALSE;
    if (gfx->nb_frames <= 1) return TRUE;
    /* Summed wide: a long pause must not wrap around to a short one. */
    const unsigned long long t = (unsigned long long)data->elapsed + delta_t;
    // The frame changes only once its duration is exceeded: with a duration of 100, elapsed 90
    // plus 10 stays, and 1 more moves on. The surplus is dropped, and the last frame is followed
    // by frame 0.
    if (t > gfx->frames[data->frame].duration) {
        data->elapsed = 0;
        data->frame = data->frame + 1 < gfx->nb_frames ? data->frame + 1 : 0;
    } else {
        data->elapsed = (unsigned int)t;
    }
    return TRUE;
}

int draw_anim(ANIM_DATA *data, int x, int y) {
    __k_assert(data, return FALSE);
    __k_assert(data->lib, return FALSE);
    __k_assert(data->lib->gfxs, return FALSE);
    bool empty = false;
    const ANIM_GFX *gfx = checked_gfx(data, false, &empty);
    if (!gfx) return FALSE;
    const ANIM_FRAME &f = gfx->frames[data->frame];
    /* The frame's cell of the strip, clipped to the strip first: a description may give cells
       that reach far beyond it, and Allegro's fallback would walk every pixel of such a cell. */
    const long long cell_x = (long long)data->frame * gfx->w;
    // Computed in long long, because frame times width can exceed 32 bits. With cells 32 wide and
    // a strip of 120, frame 3 starts at 96 and is cut at 120 instead of 128, leaving 24 pixels to
    // draw.
    const long long sx = std::max(cell_x, 0LL);
    const long long ex = std::min(cell_x + (long long)gfx->w, (long long)al_get_bitmap_width(gfx->bmp));
    const long long ey = std::min((long long)gfx->h, (long long)al_get_bitmap_height(gfx->bmp));
    // A cell that lies wholly outside the strip draws nothing and still counts as success.
    if (sx >= ex || ey <= 0) return TRUE;
    // The frame's own offset is subtracted, so that point of the cell lands on x, y: drawing at x
    // 200 with an offset of 16 puts the left edge at 184.
    al_draw_bitmap_region(gfx->bmp, (float)sx, 0.0f, (float)(ex - sx), (float)ey,
                          (float)((long long)x - f.x + (sx - cell_x)), (float)((long long)y - f.y), 0);
    return TRUE;
}
