/* The scripted game server (tests/server/scripted_server.py) as a child process of a client
   test: started on 127.0.0.1 and a free port with the test's switches, its JSON-line log read
   back as the messages the client sent. The server ends by itself (--timeout), and is killed
   when the object goes. */
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "../src/k_network_test_util.h"
#include "k_test_support.h"

namespace clienttest {

/* One line of the server's log: a client message (type >= 0) or an event (type -1). */
struct Logged {
    double time = 0;
    int conn = 0;
    int type = -1;
    std::string event;
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<std::string> strings;
    bool compressed = false;
};

inline std::string server_dir() { return ktest::test_dir() + "/server"; }
/* Debian's interpreter starts in a tenth of the time of a wrapper found first on PATH, and has
   python3-lz4; the server itself needs only the standard library. */
inline std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
inline std::string server_script() { return server_dir() + "/scripted_server.py"; }

class ScriptedServer {
public:
    /* args: the server's switches (--package, --handshake nack ...); --port 0, --log and a
       --timeout of 60 s are added. */
    explicit ScriptedServer(const std::string &args) {
        log_ = dir_.file("server.jsonl");
        const std::string command = "exec " + python() + " " + nettest::shq(server_script()) + " --port 0 --log " +
                                    nettest::shq(log_) + " --timeout 60 " + args;
        child_ = std::make_unique<nettest::Child>(command, true);
        const std::string line = child_->wait_for("PORT ");
        const size_t at = line.find("PORT ");
        if (at != std::string::npos) port_ = line.substr(at + 5);
        while (!port_.empty() && (port_.back() == '\r' || port_.back() == ' ')) port_.pop_back();
    }
    bool ok() const { return !port_.empty(); }
    const std::string &port() const { return port_; }
    const std::string &log_path() const { return log_; }
    std::string output() const { return child_->seen(); }

    /* Every line logged so far, in order. */
    std::vector<Logged> log() const {
        std::vector<Logged> out;
        std::istringstream in(ktest::read_file(log_));
        std::string line;
        while (std::getline(in, line)) {
            cJSON *j = cJSON_Parse(line.c_str());
            if (!j) continue;
            Logged l;
            if (const cJSON *t = cJSON_GetObjectItem(j, "time")) l.time = t->valuedouble;
            if (const cJSON *c = cJSON_GetObjectItem(j, "conn")) l.conn = c->valueint;
            if (const cJSON *e = cJSON_GetObjectItem(j, "event"); cJSON_IsString(e)) l.event = e->valuestring;
            if (const cJSON *t = cJSON_GetObjectItem(j, "type")) l.type = t->valueint;
            if (const cJSON *c = cJSON_GetObjectItem(j, "compressed")) l.compressed = cJSON_IsTrue(c);
            const cJSON *item = nullptr;
            cJSON_ArrayForEach(item, cJSON_GetObjectItem(j, "ints")) l.ints.push_back(item->valueint);
            cJSON_ArrayForEach(item, cJSON_GetObjectItem(j, "doubles")) l.doubles.push_back(item->valuedouble);
            cJSON_ArrayForEach(item, cJSON_GetObjectItem(j, "strings")) {
                if (cJSON_IsString(item)) l.strings.emplace_back(item->valuestring);
            }
            out.push_back(std::move(l));
            cJSON_Delete(j);
        }
        return out;
    }
    /* The client messages of one type, in order. */
    std::vector<Logged> messages(int type) const {
        std::vector<Logged> out;
        for (Logged &l : log())
            if (l.type == type) out.push_back(std::move(l));
        return out;
    }
    bool has_event(const std::string &event) const {
        for (const Logged &l : log())
            if (l.event == event) return true;
        return false;
    }
    /* Polls the log until done holds or timeout_ms pass. */
    bool wait_for(const std::function<bool(const ScriptedServer &)> &done, int timeout_ms = nettest::kIoTimeoutMs) const {
        return nettest::wait_until([&] { return done(*this); }, timeout_ms);
    }

private:
    ktest::TempDir dir_;
    std::string log_;
    std::unique_ptr<nettest::Child> child_;
    std::string port_;
};

}  // namespace clienttest
