/* The chat window and the NPC dialog without a display, with the built-in font (8 pixels a
   character, line height 8): the command table shared with the end-to-end scene
   (data/chat_commands.json) typed line by line, the masked and wiped "/password" line, the
   history ring and the wheel, received lines and the block list, the typing keys, the strip's
   geometry, and the dialog's keys, clicks and text height worked out by hand. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <string>
#include <vector>

#include "chat_ui.h"
#include "config.h"
#include "font_suite.h"
#include "k_gui.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_network.h"
#include "k_test_support.h"
#include "minimap.h"
#include "msg_types.h"
#include "sent_messages_util.h"
#include "state/entity_manager.h"
#include "window_test_util.h"

namespace {

// kFontSize goes into the client config and gives the strip's height (14 + 8 = 22) and position,
// while text is still measured with the 8-pixel glyphs of the built-in font; the expectations use
// both.
constexpr int kW = 1280, kH = 720, kFontSize = 14;
const char *const kUnknown =
    "Unknown command. Available: /say, /yell, /global, /tell, /t, /whisper, /w, /block, /unblock, /blocklist, "
    "/password";

using wintest::key_event;

// Starts from a zeroed event and fills in the mouse fields alone. The defaults describe the left
// button and no wheel movement; a right click has to pass dz 0 first to reach the button argument.
ALLEGRO_EVENT mouse_event(int type, int x, int y, int dz = 0, unsigned button = 1) {
    ALLEGRO_EVENT e{};
    e.type = static_cast<ALLEGRO_EVENT_TYPE>(type);
    e.mouse.x = x;
    e.mouse.y = y;
    e.mouse.dz = dz;
    e.mouse.button = button;
    return e;
}

using In = InMessage;

// Each test gets a fresh toolkit context, network record and chat. Tests push events or server
// messages in, then read the chat's fields, the toolkit's widgets and the requests that take_sent
// finds in net_.
class ChatUi : public BuiltinFontSuite {
protected:
    // The font size is set before chat_ui_init builds the strip, because the geometry tests expect
    // the strip's height and position to follow from it.
    void SetUp() override {
        client_config_defaults(&g_client_config);
        g_client_config.font_size = kFontSize;
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        net_ = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
        ASSERT_NE(net_, nullptr);
        // Restarts the request numbers, so the first request of a test carries 1; the password
        // test compares with that literal number.
        msg_sequence_reset();
        chat_ui_init(&chat_, gui_, font_, kW, kH);
    }
    // The chat goes first, while the context that holds its windows and widgets still exists.
    void TearDown() override {
        chat_ui_free(&chat_);
        k_gui_destroy_ctx(&gui_);
        netw_free_record(&net_);
    }

    // The result is 1 when the chat consumed the event and 0 when it leaves it to others. Tests
    // check this as closely as the effect, since an event wrongly passed on would also act outside
    // the chat.
    int event(const ALLEGRO_EVENT &e) { return chat_ui_process_event(&chat_, &e, net_); }
    // Allegro sends KEY_CHAR after KEY_DOWN for a typed key, and the chat acts on KEY_CHAR, so
    // this single event stands for a whole key press.
    int key_char(int k) { return event(key_event(ALLEGRO_EVENT_KEY_CHAR, k)); }
    /* Enter, the line, Enter: as the player types it (the toolkit's edit stands for the keys). */
    void type_line(const std::string &line) {
        // The chat must not be typing yet: the first Enter opens the field and the second submits
        // it. A failed ASSERT returns from this helper only, and the calling test runs on.
        ASSERT_EQ(key_char(ALLEGRO_KEY_ENTER), 1);
        ASSERT_TRUE(chat_.typing);
        wintest::edit(gui_, chat_.input_field, line.c_str());
        ASSERT_EQ(key_char(ALLEGRO_KEY_ENTER), 1);
        ASSERT_FALSE(chat_.typing);
    }
    // Walks the slots from count_before up to line_count. That works only until the ring is full:
    // line_count then stays at CHAT_UI_HISTORY, a new line no longer raises it, and nothing would
    // be found. A test using this may post at most that many lines in all.
    std::vector<std::string> system_lines_since(int count_before) {
        std::vector<std::string> out;
        for (int n = count_before; n < chat_.line_count; ++n) {
            const ChatLine &l = chat_.lines[n % CHAT_UI_HISTORY];
            if (l.channel == CHAT_SYSTEM) out.emplace_back(l.text);
        }
        return out;
    }
    // Hands a message straight to the handler, as if the network had delivered it. Either list may
    // be shorter than a full message, which is how absent fields are tested. The message is gone
    // on return, so what later checks read must have been kept by the chat itself.
    void receive(const std::vector<int> &ints, const std::vector<MsgString> &strs) {
        In in(ints, strs);
        chat_ui_handle_message(&chat_, in.msg);
    }
    // The default of -2 announces as many names as are given. Another n makes the announced count
    // disagree with the list: -1 for a negative count, or 3 with a single name for a message that
    // is too short.
    void blocklist(const std::vector<MsgString> &names, int n = -2) {
        In in({n == -2 ? static_cast<int>(names.size()) : n}, names);
        chat_ui_handle_blocklist(&chat_, in.msg);
    }
    // Row 0 is the oldest of the eight visible rows and row 7 the newest. The buffer starts
    // uninitialised, so chat_ui_row_text has to write and terminate it even for an empty line.
    std::string row(int r, ALLEGRO_COLOR *color = nullptr) {
        char text[CHAT_UI_LINE_FORMAT_SIZE];
        ALLEGRO_COLOR c{};
        chat_ui_row_text(&chat_, r, text, sizeof text, &c);
        if (color) *color = c;
        return text;
    }
    // Looks the widget up on every call, because chat_ui_set_display_size rebuilds the strip and a
    // pointer kept from before would be stale. The result is null when the widget does not exist.
    const K_GUI_TEXTAREA_DATA *field() {
        K_GUI_WIDGET *w = k_gui_get_widget(gui_, chat_.input_field);
        return w ? static_cast<const K_GUI_TEXTAREA_DATA *>(w->data) : nullptr;
    }
    const K_GUI_WINDOW *strip() { return k_gui_get_window(gui_, chat_.chat_window); }
    /* A node of MSG_NPC_DIALOG with answers "a<i>" labelled "label <i>". */
    void node(const char *text, int n, int sent_count = -1, const char *name = "Old Tom") {
        // The strings are the speaker's name, the text, then an id and a label for each answer.
        // sent_count makes the message carry fewer answers than it announces: node(text, 4, 2)
        // says 4 and holds only a1 and a2. A negative n adds no answers at all.
        std::vector<MsgString> strs = {name, text};
        for (int i = 0; i < (sent_count < 0 ? n : sent_count); ++i) {
            strs.emplace_back("a" + std::to_string(i + 1));
            strs.emplace_back("label " + std::to_string(i + 1));
        }
        In in({42, n}, strs);
        chat_ui_handle_dialog(&chat_, in.msg);
    }

    K_GUI_CTX *gui_ = nullptr;
    NETWORK *net_ = nullptr;
    ChatUiState chat_{};
};

