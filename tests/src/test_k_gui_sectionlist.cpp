/* The section list: where headers and members go for collapsed, expanded, hidden and reordered
   sections, the header click, the bottom it reports, the member limit, and no call into the freed
   record after the destroy. Synthesised pointer events on a fake display; runs without a real one. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k_gui_ops.h"
#include "k_gui_sectionlist.h"
#include "k_gui_test_util.h"
#include "k_gui_values.h"

namespace {

// The initialiser does the work: it registers the environment during static initialisation, before
// the tests run, and googletest takes ownership of the object. The pointer itself is not read
// again.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment);

using kgui_test::Ctx;

/* List at (10, 20), 200 wide, headers 24 high, spacing 4. Section i has members of height 10 at
   offsets 0 and 30 (content height 40) made below a header at y 100 * i. */
struct List {
    // Declared first because the initialiser of win needs it. Members are destroyed in reverse
    // order after the destructor body, so the context still lives when ~List destroys the list.
    Ctx ctx;
    int win;
    K_GUI_SECTIONLIST *sl;
    std::vector<std::vector<int>> members;
    std::vector<std::pair<int, int>> toggles;
    // The list gets this as the user pointer for on_toggle, so a List has to stay where it was
    // built. Tests also build it with one section and with none.
    explicit List(int sections = 3) : win(k_gui_add_window(ctx, "sl", 0, 0, 400, 600)) {
        kgui_test::use_fake_display(ctx);
        sl = k_gui_sectionlist_create(ctx, win, 10, 20, 200, 24, 4, on_toggle, this);
        for (int i = 0; i < sections; i++) {
            // Section 2, for example, has its header made at 200 and its members at 228 and 258.
            // The relayout below has to pack these to 164, 192 and 222, keeping the offsets 0 and
            // 30.
            const float hy = 100.0f * static_cast<float>(i);
            EXPECT_EQ(k_gui_sectionlist_add_section(sl, ("s" + std::to_string(i)).c_str(), hy, 0), i);
            members.emplace_back();
            for (float off : {0.0f, 30.0f}) {
                const int id = k_gui_add_label(ctx, win, "m", 15, hy + 24 + 4 + off, 50, 10, 0);
                EXPECT_EQ(k_gui_sectionlist_add_widget(sl, i, id), 0);
                members.back().push_back(id);
            }
        }
        k_gui_sectionlist_relayout(sl);
    }
    // Takes the address of sl because the destroy sets it to null. A test that destroyed the list
    // itself therefore reaches this call with a null sl.
    ~List() { k_gui_sectionlist_destroy(&sl); }
    // Static so that it fits a plain callback; self is the this handed over at creation. Each call
    // is recorded in order, which lets a test check both the number of calls and their arguments.
    static void on_toggle(int section, int collapsed, void *self, K_GUI_SECTIONLIST *) {
        static_cast<List *>(self)->toggles.emplace_back(section, collapsed);
    }
    const K_GUI_WIDGET *w(int id) const { return k_gui_get_widget(ctx, id); }
    float header_y(int s) const { return w(sl->sections[s].header)->y; }
    /* The bottom of the lowest shown header or member, plus one spacing. */
    float drawn_bottom() const {
        // Starting one spacing above the list makes the result sl->y when nothing is shown: 20 - 4
        // + 4 = 20.
        float bottom = sl->y - sl->spacing;
        // Goes by index and not by display order, which is fine since only the maximum counts.
        for (int s = 0; s < sl->count; s++) {
            const K_GUI_WIDGET *h = w(sl->sections[s].header);
            if (h->visible) bottom = std::max(bottom, h->y + h->h);
            for (int id : members[static_cast<size_t>(s)])
                if (w(id)->visible) bottom = std::max(bottom, w(id)->y + w(id)->h);
        }
        return bottom + sl->spacing;
    }
};

