/* Reads back what client code queued on a thread-less connection (netw_new): every payload of its
   send list, decoded into ints, doubles and strings. */
#pragma once

#include <string>
#include <vector>

#include "k_list.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "k_str.h"

struct SentMessage {
    std::vector<int> ints;
    std::vector<double> dbls;
    std::vector<std::string> strs;
};

/* Takes every queued payload off the send list, oldest first. */
inline std::vector<SentMessage> take_sent(NETWORK *connection) {
    std::vector<SentMessage> out;
    K_STR *raw;
    while (connection && connection->send_buf && (raw = list_shift(connection->send_buf, K_STR))) {
        NETW_MSG *msg = make_msg_from_str(raw);
        free_kstr(raw);
        if (!msg) continue;
        SentMessage m;
        int v;
        while (get_int_from_msg(msg, &v) == TRUE) m.ints.push_back(v);
        double d;
        while (get_nb_from_msg(msg, &d) == TRUE) m.dbls.push_back(d);
        char *s = nullptr;
        while (get_str_from_msg(msg, &s) == TRUE && s) {
            m.strs.emplace_back(s);
            free(s);
            s = nullptr;
        }
        delete_msg(&msg);
        out.push_back(std::move(m));
    }
    return out;
}