// A null array gives an empty result, since cJSON's loop macro then runs zero times; a missing
// list therefore reads like an empty one. Every item must be a string, because valuestring is null
// for other kinds.
std::vector<std::string> strings_of(const cJSON *array) {
    std::vector<std::string> out;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, array) out.emplace_back(item->valuestring);
    return out;
}

// A table row with a "request" must send exactly one message and post nothing; a row without one
// must send nothing and post the lines listed under "system".
TEST_F(ChatUi, TypedLinesOfTheCommandTableSendTheirRequestOrPostTheirSystemLines) {
    const std::string text = ktest::read_file(ktest::test_dir() + "/client/data/chat_commands.json");
    cJSON *root = cJSON_Parse(text.c_str());
    ASSERT_NE(root, nullptr);
    const std::vector<std::string> blocked = strings_of(cJSON_GetObjectItem(root, "blocked"));
    // Loaded before the first row is typed, so that rows whose answer depends on the block list
    // find it in place.
    blocklist({blocked.begin(), blocked.end()});
    const cJSON *r = nullptr;
    int rows = 0;
    cJSON_ArrayForEach(r, cJSON_GetObjectItem(root, "rows")) {
        const std::string line = cJSON_GetObjectItem(r, "line")->valuestring;
        SCOPED_TRACE(line);
        // Both values are read before typing: a request has to carry seq_before + 1, and a line
        // that sends nothing must not use up a number.
        const uint32_t seq_before = g_msg_seq;
        const int lines_before = chat_.line_count;
        type_line(line);
        // This has to empty the record as well, or the request of one row would be counted again
        // under the next.
        const std::vector<SentMessage> sent = take_sent(net_);
        const std::vector<std::string> posted = system_lines_since(lines_before);
        if (const cJSON *req = cJSON_GetObjectItem(r, "request")) {
            ASSERT_EQ(sent.size(), 1u);
            // Every request starts with its type and its sequence number. The table leaves the
            // number out, as it depends on how many rows before this one sent something.
            std::vector<int> ints = {cJSON_GetObjectItem(req, "type")->valueint, static_cast<int>(seq_before + 1)};
            const cJSON *v = nullptr;
            cJSON_ArrayForEach(v, cJSON_GetObjectItem(req, "ints")) ints.push_back(v->valueint);
            EXPECT_EQ(sent[0].ints, ints);
            EXPECT_EQ(sent[0].strs, strings_of(cJSON_GetObjectItem(req, "strs")));
            EXPECT_TRUE(posted.empty());
        } else {
            EXPECT_TRUE(sent.empty()) << "a line that posts a System line sends nothing";
            EXPECT_EQ(g_msg_seq, seq_before);
            EXPECT_EQ(posted, strings_of(cJSON_GetObjectItem(r, "system")));
        }
        EXPECT_STREQ(k_gui_textarea_get_text(gui_, chat_.input_field), "") << "the field is emptied after every line";
        ++rows;
    }
    // Guards against a table that parses but has lost its rows, where the loop would check nothing
    // and the test would still pass.
    EXPECT_GT(rows, 20);
    cJSON_Delete(root);

    /* An empty block list, and a plain line on the channel picked last. */
    blocklist({});
    const int before = chat_.line_count;
    type_line("/blocklist");
    EXPECT_EQ(system_lines_since(before), std::vector<std::string>{"Block list: (empty)"});
    chat_.channel = CHAT_GLOBAL;
    type_line("to everyone");
    const std::vector<SentMessage> sent = take_sent(net_);
    ASSERT_EQ(sent.size(), 1u);
    // The channel follows the type and the sequence number, hence index 2.
    EXPECT_EQ(sent[0].ints[2], CHAT_GLOBAL);
}

TEST_F(ChatUi, APasswordLineIsMaskedWhileTypedThenWipedAndNeverLogged) {
    struct Case {
        const char *text;
        bool masked;
    };
    // Masking starts with the blank after the command, in any letter case, and only when the
    // command opens the line. "/password" alone and "/passwordx y" stay readable, and so does a
    // line with a blank or "/say" in front.
    const Case cases[] = {
        {"/password old1 new2", true}, {"/PassWord x", true}, {"/password ", true}, {"/password", false},
        {"/passwordx y", false},       {" /password a b", false}, {"/say /password a b", false},
    };
    for (const Case &c : cases) {
        wintest::edit(gui_, chat_.input_field, c.text);
        EXPECT_EQ(field()->mask_char, c.masked ? CHAT_UI_MASK_CHAR : 0) << c.text;
    }
    // Capturing begins before the line is opened, so the checks at the end cover the typing as
    // well as the sending.
    ktest::LogCapture log(7);
    // The text of the last case is still in the field, but the chat is not typing, so this Enter
    // opens the field instead of submitting it. The edit that follows replaces the text.
    ASSERT_EQ(key_char(ALLEGRO_KEY_ENTER), 1);
    wintest::edit(gui_, chat_.input_field, "/password old1 new2");
    ASSERT_EQ(field()->mask_char, CHAT_UI_MASK_CHAR);
    ASSERT_EQ(key_char(ALLEGRO_KEY_ENTER), 1);
    const std::vector<SentMessage> sent = take_sent(net_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ints, (std::vector<int>{MSG_PASSWORD_CHANGE, 1}));
    EXPECT_EQ(sent[0].strs, (std::vector<std::string>{"old1", "new2"}));
    const K_GUI_TEXTAREA_DATA *td = field();
    EXPECT_EQ(td->mask_char, 0);
    EXPECT_EQ(td->length, 0u);
    // A length of zero alone could leave the password in memory behind the first byte, so the loop
    // runs over the capacity and not over the length.
    for (size_t i = 0; i < td->capacity; ++i) ASSERT_EQ(td->text[i], '\0') << "byte " << i << " of the field";
    EXPECT_FALSE(log.contains("old1"));
    EXPECT_FALSE(log.contains("new2"));
    EXPECT_FALSE(log.contains("/password"));
}