TEST(SectionList, LayoutOfCollapsedExpandedAndHiddenSections) {
    List l;
    struct Case {
        // The rows share one list and their changes add up, so each expects the state the row
        // before it left. Reordering them changes the expected numbers.
        const char *what;
        std::function<void(K_GUI_SECTIONLIST *)> change;
        // Worked from the list top at 20: expanded gives 20, 20 + 72 = 92 and 92 + 72 = 164. With
        // s1 collapsed, s2 follows at 92 + 28 = 120.
        float y0, y1, y2; /* header tops, -1 hidden */
        const char *label1;
    };
    /* Expanded: 24 + 4 header, then 40 + 4 content: 72 a section. */
    const Case cases[] = {
        {"all expanded", [](K_GUI_SECTIONLIST *) {}, 20, 92, 164, "- s1"},
        {"s1 collapsed takes its header and a spacing", [](K_GUI_SECTIONLIST *s) { k_gui_sectionlist_set_collapsed(s, 1, 1); },
         20, 92, 120, "+ s1"},
        {"and expanding it moves s2 down by content and spacing",
         [](K_GUI_SECTIONLIST *s) { k_gui_sectionlist_set_collapsed(s, 1, 0); }, 20, 92, 164, "- s1"},
        {"s0 hidden takes no room", [](K_GUI_SECTIONLIST *s) { k_gui_sectionlist_set_hidden(s, 0, 1); }, -1, 20, 92, "- s1"},
        {"a member hidden shrinks its section", [](K_GUI_SECTIONLIST *s) {
             // Undoes the hiding of s0 by the previous row. Without its second member the content
             // of s1 is 10 high, so the section takes 28 + 10 + 4 = 42 and s2 starts at 92 + 42 =
             // 134.
             k_gui_sectionlist_set_hidden(s, 0, 0);
             k_gui_sectionlist_set_member_hidden(s, 1, s->sections[1].members[1], 1);
             // The member change is followed by an explicit relayout. The rows for collapsing and
             // hiding a section have none, so those setters must lay out the list themselves.
             k_gui_sectionlist_relayout(s);
         }, 20, 92, 134, "- s1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change(l.sl);
        const float want[3] = {c.y0, c.y1, c.y2};
        for (int s = 0; s < 3; s++) {
            // A hidden section must hide its header and its members; its y is not checked.
            if (want[s] < 0) {
                EXPECT_EQ(l.w(l.sl->sections[s].header)->visible, 0);
                for (int id : l.members[static_cast<size_t>(s)]) EXPECT_EQ(l.w(id)->visible, 0);
                continue;
            }
            EXPECT_EQ(l.header_y(s), want[s]) << s;
            EXPECT_EQ(l.w(l.sl->sections[s].header)->visible, 1);
        }
        EXPECT_STREQ(k_gui_button_get_label(l.ctx, l.sl->sections[1].header), c.label1);
        // Compares the reported bottom with one taken from the widgets. In the first row the last
        // member ends at 164 + 28 + 30 + 10 = 232, so both give 236.
        EXPECT_FLOAT_EQ(k_gui_sectionlist_get_bottom(l.sl), l.drawn_bottom());
    }
    /* Members sit at their offsets below the content top and keep x and size. */
    const K_GUI_WIDGET *m = l.w(l.members[2][1]);
    EXPECT_EQ(m->y, 134 + 28 + 30);
    EXPECT_EQ(m->x, 15);
    EXPECT_EQ(l.w(l.members[1][1])->visible, 0) << "the hidden member";
}

TEST(SectionList, CollapsedSectionHidesItsMembers_FirstHeaderIsIndented) {
    List l;
    k_gui_sectionlist_set_first_inset(l.sl, 12);
    k_gui_sectionlist_set_collapsed(l.sl, 0, 1);
    for (int id : l.members[0]) EXPECT_EQ(l.w(id)->visible, 0);
    // The inset moves the left edge and narrows the header by the same amount, 10 + 12 = 22 and
    // 200 - 12 = 188, so the right edge stays at 210.
    const K_GUI_WIDGET *h0 = l.w(l.sl->sections[0].header), *h1 = l.w(l.sl->sections[1].header);
    EXPECT_EQ(h0->x, 22);
    EXPECT_EQ(h0->w, 188);
    EXPECT_EQ(h1->x, 10);
    EXPECT_EQ(h1->w, 200);
    EXPECT_EQ(h1->y, 20 + 28) << "right under the collapsed header plus spacing";
    k_gui_sectionlist_set_hidden(l.sl, 0, 1);
    EXPECT_EQ(l.w(l.sl->sections[1].header)->x, 22) << "the first shown header takes the inset";
    // A negative inset is stored as 0.
    k_gui_sectionlist_set_first_inset(l.sl, -5);
    EXPECT_EQ(l.sl->first_inset, 0);
}

TEST(SectionList, OrderPutsTheListedSectionsFirst) {
    List l;
    struct Case { std::vector<int> given; std::vector<int> order; };
    // A repeated index counts once, indices out of range are skipped, and sections not listed
    // follow in index order. The empty list also shows that an earlier order is not kept.
    const Case cases[] = {{{2, 2, 0}, {2, 0, 1}}, {{}, {0, 1, 2}}, {{9, -1, 1}, {1, 0, 2}}};
    for (const Case &c : cases) {
        k_gui_sectionlist_set_order(l.sl, c.given.data(), static_cast<int>(c.given.size()));
        std::vector<int> got;
        for (int p = 0; p < 3; p++) got.push_back(k_gui_sectionlist_get_order(l.sl, p));
        EXPECT_EQ(got, c.order);
    }
    EXPECT_EQ(k_gui_sectionlist_get_order(l.sl, 3), -1);
    // The temporary vector lives only until the end of this statement, so the list must not hold
    // on to the pointer. The header checks show that the new order reaches the screen without a
    // separate relayout.
    k_gui_sectionlist_set_order(l.sl, std::vector<int>{2, 0, 1}.data(), 3);
    EXPECT_EQ(l.header_y(2), 20);
    EXPECT_EQ(l.header_y(0), 92);
}

TEST(SectionList, HeaderClickTogglesThenCallsBack) {
    List l;
    ASSERT_TRUE(kgui_test::click_widget(l.ctx, l.sl->sections[1].header));
    // Exactly one call, for section 1, carrying the new state (1 for collapsed).
    EXPECT_EQ(l.toggles, (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(k_gui_sectionlist_get_collapsed(l.sl, 1), 1);
    EXPECT_EQ(l.header_y(2), 120);
}

TEST(SectionList, FullSectionRefusesAndLogs_BadArgumentsGiveMinusOne) {
    List l(1);
    // Starts at 2 because the constructor already added two members to section 0. The message
    // below spells out 128, so a change of the limit needs a change there too.
    for (int i = 2; i < K_GUI_SECTIONLIST_MAX_MEMBERS; i++)
        ASSERT_EQ(k_gui_sectionlist_add_widget(l.sl, 0, k_gui_add_label(l.ctx, l.win, "", 0, 0, 1, 1, 0)), 0);
    const int extra = k_gui_add_label(l.ctx, l.win, "", 0, 0, 1, 1, 0);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(k_gui_sectionlist_add_widget(l.sl, 0, extra), -1);
    EXPECT_TRUE(log.contains("section s0 is full (128 members), widget " + std::to_string(extra) + " not added"));
    // This list has section 0 only, so 1 is the first index without a section.
    EXPECT_EQ(k_gui_sectionlist_add_widget(l.sl, 1, extra), -1);
    EXPECT_EQ(k_gui_sectionlist_add_widget(l.sl, 0, 99999), -1);
    EXPECT_EQ(k_gui_sectionlist_add_section(nullptr, "x", 0, 0), -1);
    // Section 0 exists already. Each add must return the next index until the table is full, and
    // then -1.
    for (int i = 1; i < K_GUI_SECTIONLIST_MAX_SECTIONS; i++) ASSERT_EQ(k_gui_sectionlist_add_section(l.sl, "x", 0, 0), i);
    EXPECT_EQ(k_gui_sectionlist_add_section(l.sl, "x", 0, 0), -1);
    const std::string long_name(100, 'n');
    List m(0);
    // The last argument 1 starts the section collapsed, hence the "+ " in the label. The name is
    // cut to 63 characters, and the label shows the cut name.
    ASSERT_EQ(k_gui_sectionlist_add_section(m.sl, long_name.c_str(), 0, 1), 0);
    EXPECT_EQ(strlen(m.sl->sections[0].name), 63u);
    EXPECT_EQ(std::string(k_gui_button_get_label(m.ctx, m.sl->sections[0].header)), "+ " + long_name.substr(0, 63));
}

TEST(SectionList, HeaderClickAfterDestroyCallsNothing) {
    List l;
    std::vector<int> headers;
    // The header ids are copied out first, since the section records cannot be read after the
    // destroy.
    for (int s = 0; s < 3; s++) headers.push_back(l.sl->sections[s].header);
    k_gui_sectionlist_destroy(&l.sl);
    EXPECT_EQ(l.sl, nullptr);
    // The click has to reach the header widget, otherwise the empty toggles list would prove
    // nothing about the callback.
    for (int id : headers) ASSERT_TRUE(kgui_test::click_widget(l.ctx, id)) << "the headers stay";
    EXPECT_TRUE(l.toggles.empty());
}

}  // namespace
