/* A server message as a handler receives it: built from its fields, turned into bytes, parsed back
   and its type taken. Strings may hold any bytes. The caller deletes it. */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k_network_msg.h"
#include "k_str.h"

inline NETW_MSG *arrived_msg(int type, const std::vector<int> &ints, const std::vector<double> &dbls = {},
                             const std::vector<std::string> &strs = {}) {
    NETW_MSG *m = nullptr;
    EXPECT_EQ(create_msg(&m), TRUE);
    add_int_to_msg(m, type);
    for (int v : ints) add_int_to_msg(m, v);
    for (double v : dbls) add_nb_to_msg(m, v);
    for (const std::string &s : strs) add_bytes_to_msg(m, s.data(), s.size());
    K_STR *bytes = make_str_from_msg(m);
    delete_msg(&m);
    NETW_MSG *back = make_msg_from_str(bytes);
    free_kstr(bytes);
    int taken = 0;
    if (back) get_int_from_msg(back, &taken);
    return back;
}