TEST_F(ChatUi, TheHundredAndFirstLineOverwritesTheOldestAndTheViewShowsTheNewestEight) {
    ktest::LogCapture log(7);
    for (int i = 1; i <= 101; ++i) chat_ui_add_system_line(&chat_, ("line " + std::to_string(i)).c_str());
    EXPECT_EQ(chat_.line_count, CHAT_UI_HISTORY);
    EXPECT_EQ(chat_.head, 1);
    EXPECT_STREQ(chat_.lines[0].text, "line 101");
    /* Each system line goes to the log too (the end-to-end scenes wait on them). */
    EXPECT_TRUE(log.contains("chat: [System] line 101\n")) << log.text();
    for (int r = 0; r < 8; ++r) EXPECT_EQ(row(r), "[System] line " + std::to_string(94 + r));
    /* Scrolled back to the oldest that is left. */
    chat_.scroll = 92;
    // scroll counts how many lines the view is moved back. 100 lines less the 8 visible ones leave
    // 92, and 94 - 92 = 2.
    EXPECT_EQ(row(0), "[System] line 2");
    /* NULL posts an empty line; texts are cut to 256 bytes. */
    chat_ui_add_system_line(&chat_, nullptr);
    chat_ui_add_system_line(&chat_, std::string(300, 'x').c_str());
    // Posting a line drops the scroll position of 92 set above.
    EXPECT_EQ(chat_.scroll, 0);
    // Two lines were posted since, so the one from NULL is now the last but one. Its channel tag
    // is shown although the text is empty.
    EXPECT_EQ(row(6), "[System] ");
    // The newest line lies one slot before head, and adding 99 modulo 100 steps back by one
    // without going negative when head is 0.
    EXPECT_EQ(strlen(chat_.lines[(chat_.head + 99) % 100].text), 256u);
}

TEST_F(ChatUi, TheWheelScrollsOnlyOverTheLogBoxAndOnlyAsFarAsTheOldestLine) {
    const K_GUI_WINDOW *w = strip();
    ASSERT_NE(w, nullptr);
    // The log box stands directly on the strip: eight rows of 10 pixels (line height 8 and 2
    // between) plus 8 make 88, so its top is 88 above the strip's y.
    const int lh = 8 + 2, top = static_cast<int>(w->y) - (8 * lh + 8);
    const int inside_x = static_cast<int>(w->x) + 10, inside_y = top + 5;
    for (int i = 0; i < 5; ++i) chat_ui_add_system_line(&chat_, "few");
    // The wheel is consumed over the box even when there is nothing to scroll.
    EXPECT_EQ(event(mouse_event(ALLEGRO_EVENT_MOUSE_AXES, inside_x, inside_y, 3)), 1);
    EXPECT_EQ(chat_.scroll, 0) << "fewer than eight lines do not scroll";
    for (int i = 0; i < 15; ++i) chat_ui_add_system_line(&chat_, "more");
    struct Step {
        int x, y, dz, consumed, scroll;
    };
    // The scroll carries over from step to step: 5, then 5 + 20 held at 12, then 12 - 3 = 9. The
    // next three events change nothing, being above the box, right of it, or without wheel
    // movement, and 9 - 40 is held at 0.
    const Step steps[] = {
        {inside_x, inside_y, 5, 1, 5},          {inside_x, inside_y, 20, 1, 12}, /* 20 lines: at most 12 */
        {inside_x, inside_y, -3, 1, 9},         {inside_x, top - 2, 1, 0, 9},    /* above the box */
        {static_cast<int>(w->x + w->w) + 2, inside_y, 1, 0, 9}, {inside_x, inside_y, 0, 0, 9},
        {inside_x, inside_y, -40, 1, 0},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(event(mouse_event(ALLEGRO_EVENT_MOUSE_AXES, s.x, s.y, s.dz)), s.consumed) << s.y << " " << s.dz;
        EXPECT_EQ(chat_.scroll, s.scroll);
    }
    // Set by hand because the last step left it at 0, where the reset by a new line would not
    // show.
    chat_.scroll = 7;
    receive({CHAT_ZONE, -1}, {"amy", "news", ""});
    EXPECT_EQ(chat_.scroll, 0) << "a new line shows the newest again";
}

