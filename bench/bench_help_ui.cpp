/* The guide's page load against the markdown view alone, in the same run: guide_load of a
   generated 1 MiB page (read from docs/, its links rewritten: known pages kept, unknown ones
   turned into text, external ones kept, then handed to the view) against
   k_gui_markdownview_set_text of the same rewritten text already in memory. The page: headings,
   paragraphs and tables of key rows with a link every few lines, as the player guide has them.
   A scratch working folder holds docs/; Allegro's built-in font. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "help_ui.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_views.h"
#include "k_log.h"

namespace {

/* About 1 MiB of guide-like markdown (just under, so that nothing is cut). */
std::string guide_page() {
    std::string s;
    s.reserve(HELP_UI_DOC_MAX);
    for (int section = 0; s.size() < HELP_UI_DOC_MAX - 4096; ++section) {
        s += "## Section " + std::to_string(section) + "\n\n";
        s += "Walk with the movement keys; see [`keys`](keybindings.md) and the [story](./STORY.md). "
             "A [secret page](secret.md) is only text, and [the site](https://example.org/guide) stays a link.\n\n";
        s += "| Key | Action |\n|---|---|\n";
        for (int row = 0; row < 12; ++row)
            s += "| F" + std::to_string(row + 1) + " | Opens panel " + std::to_string(row) + " [more](#section-" +
                 std::to_string(section) + ") |\n";
        s += "\n- first point with *emphasis*\n- second point with **strong** text\n\n";
    }
    return s;
}

struct HelpBench {
    ALLEGRO_FONT *font = nullptr;
    K_GUI_CTX *gui = nullptr;
    HelpUiState help{};
    std::string dir, old_cwd, rewritten;
    HelpBench() {
        if (!al_is_system_installed() && !al_init()) abort();
        if (!al_is_font_addon_initialized() && !al_init_font_addon()) abort();
        set_log_level(LOG_QUIET);
        char tmpl[] = "/tmp/kestova-bench-guide-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        dir = tmpl;
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) abort();
        old_cwd = cwd;
        if (mkdir((dir + "/docs").c_str(), 0755) != 0 || chdir(dir.c_str()) != 0) abort();
        const std::string page = guide_page();
        FILE *f = fopen("docs/player-guide.md", "wb");
        if (!f || fwrite(page.data(), 1, page.size(), f) != page.size() || fclose(f) != 0) abort();
        char *r = guide_rewrite_links("player-guide.md", page.c_str());
        if (!r) abort();
        rewritten = r;
        free(r);
        font = al_create_builtin_font();
        gui = k_gui_new_ctx(font);
        if (!font || !gui) abort();
        k_gui_set_display_size(gui, 1920, 1080);
        help_ui_init(&help, gui, 1920, 1080);
        help.guide_visible = 1;
        help_ui_build_guide(&help);
        if (help.guide_view < 0) abort();
    }
    ~HelpBench() {
        help_ui_free(&help);
        k_gui_destroy_ctx(&gui);
        al_destroy_font(font);
        remove((dir + "/docs/player-guide.md").c_str());
        rmdir((dir + "/docs").c_str());
        if (chdir(old_cwd.c_str()) == 0) rmdir(dir.c_str());
    }
};

HelpBench &bench() {
    static HelpBench b;
    return b;
}

void BM_GuideLoad1MiB(benchmark::State &state) {
    HelpBench &b = bench();
    for (auto _ : state)
        if (!guide_load(&b.help, "player-guide.md")) state.SkipWithError("the page did not load");
    const char *shown = k_gui_markdownview_get_text(b.gui, b.help.guide_view);
    if (!shown || b.rewritten != shown) state.SkipWithError("the view does not show the rewritten page");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.rewritten.size()));
}
BENCHMARK(BM_GuideLoad1MiB)->Unit(benchmark::kMillisecond);

void BM_GuideLoadReferenceSetText1MiB(benchmark::State &state) {
    HelpBench &b = bench();
    for (auto _ : state) k_gui_markdownview_set_text(b.gui, b.help.guide_view, b.rewritten.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.rewritten.size()));
}
BENCHMARK(BM_GuideLoadReferenceSetText1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
