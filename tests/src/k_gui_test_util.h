/* Shared by the GUI test programs: the Allegro set-up with the built-in font every context is
   made with, and a context that is always destroyed, even when an assertion ends a test early. */
#pragma once

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>
#include <dlfcn.h>

#include <cstdlib>

#include "k_gui.h"

namespace kgui_test {

inline ALLEGRO_FONT *g_font = nullptr;

inline bool have_display() {
    const char *d = getenv("DISPLAY");
    return d && *d;
}

/* First line of a test that needs an X display. */
#define KGUI_SKIP_WITHOUT_DISPLAY()                                                              \
    do {                                                                                        \
        if (!kgui_test::have_display()) GTEST_SKIP() << "needs an X display (DISPLAY unset)"; \
    } while (0)

enum EnvFlags {
    ENV_TTF = 1,     /* also starts the TTF add-on */
    ENV_DISPLAY = 2  /* a real display will be opened: nothing is set up without DISPLAY */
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

}  // namespace kgui_test