TEST_F(ChatUi, ReceivedLinesAreDroppedForBlockedSendersAndDrawnInTheirForm) {
    // The chat compares this name with a whisper's sender: the player's own whisper is shown with
    // its target, "knight -> bob", while one from somebody else shows the sender alone.
    chat_ui_set_player_name(&chat_, "knight");
    blocklist({"mallory"});
    // ints holds the channel and the speaker's entity id; strs holds the sender, the text and a
    // whisper's target.
    struct Case {
        std::vector<int> ints;
        std::vector<MsgString> strs;
        const char *shown; /* nullptr: dropped */
        unsigned char r, g, b;
    };
    // Blocking compares names with their letter case, so "Mallory" gets through, and a System line
    // is shown whatever its sender. An unknown channel gets the tag [?], a missing channel counts
    // as local, missing strings count as empty, and an empty sender leaves out the name and its
    // colon.
    const std::vector<Case> cases = {
        {{CHAT_ZONE, 9}, {"amy", "hi all", ""}, "[Zone] amy: hi all", 255, 255, 100},
        {{CHAT_LOCAL, 9}, {"mallory", "spam", ""}, nullptr, 0, 0, 0},
        {{CHAT_GLOBAL, 9}, {"Mallory", "not her", ""}, "[Global] Mallory: not her", 100, 255, 100},
        {{CHAT_SYSTEM, -1}, {"mallory", "ui.chat.no_such_key", ""}, "[System] mallory: ui.chat.no_such_key", 180, 180, 180},
        {{CHAT_SYSTEM, -1}, {"", nullptr, nullptr}, "[System] ", 180, 180, 180},
        {{CHAT_WHISPER, 7}, {"knight", "psst", "bob"}, "[Whisper] knight -> bob: psst", 255, 150, 200},
        {{CHAT_WHISPER, 12}, {"bob", "back", "knight"}, "[Whisper] bob: back", 255, 150, 200},
        {{7, 3}, {"odd", "channel", ""}, "[?] odd: channel", 200, 200, 200},
        {{CHAT_LOCAL}, {"", "no sender", nullptr}, "[Local] no sender", 255, 255, 255},
        {{}, {}, "[Local] ", 255, 255, 255},
    };
    for (const Case &c : cases) {
        const int before = chat_.line_count;
        receive(c.ints, c.strs);
        if (!c.shown) {
            EXPECT_EQ(chat_.line_count, before);
            continue;
        }
        ALLEGRO_COLOR color;
        // The newest line is row 7 even when it is the only one: the log fills from the bottom up.
        EXPECT_EQ(row(7, &color), c.shown);
        unsigned char r, g, b;
        al_unmap_rgb(color, &r, &g, &b);
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.r, c.g, c.b})) << c.shown;
    }
}

TEST_F(ChatUi, AWhisperFlashesTheLogAndALocalLineBecomesItsSendersSpeechLabel) {
    // The entity manager is shared by the whole process, so this test starts it itself and shuts
    // it down at the end.
    entity_manager_init();
    entity_manager_register_local(5, 1, 1, 0);
    blocklist({"mallory"});
    const double t0 = al_get_time();
    receive({CHAT_WHISPER, -1}, {"bob", "psst", ""});
    // The end of the flash is bracketed by a clock reading from before the call and one from after
    // it, so the check holds however long the call took.
    EXPECT_GE(chat_.whisper_flash_until, t0 + CHAT_UI_WHISPER_FLASH_SEC);
    EXPECT_LE(chat_.whisper_flash_until, al_get_time() + CHAT_UI_WHISPER_FLASH_SEC);
    // Cleared so that a flash started by the next whisper would be noticed.
    chat_.whisper_flash_until = 0;
    receive({CHAT_WHISPER, -1}, {"bob"});
    EXPECT_EQ(chat_.whisper_flash_until, 0) << "a whisper without a text does not flash";

    struct Case {
        int channel;
        const char *sender, *text, *label; /* nullptr: the label stays as it was */
    };
    // A label holds 63 characters. Text of that length stays whole, while 64 characters are cut to
    // 60 and three dots, which makes 63 again.
    const std::string s63(63, 'a'), s64 = std::string(64, 'b');
    const std::string cut = std::string(60, 'b') + "...";
    const Case cases[] = {
        {CHAT_LOCAL, "tom", "hello", "hello"},     {CHAT_LOCAL, "tom", s63.c_str(), s63.c_str()},
        {CHAT_LOCAL, "tom", s64.c_str(), cut.c_str()}, {CHAT_ZONE, "tom", "zone line", nullptr},
        {CHAT_LOCAL, "mallory", "blocked", nullptr},
    };
    for (const Case &c : cases) {
        ClientEntity *e = entity_manager_get(5);
        ASSERT_NE(e, nullptr);
        // Copied before the message arrives, since the label's own buffer may be overwritten by
        // it.
        const std::string was = e->chat_text;
        // Zeroed for each case, so that a time above zero afterwards proves that this very message
        // set the label.
        e->chat_time = 0;
        receive({c.channel, 5}, {c.sender, c.text, ""});
        EXPECT_EQ(std::string(e->chat_text), c.label ? c.label : was) << c.text;
        EXPECT_EQ(e->chat_time > 0, c.label != nullptr) << c.text;
    }
    receive({CHAT_LOCAL, 999}, {"ghost", "nobody", ""}); /* no such entity: the line only */
    EXPECT_EQ(row(7), "[Local] ghost: nobody");
    entity_manager_shutdown();
}

TEST_F(ChatUi, TheBlockListIsReplacedCappedAndCut) {
    blocklist({"a", "b"});
    EXPECT_EQ(chat_.blocked_count, 2);
    // A negative count empties the list instead of being used as a length.
    blocklist({}, -1);
    EXPECT_EQ(chat_.blocked_count, 0);
    std::vector<std::string> many;
    // 250 names of more than 32 characters each test the limit on entries and the limit on length
    // with one message.
    for (int i = 0; i < 250; ++i) many.push_back("name" + std::to_string(i) + std::string(40, 'z'));
    blocklist({many.begin(), many.end()});
    EXPECT_EQ(chat_.blocked_count, CHAT_UI_BLOCKED_MAX);
    // "name199" has 7 characters, so 25 of its 40 z remain in the 32 that are stored.
    EXPECT_EQ(std::string(chat_.blocked[199]), many[199].substr(0, 32));
    blocklist({"only"}, 3); /* two names missing: stored empty, matching no sender */
    EXPECT_EQ(chat_.blocked_count, 3);
    EXPECT_STREQ(chat_.blocked[2], "");
    // The sender is empty and so are two stored entries. Were they compared like other names, each
    // line without a sender would disappear.
    receive({CHAT_LOCAL, -1}, {"", "anonymous", ""});
    EXPECT_EQ(row(7), "[Local] anonymous");
}

