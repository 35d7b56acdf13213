/* Fuzzes the dialog condition evaluator: the input is a condition text, tested against a quest
   log with an active, a complete and a handed-in quest, a bag with an item and gold, and no
   context parts at all. The answer is 0 or 1; with no context only an empty condition holds, and
   a negated term flips its plain form's answer. */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dialog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string cond(text.c_str()); /* cut at an embedded zero */
    static QuestLog log;
    static Inventory bag;
    quest_log_init(&log);
    log.active[0] = QuestLogEntry{"q1", QUEST_ACTIVE, "gather", 3};
    log.active[1] = QuestLogEntry{"q2", QUEST_COMPLETE, "end", 1};
    log.active_count = 2;
    snprintf(log.turned_in[0], sizeof log.turned_in[0], "q0");
    log.turned_in_count = 1;
    inventory_init(&bag);
    inventory_add(&bag, ITEM_WEAPON, "key", 2);
    inventory_add_gold(&bag, 50);
    const DialogContext full{&log, &bag, 5}, empty{NULL, NULL, 0};
    const int a = dialog_check_condition(cond.c_str(), &full);
    const int b = dialog_check_condition(cond.c_str(), &empty);
    const int c = dialog_check_condition(cond.c_str(), NULL);
    if ((a != 0 && a != 1) || (b != 0 && b != 1) || c != (cond.empty() ? 1 : 0)) __builtin_trap();
    /* One term (no '&', no leading '!'): its negation answers the opposite. */
    if (!cond.empty() && cond.find('&') == std::string::npos && cond[0] != '!') {
        const int n = dialog_check_condition(("!" + cond).c_str(), &full);
        if (n != !a) __builtin_trap();
    }
    return 0;
}
