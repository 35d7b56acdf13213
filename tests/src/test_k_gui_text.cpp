/* Text services of the GUI toolkit: the measurement cache against Allegro's own measures, the
   FNV-1a key, chunked runs, the three ellipsis forms, line copies and word wrap against python3's
   textwrap. Runs without a display (memory bitmaps, the built-in font, DejaVu fonts). */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_gui_test_util.h"
#include "k_gui_text.h"
#include "k_test_support.h"

namespace {

using kgui_test::g_font;

// Checks the text functions mostly against a second source: Allegro's own measures and drawing, or
// Python for word wrap and valid UTF-8. Counting swaps the measuring hook for functions that note
// each request in g_widths and g_dims and then ask Allegro, so a test can tell a cached answer
// from a fresh one. The cache and the hook are shared by the whole process, which is why Counting
// empties the one and restores the other at both ends of a test. The built-in font gives 8 px per
// character, so most expected widths can be worked out by hand.
const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_TTF));

using kgui_test::DEJAVU_MONO;
using kgui_test::DEJAVU_SANS;
using kgui_test::Font;

/* Records every measurement that reaches the font and passes it on to Allegro. */
std::vector<std::string> g_widths, g_dims;
int counting_width(const ALLEGRO_FONT *font, const char *bytes, size_t length) {
    // The bytes are copied because the range need not end in a zero and may sit in a buffer that
    // is reused.
    g_widths.emplace_back(bytes, length);
    ALLEGRO_USTR_INFO info;
    // The length goes on unchanged, so the list shows exactly what the toolkit was ready to hand
    // to Allegro.
    return al_get_ustr_width(font, al_ref_buffer(&info, bytes, length));
}
void counting_dims(const ALLEGRO_FONT *font, const char *bytes, size_t length, int *x, int *y, int *w, int *h) {
    g_dims.emplace_back(bytes, length);
    ALLEGRO_USTR_INFO info;
    al_get_ustr_dimensions(font, al_ref_buffer(&info, bytes, length), x, y, w, h);
}

/* Installs the counting seam on an empty cache for one test. */
struct Counting {
    Counting() {
        // Without the clear, a text measured by an earlier test would be answered from the cache
        // and be missing from the lists.
        k_gui_text_cache_clear();
        g_widths.clear();
        g_dims.clear();
        const K_GUI_TEXT_MEASURE m = {counting_width, counting_dims};
        k_gui_set_text_measure(&m);
    }
    ~Counting() {
        // NULL brings back the toolkit's own measuring. A test that declares its fonts after this
        // object has them destroyed first, so the clear that follows also drops the entries of
        // those fonts.
        k_gui_set_text_measure(nullptr);
        k_gui_text_cache_clear();
    }
};

using kgui_test::python_invalid_utf8;

/* ------------------------------------------------------------------------------------------ */
/* Measurement                                                                                 */

TEST(GuiText, Fnv1aMatchesTheStandardVectors) {
    struct Case {
        const char *text;
        uint32_t want;
    };
    // The hash of the empty text is the starting value itself, as no byte has been mixed in. One
    // byte is the shortest text that goes through the xor and the multiplication.
    const Case cases[] = {{"", 0x811C9DC5u}, {"a", 0xE40C292Cu}, {"foobar", 0xBF9CF968u}};
    for (const Case &c : cases) EXPECT_EQ(_text_fnv1a(c.text, strlen(c.text)), c.want) << c.text;
}

TEST(GuiText, WidthsAndBoxesEqualAllegrosOwnForBuiltinAndKerningFonts) {
    Font sans(DEJAVU_SANS, 18);
    ASSERT_NE(sans.font, nullptr);
    k_gui_text_cache_clear();
    // The texts cover kerning pairs, a descender, a lone space, characters of two and three bytes,
    // and lengths on both sides of the limit: 32 bytes is the first length that isn't cached.
    const char *texts[] = {"abc", "AVAVAV To", "Wj", "g", " ", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC 12,50",
                           "a text of exactly 32 bytes long.", "a longer caption that is measured by Allegro itself"};
    for (ALLEGRO_FONT *font : {g_font, sans.font}) {
        for (const char *t : texts) {
            for (int pass = 0; pass < 2; pass++) { /* the second pass reads the cache */
                EXPECT_EQ(_text_width(font, t), static_cast<float>(al_get_text_width(font, t))) << t;
                // The outputs start at -1 so that a value left unwritten is noticed.
                int x = -1, y = -1, w = -1, h = -1, ax, ay, aw, ah;
                _text_dims(font, t, &x, &y, &w, &h);
                al_get_text_dimensions(font, t, &ax, &ay, &aw, &ah);
                EXPECT_EQ(x, ax) << t;
                EXPECT_EQ(y, ay) << t;
                EXPECT_EQ(w, aw) << t;
                EXPECT_EQ(h, ah) << t;
            }
        }
    }
    /* The kerning font does not add up: a cache that summed glyph widths would be wrong. */
    EXPECT_NE(_text_width(sans, "AV"), _text_width(sans, "A") + _text_width(sans, "V"));
}

