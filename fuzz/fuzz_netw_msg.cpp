/* Fuzzes the message byte form parser: any input either fails cleanly or parses into a message
   whose own byte form parses back to the same byte form. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "k_network_msg.h"

namespace {

K_STR *copy_of(const uint8_t *data, size_t size) {
    K_STR *s = new_kstr(size + 1);
    if (s && size) memcpy(s->data, data, size);
    if (s) s->written = size;
    return s;
}

bool same(const K_STR *a, const K_STR *b) {
    return a->written == b->written && memcmp(a->data, b->data, a->written) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    K_STR *in = copy_of(data, size);
    if (!in) return 0;
    const int type = netw_msg_get_type(in);
    NETW_MSG *msg = make_msg_from_str(in);
    if (msg) {
        if (msg->tabint->nb_items && type != *static_cast<int *>(msg->tabint->start->ptr)) __builtin_trap();
        K_STR *form = make_str_from_msg(msg);
        if (!form) __builtin_trap();
        NETW_MSG *again = make_msg_from_str(form);
        if (!again) __builtin_trap();
        K_STR *form2 = make_str_from_msg(again);
        if (!form2 || !same(form, form2)) __builtin_trap();
        /* Taking every value out must leave an empty message. */
        int i;
        double d;
        char *bytes = nullptr;
        size_t len = 0;
        while (get_int_from_msg(again, &i)) {
        }
        while (get_nb_from_msg(again, &d)) {
        }
        while (again->tabstr->nb_items) {
            if (get_bytes_from_msg(again, &bytes, &len)) free(bytes);
            bytes = nullptr;
        }
        free_kstr(form2);
        delete_msg(&again);
        free_kstr(form);
        delete_msg(&msg);
    }
    free_kstr(in);
    return 0;
}
