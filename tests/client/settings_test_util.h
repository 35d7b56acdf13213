/* For the tests of the settings windows: a GUI context on the built-in font in a temporary working
   folder (where "config/client.json" is written), the configuration at its defaults, the controls
   worked the way the toolkit works them (a combobox pick, a checkbox toggle), and the saved file as
   python3's json module reads it. */
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "config.h"
#include "font_suite.h"
#include "k_cwd_test_util.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_values.h"
#include "k_test_support.h"

class SettingsWindowTest : public BuiltinFontSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        client_config_defaults(&g_client_config);
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        k_gui_set_display_size(gui_, kDispW, kDispH);
    }
    void TearDown() override { k_gui_destroy_ctx(&gui_); }

    /* What the toolkit does when the player picks a combobox item or toggles a checkbox. */
    void pick(int id, int index) {
        K_GUI_WIDGET *w = k_gui_get_widget(gui_, id);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(w->type, K_GUI_KIND_COMBOBOX);
        auto *d = static_cast<K_GUI_COMBOBOX_DATA *>(w->data);
        d->selected = index;
        ASSERT_NE(d->on_select, nullptr);
        d->on_select(id, index, d->on_select_data);
    }
    void toggle(int id, int checked) {
        K_GUI_WIDGET *w = k_gui_get_widget(gui_, id);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(w->type, K_GUI_KIND_CHECKBOX);
        auto *d = static_cast<K_GUI_CHECKBOX_DATA *>(w->data);
        d->checked = checked;
        d->on_toggle(id, checked, d->on_toggle_data);
    }
    void select_row(int id, int index) {
        K_GUI_WIDGET *w = k_gui_get_widget(gui_, id);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(w->type, K_GUI_KIND_LISTBOX);
        k_gui_listbox_set_selected(gui_, id, index, 1);
        auto *d = static_cast<K_GUI_LISTBOX_DATA *>(w->data);
        d->on_select(id, index, 1, d->on_select_data);
    }
    /* key -> (python type, value as json.dumps writes it) of the saved "config/client.json". */
    std::map<std::string, std::pair<std::string, std::string>> saved_config() {
        std::map<std::string, std::pair<std::string, std::string>> out;
        std::istringstream rows(ktest::run_python_script("client/data/settings_json.py", dir_.file("config/client.json"), ""));
        std::string line;
        while (std::getline(rows, line)) {
            const size_t a = line.find('\t'), b = line.find('\t', a + 1);
            if (a == std::string::npos || b == std::string::npos) continue;
            out[line.substr(0, a)] = {line.substr(a + 1, b - a - 1), line.substr(b + 1)};
        }
        return out;
    }
    int window_count() const { return static_cast<int>(gui_->windows->nb_items); }

    static constexpr int kDispW = 1280, kDispH = 800;
    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
    K_GUI_CTX *gui_ = nullptr;
};
