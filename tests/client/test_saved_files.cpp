/* Every file the client and the shared code save, planted with links before the save: a link at
   the file's own name and at the fixed temporary name older saves wrote through. Nothing outside
   the working folder is written, and each file ends as a regular file of its own. */
#include <gtest/gtest.h>

#include <allegro5/allegro_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "asset_fetch.h"
#include "asset_manifest.h"
#include "config.h"
#include "def_table.h"
#include "font_suite.h"
#include "gui_persist.h"
#include "k_cwd_test_util.h"
#include "k_gui.h"
#include "k_test_support.h"
#include "login_screen.h"
#include "screenshot.h"
#include "shortcut_manager.h"

namespace fs = std::filesystem;

namespace {

class SavedFiles : public BuiltinFontSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        ASSERT_TRUE(al_init_image_addon());
        for (const char *dir : {"config", "cache", "screenshots", "assets"}) ASSERT_EQ(mkdir(dir, 0755), 0);
        ktest::write_file("assets/a.txt", "a");
    }
    void TearDown() override { asset_fetch_shutdown(); }
    ktest::TempDir work_, outside_;
    ktest::ScopedCwd cwd_{work_.path()};
};

bool is_link(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_regular(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST_F(SavedFiles, NoSaveFollowsOrKeepsALinkAtItsNameOrAFixedTemporaryName) {
    ClientConfig config;
    client_config_defaults(&config);
    ShortcutTable shortcuts;
    shortcut_manager_init(&shortcuts);
    K_GUI_CTX *gui = k_gui_new_ctx(font_);
    ASSERT_NE(gui, nullptr);
    k_gui_add_window(gui, "Minimap", 1700, 20, 200, 200);
    LoginScreenState login = {};
    def_copy_text(login.name, sizeof login.name, "hero");
    struct Case {
        const char *path;
        std::function<void()> save;
    };
    const Case cases[] = {
        {"config/client.json", [&] { EXPECT_EQ(client_config_save(&config, "config/client.json"), 0); }},
        {"config/gui_hero.json", [&] { client_gui_save("hero", gui); }},
        {SHORTCUT_FILE_PATH, [&] { EXPECT_EQ(shortcut_manager_save(&shortcuts, SHORTCUT_FILE_PATH), 1); }},
        {LOGIN_LAST_NAME_FILE, [&] { login_screen_save_last_name(&login); }},
        {ASSET_STATE_FILE,
         [&] {
             asset_fetch_state_load();
             ASSERT_EQ(ht_put_string(g_cache_state, "tiles/a.png", std::string(64, 'f').c_str()), TRUE);
             asset_fetch_state_save();
         }},
        {"cache/" MANIFEST_CACHE_FILE_NAME,
         [&] {
             LIST *manifest = manifest_build("assets");
             ASSERT_NE(manifest, nullptr);
             manifest_free(&manifest);
         }},
        {"screenshots/shot.png",
         [&] {
             ScreenshotJob *job = static_cast<ScreenshotJob *>(calloc(1, sizeof(ScreenshotJob)));
             al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
             job->bitmap = al_create_bitmap(4, 4);
             ASSERT_NE(job->bitmap, nullptr);
             snprintf(job->path, sizeof job->path, "screenshots/shot.png");
             screenshot_save_thread(job); /* the writer's body, here on this thread */
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = c.path, fixed = path + ".tmp";
        const std::string at_name = outside_.file(fs::path(path).filename().string());
        const std::string at_fixed = at_name + ".tmp";
        ktest::write_file(at_name, "outside");
        ktest::write_file(at_fixed, "outside");
        ASSERT_EQ(symlink(at_name.c_str(), path.c_str()), 0);
        ASSERT_EQ(symlink(at_fixed.c_str(), fixed.c_str()), 0);
        c.save();
        EXPECT_EQ(ktest::read_file(at_name), "outside");
        EXPECT_EQ(ktest::read_file(at_fixed), "outside");
        EXPECT_TRUE(is_regular(path));
        EXPECT_GT(fs::file_size(path), 0u);
        /* The planted link at the fixed name was never the save's: it is left as it was found. */
        EXPECT_TRUE(is_link(fixed));
    }
    /* Nothing but the two planted files per case stands outside, and no save left a new file. */
    EXPECT_EQ(std::distance(fs::directory_iterator(outside_.path()), fs::directory_iterator()),
              static_cast<long>(2 * std::size(cases)));
    for (const auto &entry : fs::recursive_directory_iterator(work_.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    k_gui_destroy_ctx(&gui);
}

}  // namespace
