/*
 * Exercises the k_clipboard functions in three settings: without a display, where text and data
 * stay in the process; as a plain conversion from a device-independent bitmap to a BMP file; and
 * with an Allegro display, where text passes through the X11 CLIPBOARD selection. Two of the
 * display tests start this same binary again as a second program, which an environment variable
 * turns into a clipboard reader or owner before main runs. The process-local tests begin by
 * emptying and stopping the backend, since its state outlives a test, and the display tests hold a
 * file lock.
 */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_memfile.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "k_clipboard.h"
#include "k_test_support.h"

namespace {

const char *const kReady = "k_clipboard: Allegro clipboard backend ready";
const char *const kPeerVariable = "KTEST_CLIPBOARD_PEER";
const char *const kPeerMarker = "clipboard-peer:";

/* Text outside the Basic Multilingual Plane, which the Windows backend carried as surrogate pairs. */
const char *const kWideText = "caf\xC3\xA9 \xF0\x9F\x98\x80 \xF0\x90\x8D\x88 end";

// Takes over the buffer and releases it with free(), which suits what k_clipboard returns; text
// from al_get_clipboard_text goes to al_free instead.
std::string take_text(char *text) {
    if (!text) return "(null)";
    std::string s(text);
    free(text);
    return s;
}

/* The clipboard back in its first state: stopped and empty. */
void reset_clipboard() {
    // Quit comes last because a set call starts the backend by itself; in the other order the
    // clipboard would be left running.
    k_clipboard_set(0, nullptr);
    k_clipboard_quit();
}

/* Keeps Mesa's driver loaded until exit, so that the leak checker can name its frames. */
void keep_gl_driver_loaded() {
    static void *handle = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    (void)handle;
}

/* Another program on the same X server: the test binary started again with kPeerVariable set
   opens its own window and leaves before any test runs. It uses Allegro's clipboard directly,
   whose X11 getter may need a few calls before the owner's reply has arrived.
   "read": prints the CLIPBOARD text it reads.
   "serve": owns the CLIPBOARD with kPeerText, says "ready", and goes on serving it until the
   clipboard says "done" (the test took it back), then says "finished". */
const char *const kPeerText = "from the other program \xE2\x9C\x93";

// Returns the first non-empty text, or the first equal to want if that is given, and null once the
// attempts run out. Other texts are freed here; the returned one is the caller's to pass to
// al_free. With 10 ms rests, 500 attempts wait about 5 seconds and 2000 about 20, at the least.
char *peer_read(ALLEGRO_DISPLAY *display, const char *want, int attempts) {
    for (int i = 0; i < attempts; i++) {
        char *text = al_get_clipboard_text(display);
        if (text && text[0] && (!want || strcmp(text, want) == 0)) return text;
        if (text) al_free(text);
        al_rest(0.01);
    }
    return nullptr;
}

bool run_as_peer_if_asked() {
    const char *mode = getenv(kPeerVariable);
    if (!mode) return false;
    keep_gl_driver_loaded();
    int status = 1;
    if (al_init()) {
        ALLEGRO_DISPLAY *display = al_create_display(64, 64);
        if (display) {
            if (strcmp(mode, "read") == 0) {
                char *text = peer_read(display, nullptr, 500);
                printf("%s%s\n", kPeerMarker, text ? text : "(null)");
                if (text) al_free(text);
                status = 0;
            } else if (strcmp(mode, "serve") == 0 && al_set_clipboard_text(display, kPeerText)) {
                printf("ready\n");
                // Stdout is a pipe here and so fully buffered: without the flush the test would
                // wait in fgets for a line that is still held in this process.
                fflush(stdout);
                char *text = peer_read(display, "done", 2000);
                printf("%s\n", text ? "finished" : "never taken back");
                if (text) al_free(text);
                status = text ? 0 : 1;
            }
            fflush(stdout);
            al_destroy_display(display);
        }
        al_uninstall_system();
    }
    // _exit ends the process before main and googletest start, and without running static
    // destructors. It does not flush stdio either, so the flush above is what delivers the last
    // output.
    _exit(status);
}
// The initialiser runs the peer check before main. The constants it reads are initialised at
// compile time, so they are ready whatever the order of the dynamic initialisers.
const bool g_is_peer = run_as_peer_if_asked();

/* ------------------------------------------------------------------------------------------ */
/* Without a display: the process-local store                                                  */
/* ------------------------------------------------------------------------------------------ */

TEST(Clipboard, InitLogsTheReadyLineOnceUntilQuit) {
    (void)g_is_peer;
    reset_clipboard();
    ktest::LogCapture log(LOG_INFO);
    EXPECT_EQ(k_clipboard_init(), 1);
    EXPECT_EQ(k_clipboard_init(), 1);
    k_clipboard_quit();
    EXPECT_EQ(k_clipboard_init(), 1);
    // Three init calls give two lines: the second finds the backend running and still returns 1,
    // and the one after quit starts it afresh.
    int ready_lines = 0;
    for (const std::string &line : log.lines())
        if (line.find(kReady) != std::string::npos) ready_lines++;
    EXPECT_EQ(ready_lines, 2) << log.text();

    k_clipboard_quit();
    log.clear();
    EXPECT_EQ(k_clipboard_set(0, "x"), 0) << "an operation starts the backend itself";
    EXPECT_TRUE(log.contains(kReady));
}

TEST(Clipboard, RefusesSelectionTwoWithoutStartingTheBackend) {
    reset_clipboard();
    ktest::LogCapture log(LOG_INFO);
    EXPECT_EQ(k_clipboard_set(2, "x"), -1);
    EXPECT_EQ(k_clipboard_get(2), nullptr);
    EXPECT_EQ(k_clipboard_set_data(7, "a/b", "x", 1), -1);
    size_t size = 9;
    int index = 9;
    const char *types[] = {"text/plain"};
    EXPECT_EQ(k_clipboard_get_data(2, types, 1, &size, &index), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(log.contains(kReady));
}

TEST(Clipboard, TextRoundTripsAndEmptyTextClears) {
    reset_clipboard();
    ASSERT_EQ(k_clipboard_set(0, kWideText), 0);
    EXPECT_EQ(take_text(k_clipboard_get(0)), kWideText);
    ASSERT_EQ(k_clipboard_set(0, ""), 0);
    EXPECT_EQ(k_clipboard_get(0), nullptr);
    ASSERT_EQ(k_clipboard_set(0, "again"), 0);
    ASSERT_EQ(k_clipboard_set(0, nullptr), 0);
    EXPECT_EQ(k_clipboard_get(0), nullptr);
}

TEST(Clipboard, IllFormedUtf8IsStoredWithReplacementCharacters) {
    reset_clipboard();
    // The literal is split because a hex escape takes in every hex digit that follows, and b and c
    // are hex digits. Each bad byte gets its own replacement character, EF BF BD: one for FF, two
    // for the overlong C0 80 and two for the cut-off E2 82.
    ASSERT_EQ(k_clipboard_set(0, "a\xFF" "b\xC0\x80" "c\xE2\x82"), 0);
    EXPECT_EQ(take_text(k_clipboard_get(0)), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Clipboard, PrimarySelectionAcceptsAndDoesNothing) {
    reset_clipboard();
    ASSERT_EQ(k_clipboard_set(0, "kept"), 0);
    EXPECT_EQ(k_clipboard_set(1, "ignored"), 0);
    EXPECT_EQ(k_clipboard_get(1), nullptr);
    EXPECT_EQ(k_clipboard_set_data(1, "a/b", "x", 1), 0);
    EXPECT_EQ(k_clipboard_set_data(1, "", "x", 1), -1) << "argument checks come first";
    EXPECT_EQ(take_text(k_clipboard_get(0)), "kept");
}

TEST(Clipboard, DataRoundTripsUnderItsRegisteredName) {
    reset_clipboard();
    const unsigned char bytes[] = {0x89, 'P', 'N', 'G', 0, 1, 2};
    struct Case {
        const char *set_as;
        const char *get_as;
        bool found;
    };
    const Case cases[] = {
        {"application/x-kestova", "application/x-kestova", true},
        {"image/png", "image/png", true},
        {"image/png", "PNG", true},          /* PNG's registered name */
        {"PNG", "image/png", true},
        {"image/bmp", "image/bmp", false},   /* a private format, not the system bitmap */
        {"text/plain", "text/plain", false}, /* a private format, not text */
        {"application/a", "application/b", false},
    };
    // PNG and image/png lead to one registered name, so either finds what the other stored. For
    // image/bmp and text/plain the set call succeeds, yet asking for the same name finds nothing;
    // such a result must be null with index -1.
    for (const Case &c : cases) {
        ASSERT_EQ(k_clipboard_set_data(0, c.set_as, bytes, sizeof bytes), 0) << c.set_as;
        size_t size = 0;
        int index = 5;
        const char *types[] = {c.get_as};
        unsigned char *got = static_cast<unsigned char *>(k_clipboard_get_data(0, types, 1, &size, &index));
        if (!c.found) {
            EXPECT_EQ(got, nullptr) << c.set_as << " -> " << c.get_as;
            EXPECT_EQ(index, -1);
            continue;
        }
        ASSERT_NE(got, nullptr) << c.set_as << " -> " << c.get_as;
        EXPECT_EQ(size, sizeof bytes);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(memcmp(got, bytes, sizeof bytes), 0);
        EXPECT_EQ(got[sizeof bytes], 0) << "a zero byte follows the data";
        free(got);
    }
}

TEST(Clipboard, SetDataChecksAndEmptiesLikeTheTextSetter) {
    reset_clipboard();
    ASSERT_EQ(k_clipboard_set(0, "text"), 0);
    EXPECT_EQ(k_clipboard_set_data(0, "", "12345", 5), -1);
    EXPECT_EQ(k_clipboard_set_data(0, nullptr, "12345", 5), -1);
    EXPECT_EQ(take_text(k_clipboard_get(0)), "text") << "a refused call changes nothing";
    // Null data wins over the empty type name: the same name was refused above with real data, but
    // here the call succeeds and clears the clipboard.
    EXPECT_EQ(k_clipboard_set_data(0, "", nullptr, 0), 0);
    EXPECT_EQ(k_clipboard_get(0), nullptr) << "NULL data empties the clipboard";

    // The limit is inclusive: one byte more is refused, and the same buffer is then accepted with
    // exactly K_CLIPBOARD_DATA_MAX bytes.
    std::vector<unsigned char> big(K_CLIPBOARD_DATA_MAX + 1, 0x5A);
    EXPECT_EQ(k_clipboard_set_data(0, "application/x-big", big.data(), big.size()), -1);
    ASSERT_EQ(k_clipboard_set_data(0, "application/x-big", big.data(), K_CLIPBOARD_DATA_MAX), 0);
    size_t size = 0;
    const char *types[] = {"application/x-big"};
    void *got = k_clipboard_get_data(0, types, 1, &size, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(size, static_cast<size_t>(K_CLIPBOARD_DATA_MAX));
    free(got);

    ASSERT_EQ(k_clipboard_set(0, "replaces the data"), 0);
    EXPECT_EQ(k_clipboard_get_data(0, types, 1, &size, nullptr), nullptr) << "setting text empties the rest";
}

TEST(Clipboard, GetDataTriesTypesInOrderAndGivesTextItsLength) {
    reset_clipboard();
    ASSERT_EQ(k_clipboard_set(0, kWideText), 0);
    // The empty name and the null pointer are passed over and no PNG is stored, so the fourth
    // entry matches and index is 3. For text the size is the byte count without the terminator.
    const char *types[] = {"", nullptr, "image/png", "text/plain"};
    size_t size = 0;
    int index = 0;
    char *got = static_cast<char *>(k_clipboard_get_data(0, types, 4, &size, &index));
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, kWideText);
    EXPECT_EQ(size, strlen(kWideText));
    EXPECT_EQ(index, 3);
    free(got);

    for (const char *type : {"UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"}) {
        got = static_cast<char *>(k_clipboard_get_data(0, &type, 1, &size, &index));
        EXPECT_EQ(take_text(got), kWideText) << type;
    }
    const char *upper[] = {"TEXT/PLAIN"};
    EXPECT_EQ(k_clipboard_get_data(0, upper, 1, &size, &index), nullptr) << "type names are case-sensitive";

    index = 7;
    EXPECT_EQ(k_clipboard_get_data(0, types, 4, nullptr, &index), nullptr) << "out size is required";
    EXPECT_EQ(index, -1);
    EXPECT_EQ(k_clipboard_get_data(0, types, 0, &size, &index), nullptr);
    EXPECT_EQ(k_clipboard_get_data(0, nullptr, 4, &size, &index), nullptr);
}

/* ------------------------------------------------------------------------------------------ */
/* Device-independent bitmap to BMP file                                                       */
/* ------------------------------------------------------------------------------------------ */

void put16(std::vector<unsigned char> &b, size_t at, uint32_t v) {
    // Stores the low byte first, as the bitmap format asks; bits above the low 16 are dropped.
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void put32(std::vector<unsigned char> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t get32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Fills the fields of a 40-byte bitmap header at their fixed offsets and leaves the rest zero.
// header is only stored as the claimed header size and need not agree with size, the real byte
// count, which lets a test build inconsistent data. size must be at least 36, because the colour
// count takes bytes 32 to 35.
std::vector<unsigned char> dib(size_t size, uint32_t header, uint32_t width, uint32_t height, uint16_t bits,
                               uint32_t compression, uint32_t colours) {
    std::vector<unsigned char> b(size, 0);
    put32(b, 0, header);
    put32(b, 4, width);
    put32(b, 8, height);
    put16(b, 12, 1);
    put16(b, 14, bits);
    put32(b, 16, compression);
    put32(b, 32, colours);
    return b;
}

TEST(ClipboardBmp, PixelOffsetFollowsHeaderPaletteAndMasks) {
    struct Case {
        const char *name;
        std::vector<unsigned char> data;
        long want_offset; /* -1: refused */
    };
    // The expected offset is the 14-byte file header, the claimed bitmap header, then the palette
    // or masks. With 8 bits and colour count 0 it is 14 + 40 + 256 * 4 = 1078, so 40 + 1024 = 1064
    // bytes of data are the least accepted. Three masks of 4 bytes give 14 + 40 + 12 = 66, but
    // after the 124-byte header nothing is added, as the masks lie inside it.
    const Case cases[] = {
        {"8 bits, colours used 0: a 256-entry palette", dib(1064, 40, 1, 1, 8, 0, 0), 1078},
        {"8 bits, one byte short of the palette", dib(1063, 40, 1, 1, 8, 0, 0), -1},
        {"8 bits, 16 colours used", dib(200, 40, 1, 1, 8, 0, 16), 14 + 40 + 64},
        {"32 bits with bit-field masks", dib(56, 40, 1, 1, 32, 3, 0), 66},
        {"24 bits, no palette", dib(44, 40, 1, 1, 24, 0, 0), 54},
        {"a 124-byte header", dib(130, 124, 1, 1, 32, 3, 0), 14 + 124},
        {"a header longer than the data", dib(100, 124, 1, 1, 32, 0, 0), -1},
        {"a header shorter than 40 bytes", dib(100, 12, 1, 1, 24, 0, 0), -1},
        {"less than 40 bytes", dib(39, 40, 1, 1, 24, 0, 0), -1},
        /* colours x 4 is 2^32: wrapped to 32 bits the offset would look like 54 and pass */
        {"a colour count whose palette wraps 32 bits", dib(100, 40, 1, 1, 24, 0, 0x40000000u), -1},
    };
    for (const Case &c : cases) {
        size_t size = 77;
        unsigned char *bmp = k_clipboard_dib_to_bmp(c.data.data(), c.data.size(), &size);
        if (c.want_offset < 0) {
            EXPECT_EQ(bmp, nullptr) << c.name;
            EXPECT_EQ(size, 0u) << c.name;
            continue;
        }
        ASSERT_NE(bmp, nullptr) << c.name;
        EXPECT_EQ(size, c.data.size() + 14) << c.name;
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(bmp[1], 'M');
        EXPECT_EQ(get32(bmp + 2), c.data.size() + 14) << c.name;
        EXPECT_EQ(get32(bmp + 6), 0u);
        EXPECT_EQ(get32(bmp + 10), static_cast<uint32_t>(c.want_offset)) << c.name;
        EXPECT_EQ(memcmp(bmp + 14, c.data.data(), c.data.size()), 0) << "the bitmap follows unchanged";
        free(bmp);
    }
    EXPECT_EQ(k_clipboard_dib_to_bmp(nullptr, 100, nullptr), nullptr);
}

/* Allegro's BMP reader is an independent judge of the file. */
TEST(ClipboardBmp, AllegroReadsTheBuiltFile) {
    ASSERT_TRUE(al_init());
    ASSERT_TRUE(al_init_image_addon());
    /* 2 x 2 pixels at 24 bits, bottom-up rows padded to 4 bytes: 8 bytes per row. */
    std::vector<unsigned char> data = dib(40 + 16, 40, 2, 2, 24, 0, 0);
    const unsigned char rows[16] = {/* bottom row: blue, green */ 255, 0, 0, 0, 255, 0, 0, 0,
                                    /* top row: red, white */ 0, 0, 255, 255, 255, 255, 0, 0};
    memcpy(data.data() + 40, rows, sizeof rows);
    size_t size = 0;
    unsigned char *bmp = k_clipboard_dib_to_bmp(data.data(), data.size(), &size);
    ASSERT_NE(bmp, nullptr);

    // A memory bitmap needs no display, so loading and al_get_pixel work in a run without one.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    // The memory file reads from bmp directly, so bmp may be freed only after al_fclose.
    ALLEGRO_FILE *file = al_open_memfile(bmp, static_cast<int64_t>(size), "r");
    ASSERT_NE(file, nullptr);
    ALLEGRO_BITMAP *bitmap = al_load_bitmap_f(file, ".bmp");
    al_fclose(file);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(al_get_bitmap_width(bitmap), 2);
    EXPECT_EQ(al_get_bitmap_height(bitmap), 2);
    struct Pixel {
        int x, y;
        unsigned char r, g, b;
    };
    // Rows are stored bottom first and each pixel as blue, green, red. Allegro's y = 0 is
    // therefore the second stored row: its bytes 0, 0, 255 are red at (0, 0).
    const Pixel pixels[] = {{0, 0, 255, 0, 0}, {1, 0, 255, 255, 255}, {0, 1, 0, 0, 255}, {1, 1, 0, 255, 0}};
    for (const Pixel &p : pixels) {
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(bitmap, p.x, p.y), &r, &g, &b);
        EXPECT_EQ(r, p.r) << p.x << "," << p.y;
        EXPECT_EQ(g, p.g) << p.x << "," << p.y;
        EXPECT_EQ(b, p.b) << p.x << "," << p.y;
    }
    al_destroy_bitmap(bitmap);
    free(bmp);
}

/* ------------------------------------------------------------------------------------------ */
/* With a display: the X11 CLIPBOARD selection through Allegro                                 */
/* ------------------------------------------------------------------------------------------ */

/* The CLIPBOARD selection is one per X server, and test programs run in parallel: these tests
   take turns through a lock file. */
const char *const kClipboardLockFile = "/tmp/kestova-test-x11-clipboard.lock";

// Gives each test a current Allegro display while it holds the lock. googletest runs TearDown even
// when SetUp skips or fails, so the members start as null and -1 and only what was really acquired
// is released.
class ClipboardWithDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        // O_CLOEXEC keeps the descriptor out of the programs the tests start; an flock lasts until
        // the last copy of its descriptor is closed, so a surviving child could otherwise hold it.
        lock_fd_ = open(kClipboardLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(lock_fd_, 0);
        ASSERT_EQ(flock(lock_fd_, LOCK_EX), 0);
        keep_gl_driver_loaded();
        ASSERT_TRUE(al_init());
        display_ = al_create_display(64, 64);
        ASSERT_NE(display_, nullptr);
        ASSERT_EQ(al_get_current_display(), display_);
    }
    void TearDown() override {
        // The display goes first, so that the next process gets the lock only after this one's
        // window is gone.
        if (display_) al_destroy_display(display_);
        if (lock_fd_ >= 0) close(lock_fd_);
    }
    ALLEGRO_DISPLAY *display_ = nullptr;
    int lock_fd_ = -1;
};

TEST_F(ClipboardWithDisplay, TextGoesThroughAllegrosClipboard) {
    ASSERT_EQ(k_clipboard_set(0, kWideText), 0);
    char *seen = al_get_clipboard_text(display_);
    ASSERT_NE(seen, nullptr);
    EXPECT_STREQ(seen, kWideText);
    al_free(seen);

    ASSERT_TRUE(al_set_clipboard_text(display_, "set through Allegro"));
    EXPECT_EQ(take_text(k_clipboard_get(0)), "set through Allegro");
    const char *types[] = {"text/plain"};
    size_t size = 0;
    EXPECT_EQ(take_text(static_cast<char *>(k_clipboard_get_data(0, types, 1, &size, nullptr))), "set through Allegro");

    ASSERT_EQ(k_clipboard_set(0, ""), 0);
    EXPECT_EQ(k_clipboard_get(0), nullptr) << "an emptied clipboard has no text";
}

// The path names this process by number because /proc/self/exe would be resolved by env and start
// env again. It is valid only while the test process lives. mode enters a shell command unquoted,
// so it must be a plain word.
std::string peer_command(const char *mode) {
    return std::string("env ") + kPeerVariable + "=" + mode + " /proc/" + std::to_string(getpid()) + "/exe";
}

TEST_F(ClipboardWithDisplay, AnotherProgramReadsTheText) {
    ASSERT_EQ(k_clipboard_set(0, kWideText), 0);
    std::string out;
    ASSERT_EQ(ktest::run_command(peer_command("read"), &out), 0) << out;
    const size_t at = out.find(kPeerMarker);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(at + strlen(kPeerMarker));
    EXPECT_EQ(line.substr(0, line.find('\n')), kWideText);
}

TEST_F(ClipboardWithDisplay, TextFromAnotherProgramIsRead) {
    FILE *peer = popen(peer_command("serve").c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char line[256] = "";
    // Reading the ready line first makes sure that the peer already owns the clipboard when
    // k_clipboard_get asks for its text. If the peer ends without a line, fgets gives null and
    // ready is false.
    const bool ready = fgets(line, sizeof line, peer) && strcmp(line, "ready\n") == 0;
    EXPECT_TRUE(ready) << line;
    if (ready) {
        EXPECT_EQ(take_text(k_clipboard_get(0)), kPeerText);
    }
    /* Taking the clipboard back lets the other program finish. */
    ASSERT_EQ(k_clipboard_set(0, "done"), 0);
    // Reading to the end of the pipe collects what the peer prints after it sees done; pclose then
    // waits for its exit status, which is 0 only if it saw that text.
    std::string rest;
    while (fgets(line, sizeof line, peer)) rest += line;
    EXPECT_EQ(pclose(peer), 0) << rest;
    EXPECT_EQ(rest, "finished\n");
}

}  // namespace
