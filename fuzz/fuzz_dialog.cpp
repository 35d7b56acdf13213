/* Fuzzes the dialog loader with the input as one dialog file, then filters every node's responses
   through their conditions against a small quest log and bag. A loaded dialog holds terminated
   texts, at most 32 nodes of at most 16 responses, and a start node named whenever it has nodes. */
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "dialog.h"
#include "fuzz_files.h"

namespace {

std::string g_dir;

void remove_dir() {
    unlink((g_dir + "/d.json").c_str());
    rmdir(g_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/fuzz_dialog_XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    g_dir = tmpl;
    atexit(remove_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!fuzz_write_file(g_dir + "/d.json", data, size)) return 0;
    const int n = dialog_defs_load(g_dir.c_str());
    if (n != dialog_defs_count() || n < 0 || n > 1) __builtin_trap();
    if (n == 1) {
        static QuestLog log;
        static Inventory bag;
        quest_log_init(&log);
        inventory_init(&bag);
        inventory_add_gold(&bag, 10);
        DialogContext ctx{&log, &bag, 3};
        const DialogDef *d = dialog_def_get(0);
        if (!fuzz_terminated(d->id) || !fuzz_terminated(d->npc) || !fuzz_terminated(d->start_node)) __builtin_trap();
        if (d->node_count < 0 || d->node_count > DIALOG_NODES_MAX) __builtin_trap();
        if (d->node_count > 0 && d->start_node[0] == '\0' && d->nodes[0].id[0] != '\0') __builtin_trap();
        for (int i = 0; i < d->node_count; ++i) {
            const DialogNode &node = d->nodes[i];
            if (!fuzz_terminated(node.id) || !fuzz_terminated(node.text) || !fuzz_terminated(node.action))
                __builtin_trap();
            if (node.response_count < 0 || node.response_count > DIALOG_RESPONSES_MAX) __builtin_trap();
            for (int k = 0; k < node.response_count; ++k) {
                const DialogResponse &r = node.responses[k];
                if (!fuzz_terminated(r.keyword) || !fuzz_terminated(r.text) || !fuzz_terminated(r.goto_node) ||
                    !fuzz_terminated(r.condition) || !fuzz_terminated(r.action))
                    __builtin_trap();
            }
            int idx[DIALOG_RESPONSES_MAX];
            const int offered = dialog_filter_responses(&node, &ctx, idx, DIALOG_RESPONSES_MAX);
            if (offered < 0 || offered > node.response_count) __builtin_trap();
            dialog_find_node(d, node.id);
        }
        dialog_start_node(d);
    }
    dialog_defs_clear();
    return 0;
}