/* Allegro 5.2 loops for ever on these; a bound comes from the test's time-out. */
TEST(GuiText, SequencesAboveTheUnicodeRangeAreNeverHandedToAllegro) {
    struct Case {
        const char *text;
        size_t usable;
    };
    // The number is how many leading bytes may be handed on. F4 90 and above would encode more
    // than U+10FFFF, so the text is cut before it, at 2 after "ab". A sequence cut short by the
    // text's end is left out as well, but one that another character interrupts is kept, as is F4
    // 80, which can only become a valid value: these give the full 6 and 4.
    const Case cases[] = {
        {"ab\xF4\x90\x80\x80" "cd", 2},  {"\xF4\xBF\xBF\xBF", 0},   {"x\xF4\x8F\xBF\xBF" "y", 6}, /* U+10FFFF is fine */
        {"ab\xF4\x90\x80", 2},        {"ab\xF4\x90\x80" "A", 6}, {"plain", 5},
        {"ab\xF4\x90", 2},            {"ab\xF4", 2},              {"ab\xF4\x80", 4}, /* U+100000 and on */
    };
    for (const Case &c : cases) EXPECT_EQ(k_gui_text_allegro_length(c.text, strlen(c.text)), c.usable) << c.text;
    /* A range that stops inside the sequence while the bytes after it complete it: Allegro reads
       the character whole, past the range, and hangs. */
    const char whole[] = "ab\xF4\x90\x80\x80zz";
    // The length alone doesn't protect here, so a range that ends on any byte of the sequence has
    // to be cut back to the 2 bytes before it.
    for (size_t n = 3; n <= 6; n++) EXPECT_EQ(k_gui_text_allegro_length(whole, n), 2u) << n;
    EXPECT_EQ(_text_width_chunked(g_font, whole, 5, 0), 16.0f);
    const std::string bad = "Name\xF4\x90\x80\x80 and more", longbad = std::string(40, 'x') + bad;
    // Only "Name" counts, 4 * 8 px. The long form has 40 more characters, 44 * 8 = 352, and takes
    // the path without the cache.
    EXPECT_EQ(_text_width(g_font, bad.c_str()), 32.0f);
    EXPECT_EQ(_text_width(g_font, longbad.c_str()), 352.0f);
    int w = 0;
    _text_dims(g_font, bad.c_str(), nullptr, nullptr, &w, nullptr);
    k_gui_get_text_dimensions(g_font, bad.c_str(), nullptr, nullptr, &w, nullptr);
    EXPECT_EQ(_text_width_chunked(g_font, longbad.data(), static_cast<int>(longbad.size()), 0), 352.0f);
    char out[64];
    // From here on many calls have no expected value: the test passes by returning from them.
    _fit_text(g_font, bad.c_str(), 20, K_GUI_ELLIPSIS_START, out, sizeof out);
    _fit_text(g_font, bad.c_str(), 20, K_GUI_ELLIPSIS_PATH, out, sizeof out);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(300, 10);
    al_set_target_bitmap(bmp);
    _draw_text_ellipsis(g_font, al_map_rgb(255, 255, 255), 0, 0, 1000, bad.c_str());
    _draw_text_ellipsis(g_font, al_map_rgb(255, 255, 255), 0, 0, 40, bad.c_str());
    _draw_label_line(g_font, al_map_rgb(255, 255, 255), 0, 0, 40, K_GUI_ELLIPSIS_START, bad.c_str());
    K_GUI_TEXT_RUN run = {g_font, 0, 0, 0, 300, 0};
    _draw_text_chunked(&run, al_map_rgb(255, 255, 255), longbad.data(), static_cast<int>(longbad.size()));
    // The bitmap is released as the target before it is destroyed.
    al_set_target_bitmap(nullptr);
    al_destroy_bitmap(bmp);
    EXPECT_GT(_label_wrap_height(bad.c_str(), g_font, 50), 0.0f);
}

