/* Reading a received message's fields the way every handler of the client does: each list from
   its front, a missing field reading as its default (0, 0.0 or NULL) so that the handler goes on.
   Strings and byte blocks taken out belong to the caller; MsgText frees them on every path.
   Main thread only, like the handlers. */
#pragma once

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <memory>

#include "k_network_msg.h"

struct MsgFree {
    void operator()(void *p) const { free(p); }
};
/* A string or byte block taken out of a message; NULL when the field was missing. */
using MsgText = std::unique_ptr<char, MsgFree>;

int msg_take_int(NETW_MSG *msg, int missing);          /* the next int, or missing */
double msg_take_double(NETW_MSG *msg, double missing); /* the next double, or missing */
MsgText msg_take_str(NETW_MSG *msg);                   /* the next string, NULL when none is left */
MsgText msg_take_bytes(NETW_MSG *msg, size_t *len);    /* the next string as bytes; NULL and *len 0
                                                          when none is left or it is empty */
/* The text of a taken string, "" for a missing one. */
inline const char *msg_text(const MsgText &s) { return s ? s.get() : ""; }

/* Sums and differences of fields the server sent, worked out wide, held to an int's range. */
inline int msg_saturate(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v); }

/* One entry of a list whose count the message gives, read field by field and noting whether any
   of its fields was there: an entry with none of its fields ends the list, so that a forged count
   never loops past the end of the message. */
struct MsgEntryReader {
    NETW_MSG *msg;
    bool any = false;
    int take_int() {
        int v = 0;
        if (msg && get_int_from_msg(msg, &v)) any = true;
        return v;
    }
    double take_double() {
        double v = 0.0;
        if (msg && get_nb_from_msg(msg, &v)) any = true;
        return v;
    }
    MsgText take_str() {
        MsgText s = msg_take_str(msg);
        if (s) any = true;
        return s;
    }
};