TEST_F(ChatUi, EnterAClickAndEscapeStartAndStopTyping) {
    const K_GUI_WINDOW *w = strip();
    ASSERT_NE(w, nullptr);
    // This point is 4 pixels into the 22-pixel strip. The step that clicks 30 pixels higher lands
    // in the log box, which must not start typing.
    const int sx = static_cast<int>(w->x) + 100, sy = static_cast<int>(w->y) + 4;
    // The red part of the border stands for the whole highlight: 100 at rest, 200 while typing.
    auto border = [&] {
        unsigned char r, g, b;
        al_unmap_rgb(strip()->theme.border_normal, &r, &g, &b);
        return static_cast<int>(r);
    };
    struct Step {
        ALLEGRO_EVENT e;
        int consumed, typing, border;
    };
    // The steps build on one another. While the chat is typing, all three events of W are
    // consumed, so a key that is typed cannot act elsewhere too. A right click and a click above
    // the strip do not open the field, and a second click on the open field leaves it open.
    const Step steps[] = {
        {key_event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_ENTER), 0, 0, 100},
        {key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_A), 0, 0, 100},
        {key_event(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_A), 0, 0, 100},
        {key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_PAD_ENTER), 1, 1, 200},
        {key_event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_W), 1, 1, 200},
        {key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_W), 1, 1, 200},
        {key_event(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_W), 1, 1, 200},
        {key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ESCAPE), 1, 0, 100},
        {mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, sx, sy, 0, 2), 0, 0, 100},
        {mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, sx, sy - 30), 0, 0, 100},
        {mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, sx, sy), 1, 1, 200},
        {mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, sx, sy), 1, 1, 200},
        {key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ENTER), 1, 0, 100}, /* an empty field sends nothing */
    };
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(n++);
        EXPECT_EQ(event(s.e), s.consumed);
        EXPECT_EQ(chat_.typing, s.typing);
        // The typing flag, the focus query, the border and the toolkit's focus describe one state
        // and have to agree after every step; -1 means that no widget has the focus.
        EXPECT_EQ(chat_ui_has_focus(&chat_), s.typing);
        EXPECT_EQ(border(), s.border);
        EXPECT_EQ(k_gui_get_focus(gui_), s.typing ? chat_.input_field : -1);
    }
    EXPECT_TRUE(take_sent(net_).empty());
    /* Escape also empties what was typed. */
    key_char(ALLEGRO_KEY_ENTER);
    wintest::edit(gui_, chat_.input_field, "half a line");
    key_char(ALLEGRO_KEY_ESCAPE);
    EXPECT_STREQ(k_gui_textarea_get_text(gui_, chat_.input_field), "");
    EXPECT_TRUE(take_sent(net_).empty());
}

TEST_F(ChatUi, TheStripSitsAtTheBottomLeftAndKeepsItsShape) {
    struct Case {
        int w, h;
        float width;
    };
    // The width is half the display less 8: 632 for 1280 and 292 for 600. A display of 500 would
    // give 242 and is held at 292.
    for (const Case &c : {Case{500, 400, 292}, Case{1280, 720, 632}, Case{600, 500, 292}}) {
        // The chat is built again in the same context, so the old strip has to be released first.
        chat_ui_free(&chat_);
        chat_ui_init(&chat_, gui_, font_, c.w, c.h);
        ASSERT_NE(strip(), nullptr);
        EXPECT_EQ(strip()->w, c.width) << c.w;
        EXPECT_EQ(strip()->x, 4);
        // For a height of 720 this is 694. With the strip's 22 pixels it ends at 716, which leaves
        // 4 below it, the same as on the left.
        EXPECT_EQ(strip()->y, c.h - kFontSize - 12);
        EXPECT_EQ(strip()->h, kFontSize + 8);
        EXPECT_TRUE(strip()->flags & K_GUI_WFLAG_NO_TITLEBAR);
    }
    K_GUI_WINDOW *w = k_gui_get_window(gui_, chat_.chat_window);
    // Both sizes are spoilt directly in the window, and chat_ui_update_layout has to put them
    // right: the height back to 22, the width down to the 600 of the last case's display.
    w->h = 90;
    w->w = 900;
    chat_ui_update_layout(&chat_);
    EXPECT_EQ(w->h, kFontSize + 8);
    EXPECT_EQ(w->w, 600) << "never wider than the display";
    /* Hidden and shown again; the log draws nothing while hidden. */
    chat_ui_toggle(&chat_);
    EXPECT_FALSE(k_gui_window_is_open(gui_, chat_.chat_window));
    chat_ui_toggle(&chat_);
    EXPECT_TRUE(k_gui_window_is_open(gui_, chat_.chat_window));
}

/* The strip lies below every window the player opens; the input's limit shows as a count once
   the line nears it, and says so when the field takes no more (a longer paste is cut there). */
