/* The chat window's received lines against the bare work they are made of, in the same run:
   chat_ui_handle_message over 10,000 MSG_CHAT_MESSAGE lines (four channels, 50 senders, a block
   list of three names, whispers with a target) against a hand-written loop that takes the same
   fields out of the same messages and copies the strings into a 100-line ring; goal 3x at most.
   The messages are made, and freed, outside the timed part of each iteration. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chat_ui.h"
#include "k_log.h"
#include "k_network_msg.h"

namespace {

constexpr int kLines = 10000;

std::vector<NETW_MSG *> make_lines() {
    std::vector<NETW_MSG *> out;
    out.reserve(kLines);
    const std::string text = "anyone selling minor health potions near the well?";
    for (int i = 0; i < kLines; ++i) {
        NETW_MSG *m = nullptr;
        if (create_msg(&m) != TRUE) abort();
        const int channel = i % 4;
        add_int_to_msg(m, channel);
        add_int_to_msg(m, -1);
        add_strdup_to_msg(m, ("player" + std::to_string(i % 50)).c_str());
        add_strdup_to_msg(m, text.c_str());
        add_strdup_to_msg(m, channel == CHAT_WHISPER ? "knight" : "");
        out.push_back(m);
    }
    return out;
}

void free_lines(std::vector<NETW_MSG *> &lines) {
    for (NETW_MSG *&m : lines) delete_msg(&m);
    lines.clear();
}

void BM_ChatHandleMessage10000Lines(benchmark::State &state) {
    set_log_level(LOG_QUIET);
    if (!al_is_system_installed() && !al_init()) abort(); /* the whisper flash reads its clock */
    static ChatUiState chat;
    chat_ui_init(&chat, nullptr, nullptr, 1920, 1080);
    chat_ui_set_player_name(&chat, "knight");
    for (const char *name : {"mallory", "spammer", "troll"}) {
        snprintf(chat.blocked[chat.blocked_count], sizeof chat.blocked[0], "%s", name);
        ++chat.blocked_count;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<NETW_MSG *> lines = make_lines();
        state.ResumeTiming();
        for (NETW_MSG *m : lines) chat_ui_handle_message(&chat, m);
        state.PauseTiming();
        free_lines(lines);
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(chat.head);
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ChatHandleMessage10000Lines)->Unit(benchmark::kMillisecond);

/* The reference: the fields taken with the message functions, the strings copied into the ring. */
void BM_ChatReferenceRingCopy10000Lines(benchmark::State &state) {
    static ChatLine ring[CHAT_UI_HISTORY];
    int head = 0, count = 0;
    auto copy = [](char *dst, size_t size, const char *src) {
        const size_t n = src ? strnlen(src, size - 1) : 0;
        if (n) memcpy(dst, src, n);
        dst[n] = '\0';
    };
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<NETW_MSG *> lines = make_lines();
        state.ResumeTiming();
        for (NETW_MSG *m : lines) {
            int channel = 0, eid = -1;
            get_int_from_msg(m, &channel);
            get_int_from_msg(m, &eid);
            char *sender = nullptr, *text = nullptr, *target = nullptr;
            get_str_from_msg(m, &sender);
            get_str_from_msg(m, &text);
            get_str_from_msg(m, &target);
            ChatLine &l = ring[head];
            l.channel = channel;
            copy(l.sender, sizeof l.sender, sender);
            copy(l.text, sizeof l.text, text);
            copy(l.target, sizeof l.target, target);
            head = (head + 1) % CHAT_UI_HISTORY;
            if (count < CHAT_UI_HISTORY) ++count;
            free(sender);
            free(text);
            free(target);
        }
        state.PauseTiming();
        free_lines(lines);
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(ring);
    benchmark::DoNotOptimize(count);
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ChatReferenceRingCopy10000Lines)->Unit(benchmark::kMillisecond);

}  // namespace
