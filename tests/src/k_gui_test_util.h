/* Shared by the GUI test programs: the Allegro set-up with the built-in font every context is
   made with, a context that is always destroyed, even when an assertion ends a test early, memory
   bitmaps read back pixel by pixel, the DejaVu fonts, python3's strict UTF-8 decoder, and pointer
   events synthesised on a fake main display. */
#pragma once

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_events.h"
#include "k_gui_ops.h"
#include "k_test_support.h"

namespace kgui_test {

inline ALLEGRO_FONT *g_font = nullptr;

inline bool have_display() {
    const char *d = getenv("DISPLAY");
    return d && *d;
}

/* Waits until Allegro's X event thread has taken in what the server reported about a native
   window: its position (what the toolkit reads back), and, given, its size; false after 30 s. */
inline bool settled(ALLEGRO_DISPLAY *d, int x, int y, int w = 0, int h = 0) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        int wx = 0, wy = 0;
        al_get_window_position(d, &wx, &wy);
        if (wx == x && wy == y && (w == 0 || (al_get_display_width(d) == w && al_get_display_height(d) == h)))
            return true;
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/* First line of a test that needs an X display. */
#define KGUI_SKIP_WITHOUT_DISPLAY()                                                              \
    do {                                                                                        \
        if (!kgui_test::have_display()) GTEST_SKIP() << "needs an X display (DISPLAY unset)"; \
    } while (0)

enum EnvFlags {
    ENV_TTF = 1,     /* also starts the TTF add-on */
    ENV_DISPLAY = 2, /* a real display will be opened: nothing is set up without DISPLAY */
    ENV_PRIMITIVES = 4 /* also starts the primitives add-on */
};

class AllegroEnvironment : public ::testing::Environment {
public:
    explicit AllegroEnvironment(int flags = 0) : flags_(flags) {}
    void SetUp() override {
        if (flags_ & ENV_DISPLAY) {
            if (!have_display()) return;
            /* LeakSanitizer matches Mesa's allocations only while its driver stays loaded. */
            dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        }
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        if (flags_ & ENV_TTF) {
            ASSERT_TRUE(al_init_ttf_addon());
        }
        if (flags_ & ENV_PRIMITIVES) {
            ASSERT_TRUE(al_init_primitives_addon());
        }
        g_font = al_create_builtin_font();
        ASSERT_NE(g_font, nullptr);
    }
    void TearDown() override {
        if (g_font) al_destroy_font(g_font);
        g_font = nullptr;
    }

private:
    int flags_;
};

struct Ctx {
    K_GUI_CTX *ctx;
    Ctx() : ctx(k_gui_new_ctx(g_font)) {}
    ~Ctx() {
        if (ctx) k_gui_destroy_ctx(&ctx);
    }
    K_GUI_CTX *operator->() const { return ctx; }
    operator K_GUI_CTX *() const { return ctx; }
};

/* ------------------------------------------------------------------------------------------ */
/* Pixels, fonts and the UTF-8 oracle shared by the painting, text and editing tests           */

/* A cleared memory bitmap made the target, with the identity transform and Allegro's default
   blender; the previous target comes back at the end. */
struct Canvas {
    ALLEGRO_BITMAP *bmp;
    ALLEGRO_STATE saved;
    Canvas(int w, int h) {
        al_store_state(&saved, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_NEW_BITMAP_PARAMETERS |
                                   ALLEGRO_STATE_BLENDER | ALLEGRO_STATE_TRANSFORM);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888);
        bmp = al_create_bitmap(w, h);
        al_set_target_bitmap(bmp);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        ALLEGRO_TRANSFORM t;
        al_identity_transform(&t);
        al_use_transform(&t);
    }
    ~Canvas() {
        al_restore_state(&saved);
        al_destroy_bitmap(bmp);
    }
    /* Pixels are written as given, not blended, so that colours can be read back exactly. */
    static void write_raw() { al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO); }
    ALLEGRO_COLOR at(int x, int y) const { return al_get_pixel(bmp, x, y); }
    /* The first rows (all when -1), one RGBA word a pixel, for comparing two paintings. */
    std::vector<uint32_t> pixels(int rows = -1) const {
        const int w = al_get_bitmap_width(bmp), h = rows < 0 ? al_get_bitmap_height(bmp) : rows;
        std::vector<uint32_t> out;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                unsigned char r, g, b, a;
                al_unmap_rgba(at(x, y), &r, &g, &b, &a);
                out.push_back(static_cast<uint32_t>(r) << 24 | g << 16 | b << 8 | a);
            }
        return out;
    }
    /* Bounding box of the pixels whose alpha is not 0; false when there are none. */
    bool lit_box(int *x0, int *y0, int *x1, int *y1) const {
        const int w = al_get_bitmap_width(bmp), h = al_get_bitmap_height(bmp);
        *x0 = *y0 = 1 << 20;
        *x1 = *y1 = -1;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                if (at(x, y).a <= 0) continue;
                *x0 = std::min(*x0, x);
                *y0 = std::min(*y0, y);
                *x1 = std::max(*x1, x);
                *y1 = std::max(*y1, y);
            }
        }
        return *x1 >= 0;
    }
};

/* A pixel rectangle, both corners inside. */
struct PixelBox {
    int x0, y0, x1, y1;
};

