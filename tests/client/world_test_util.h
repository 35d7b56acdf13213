/* A world with its windows, without a display: what the tests of the routing and of the frame's
   screen pass stand on. */
#pragma once

#include <allegro5/allegro_font.h>

#include <memory>

#include "game_test_util.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "world_record.h"

namespace worldtest {

/* The world as its entry lays it out on a display of width by height: its game record entered,
   the program with the font, a GUI context of that size and the windows of the table (no local
   entity, no camera); all undone when it goes. gui is NULL when the context could not be made. */
class WindowedWorld {
public:
    WindowedWorld(ALLEGRO_FONT *font, int width, int height)
        : world_(std::make_unique<World>()), game_(std::make_unique<ScopedGame>(&world_->game)) {
        program_.font = font;
        world_->program = &program_;
        world_->width = width, world_->height = height;
        world_->input.entity_id = -1;
        world_->gui = k_gui_new_ctx(font);
        if (!world_->gui) return;
        k_gui_set_display_size(world_->gui, static_cast<float>(width), static_cast<float>(height));
        shortcut_manager_init(&world_->shortcuts);
        const WindowEnv env{world_->gui, font, width, height, &world_->shortcuts};
        world_windows_create(&world_->win, &env);
    }
    ~WindowedWorld() {
        if (!world_->gui) return;
        world_windows_free(&world_->win);
        k_gui_destroy_ctx(&world_->gui);
    }
    WindowedWorld(const WindowedWorld &) = delete;
    WindowedWorld &operator=(const WindowedWorld &) = delete;
    World *get() const { return world_.get(); }

private:
    WorldProgram program_{};
    std::unique_ptr<World> world_;
    std::unique_ptr<ScopedGame> game_; /* the world's game is the running one; gone before it */
};

}  // namespace worldtest