TEST_F(ChatUi, TheStripStaysBelowWindowsAndTheInputShowsItsLimit) {
    const int bag = k_gui_add_window(gui_, "Character & Inventory", 0, 0, 400, 700);
    chat_ui_set_display_size(&chat_, kW, kH); /* a rebuild of the strip after the window was opened */
    EXPECT_EQ(k_gui_window_get_zorder(gui_, chat_.chat_window), K_GUI_ZORDER_FIXED);
    // The strip is the newer window of the two after its rebuild, yet the bag has to remain the
    // topmost.
    EXPECT_EQ(k_gui_get_topmost_open_window(gui_), bag);
    /* A click on the strip where the window covers it is the window's; beside it, the chat's. */
    const int strip_y = kH - kFontSize - 12 + 2;
    // The bag covers x up to 400 and y up to 700, and the strip reaches from x 4 to 636. At y 696
    // the point x 100 therefore lies in both, and x 500 in the strip alone.
    EXPECT_EQ(event(mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 100, strip_y)), 0);
    EXPECT_FALSE(chat_.typing);
    EXPECT_EQ(event(mouse_event(ALLEGRO_EVENT_MOUSE_AXES, 100, strip_y - 20, 1)), 0) << "nor the log's wheel";
    EXPECT_EQ(event(mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 500, strip_y)), 1);
    EXPECT_TRUE(chat_.typing);
    key_char(ALLEGRO_KEY_ESCAPE);

    struct Case {
        size_t typed;
        const char *shown;
        int full;
    };
    // The count appears at 200 typed characters, and the result is 1 only at the limit of 256.
    // Forty more are cut off by the field, so the last two rows read the same.
    const Case cases[] = {
        {0, "", 0},
        {CHAT_UI_COUNT_FROM - 1, "", 0},
        {CHAT_UI_COUNT_FROM, "200/256", 0},
        {CHAT_UI_INPUT_MAX - 1, "255/256", 0},
        {CHAT_UI_INPUT_MAX, "256/256 \u2014 the line is full", 1},
        {CHAT_UI_INPUT_MAX + 40, "256/256 \u2014 the line is full", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        k_gui_textarea_set_text(gui_, chat_.input_field, std::string(c.typed, 'a').c_str());
        // The preset text shows that the buffer is written even when no count is due: below 200 it
        // has to become an empty string.
        char shown[CHAT_UI_COUNT_SIZE] = "unchanged";
        EXPECT_EQ(chat_ui_input_count(&chat_, shown, sizeof shown), c.full);
        EXPECT_STREQ(shown, c.shown);
    }
    char shown[CHAT_UI_COUNT_SIZE];
    // Without a chat the result is 0, and the buffer, uninitialised here, still has to be
    // terminated.
    EXPECT_EQ(chat_ui_input_count(nullptr, shown, sizeof shown), 0);
    EXPECT_STREQ(shown, "");
}

TEST_F(ChatUi, AResizeMovesAStripAtItsDefaultAndScalesAMovedOne) {
    const int windows = wintest::window_count(gui_);
    chat_ui_set_display_size(&chat_, 1920, 1080);
    EXPECT_EQ(strip()->x, 4);
    EXPECT_EQ(strip()->y, 1080 - kFontSize - 12);
    K_GUI_WINDOW *w = k_gui_get_window(gui_, chat_.chat_window);
    w->x = 200, w->y = 300;
    chat_ui_set_display_size(&chat_, 960, 540);
    // Halving the display halves the place: 200 x 960 / 1920 = 100 and 300 x 540 / 1080 = 150. The
    // strip is fetched anew, as the pointer used to move it belongs to the window that was
    // replaced.
    EXPECT_FLOAT_EQ(strip()->x, 100);
    EXPECT_FLOAT_EQ(strip()->y, 150);
    EXPECT_EQ(wintest::window_count(gui_), windows) << "the old strip is removed, not left closed";
    /* What was being typed survives the rebuild, masked when it is a password line. */
    key_char(ALLEGRO_KEY_ENTER);
    wintest::edit(gui_, chat_.input_field, "/password keep me");
    chat_ui_set_display_size(&chat_, 1280, 720);
    EXPECT_STREQ(k_gui_textarea_get_text(gui_, chat_.input_field), "/password keep me");
    // The mask has to be set again together with the text, or a resize would uncover the password.
    EXPECT_EQ(field()->mask_char, CHAT_UI_MASK_CHAR);
    EXPECT_EQ(k_gui_get_focus(gui_), chat_.input_field);
}

TEST_F(ChatUi, StartTellPutsTheCommandIntoTheFocusedField) {
    // No Enter comes before this call: it starts typing itself, and the blank after the name lets
    // the message be typed straight on.
    chat_ui_start_tell(&chat_, "bob");
    EXPECT_STREQ(k_gui_textarea_get_text(gui_, chat_.input_field), "/tell bob ");
    EXPECT_TRUE(chat_.typing);
    EXPECT_EQ(k_gui_get_focus(gui_), chat_.input_field);
    // CHAT_UI_NAME_SIZE includes the closing zero, so the longest name that is accepted is one
    // shorter.
    const std::string longest(CHAT_UI_NAME_SIZE - 1, 'n');
    chat_ui_start_tell(&chat_, longest.c_str());
    EXPECT_EQ(k_gui_textarea_get_text(gui_, chat_.input_field), "/tell " + longest + " ");
    wintest::edit(gui_, chat_.input_field, "/tell bob see you");
    key_char(ALLEGRO_KEY_ENTER);
    const std::vector<SentMessage> sent = take_sent(net_);
    ASSERT_EQ(sent.size(), 1u);
    // The request carries the text before the name, the reverse of the typed order.
    EXPECT_EQ(sent[0].strs, (std::vector<std::string>{"see you", "bob"}));
}

/* The line's name ends at the first blank and is cut at 32 bytes: such a name would whisper to
   somebody else ("Garrick" for "Garrick Ellery"), so it is refused with a System line naming it. */
TEST_F(ChatUi, StartTellRefusesANameTheLineWouldAddressToSomebodyElse) {
    const std::string too_long(CHAT_UI_NAME_SIZE, 'n');
    // A blank inside, in front or behind is refused, and so is a name one character longer than
    // the longest accepted.
    for (const char *name : {"Garrick Ellery", " Garrick", "Garrick ", too_long.c_str()}) {
        SCOPED_TRACE(name);
        wintest::edit(gui_, chat_.input_field, "half a line");
        // Cleared by hand, so that the check after the call shows whether a refused name starts
        // typing.
        chat_.typing = 0;
        const int before = chat_.line_count;
        chat_ui_start_tell(&chat_, name);
        EXPECT_STREQ(k_gui_textarea_get_text(gui_, chat_.input_field), "half a line") << "the input as it was";
        EXPECT_FALSE(chat_.typing);
        const std::vector<std::string> said = system_lines_since(before);
        ASSERT_EQ(said.size(), 1u);
        // rfind with position 0 tests the beginning only, so the wording after the quoted name is
        // left open.
        EXPECT_EQ(said[0].rfind(std::string("Cannot whisper to \"") + name + "\"", 0), 0u) << said[0];
    }
    EXPECT_FALSE(chat_ui_tell_name_ok(nullptr));
    EXPECT_TRUE(chat_ui_tell_name_ok("GarrickEllery"));
}

/* ------------------------------------------------------------------ the NPC dialog */