/* Bounding box of the opaque pixels within 2/255 of a colour inside a region of a bitmap; x1 is
   below 0 when there are none. */
inline PixelBox colour_box_in(ALLEGRO_BITMAP *bmp, ALLEGRO_COLOR want, PixelBox region) {
    PixelBox b{1 << 20, 1 << 20, -1, -1};
    const float tol = 2.0f / 255;
    for (int y = region.y0; y <= region.y1; y++) {
        for (int x = region.x0; x <= region.x1; x++) {
            const ALLEGRO_COLOR p = al_get_pixel(bmp, x, y);
            if (std::fabs(p.r - want.r) > tol || std::fabs(p.g - want.g) > tol || std::fabs(p.b - want.b) > tol ||
                p.a < 0.99f)
                continue;
            b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
        }
    }
    return b;
}

/* How many pixels of two canvases of the same size differ in any component, exactly. */
inline int differing_pixels(const Canvas &a, const Canvas &b) {
    const int w = al_get_bitmap_width(a.bmp), h = al_get_bitmap_height(a.bmp);
    int differ = 0;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const ALLEGRO_COLOR p = a.at(x, y), q = b.at(x, y);
            differ += p.r != q.r || p.g != q.g || p.b != q.b || p.a != q.a;
        }
    }
    return differ;
}

inline ::testing::AssertionResult near_color(ALLEGRO_COLOR got, ALLEGRO_COLOR want) {
    const float tol = 1.5f / 255.0f;
    if (std::fabs(got.r - want.r) <= tol && std::fabs(got.g - want.g) <= tol && std::fabs(got.b - want.b) <= tol &&
        std::fabs(got.a - want.a) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a
                                         << ") want (" << want.r << ", " << want.g << ", " << want.b << ", "
                                         << want.a << ")";
}

inline ::testing::AssertionResult box_near(const Canvas &c, int x0, int y0, int x1, int y1) {
    int a, b, d, e;
    if (!c.lit_box(&a, &b, &d, &e)) return ::testing::AssertionFailure() << "nothing drawn";
    if (std::abs(a - x0) <= 1 && std::abs(b - y0) <= 1 && std::abs(d - x1) <= 1 && std::abs(e - y1) <= 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "lit " << a << "," << b << " .. " << d << "," << e << " want " << x0 << ","
                                         << y0 << " .. " << x1 << "," << y1;
}

inline const char *const DEJAVU_SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char *const DEJAVU_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct Font {
    ALLEGRO_FONT *font;
    Font(const char *path, int size) : font(al_load_ttf_font(path, size, 0)) {}
    ~Font() {
        if (font) al_destroy_font(font);
    }
    operator ALLEGRO_FONT *() const { return font; }
};

/* Decodes each line of text as strict UTF-8 in python3; returns the lines that fail. */
inline std::string python_invalid_utf8(const std::string &text) {
    ktest::TempDir dir;
    ktest::write_file(dir.file("in.txt"), text);
    std::string out;
    const std::string script =
        "import sys\n"
        "for n, line in enumerate(open(sys.argv[1], 'rb').read().split(b'\\n')):\n"
        "    try: line.decode('utf-8', 'strict')\n"
        "    except UnicodeDecodeError: print(n, line)\n";
    ktest::write_file(dir.file("check.py"), script);
    const int rc = ktest::run_command("python3 " + dir.file("check.py") + " " + dir.file("in.txt"), &out);
    if (rc != 0) return "python3 failed";
    return out;
}

/* ------------------------------------------------------------------------------------------ */
/* Synthesised pointer events on a fake main display                                           */

inline ALLEGRO_DISPLAY *fake_main_display() {
    static int storage;
    return reinterpret_cast<ALLEGRO_DISPLAY *>(&storage);
}

/* Makes the fake display the context's main display, 800 x 600, so that pointer events of it
   reach the windows. */
inline void use_fake_display(K_GUI_CTX *ctx) {
    k_gui_set_display(ctx, fake_main_display());
    k_gui_set_display_size(ctx, 800, 600);
}

inline int send_mouse(K_GUI_CTX *ctx, ALLEGRO_EVENT_TYPE type, float x, float y, int button = 1) {
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = type;
    ev.mouse.display = fake_main_display();
    ev.mouse.x = static_cast<int>(x);
    ev.mouse.y = static_cast<int>(y);
    ev.mouse.dx = type == ALLEGRO_EVENT_MOUSE_AXES ? 1 : 0;
    ev.mouse.button = type == ALLEGRO_EVENT_MOUSE_AXES ? 0u : static_cast<unsigned>(button);
    return k_gui_process_event(ctx, &ev);
}

inline void click_at(K_GUI_CTX *ctx, float x, float y) {
    send_mouse(ctx, ALLEGRO_EVENT_MOUSE_AXES, x, y);
    send_mouse(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
    send_mouse(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
}

/* A click at the centre of a widget of an open window; false when it is not on screen. */
inline bool click_widget(K_GUI_CTX *ctx, int id) {
    float x, y, w, h;
    if (!k_gui_widget_screen_rect(ctx, id, &x, &y, &w, &h)) return false;
    click_at(ctx, x + w / 2, y + h / 2);
    return true;
}

}  // namespace kgui_test
