/* For the tests of the crafting, quest, spellbook, skillbook, chest loot and trainer shop windows:
   a suite with a toolkit context and a connection, a message as it arrives from the server
   (built, turned into bytes and parsed, its type taken), and printf results of reference from
   python3's bytes % formatting, which counts bytes as C does. */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "font_suite.h"
#include "k_gui.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "k_test_support.h"
#include "msg_types.h"

namespace progresstest {

/* A toolkit context over the built-in font and a connection that keeps what is sent, made anew
   for every test with the message sequence started again. A derived SetUp calls this one first
   and stops on a fatal failure; a derived TearDown frees its windows, then calls this one. */
class GuiSuite : public BuiltinFontSuite {
protected:
    void SetUp() override {
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        net_ = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
        ASSERT_NE(net_, nullptr);
        msg_sequence_reset();
    }
    void TearDown() override {
        k_gui_destroy_ctx(&gui_);
        netw_free_record(&net_);
    }

    K_GUI_CTX *gui_ = nullptr;
    NETWORK *net_ = nullptr;
};

/* ints (the type first, taken again here), doubles, strings. */
inline NETW_MSG *arrived(const std::vector<int> &ints, const std::vector<std::string> &strs = {},
                         const std::vector<double> &dbls = {}) {
    NETW_MSG *m = nullptr;
    EXPECT_EQ(create_msg(&m), TRUE);
    for (int v : ints) add_int_to_msg(m, v);
    for (double d : dbls) add_nb_to_msg(m, d);
    for (const std::string &s : strs) add_strdup_to_msg(m, s.c_str());
    K_STR *bytes = make_str_from_msg(m);
    delete_msg(&m);
    NETW_MSG *back = make_msg_from_str(bytes);
    free_kstr(bytes);
    int type = 0;
    get_int_from_msg(back, &type);
    return back;
}

/* One printf call: the format and its arguments (strings, ints or doubles). */
struct Printf {
    std::string format;
    std::vector<std::variant<std::string, int, double>> args;
};

inline std::string hex_of(const std::string &s) {
    std::string out;
    char b[3];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

/* What python3 formats for each call, in order ("" for every call when python3 failed). */
inline std::vector<std::string> python_printf(const std::vector<Printf> &calls) {
    std::string input;
    for (const Printf &p : calls) {
        std::string line = "[\"" + hex_of(p.format) + "\"";
        for (const auto &a : p.args) {
            if (const std::string *s = std::get_if<std::string>(&a)) line += ",{\"s\":\"" + hex_of(*s) + "\"}";
            else if (const int *i = std::get_if<int>(&a)) line += "," + std::to_string(*i);
            else {
                char d[64];
                snprintf(d, sizeof d, "%.17g", std::get<double>(a));
                line += std::string(",") + d;
            }
        }
        input += line + "]\n";
    }
    /* The formats travel as hex too, so that no quoting of JSON is needed for them. */
    const std::string out = ktest::run_python_script(
        "client/data/bytes_format.py", "", input);
    std::vector<std::string> results;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t nl = out.find('\n', pos);
        const std::string hex = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        results.push_back(bytes);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    results.resize(calls.size());
    return results;
}

}  // namespace progresstest