TEST_F(ChatUi, DialogNodesTakeTheirKeysAndEscapeSendsEnd) {
    const int windows = wintest::window_count(gui_);
    node("ui.npc.no_such_text", 12);
    ASSERT_TRUE(chat_.dialog_open);
    EXPECT_EQ(wintest::window_count(gui_), windows + 1);
    const K_GUI_WINDOW *dlg = k_gui_get_window(gui_, chat_.dialog_window);
    ASSERT_NE(dlg, nullptr);
    EXPECT_STREQ(dlg->title, "Old Tom");
    EXPECT_TRUE(dlg->flags & K_GUI_WFLAG_FIXED);
    EXPECT_EQ(dlg->z_order, K_GUI_ZORDER_POPUP);
    EXPECT_NE(wintest::label(gui_, chat_.dialog_window, "ui.npc.no_such_text"), nullptr) << "an untranslated key shows itself";
    // All twelve answers get a button, though only the first nine can have a digit key; the others
    // need a click.
    EXPECT_EQ(wintest::widgets(gui_, chat_.dialog_window, K_GUI_KIND_BUTTON).size(), 12u);
    EXPECT_NE(wintest::button(gui_, chat_.dialog_window, "12. label 12"), nullptr);
    // An open dialog counts as focus too, although nobody is typing.
    EXPECT_TRUE(chat_ui_has_focus(&chat_));

    struct Key {
        int type, code, consumed;
        const char *sent; /* nullptr: nothing */
    };
    // A digit answers on KEY_CHAR alone, so one press sends one choice; its KEY_DOWN and KEY_UP
    // are consumed without effect. The 0 key picks nothing.
    const Key keys[] = {
        {ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_2, 1, nullptr}, {ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_2, 1, "a2"},
        {ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_2, 1, nullptr},   {ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_9, 1, "a9"},
        {ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_0, 1, nullptr}, {ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ENTER, 1, nullptr},
    };
    for (const Key &k : keys) {
        EXPECT_EQ(event(key_event(k.type, k.code)), k.consumed);
        const std::vector<SentMessage> sent = take_sent(net_);
        if (!k.sent) {
            EXPECT_TRUE(sent.empty()) << k.code;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].ints[0], MSG_DIALOG_CHOICE);
        EXPECT_EQ(sent[0].strs, std::vector<std::string>{k.sent});
    }
    EXPECT_FALSE(chat_.typing) << "Enter goes to the dialog, not to the chat";

    /* Three answers: key 5 does nothing, consumed. */
    node("ui.npc.short", 3);
    EXPECT_EQ(wintest::window_count(gui_), windows + 1) << "a new node replaces the window";
    EXPECT_EQ(key_char(ALLEGRO_KEY_5), 1);
    EXPECT_TRUE(take_sent(net_).empty());
    EXPECT_EQ(key_char(ALLEGRO_KEY_ESCAPE), 1);
    const std::vector<SentMessage> end = take_sent(net_);
    ASSERT_EQ(end.size(), 1u);
    // Leaving by Escape is reported as a choice as well, with the fixed id "END" in place of an
    // answer's id.
    EXPECT_EQ(end[0].strs, std::vector<std::string>{"END"});
    EXPECT_FALSE(chat_.dialog_open);
    EXPECT_EQ(wintest::window_count(gui_), windows) << "closed at once, without waiting for the server";
    EXPECT_EQ(key_char(ALLEGRO_KEY_1), 0) << "no dialog: the key is not the dialog's";

    /* An empty text closes an open dialog and sends nothing; counts out of range; no name. */
    node("ui.npc.short", 2);
    node("", 2);
    EXPECT_FALSE(chat_.dialog_open);
    EXPECT_EQ(wintest::window_count(gui_), windows);
    EXPECT_TRUE(take_sent(net_).empty());
    // The announced count is brought into range before it is used: -3 becomes 0, and 20 stops at
    // CHAT_UI_CHOICES_MAX even though all twenty answers are in the message.
    node("ui.npc.x", -3);
    EXPECT_EQ(chat_.choice_count, 0);
    node("ui.npc.x", 20, 20);
    EXPECT_EQ(chat_.choice_count, CHAT_UI_CHOICES_MAX);
    node("ui.npc.x", 4, 2); /* two answers missing: empty */
    EXPECT_STREQ(chat_.choices[3].id, "");
    In nameless({1, 0}, {});
    chat_ui_handle_dialog(&chat_, nameless.msg);
    EXPECT_FALSE(chat_.dialog_open) << "no text key closes";
    In only_key({1, 0}, {"Mara", "ui.npc.y"});
    chat_ui_handle_dialog(&chat_, only_key.msg);
    EXPECT_STREQ(chat_.npc_name, "Mara");
}

/* The dialog is centred, and where the display is too narrow for it beside the minimap in the
   bottom right corner it stands left of the minimap, clear of its zoom buttons. */
TEST_F(ChatUi, TheDialogLeavesTheMinimapFree) {
    const struct {
        int w, h;
        float x;
    } cases[] = {{1920, 1080, 640}, {1280, 720, 320}, {1024, 600, 1024 - 212 - 8 - 640}, {700, 500, 0}};
    // The first two are centred: (1920 - 640) / 2 = 640 and (1280 - 640) / 2 = 320. At 1024 the
    // centre would be 192 and the right edge 832, past 1024 - 212 = 812, so the dialog moves left
    // to 164. At 700 the same sum gives -160 and is held at 0.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.w);
        chat_ui_set_display_size(&chat_, c.w, c.h);
        node("ui.npc.short", 3);
        const K_GUI_WINDOW *dlg = k_gui_get_window(gui_, chat_.dialog_window);
        ASSERT_NE(dlg, nullptr);
        EXPECT_FLOAT_EQ(dlg->x, c.x);
        // On the display of 700 the dialog of 640 cannot stay clear of that corner, so the right
        // edge is checked on the wider ones only.
        if (c.w >= 1024) {
            EXPECT_LE(dlg->x + dlg->w, c.w - MINIMAP_MARGIN);
        }
    }
}

