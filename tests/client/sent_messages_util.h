/* Reads back what client code queued on a thread-less connection (netw_new): every payload of its
   send list, decoded into ints, doubles and strings. And the other way: a received message built
   from ints and strings, as the dispatcher hands it to a handler. */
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

/* A string of a built message: a C string (nullptr: left out of the message) or a std::string. */
struct MsgString {
    bool present;
    std::string text;
    MsgString(const char *s) : present(s != nullptr), text(s ? s : "") {}
    MsgString(std::string s) : present(true), text(std::move(s)) {}
};

/* A received message with its type already taken: the ints, then the strings present. */
struct InMessage {
    NETW_MSG *msg = nullptr;
    InMessage(const std::vector<int> &ints, const std::vector<MsgString> &strs = {}) {
        create_msg(&msg);
        for (int v : ints) add_int_to_msg(msg, v);
        for (const MsgString &s : strs)
            if (s.present) add_strdup_to_msg(msg, s.text.c_str());
    }
    InMessage(const InMessage &) = delete;
    InMessage &operator=(const InMessage &) = delete;
    ~InMessage() { delete_msg(&msg); }
};