TEST(GuiText, ATextDrawnCutIsLoggedOnceAtDebug) {
    ktest::LogCapture log(LOG_DEBUG);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(300, 20);
    al_set_target_bitmap(bmp);
    // The second round repeats the same texts, so a log entry per drawing would give four lines
    // and not two.
    for (int i = 0; i < 2; ++i) {
        // Fits, and so must not be logged at all.
        _draw_text_ellipsis(g_font, al_map_rgb(255, 255, 255), 0, 0, 1000, "fits in a wide room");
        _draw_text_ellipsis(g_font, al_map_rgb(255, 255, 255), 0, 0, 40, "too wide for forty pixels");
        _draw_label_line(g_font, al_map_rgb(255, 255, 255), 0, 0, 40, K_GUI_ELLIPSIS_START, "cut at its start instead");
    }
    al_set_target_bitmap(nullptr);
    al_destroy_bitmap(bmp);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << log.text();
    // The text has 25 characters of 8 px, hence the 200 px in the message.
    EXPECT_NE(lines[0].find("[text] cut to fit: \"too wide for forty pixels\" (200 px in 40 px)"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("[text] cut to fit: \"cut at its start instead\""), std::string::npos) << lines[1];
}

/* The texts drawn cut are often a peer's (a chat flood): more of them than the once-only memory
   holds never silence a once-only text of the program. */
TEST(GuiText, AFloodOfTextsDrawnCutSilencesNoOnceOnlyText) {
    ktest::LogCapture log(LOG_DEBUG);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(40, 10);
    al_set_target_bitmap(bmp);
    // Each text is different and, with at least five characters, wider than the 8 px given, so
    // each is drawn cut and is new to the log.
    for (int i = 0; i < K_LOG_ONCE_MAX + 100; ++i)
        _draw_text_ellipsis(g_font, al_map_rgb(255, 255, 255), 0, 0, 8, ("cut " + std::to_string(i)).c_str());
    al_set_target_bitmap(nullptr);
    al_destroy_bitmap(bmp);
    EXPECT_TRUE(k_log_first_time("a once-only text after the flood of cut texts"));
    // The second question must find the text remembered. Both checks together show that the memory
    // was neither full nor out of use.
    EXPECT_FALSE(k_log_first_time("a once-only text after the flood of cut texts"));
}

TEST(GuiText, NullAndEmptyMeasureZero) {
    EXPECT_EQ(_text_width(nullptr, "abc"), 0.0f);
    EXPECT_EQ(_text_width(g_font, nullptr), 0.0f);
    EXPECT_EQ(_text_width(g_font, ""), 0.0f);
    // 7 stands in all outputs beforehand, so an output that isn't written would show in the check
    // below.
    int x = 7, y = 7, w = 7, h = 7;
    _text_dims(g_font, "", &x, &y, &w, &h);
    EXPECT_EQ(x | y | w | h, 0);
    _text_dims(nullptr, "abc", nullptr, nullptr, nullptr, nullptr); /* NULL outputs are skipped */
}

TEST(GuiText, ShortTextsAreMeasuredOnceLongOnesEveryTime) {
    Counting counting;
    // 31 and 32 bytes lie on the two sides of the longest text that the cache takes.
    const std::string short31(31, 's'), long32(32, 'L');
    for (int i = 0; i < 5; i++) {
        _text_width(g_font, "abc");
        _text_width(g_font, short31.c_str());
        _text_width(g_font, long32.c_str());
    }
    int abc = 0, s31 = 0, l32 = 0;
    for (const std::string &m : g_widths) {
        abc += m == "abc";
        s31 += m == short31;
        l32 += m == long32;
    }
    EXPECT_EQ(abc, 1);
    EXPECT_EQ(s31, 1);
    // Five rounds, five measurements: a text that is too long for the cache goes to the font again
    // on each call.
    EXPECT_EQ(l32, 5);
    /* The box is measured lazily and once, apart from the width. */
    EXPECT_TRUE(g_dims.empty());
    int w = 0;
    _text_dims(g_font, "abc", nullptr, nullptr, &w, nullptr);
    _text_dims(g_font, "abc", nullptr, nullptr, &w, nullptr);
    // The width was known already, but the box is a second measurement, made at the first request
    // for it and then kept.
    EXPECT_EQ(g_dims.size(), 1u);
    // 1 + 1 + 5: asking for the box added no width measurement.
    EXPECT_EQ(g_widths.size(), 7u);
}

TEST(GuiText, FontsOfTwoSizesKeepTheirOwnWidths) {
    Counting counting;
    Font small(DEJAVU_SANS, 12), big(DEJAVU_SANS, 30);
    ASSERT_TRUE(small.font && big.font);
    EXPECT_EQ(_text_width(small, "abc"), al_get_text_width(small, "abc"));
    EXPECT_EQ(_text_width(big, "abc"), al_get_text_width(big, "abc"));
    // The same text in two fonts must take two entries. The comparisons above ask Allegro directly
    // and don't pass through the hook, so they add nothing to the count.
    EXPECT_EQ(g_widths.size(), 2u);
}

TEST(GuiText, ClearingTheCacheForgetsADestroyedFont) {
    Counting counting;
    ALLEGRO_FONT *first = al_load_ttf_font(DEJAVU_SANS, 20, 0);
    ASSERT_NE(first, nullptr);
    const float first_w = _text_width(first, "Wide");
    // The cache may be cleared after the font is gone, but it has to happen before the next font
    // is measured.
    al_destroy_font(first);
    k_gui_text_cache_clear();
    /* A font at a recycled address with the same line height reads its own widths after a clear. */
    ALLEGRO_FONT *second = al_load_ttf_font(DEJAVU_MONO, 20, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(_text_width(second, "Wide"), al_get_text_width(second, "Wide"));
    // Makes sure that the two fonts differ on this text; with equal widths a stale entry would go
    // unnoticed.
    EXPECT_NE(first_w, al_get_text_width(second, "Wide"));
    EXPECT_EQ(g_widths.size(), 2u);
    al_destroy_font(second);
}

TEST(GuiText, DestroyingAContextClearsTheCache) {
    Counting counting;
    _text_width(g_font, "abc");
    K_GUI_CTX *ctx = k_gui_new_ctx(g_font);
    ASSERT_NE(ctx, nullptr);
    // The font belongs to the test environment and stays usable after the context is gone, so the
    // same text can be asked for again.
    k_gui_destroy_ctx(&ctx);
    _text_width(g_font, "abc");
    // Two measurements of one text mean that the second found an empty cache.
    EXPECT_EQ(g_widths.size(), 2u);
}

/* The slot a text of this font lands in, as the cache keys it. */
uint32_t cache_hash(const ALLEGRO_FONT *font, const std::string &text) {
    // Mixes the line height into the hash of the bytes. This has to stay in step with the cache's
    // own key: with another formula the captions chosen below would no longer share a slot, and
    // that test would pass without meeting a collision.
    return _text_fnv1a(text.data(), text.size()) ^ (static_cast<uint32_t>(al_get_font_line_height(font)) * 0x9E3779B1u);
}

TEST(GuiText, CaptionsSharingASlotAreEachMeasuredOnceWhenAskedInTurn) {
    Counting counting;
    /* Three captions of one slot whose hashes differ above the slot bits. */
    std::vector<std::string> same;
    // Using SLOTS - 1 as a mask picks the low bits and needs the number of slots to be a power of
    // two.
    const uint32_t slot = cache_hash(g_font, "Caption 0") & (K_GUI_TEXT_CACHE_SLOTS - 1);
    std::vector<uint32_t> high;
    for (int i = 0; same.size() < 3 && i < 1000000; i++) {
        const std::string t = "Caption " + std::to_string(i);
        const uint32_t h = cache_hash(g_font, t);
        // The bits above the first ten. The three captions must agree in the slot but differ from
        // each other here, so a cache that uses these bits for a second place can keep them apart.
        const uint32_t up = (h >> 10) & (K_GUI_TEXT_CACHE_SLOTS - 1);
        if ((h & (K_GUI_TEXT_CACHE_SLOTS - 1)) != slot || std::find(high.begin(), high.end(), up) != high.end()) continue;
        same.push_back(t);
        high.push_back(up);
    }
    // The search is limited to a million candidates; should it find fewer than three, the test
    // stops here, as the count below would mean nothing.
    ASSERT_EQ(same.size(), 3u);
    for (int frame = 0; frame < 10; frame++)
        for (const std::string &t : same) EXPECT_EQ(_text_width(g_font, t.c_str()), al_get_text_width(g_font, t.c_str()));
    // If the captions pushed each other out of one slot, the ten rounds would need 30
    // measurements.
    EXPECT_EQ(g_widths.size(), 3u) << "measured: " << ::testing::PrintToString(g_widths);
}

/* Random texts, fonts and requests, more texts than both tables hold: every answer is Allegro's. */
TEST(GuiText, CachedWidthsAndBoxesEqualAllegrosOnRandomRequests) {
    Font sans(DEJAVU_SANS, 14), sans_big(DEJAVU_SANS, 22), mono(DEJAVU_MONO, 14);
    ASSERT_TRUE(sans.font && sans_big.font && mono.font);
    const ALLEGRO_FONT *fonts[] = {g_font, sans.font, sans_big.font, mono.font};
    const char *pieces[] = {"a", "W", "V", "A", " ", "To", "\xC3\xA9", "\xE2\x82\xAC", "7", "\xF0\x9F\x97\xA1", "."};
    // A fixed seed makes each run ask for the same texts in the same order, so a failure can be
    // repeated.
    std::mt19937 rng(61);
    std::vector<std::string> texts;
    while (texts.size() < 3000) {
        std::string t;
        const int n = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < n; i++) t += pieces[rng() % std::size(pieces)];
        // Up to four bytes over the limit are let through, so that cached texts and texts too long
        // for the cache are mixed.
        if (t.size() <= K_GUI_TEXT_CACHE_TEXT_MAX + 4) texts.push_back(t);
    }
    k_gui_text_cache_clear();
    for (int i = 0; i < 30000; i++) {
        // The smaller of two random numbers favours low indices, so some texts come back often and
        // are read from the cache while others push entries out.
        const std::string &t = texts[std::min(rng() % texts.size(), rng() % texts.size())]; /* some texts are hot */
        const ALLEGRO_FONT *font = fonts[rng() % std::size(fonts)];
        // Three requests in four ask for a width, the rest for a box, so entries get their two
        // parts in varying order.
        if (rng() % 4) {
            ASSERT_EQ(_text_width(font, t.c_str()), static_cast<float>(al_get_text_width(font, t.c_str()))) << t;
        } else {
            int got[4], want[4];
            _text_dims(font, t.c_str(), &got[0], &got[1], &got[2], &got[3]);
            al_get_text_dimensions(font, t.c_str(), &want[0], &want[1], &want[2], &want[3]);
            ASSERT_EQ(std::vector<int>(got, got + 4), std::vector<int>(want, want + 4)) << t;
        }
        // Happens about six times in the 30000 requests, so the cache is refilled from empty in
        // the middle of the run.
        if (rng() % 5000 == 0) k_gui_text_cache_clear();
    }
    // The three loaded fonts are destroyed on leaving this function, and their entries must not
    // outlive them.
    k_gui_text_cache_clear();
}

/* ------------------------------------------------------------------------------------------ */
/* Long runs                                                                                   */

TEST(GuiText, ChunksOfLongRunsStartOnCharacterStarts) {
    Counting counting;
    std::string run;
    while (run.size() < 2000) run += "ab\xE2\x82\xAC"; /* 5-byte period: chunks cannot all be 511 */
    // A period is "ab" and a euro sign, with the sign at bytes 2 to 4. Two full chunks end at byte
    // 1022, right before a sign, but a third would end at 1533, inside one, and so has to stop a
    // byte earlier.
    const float w = _text_width_chunked(g_font, run.data(), static_cast<int>(run.size()), 0);
    size_t total = 0;
    float sum = 0;
    for (const std::string &chunk : g_widths) {
        EXPECT_LE(chunk.size(), 511u);
        const unsigned char first = static_cast<unsigned char>(chunk[0]);
        // Bytes 80 to BF only ever continue a character, so none of them may come first in a
        // chunk.
        EXPECT_FALSE(first >= 0x80 && first <= 0xBF) << "chunk starts inside a character";
        total += chunk.size();
        sum += al_get_text_width(g_font, chunk.c_str());
    }
    // Equal totals mean that no byte was dropped or measured twice where two chunks meet.
    EXPECT_EQ(total, run.size());
    EXPECT_EQ(w, sum);
    EXPECT_EQ(w, al_get_text_width(g_font, run.c_str())); /* the built-in font has no kerning */

    g_widths.clear();
    const float stopped = _text_width_chunked(g_font, run.data(), static_cast<int>(run.size()), 100);
    // The first chunk is already wider than the limit of 100, so the measuring stops there. The
    // result is the width so far, not the limit.
    EXPECT_EQ(g_widths.size(), 1u);
    EXPECT_GT(stopped, 100);
}

TEST(GuiText, ChunkedDrawingStopsPastTheRightEdge) {
    ALLEGRO_BITMAP *bmp = al_create_bitmap(64, 16);
    ASSERT_NE(bmp, nullptr);
    al_set_target_bitmap(bmp);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    const std::string run(1500, 'x'); /* 12000 px: three chunks */
    // 600 is the right edge. The first chunk of 511 characters ends at 4088 px, so nothing after
    // it could be seen.
    K_GUI_TEXT_RUN tr = {g_font, 0, 0, 0, 600, 0};
    _draw_text_chunked(&tr, al_map_rgb(255, 255, 255), run.data(), static_cast<int>(run.size()));
    EXPECT_EQ(tr.done, 1);
    EXPECT_EQ(tr.x, 511 * 8.0f); /* one chunk was enough to pass the right edge */
    const float x = tr.x;
    // Once done is set, further text of the same run is ignored and x stays where it was; a caller
    // can go on handing over pieces without checking.
    _draw_text_chunked(&tr, al_map_rgb(255, 255, 255), "more", 4);
    EXPECT_EQ(tr.x, x);
    al_set_target_bitmap(nullptr);
    al_destroy_bitmap(bmp);
}

/* ------------------------------------------------------------------------------------------ */
/* Ellipsis and fitting (the built-in font: 8 px per character, "..." is 24 px)                */

std::string fit(const char *text, float max_w, int mode, size_t size = 4096, int *cut = nullptr) {
    // The buffer has exactly the size that is passed on, so the small sizes in the tables are real
    // limits.
    std::vector<char> buf(size);
    // The result is 1 if the text had to be cut and 0 if it was copied whole.
    const int r = _fit_text(g_font, text, max_w, mode, buf.data(), size);
    if (cut) *cut = r;
    return buf.data();
}

TEST(GuiText, FitTextByModeMatchesHandComputedResults) {
    struct Case {
        const char *text;
        float max_w;
        int mode;
        size_t size;
        const char *want;
        int cut;
    };
    // The dots take 24 px, so 50 px leave 26 for the text, which is three characters: "abc..." or
    // "...hij". If not even the dots fit, as with 10 or 5 px, they are still returned. A buffer of
    // 6 holds five bytes and the zero, two characters and the dots, and a buffer of 4 has room for
    // the dots alone.
    const Case cases[] = {
        {"fits", 32, K_GUI_ELLIPSIS_END, 4096, "fits", 0},
        {"abcdefghij", 50, K_GUI_ELLIPSIS_END, 4096, "abc...", 1},
        {"abcdefghij", 10, K_GUI_ELLIPSIS_END, 4096, "...", 1},
        {"abcdefghij", 1000, K_GUI_ELLIPSIS_END, 6, "ab...", 1}, /* fits the width, not the buffer */
        {"abcdefghij", 50, K_GUI_ELLIPSIS_START, 4096, "...hij", 1},
        {"abcdefghij", 5, K_GUI_ELLIPSIS_START, 4096, "...", 1},
        {"abcdefghij", 1000, K_GUI_ELLIPSIS_START, 4, "...", 1},
        {"abcdefghij", 1000, 7, 6, "ab...", 1}, /* an unknown mode is the end ellipsis */
    };
    for (const Case &c : cases) {
        int cut = -1;
        EXPECT_EQ(fit(c.text, c.max_w, c.mode, c.size, &cut), c.want) << c.text << " " << c.max_w;
        EXPECT_EQ(cut, c.cut) << c.text << " " << c.max_w;
    }
}

// Whole leading folders go first, one per try, and only when the file name alone is too wide does
// it lose characters from its front. With 80 px ".../doc/file.txt" (128) and ".../file.txt" (96)
// are too wide and "...ile.txt" is exactly 80. A name without a folder starts with this last step,
// and both kinds of slash separate folders.
TEST(GuiText, PathModeDropsLeadingComponentsThenCutsTheFileName) {
    struct Case {
        const char *text;
        float max_w;
        const char *want;
        std::vector<std::string> first_tries; /* what was measured first, in order */
    };
    const Case cases[] = {
        {"share/doc/file.txt", 128, ".../doc/file.txt", {".../doc/file.txt"}},
        {"share/doc/file.txt", 96, ".../file.txt", {".../doc/file.txt", ".../file.txt"}},
        {"share/doc/file.txt", 80, "...ile.txt", {".../doc/file.txt", ".../file.txt", "...ile.txt"}},
        {"share/doc/file.txt", 48, "...txt", {".../doc/file.txt", ".../file.txt", "...ile.txt", "...le.txt"}},
        {"share/doc/file.txt", 8, "...", {".../doc/file.txt", ".../file.txt", "...ile.txt"}},
        {"/usr/lib/x", 79, ".../lib/x", {".../usr/lib/x", ".../lib/x"}}, /* the first try is wider than the text */
        {"abcdef//b", 40, ".../b", {".../b"}}, /* a run of separators counts as one */
        {"aa\\bb\\c.txt", 72, ".../c.txt", {".../bb\\c.txt", ".../c.txt"}},
        {"nofolder.txt", 64, "...r.txt", {"...ofolder.txt"}},
    };
    for (const Case &c : cases) {
        // A new one for each case, because the cases share tries such as ".../doc/file.txt"; from
        // a filled cache these would be answered without reaching the list.
        Counting counting;
        int cut = 0;
        EXPECT_EQ(fit(c.text, c.max_w, K_GUI_ELLIPSIS_PATH, 4096, &cut), c.want) << c.text << " " << c.max_w;
        EXPECT_EQ(cut, 1);
        // One more than the tries, for the measurement of the whole text. It is an ASSERT because
        // the loop below indexes the list.
        ASSERT_GE(g_widths.size(), c.first_tries.size() + 1) << c.text;
        /* g_widths[0] is the whole text, measured before any cut. */
        for (size_t i = 0; i < c.first_tries.size(); i++) EXPECT_EQ(g_widths[i + 1], c.first_tries[i]) << c.text;
    }
}

/* Renders what _draw_text_ellipsis draws and what al_draw_text draws for the expected text. */
bool draws_like(const char *text, float max_w, const char *want) {
    ALLEGRO_BITMAP *a = al_create_bitmap(200, 10), *b = al_create_bitmap(200, 10);
    for (ALLEGRO_BITMAP *bmp : {a, b}) {
        al_set_target_bitmap(bmp);
        // A new bitmap's content is undefined, so both are cleared before they are compared.
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    }
    al_set_target_bitmap(a);
    _draw_text_ellipsis(g_font, al_map_rgb(255, 255, 255), 1, 1, max_w, text);
    al_set_target_bitmap(b);
    // An empty expected text draws nothing, which leaves the bitmap as it was cleared.
    if (want[0]) al_draw_text(g_font, al_map_rgb(255, 255, 255), 1, 1, 0, want);
    al_set_target_bitmap(nullptr);
    bool same = true;
    for (int y = 0; y < 10 && same; y++) {
        for (int x = 0; x < 200 && same; x++) {
            unsigned char r1, g1, b1, a1, r2, g2, b2, a2;
            al_unmap_rgba(al_get_pixel(a, x, y), &r1, &g1, &b1, &a1);
            al_unmap_rgba(al_get_pixel(b, x, y), &r2, &g2, &b2, &a2);
            // The text is white on a transparent ground, so red stands for all three colours and
            // only alpha has to be compared beside it.
            same = r1 == r2 && a1 == a2;
        }
    }
    al_destroy_bitmap(a);
    al_destroy_bitmap(b);
    return same;
}

TEST(GuiText, EndEllipsisDrawsTheLongestFittingHead) {
    struct Case {
        const char *text;
        float max_w;
        const char *want;
    };
    // 88 px is exactly eleven characters and needs no cut. One pixel less leaves 87 - 24 = 63 px,
    // seven characters, so "Hello w...". Widths too small for the dots, even a negative one, still
    // draw them.
    const Case cases[] = {
        {"Hello world", 88, "Hello world"}, {"Hello world", 87, "Hello w..."}, {"Hello world", 40, "He..."},
        {"Hello world", 10, "..."},         {"Hello world", -5, "..."},      {"", 100, ""},
    };
    for (const Case &c : cases) EXPECT_TRUE(draws_like(c.text, c.max_w, c.want)) << c.text << " " << c.max_w;
}

TEST(GuiText, ThreeByteCharactersAreNeverSplit) {
    Font sans(DEJAVU_SANS, 16);
    ASSERT_NE(sans.font, nullptr);
    const std::string euros = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
    // Measured and not assumed, because the glyph widths of this font aren't known beforehand.
    const float one = _text_width(sans, "\xE2\x82\xAC");
    const float dots = _text_width(sans, "...");
    /* Room for one and a half characters keeps exactly one. */
    char out[64];
    _fit_text(sans, euros.c_str(), dots + one * 1.5f, K_GUI_ELLIPSIS_END, out, sizeof out);
    EXPECT_STREQ(out, "\xE2\x82\xAC...");
    /* A buffer that ends inside the second character keeps only the first. */
    _fit_text(sans, euros.c_str(), 1000, K_GUI_ELLIPSIS_END, out, 9);
    // Of the 9 bytes one is the final zero and three are the dots. The 5 left hold one euro sign
    // of 3 bytes; two would need 6.
    EXPECT_STREQ(out, "\xE2\x82\xAC...");
}

TEST(GuiText, CutsAndEllipsesStayValidUtf8ForPython) {
    Font sans(DEJAVU_SANS, 14);
    ASSERT_NE(sans.font, nullptr);
    const char *pieces[] = {"a", "b", "/", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\\"};
    std::mt19937 rng(1234);
    // All results are gathered and checked by a single Python run, as one process for each of the
    // 9000 strings would take far too long.
    std::ostringstream all;
    for (int i = 0; i < 3000; i++) {
        std::string text;
        const int n = 1 + static_cast<int>(rng() % 30);
        for (int k = 0; k < n; k++) text += pieces[rng() % std::size(pieces)];
        const float max_w = static_cast<float>(rng() % 200);
        // Sizes from 1 to 48: with 1 there is room for the final zero only, and small ones often
        // end inside a character.
        const size_t size = 1 + rng() % 48;
        std::vector<char> buf(size);
        // The random mode is 0, 1 or 2.
        _fit_text(sans, text.c_str(), max_w, static_cast<int>(rng() % 3), buf.data(), size);
        all << buf.data() << '\n';
        std::vector<char> start(size);
        _ellipsis_start(sans, text.c_str(), max_w, start.data(), size);
        all << start.data() << '\n';
        char line[K_GUI_TEXT_LINE_SIZE];
        _text_line_n(text.c_str(), 0, line);
        all << line << '\n';
    }
    EXPECT_EQ(python_invalid_utf8(all.str()), "");
}

TEST(GuiText, LineNSkipsLineFeedsAndDropsACarriageReturn) {
    struct Case {
        const char *text;
        int n;
        int offset;
        const char *want;
    };
    const Case cases[] = {
        {"a\r\nb", 0, 0, "a"}, {"a\r\nb", 1, 3, "b"}, {"a\r\nb", 2, -1, ""},
        {"", 0, 0, ""},        {"x\n", 1, 2, ""},     {"one\ntwo\nthree", 2, 8, "three"},
    };
    for (const Case &c : cases) {
        char out[K_GUI_TEXT_LINE_SIZE] = "untouched";
        EXPECT_EQ(_text_line_n(c.text, c.n, out), c.offset) << c.text << " " << c.n;
        // For a missing line only the result is checked; what the buffer holds then is left open.
        if (c.offset >= 0) {
            EXPECT_STREQ(out, c.want);
        }
    }
    std::string longline(4094, 'x');
    // With the sign the copy would be 4097 bytes. It must be left out whole and not cut to one of
    // its bytes.
    longline += "\xE2\x82\xAC tail";
    char out[K_GUI_TEXT_LINE_SIZE];
    EXPECT_EQ(_text_line_n(longline.c_str(), 0, out), 0);
    EXPECT_EQ(strlen(out), 4094u); /* the euro sign would end past 4095 bytes */
}

/* ------------------------------------------------------------------------------------------ */
/* Word wrap                                                                                   */

struct Wrapped {
    // One entry per line, in the same order as para_end, where 1 marks the last line of a
    // paragraph.
    std::vector<std::string> lines;
    std::vector<int> para_end;
    int count = 0;
};

// Runs the two steps of the wrap, splitting into words and breaking into lines, and then puts the
// lines together as text so that the tables can be written as strings.
Wrapped wrap(const char *text, const ALLEGRO_FONT *font, float max_w) {
    // newlines has one entry more than there can be words, for the line feeds after the last word.
    int starts[K_GUI_WRAP_WORDS_MAX], lengths[K_GUI_WRAP_WORDS_MAX], newlines[K_GUI_WRAP_WORDS_MAX + 1];
    float widths[K_GUI_WRAP_WORDS_MAX];
    const int words = _label_split_words(text, font, starts, lengths, widths, newlines);
    // One more than there can be lines: the entry after the last line holds the number of words,
    // so a line j always reaches from its own start to that of j + 1. An empty line has the same
    // value at both.
    int line_starts[K_GUI_WRAP_LINES_MAX + 1];
    unsigned char para_end[K_GUI_WRAP_LINES_MAX];
    Wrapped out;
    out.count = _label_break_lines(widths, newlines, words, _text_width(font, " "), max_w, line_starts, para_end);
    for (int j = 0; j < out.count; j++) {
        std::string line;
        for (int k = line_starts[j]; k < line_starts[j + 1]; k++) {
            if (!line.empty()) line += ' ';
            line.append(text + starts[k], static_cast<size_t>(lengths[k]));
        }
        out.lines.push_back(line);
        out.para_end.push_back(para_end[j]);
    }
    // No word may be left over after the last line.
    EXPECT_EQ(line_starts[out.count], words);
    return out;
}

TEST(GuiText, SplitWordsCountsLineFeedsAroundWords) {
    int starts[K_GUI_WRAP_WORDS_MAX], lengths[K_GUI_WRAP_WORDS_MAX], newlines[K_GUI_WRAP_WORDS_MAX + 1];
    float widths[K_GUI_WRAP_WORDS_MAX];
    const char *text = "\nab \t cde\n\n\r f\n";
    ASSERT_EQ(_label_split_words(text, g_font, starts, lengths, widths, newlines), 3);
    // The words start at bytes 1, 6 and 13. newlines[i] counts the line feeds before word i, and
    // the last entry those after the final word: one before "ab", none before "cde", two before
    // "f" and one at the end. Tabs, spaces and carriage returns only separate words.
    const int want_starts[] = {1, 6, 13}, want_lengths[] = {2, 3, 1}, want_newlines[] = {1, 0, 2, 1};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(starts[i], want_starts[i]);
        EXPECT_EQ(lengths[i], want_lengths[i]);
        EXPECT_EQ(widths[i], 8.0f * want_lengths[i]);
    }
    for (int i = 0; i < 4; i++) EXPECT_EQ(newlines[i], want_newlines[i]) << i;
}

TEST(GuiText, OnlyTheFirst256WordsAreWrapped) {
    std::string text;
    for (int i = 0; i < 300; i++) text += "w ";
    text += "\n\n";
    int starts[K_GUI_WRAP_WORDS_MAX], lengths[K_GUI_WRAP_WORDS_MAX], newlines[K_GUI_WRAP_WORDS_MAX + 1];
    float widths[K_GUI_WRAP_WORDS_MAX];
    EXPECT_EQ(_label_split_words(text.c_str(), g_font, starts, lengths, widths, newlines), 256);
    EXPECT_EQ(newlines[256], 0); /* the dropped words' line feeds are not counted */
    // 8 px is the width of one word, so no two words share a line and the line count equals the
    // word count.
    const Wrapped w = wrap(text.c_str(), g_font, 8);
    EXPECT_EQ(w.count, 256);
}

TEST(GuiText, ParagraphsEmptyLinesAndJustification) {
    struct Case {
        const char *text;
        float max_w;
        std::vector<std::string> lines;
        std::vector<int> para_end;
    };
    // n line feeds between two words leave n - 1 empty lines, and one at the end adds an empty
    // line after the text. "aa bb" is exactly 40 px and stays on one line, while "cc" moves to the
    // next.
    const Case cases[] = {
        {"a\n\nb", 100, {"a", "", "b"}, {1, 1, 1}},
        {"a b\n", 100, {"a b", ""}, {1, 1}},
        {"aa bb cc", 40, {"aa bb", "cc"}, {0, 1}},
        {"aa bb\ncc dd", 100, {"aa bb", "cc dd"}, {1, 1}},
        {"enormousword x", 16, {"enormousword", "x"}, {0, 1}}, /* a word wider than the line is not broken */
        {"", 100, {""}, {1}},
    };
    for (const Case &c : cases) {
        const Wrapped w = wrap(c.text, g_font, c.max_w);
        EXPECT_EQ(w.lines, c.lines) << c.text;
        EXPECT_EQ(w.para_end, c.para_end) << c.text;
    }
    /* Only lines inside a paragraph share their free width; the last line keeps plain spaces. */
    const float widths[] = {16, 16, 16};
    // The free width is divided among the gaps: two words of 16 in 40 px leave 8 for one gap, in
    // 100 px they leave 68, and three words leave 52 for two gaps, 26 each. The last line of a
    // paragraph and a line of one word keep the normal 8. Words wider than the line give 0, never
    // a negative gap.
    EXPECT_EQ(_label_line_gap(widths, 0, 2, 0, 8, 40), 8.0f);
    EXPECT_EQ(_label_line_gap(widths, 0, 2, 0, 8, 100), 68.0f);
    EXPECT_EQ(_label_line_gap(widths, 0, 3, 0, 8, 100), 26.0f);
    EXPECT_EQ(_label_line_gap(widths, 0, 2, 1, 8, 100), 8.0f);
    EXPECT_EQ(_label_line_gap(widths, 0, 1, 0, 8, 100), 8.0f);
    EXPECT_EQ(_label_line_gap(widths, 0, 2, 0, 8, 10), 0.0f);
}

TEST(GuiText, WrapHeightCountsLines) {
    const float lh = static_cast<float>(al_get_font_line_height(g_font));
    struct Case {
        const char *text;
        float width;
        float lines;
    };
    // A text without any word has no height, although the line breaker reports one empty line for
    // it. Once there is a word, a final line feed counts as a further line.
    const Case cases[] = {{"", 100, 0},     {"   \n ", 100, 0},   {"word", 1, 1},      {"word\n", 100, 2},
                          {"aa bb cc", 40, 2}, {"a\n\nb", 100, 3}, {"aa bb cc", 1000, 1}};
    for (const Case &c : cases) EXPECT_EQ(_label_wrap_height(c.text, g_font, c.width), c.lines * lh) << c.text;
    EXPECT_EQ(_label_wrap_height("x", nullptr, 10), 0.0f);
}

TEST(GuiText, WrapMatchesPythonTextwrapOnRandomTexts) {
    Font mono(DEJAVU_MONO, 16);
    ASSERT_NE(mono.font, nullptr);
    // Stops here if the font doesn't have this width, because the widths below are turned into
    // pixels by 10 per character and each text would otherwise differ.
    ASSERT_EQ(_text_width(mono, "abcdefghij"), 100.0f) << "the comparison assumes 10 px per glyph";
    ASSERT_EQ(_text_width(mono, " "), 10.0f);
    std::mt19937 rng(42);
    std::vector<std::pair<int, std::string>> cases;
    std::ostringstream input;
    for (int i = 0; i < 3000; i++) {
        // At most 40 words, far below the 256 that the toolkit wraps, so that limit never takes
        // part in the comparison.
        const int words = 1 + static_cast<int>(rng() % 40);
        std::string text;
        for (int k = 0; k < words; k++) {
            if (k) text += ' ';
            const int len = 1 + static_cast<int>(rng() % 14);
            for (int c = 0; c < len; c++) text += static_cast<char>('a' + rng() % 26);
        }
        // From 3 to 62 columns, while words have up to 14 letters, so some words are wider than
        // the line. The script tells textwrap not to break them, as the toolkit doesn't either.
        const int width = 3 + static_cast<int>(rng() % 60);
        cases.emplace_back(width, text);
        // Width and text are split at the tab by the script; the texts hold only small letters and
        // spaces, so neither a tab nor a line end can occur in them.
        input << width << '\t' << text << '\n';
    }
    ktest::TempDir dir;
    ktest::write_file(dir.file("in.txt"), input.str());
    ktest::write_file(dir.file("wrap.py"),
                      "import sys, textwrap\n"
                      "for line in open(sys.argv[1]):\n"
                      "    width, text = line.rstrip('\\n').split('\\t')\n"
                      "    print('|'.join(textwrap.wrap(text, width=int(width), break_long_words=False,"
                      " break_on_hyphens=False)))\n");
    std::string out;
    ASSERT_EQ(ktest::run_command("python3 " + dir.file("wrap.py") + " " + dir.file("in.txt"), &out), 0);
    std::istringstream want(out);
    std::string expected;
    int mismatches = 0;
    for (const auto &[width, text] : cases) {
        // One output line is expected for each text in the same order; a missing one would shift
        // all that follow, so it ends the test.
        ASSERT_TRUE(std::getline(want, expected));
        const Wrapped w = wrap(text.c_str(), mono, static_cast<float>(width * 10));
        std::string got;
        for (size_t j = 0; j < w.lines.size(); j++) got += (j ? "|" : "") + w.lines[j];
        // The counter goes up on each difference, but only the first five are printed, so a
        // general fault doesn't flood the output.
        if (got != expected && mismatches++ < 5) ADD_FAILURE() << width << ": " << text << "\n" << got << "\n" << expected;
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