TEST_F(ChatUi, AClickedAnswerIsSentOnTheNextEventAndTheLogStillScrolls) {
    node("ui.npc.pick", 3);
    // The click only stores the answer's index in choice_click. The request goes out with the next
    // event, the call that brings the network record, and the index returns to -1 so that it is
    // sent once.
    wintest::click(gui_, chat_.choice_buttons[2]);
    EXPECT_EQ(chat_.choice_click, 2);
    // The event that carries the answer out is not consumed itself: a button release still goes on
    // to others.
    EXPECT_EQ(event(mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 5, 5)), 0);
    const std::vector<SentMessage> sent = take_sent(net_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].strs, std::vector<std::string>{"a3"});
    EXPECT_EQ(chat_.choice_click, -1);
    EXPECT_TRUE(chat_.dialog_open) << "an answer does not close the window";
    EXPECT_EQ(event(mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 5, 5)), 1) << "presses go no further";
    // Twelve lines leave 4 to scroll, so the 2 below is not cut short.
    for (int i = 0; i < 12; ++i) chat_ui_add_system_line(&chat_, "line");
    const K_GUI_WINDOW *w = strip();
    EXPECT_EQ(event(mouse_event(ALLEGRO_EVENT_MOUSE_AXES, static_cast<int>(w->x) + 5, static_cast<int>(w->y) - 20, 2)), 1);
    EXPECT_EQ(chat_.scroll, 2);
}

TEST_F(ChatUi, TheDialogTextHeightFollowsTheWrappedLinesOfTheBuiltinFont) {
    /* 8 pixels a character and line height 8: the pitch is 22, 76 characters fill 608 pixels. */
    const std::string word70(70, 'w'), long_word(100, 'x');
    std::string ten_lines;
    // Two words of 70 and a blank need 141 characters, more than the 76 of a line, so each word
    // takes a line of its own.
    for (int i = 0; i < 10; ++i) ten_lines += (i ? " " : "") + word70;
    std::string two_byte;
    // 77 glyphs are 154 bytes. Measured by glyph they need two lines; measured by byte they would
    // need three and give 88 instead of 66.
    for (int i = 0; i < 77; ++i) two_byte += "\xc3\xa9"; /* one glyph each */
    struct Case {
        std::string text;
        int height;
    };
    // The height is 22 times one more than the number of lines: 44 for one, 66 for two. In the
    // case with 75 letters the second word would end at 81, so it wraps. The last text would fill
    // 68 lines (5120 / 76) and stops at 64.
    const Case cases[] = {
        {ten_lines, 242},                          /* 10 lines: 22 x 11, the first answer at 268 */
        {"", 44},                                  /* an empty text counts as one line */
        {"short", 44},
        {std::string(76, 'a'), 44},                /* exactly the width */
        {std::string(77, 'a'), 66},                /* one character over: cut before it */
        {long_word, 66},                           /* no blank: cut at the width */
        {"   " + std::string(76, 'a') + "   ", 44}, /* blanks at a line's start are skipped */
        {std::string(75, 'a') + " " + std::string(5, 'b'), 66},
        {two_byte, 66},
        {std::string(76, 'a') + "\xf4\x90\x80\x80", 44}, /* above U+10FFFF: measures nothing (Allegro hangs on it) */
        {std::string(64 * 80, 'z'), 22 * 65},      /* at most 64 lines counted */
    };
    for (const Case &c : cases)
        EXPECT_EQ(chat_ui_dialog_text_height(font_, c.text.c_str()), c.height) << c.text.substr(0, 20);
    // Without a font nothing can be measured, and the text counts as a single line whatever its
    // length.
    EXPECT_EQ(chat_ui_dialog_text_height(nullptr, ten_lines.c_str()), 44);

    /* A node's text is cut to 256 bytes: three words of 70 make three lines, 22 x 4 high, and
       the first answer 26 below it. The ten lines of the height above would put it at 268. */
    const std::string three = word70 + " " + word70 + " " + word70;
    node(three.c_str(), 2);
    K_GUI_WIDGET *text = wintest::label(gui_, chat_.dialog_window, three);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->h, 88);
    // The window is 640 wide, and a margin of 16 on each side leaves 608 for the text.
    EXPECT_EQ(text->w, 608);
    EXPECT_EQ(text->x, 16);
    EXPECT_EQ(text->y, 16);
    K_GUI_WIDGET *first = k_gui_get_widget(gui_, chat_.choice_buttons[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->y, 88 + 26);
    EXPECT_EQ(first->h, 30);
    // Answers follow at a pitch of 34: a button of 30 and a gap of 4.
    EXPECT_EQ(k_gui_get_widget(gui_, chat_.choice_buttons[1])->y, 88 + 26 + 34);
    /* Centred on a resize, and kept 640 wide by the frame's layout. */
    chat_ui_set_display_size(&chat_, 1920, 1080);
    const K_GUI_WINDOW *dlg = k_gui_get_window(gui_, chat_.dialog_window);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->autofit_anchor_x, (1920 - 640) / 2);
    // This is the window dlg points to, fetched again for a pointer that can be written through.
    k_gui_get_window(gui_, chat_.dialog_window)->w = 700;
    chat_ui_update_layout(&chat_);
    EXPECT_EQ(dlg->w, 640);
}

TEST_F(ChatUi, AThousandNodesAndResizesLeaveTheWindowCountAsItWas) {
    const int windows = wintest::window_count(gui_);
    // A window left behind by a node or a resize would add up here. The answers vary from 0 to 16,
    // and every hundredth pass also resizes the display, ten times in all, from a width of 1280 up
    // to 2180.
    for (int i = 0; i < 1000; ++i) {
        node("ui.npc.again", i % 17);
        if (i % 100 == 0) chat_ui_set_display_size(&chat_, 1280 + i, 720);
    }
    EXPECT_EQ(wintest::window_count(gui_), windows + 1);
    // An empty text closes the last dialog, which brings the count back to where it began.
    node("", 0);
    EXPECT_EQ(wintest::window_count(gui_), windows);
}

}  // namespace
