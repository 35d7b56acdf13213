/* The HTTP/2 server connection: frames fed through the read callback from memory (hand-built
   here, and python3 struct streams for every connection error), and the harness on 127.0.0.1
   against nghttp, curl (prior knowledge and TLS with ALPN h2), h2load and a python3-h2 client. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <malloc.h>
#include <string>
#include <vector>

#include "k_http2_server.h"
#include "k_http2_test_util.h"
#include "k_network_test_util.h"
#include "k_test_support.h"

namespace {

std::string frame(int type, int flags, uint32_t stream, const std::string &payload = "") {
    std::string f;
    const size_t n = payload.size();
    f.push_back(static_cast<char>(n >> 16));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n));
    f.push_back(static_cast<char>(type));
    f.push_back(static_cast<char>(flags));
    f += nettest::be32(stream);
    return f + payload;
}

const std::string kPreface = K_H2_CLIENT_PREFACE;
/* :method GET, :scheme http, :path / */
const std::string kGet = "\x82\x86\x84";

std::string settings(uint16_t id, uint32_t value) {
    std::string p;
    p.push_back(static_cast<char>(id >> 8));
    p.push_back(static_cast<char>(id));
    return p + nettest::be32(value);
}

std::string start(const std::string &client_settings = "") {
    return kPreface + frame(K_H2_SETTINGS, 0, 0, client_settings);
}

/* :method POST, :scheme http, :path from a raw literal */
std::string post(const std::string &path) {
    return std::string("\x83\x86\x04", 3) + static_cast<char>(path.size()) + path;
}

struct Frame {
    int type, flags;
    uint32_t stream;
    std::string payload;
};

std::vector<Frame> parse_frames(const std::string &bytes) {
    std::vector<Frame> out;
    size_t at = 0;
    while (at + 9 <= bytes.size()) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + at;
        const size_t len = (size_t)p[0] << 16 | (size_t)p[1] << 8 | p[2];
        if (at + 9 + len > bytes.size()) break;
        out.push_back({p[3], p[4], nettest::get_be32(bytes, at + 5) & 0x7fffffffu, bytes.substr(at + 9, len)});
        at += 9 + len;
    }
    EXPECT_EQ(at, bytes.size()) << "the server wrote a partial frame";
    return out;
}

/* A client held in memory: reads come from pieces, each sent `times` times over (a read takes at
   most one of them); every write is kept, with the output size and the process's held body bytes
   seen at each read. A piece that comes after a silence makes the wait callback let the whole
   time it is given pass first. */
struct Piece {
    std::string bytes;
    size_t times = 1;
    bool after_silence = false;
};

struct Pipe {
    std::vector<Piece> chunks;
    size_t chunk = 0, at = 0, round = 0;
    std::string out;
    std::vector<size_t> out_at_read;
    std::vector<uint64_t> held_at_read;
    int writes = 0;
    bool fail_reads = false;
    int fail_write_at = -1;
    size_t silences = 0; /* pieces up to this one had their silence */
    size_t silence_at_read = SIZE_MAX; /* the read that followed the first silence */

    static ssize_t rd(void *io, void *buf, size_t size) {
        Pipe *p = static_cast<Pipe *>(io);
        p->out_at_read.push_back(p->out.size());
        p->held_at_read.push_back(k_http2_server_held_bodies());
        if (p->fail_reads) return -1;
        while (p->chunk < p->chunks.size() && p->at == p->chunks[p->chunk].bytes.size()) {
            p->at = 0;
            if (++p->round >= p->chunks[p->chunk].times) {
                p->chunk++;
                p->round = 0;
            }
        }
        if (p->chunk == p->chunks.size()) return 0;
        const std::string &c = p->chunks[p->chunk].bytes;
        const size_t n = std::min(size, c.size() - p->at);
        memcpy(buf, c.data() + p->at, n);
        p->at += n;
        return static_cast<ssize_t>(n);
    }
    static ssize_t wr(void *io, const void *buf, size_t len) {
        Pipe *p = static_cast<Pipe *>(io);
        if (p->writes++ == p->fail_write_at) return -1;
        p->out.append(static_cast<const char *>(buf), len);
        return static_cast<ssize_t>(len);
    }
    /* The piece the next read starts, or NULL at the end. */
    const Piece *next_piece() const {
        size_t c = chunk;
        if (c < chunks.size() && at == chunks[c].bytes.size() && round + 1 >= chunks[c].times) c++;
        return c < chunks.size() ? &chunks[c] : nullptr;
    }
    /* Lets the time given pass once before a piece that comes after a silence. */
    static int wt(void *io, int timeout_ms) {
        Pipe *p = static_cast<Pipe *>(io);
        const Piece *next = p->next_piece();
        if (!next || !next->after_silence || p->silences > static_cast<size_t>(next - p->chunks.data())) return 1;
        p->silences = static_cast<size_t>(next - p->chunks.data()) + 1;
        if (p->silence_at_read == SIZE_MAX) p->silence_at_read = p->out_at_read.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return 0;
    }
};

struct Seen {
    uint32_t stream;
    std::string method, path, authority, scheme;
    bool body_null;
    std::string body;
    size_t nb_headers;
};

/* Runs a connection over the given client chunks; the requests seen and the handler's answer
   (a 200 with the body "ok" unless respond is given). */
struct Session {
    Pipe pipe;
    int handshake = 1, run = 1;
    std::string error;
    std::vector<Seen> seen;
    std::vector<Frame> frames;
    std::function<int(K_HTTP2_SERVER *, const K_HTTP2_REQUEST *)> respond;
    int32_t body_timeout_ms = 0; /* above 0: that deadline, kept by the pipe's wait callback */
    int32_t write_timeout_ms = 0; /* above 0: that write time-out, kept by it too */

    void go(const std::vector<std::string> &chunks) {
        std::vector<Piece> pieces;
        for (const std::string &c : chunks) pieces.push_back({c});
        go_pieces(pieces);
    }
    void go_pieces(const std::vector<Piece> &pieces) {
        pipe.chunks = pieces;
        K_HTTP2_SERVER *s = k_http2_server_new(&pipe, Pipe::rd, Pipe::wr);
        ASSERT_NE(s, nullptr);
        if (body_timeout_ms > 0 || write_timeout_ms > 0) {
            K_HTTP2_SERVER_CONFIG cfg;
            k_http2_server_config_defaults(&cfg);
            if (body_timeout_ms > 0) cfg.body_timeout_ms = body_timeout_ms;
            if (write_timeout_ms > 0) cfg.write_timeout_ms = write_timeout_ms;
            cfg.wait = Pipe::wt;
            ASSERT_EQ(k_http2_server_configure(s, &cfg), 0);
        }
        handshake = k_http2_server_handshake(s);
        if (handshake == 0) {
            run = k_http2_server_run(
                s, [](void *user, K_HTTP2_SERVER *srv, const K_HTTP2_REQUEST *r) {
                    Session *self = static_cast<Session *>(user);
                    Seen v{r->stream_id, r->method ? r->method : "", r->path ? r->path : "",
                           r->authority ? r->authority : "", r->scheme ? r->scheme : "", r->body == nullptr,
                           std::string(reinterpret_cast<const char *>(r->body ? r->body : (const unsigned char *)""), r->body_len),
                           r->nb_headers};
                    self->seen.push_back(v);
                    if (self->respond) return self->respond(srv, r);
                    K_HTTP2_HEADER h[1] = {{const_cast<char *>(":status"), const_cast<char *>("200")}};
                    EXPECT_EQ(k_http2_server_respond(srv, r->stream_id, h, 1, "ok", 2), 0);
                    return 0;
                },
                this);
        }
        error = k_http2_server_error(s) ? k_http2_server_error(s) : "";
        k_http2_server_free(&s);
        EXPECT_EQ(s, nullptr);
        frames = parse_frames(pipe.out);
    }
    /* The only RST_STREAM sent was on that stream, with that code. */
    void expect_one_reset(uint32_t stream, uint32_t code) const {
        const std::vector<Frame> rst = of_type(K_H2_RST_STREAM);
        ASSERT_EQ(rst.size(), 1u);
        EXPECT_EQ(rst[0].stream, stream);
        EXPECT_EQ(rst[0].payload, nettest::be32(code));
    }
    std::vector<Frame> of_type(int type) const {
        std::vector<Frame> v;
        for (const Frame &f : frames)
            if (f.type == type) v.push_back(f);
        return v;
    }
};

/* The status of an answer made of one HEADERS frame that ends its stream and holds :status alone;
   "" when it is not one. */
std::string early_status(const Frame &f) {
    if (f.type != K_H2_HEADERS || f.flags != (K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM)) return "";
    K_HPACK_TABLE *t = hpack_table_new(0);
    K_HTTP2_HEADER h[2];
    size_t n = 0;
    std::string status;
    if (hpack_decode(t, reinterpret_cast<const unsigned char *>(f.payload.data()), f.payload.size(), h, 2, &n) == 0 &&
        n == 1 && strcmp(h[0].name, ":status") == 0)
        status = h[0].value;
    h2_free_headers(h, n);
    hpack_table_free(&t);
    return status;
}

std::string unhex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

TEST(Http2Server, FirstBytesAreOurSettingsAndTheConnectionWindowUpdate) {
    Session r;
    r.go({start()});
    ASSERT_EQ(r.handshake, 0);
    EXPECT_EQ(r.run, 0);
    const std::string want = frame(K_H2_SETTINGS, 0, 0, settings(2, 0) + settings(3, 128) + settings(4, 0x7fffffff) +
                                                         settings(6, K_H2_MAX_HEADER_LIST)) +
                             frame(K_H2_WINDOW_UPDATE, 0, 0, nettest::be32(0x7fff0000)) +
                             frame(K_H2_SETTINGS, K_H2_FLAG_ACK, 0);
    EXPECT_EQ(r.pipe.out.substr(0, want.size()), want);
    /* The input ended: GOAWAY with NO_ERROR and last stream 0. */
    ASSERT_FALSE(r.frames.empty());
    EXPECT_EQ(r.frames.back().type, K_H2_GOAWAY);
    EXPECT_EQ(r.frames.back().payload, nettest::be32(0) + nettest::be32(K_H2_NO_ERROR));
}

TEST(Http2Server, RequestsAreDispatchedInStreamOrderWithTheirPseudoHeaders) {
    Session r;
    /* Stream 1: GET with END_STREAM on HEADERS, answered with more than the default window, so the
       server reads on while it waits: streams 3 and 5 both complete then, 5 first. */
    const std::string big(70000, 'b');
    r.respond = [&big](K_HTTP2_SERVER *s, const K_HTTP2_REQUEST *req) {
        K_HTTP2_HEADER h[1] = {{const_cast<char *>(":status"), const_cast<char *>("200")}};
        EXPECT_EQ(k_http2_server_respond(s, req->stream_id, h, 1, big.data(), req->stream_id == 1 ? big.size() : 1), 0);
        return 0;
    };
    const std::string authority = std::string("\x41\x09", 2) + "localhost";
    r.go({start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet + authority),
          frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 3, post("/three")) + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 5, post("/five")) +
              frame(K_H2_DATA, K_H2_FLAG_END_STREAM, 5, "body5") + frame(K_H2_DATA, 0, 3, "bo") +
              frame(K_H2_DATA, K_H2_FLAG_END_STREAM, 3, "dy3") + frame(K_H2_WINDOW_UPDATE, 0, 0, nettest::be32(10000)) +
              frame(K_H2_WINDOW_UPDATE, 0, 1, nettest::be32(10000))});
    ASSERT_EQ(r.run, 0) << r.error;
    ASSERT_EQ(r.seen.size(), 3u);
    EXPECT_EQ(r.seen[0].stream, 1u);
    EXPECT_EQ(r.seen[0].method, "GET");
    EXPECT_EQ(r.seen[0].scheme, "http");
    EXPECT_EQ(r.seen[0].path, "/");
    EXPECT_EQ(r.seen[0].authority, "localhost");
    EXPECT_TRUE(r.seen[0].body_null);
    EXPECT_EQ(r.seen[0].nb_headers, 4u);
    EXPECT_EQ(r.seen[1].stream, 3u);
    EXPECT_EQ(r.seen[1].method, "POST");
    EXPECT_EQ(r.seen[1].path, "/three");
    EXPECT_EQ(r.seen[1].body, "body3");
    EXPECT_EQ(r.seen[2].stream, 5u);
    EXPECT_EQ(r.seen[2].body, "body5");
    /* The body frames take next to nothing of the receive windows: none is answered. */
    EXPECT_EQ(r.of_type(K_H2_WINDOW_UPDATE).size(), 1u); /* the handshake's */
    EXPECT_EQ(r.of_type(K_H2_HEADERS).size(), 3u);
}

TEST(Http2Server, HeaderBlockOverContinuationFramesAndPadding) {
    Session r;
    const std::string block = kGet + std::string("\x41\x09", 2) + "localhost";
    /* PADDED and PRIORITY on HEADERS, the block in three pieces, then two padded DATA frames. */
    const std::string headers_payload = std::string("\x03", 1) + std::string(5, '\0') + block.substr(0, 2) + "pad";
    const std::string data1 = std::string("\x02", 1) + "ab" + "zz", data2 = std::string("\x03", 1) + "c" + "zzz";
    /* The flow-control credit the padded frames took, padding and pad length included: all of
       both frames from the connection's window, the first from the stream's (the second ends it). */
    uint64_t connection_taken = 0, stream_taken = 0;
    r.respond = [&](K_HTTP2_SERVER *s, const K_HTTP2_REQUEST *req) {
        connection_taken = s->window_taken;
        for (const K_HTTP2_STREAM &st : s->streams)
            if (st.in_use && st.id == req->stream_id) stream_taken = st.window_taken;
        return 0;
    };
    r.go({start() + frame(K_H2_HEADERS, K_H2_FLAG_PADDED | K_H2_FLAG_PRIORITY, 1, headers_payload) +
          frame(K_H2_CONTINUATION, 0, 1, block.substr(2, 3)) + frame(K_H2_CONTINUATION, K_H2_FLAG_END_HEADERS, 1, block.substr(5)) +
          frame(K_H2_DATA, K_H2_FLAG_PADDED, 1, data1) + frame(K_H2_DATA, K_H2_FLAG_PADDED | K_H2_FLAG_END_STREAM, 1, data2)});
    ASSERT_EQ(r.run, 0) << r.error;
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.seen[0].authority, "localhost");
    EXPECT_EQ(r.seen[0].body, "abc");
    EXPECT_EQ(connection_taken, data1.size() + data2.size());
    EXPECT_EQ(stream_taken, data1.size());
}

TEST(Http2Server, TrailersAndEmptyDataEndStreams) {
    Session r;
    r.go({start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/a")) + frame(K_H2_DATA, 0, 1, "x") +
          frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, std::string("\x40\x01t\x01v", 5)) +
          frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 3, post("/b")) + frame(K_H2_DATA, K_H2_FLAG_END_STREAM, 3, "") +
          /* The trailer's entry went into the table: stream 5 refers to it as index 62. */
          frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 5, kGet + "\xbe")});
    ASSERT_EQ(r.run, 0) << r.error;
    ASSERT_EQ(r.seen.size(), 3u);
    EXPECT_EQ(r.seen[0].body, "x");
    EXPECT_EQ(r.seen[0].nb_headers, 3u); /* trailers are dropped */
    EXPECT_TRUE(r.seen[1].body_null);
    EXPECT_EQ(r.seen[2].nb_headers, 4u);
}

TEST(Http2Server, The129thConcurrentStreamIsRefusedAndHpackStaysInStep) {
    std::string in = start();
    /* 128 streams opened without END_STREAM keep their slots. */
    for (uint32_t id = 1; id <= 255; id += 2) in += frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, id, post("/p"));
    /* The 129th inserts an entry into the dynamic table; stream 259 then uses it. */
    in += frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 257, kGet + std::string("\x40\x01k\x02vv", 6));
    in += frame(K_H2_DATA, K_H2_FLAG_END_STREAM, 1, "done");
    in += frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 259, kGet + "\xbe");
    Session r;
    r.respond = [](K_HTTP2_SERVER *s, const K_HTTP2_REQUEST *req) {
        if (req->stream_id == 259) {
            EXPECT_STREQ(req->headers[3].name, "k");
            EXPECT_STREQ(req->headers[3].value, "vv");
        }
        (void)s;
        return 0;
    };
    r.go({in});
    ASSERT_EQ(r.run, 0) << r.error;
    r.expect_one_reset(257u, K_H2_REFUSED_STREAM);
    ASSERT_EQ(r.seen.size(), 2u);
    EXPECT_EQ(r.seen[0].stream, 1u);
    EXPECT_EQ(r.seen[1].stream, 259u);
    EXPECT_EQ(r.frames.back().payload.substr(0, 4), nettest::be32(259)); /* GOAWAY's last stream */
}

TEST(Http2Server, BodyLimitsResetWithEnhanceYourCalm) {
    /* 16 MiB is accepted; one byte more resets the stream and the connection goes on. */
    const std::string chunk(16384, 'b');
    const std::vector<Piece> in = {
        {start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/full")) +
         frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 3, post("/over"))},
        {frame(K_H2_DATA, 0, 1, chunk) + frame(K_H2_DATA, 0, 3, chunk), K_H2_MAX_BODY / chunk.size()},
        {frame(K_H2_DATA, K_H2_FLAG_END_STREAM, 1, "") + frame(K_H2_DATA, K_H2_FLAG_END_STREAM, 3, "x") +
         frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 5, kGet)}};
    Session r;
    r.respond = [](K_HTTP2_SERVER *, const K_HTTP2_REQUEST *) { return 0; };
    r.go_pieces(in);
    ASSERT_EQ(r.run, 0) << r.error;
    ASSERT_EQ(r.seen.size(), 2u);
    EXPECT_EQ(r.seen[0].stream, 1u);
    EXPECT_EQ(r.seen[0].body.size(), K_H2_MAX_BODY);
    EXPECT_EQ(r.seen[1].stream, 5u);
    r.expect_one_reset(3u, K_H2_ENHANCE_YOUR_CALM);
}

TEST(Http2Server, AConnectionHoldsNoMoreThanItsShareOfBodies) {
    /* Full bodies fill the connection's share: the next stream's data is reset with
       ENHANCE_YOUR_CALM and a new stream with a body is refused, but a GET is served; once the
       full ones are dispatched, a new upload is taken again. */
    const std::string chunk(16384, 'b');
    const uint32_t full = K_H2_MAX_CONNECTION_BODIES / K_H2_MAX_BODY, over = 2 * full + 1;
    std::vector<Piece> in = {{start()}};
    for (uint32_t id = 1; id <= over; id += 2) in[0].bytes += frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, id, post("/p"));
    for (uint32_t id = 1; id < over; id += 2) in.push_back({frame(K_H2_DATA, 0, id, chunk), K_H2_MAX_BODY / chunk.size()});
    in.push_back({frame(K_H2_DATA, 0, over, chunk) + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, over + 2, post("/refused")) +
                  frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, over + 4, kGet)});
    for (uint32_t id = 1; id < over; id += 2) in.back().bytes += frame(K_H2_DATA, K_H2_FLAG_END_STREAM, id, "");
    in.back().bytes += frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, over + 6, post("/after")) +
                       frame(K_H2_DATA, K_H2_FLAG_END_STREAM, over + 6, "after");
    Session r;
    r.respond = [](K_HTTP2_SERVER *, const K_HTTP2_REQUEST *) { return 0; };
    r.go_pieces(in);
    ASSERT_EQ(r.run, 0) << r.error;
    ASSERT_EQ(r.seen.size(), full + 2);
    EXPECT_EQ(r.seen[0].stream, over + 4);
    for (uint32_t i = 1; i <= full; i++) {
        EXPECT_EQ(r.seen[i].stream, 2 * i - 1);
        EXPECT_EQ(r.seen[i].body.size(), K_H2_MAX_BODY);
    }
    EXPECT_EQ(r.seen.back().stream, over + 6);
    EXPECT_EQ(r.seen.back().body, "after");
    const std::vector<Frame> rst = r.of_type(K_H2_RST_STREAM);
    ASSERT_EQ(rst.size(), 2u);
    EXPECT_EQ(rst[0].stream, over);
    EXPECT_EQ(rst[0].payload, nettest::be32(K_H2_ENHANCE_YOUR_CALM));
    EXPECT_EQ(rst[1].stream, over + 2);
    EXPECT_EQ(rst[1].payload, nettest::be32(K_H2_REFUSED_STREAM));
    EXPECT_EQ(k_http2_server_held_bodies(), 0u);
}

TEST(Http2Server, AnUnfinishedBodyIsAnswered408AtItsDeadlineAndItsMemoryGivenBack) {
    /* The client sends part of a body and falls silent: at the deadline the stream is answered
       408 and reset, and its memory is back before the client sends anything more; its late DATA
       is expected, and the connection goes on. */
    const std::string chunk(16384, 'b');
    constexpr int kChunks = 10;
    Session r;
    r.body_timeout_ms = 50;
    r.go_pieces({{start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/slow"))},
                 {frame(K_H2_DATA, 0, 1, chunk), kChunks},
                 {frame(K_H2_DATA, 0, 1, "late") + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 3, kGet), 1, true}});
    ASSERT_EQ(r.run, 0) << r.error;
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.seen[0].stream, 3u);
    std::vector<Frame> on1;
    for (const Frame &f : r.frames)
        if (f.stream == 1 && f.type != K_H2_WINDOW_UPDATE) on1.push_back(f);
    ASSERT_EQ(on1.size(), 2u);
    EXPECT_EQ(early_status(on1[0]), "408");
    EXPECT_EQ(on1[1].type, K_H2_RST_STREAM);
    EXPECT_EQ(on1[1].payload, nettest::be32(K_H2_NO_ERROR));
    ASSERT_NE(r.pipe.silence_at_read, SIZE_MAX);
    ASSERT_LT(r.pipe.silence_at_read, r.pipe.held_at_read.size());
    /* Each read is noted before it is handled: the last chunk's is not among them. */
    EXPECT_GE(*std::max_element(r.pipe.held_at_read.begin(), r.pipe.held_at_read.end()), (kChunks - 1) * chunk.size());
    EXPECT_EQ(r.pipe.held_at_read[r.pipe.silence_at_read], 0u);
}

TEST(Http2Server, ConfigurationsWhoseTimeOutsAreNotAheadAreRefusedAndChangeNothing) {
    K_HTTP2_SERVER_CONFIG defaults;
    k_http2_server_config_defaults(&defaults);
    EXPECT_EQ(defaults.body_timeout_ms, K_H2_BODY_TIMEOUT_MS);
    EXPECT_EQ(defaults.write_timeout_ms, K_H2_WRITE_TIMEOUT_MS);
    EXPECT_EQ(defaults.wait, nullptr);
    struct Case {
        const char *what;
        int32_t body_ms, write_ms;
        int result;
    };
    const Case cases[] = {
        {"body time-out 0", 0, 1, -1}, {"write time-out 0", 1, 0, -1}, {"write time-out below 0", 1, -5, -1}, {"both 1 ms", 1, 1, 0}};
    for (const Case &c : cases) {
        Pipe pipe;
        K_HTTP2_SERVER *s = k_http2_server_new(&pipe, Pipe::rd, Pipe::wr);
        K_HTTP2_SERVER_CONFIG cfg = defaults;
        cfg.body_timeout_ms = c.body_ms;
        cfg.write_timeout_ms = c.write_ms;
        cfg.wait = Pipe::wt;
        EXPECT_EQ(k_http2_server_configure(s, &cfg), c.result) << c.what;
        const K_HTTP2_SERVER_CONFIG &now = c.result == 0 ? cfg : defaults;
        EXPECT_EQ(s->cfg.body_timeout_ms, now.body_timeout_ms) << c.what;
        EXPECT_EQ(s->cfg.write_timeout_ms, now.write_timeout_ms) << c.what;
        EXPECT_EQ(s->cfg.wait, now.wait) << c.what;
        k_http2_server_free(&s);
    }
}

TEST(Http2Server, ResponseBodyWaitsForWindowUpdates) {
    const std::string body(100000, 'r');
    auto answer = [&body](K_HTTP2_SERVER *s, const K_HTTP2_REQUEST *req) {
        K_HTTP2_HEADER h[1] = {{const_cast<char *>(":status"), const_cast<char *>("200")}};
        k_http2_server_respond(s, req->stream_id, h, 1, body.data(), body.size());
        return 0;
    };
    auto data_bytes = [](const std::string &out) {
        size_t n = 0;
        for (const Frame &f : parse_frames(out))
            if (f.type == K_H2_DATA) n += f.payload.size();
        return n;
    };
    /* The client's window updates come in a later read. */
    Session r;
    r.respond = answer;
    r.go({start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet),
          frame(K_H2_WINDOW_UPDATE, 0, 0, nettest::be32(50000)) + frame(K_H2_WINDOW_UPDATE, 0, 1, nettest::be32(50000))});
    ASSERT_EQ(r.run, 0) << r.error;
    /* The read that brought the window updates saw 65535 body bytes written, no more. */
    ASSERT_GE(r.pipe.out_at_read.size(), 2u);
    EXPECT_EQ(data_bytes(r.pipe.out.substr(0, r.pipe.out_at_read[1])), 65535u);
    EXPECT_EQ(data_bytes(r.pipe.out), 100000u);
    const std::vector<Frame> data = r.of_type(K_H2_DATA);
    EXPECT_EQ(data.back().flags & K_H2_FLAG_END_STREAM, K_H2_FLAG_END_STREAM);
    for (const Frame &f : data) EXPECT_LE(f.payload.size(), 16384u);

    /* A client that closes instead: the response fails and so does the connection's run. */
    Session closed;
    int rc = 0;
    closed.respond = [&](K_HTTP2_SERVER *s, const K_HTTP2_REQUEST *req) {
        K_HTTP2_HEADER h[1] = {{const_cast<char *>(":status"), const_cast<char *>("200")}};
        rc = k_http2_server_respond(s, req->stream_id, h, 1, body.data(), body.size());
        return 0;
    };
    closed.go({start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet)});
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(closed.error, "HTTP/2: the peer never reopened the send window");
    EXPECT_EQ(data_bytes(closed.pipe.out), 65535u);
}

namespace {

/* Frames of a stream, WINDOW_UPDATEs left out. */
std::vector<Frame> on_stream(const Session &r, uint32_t stream) {
    std::vector<Frame> v;
    for (const Frame &f : r.frames)
        if (f.stream == stream && f.type != K_H2_WINDOW_UPDATE) v.push_back(f);
    return v;
}

/* Where the first frame of a type (on a stream, when given) stands among those written, or -1. */
int position(const Session &r, int type, int64_t stream = -1) {
    for (size_t i = 0; i < r.frames.size(); i++)
        if (r.frames[i].type == type && (stream < 0 || r.frames[i].stream == stream)) return static_cast<int>(i);
    return -1;
}

/* Answers stream 1 with `size` bytes and any other with headers alone; stream 1's result and
   error text are kept. */
struct SlowAnswer {
    size_t size;
    int rc = 0;
    std::string error;
    explicit SlowAnswer(size_t bytes) : size(bytes) {}
    void install(Session &r) {
        r.respond = [this](K_HTTP2_SERVER *s, const K_HTTP2_REQUEST *req) {
            K_HTTP2_HEADER h[1] = {{const_cast<char *>(":status"), const_cast<char *>("200")}};
            const std::string body(req->stream_id == 1 ? size : 0, 'r');
            const int result = k_http2_server_respond(s, req->stream_id, h, 1, body.data(), body.size());
            if (req->stream_id == 1) {
                rc = result;
                error = k_http2_server_error(s) ? k_http2_server_error(s) : "";
            }
            return 0;
        };
    }
};

size_t data_bytes(const std::vector<Frame> &frames) {
    size_t n = 0;
    for (const Frame &f : frames)
        if (f.type == K_H2_DATA) n += f.payload.size();
    return n;
}

}  // namespace

TEST(Http2Server, AResponseThatGetsNoCreditIsResetAtItsWriteTimeOutAndTheConnectionGoesOn) {
    /* The client gives its streams no window and falls silent: at the write time-out stream 1's
       answer is reset with CANCEL, its request's body is given back and stream 3, which waited
       behind it, is answered, all before the client sends anything more. */
    Session r;
    r.write_timeout_ms = 50;
    SlowAnswer answer(1000);
    answer.install(r);
    r.go_pieces({{start(settings(K_H2_SETTINGS_INITIAL_WINDOW_SIZE, 0)) + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/up")) +
                  frame(K_H2_DATA, K_H2_FLAG_END_STREAM, 1, std::string(5000, 'u')) +
                  frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 3, kGet)},
                 {frame(K_H2_PING, 0, 0, "12345678"), 1, true}});
    ASSERT_EQ(r.run, 0) << r.error;
    ASSERT_EQ(r.seen.size(), 2u);
    EXPECT_EQ(answer.rc, -1);
    EXPECT_EQ(answer.error, "HTTP/2: the response's write time-out passed");
    const std::vector<Frame> on1 = on_stream(r, 1);
    ASSERT_EQ(on1.size(), 2u);
    EXPECT_EQ(on1[0].type, K_H2_HEADERS);
    EXPECT_EQ(on1[1].type, K_H2_RST_STREAM);
    EXPECT_EQ(on1[1].payload, nettest::be32(K_H2_CANCEL));
    EXPECT_LT(position(r, K_H2_RST_STREAM, 1), position(r, K_H2_HEADERS, 3));
    EXPECT_LT(position(r, K_H2_HEADERS, 3), position(r, K_H2_PING));
    ASSERT_NE(r.pipe.silence_at_read, SIZE_MAX);
    EXPECT_EQ(r.pipe.held_at_read[r.pipe.silence_at_read], 0u);
}

TEST(Http2Server, AResponseTheClientLetsThroughSlowerThanTheFloorIsReset) {
    /* A write time-out of 100 ms asks 102 bytes of each period (K_H2_WRITE_FLOOR a second). The
       client opens stream 1's window a byte at a time, then falls silent twice: 50 bytes in the
       first period are too few, and the answer is reset before the first PING; 150 are enough
       for one more period, and the reset comes after it, when the client gave nothing. */
    constexpr int32_t kTimeoutMs = 100;
    ASSERT_EQ(K_H2_WRITE_FLOOR * kTimeoutMs / 1000, 102);
    for (const size_t dribble : {50, 150}) {
        SCOPED_TRACE(std::to_string(dribble) + " bytes in the first period");
        Session r;
        r.write_timeout_ms = kTimeoutMs;
        SlowAnswer answer(10000);
        answer.install(r);
        r.go_pieces({{start(settings(K_H2_SETTINGS_INITIAL_WINDOW_SIZE, 0)) +
                      frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet)},
                     {frame(K_H2_WINDOW_UPDATE, 0, 1, nettest::be32(1)), dribble},
                     {frame(K_H2_PING, 0, 0, "first..."), 1, true},
                     {frame(K_H2_PING, 0, 0, "second.."), 1, true}});
        ASSERT_EQ(r.run, 0) << r.error;
        EXPECT_EQ(answer.rc, -1);
        EXPECT_EQ(answer.error, "HTTP/2: the response's write time-out passed");
        EXPECT_EQ(data_bytes(r.frames), dribble);
        const std::vector<Frame> rst = r.of_type(K_H2_RST_STREAM);
        ASSERT_EQ(rst.size(), 1u);
        EXPECT_EQ(rst[0].payload, nettest::be32(K_H2_CANCEL));
        const int pings_before = (int)(position(r, K_H2_RST_STREAM) > position(r, K_H2_PING));
        EXPECT_EQ(pings_before, dribble < 102 ? 0 : 1);
    }
}

TEST(Http2Server, WindowUpdatesOfLessThanTheFloorEarnTheirDataNoAllowance) {
    /* A client that opens stream 1's window a byte at a time pays for each DATA frame it brings
       with its idle allowance, and the connection ends past it; one that gives back
       K_H2_MIN_WINDOW_CREDIT at a time has its answer go out whole. */
    struct Case {
        uint32_t credit;
        size_t updates;
        bool ends;
    };
    for (const Case c : {Case{1, K_H2_MAX_IDLE_FRAMES + 1, true}, Case{K_H2_MIN_WINDOW_CREDIT, K_H2_MAX_IDLE_FRAMES + 100, false}}) {
        SCOPED_TRACE("updates of " + std::to_string(c.credit));
        Session r;
        SlowAnswer answer(c.credit * c.updates + (c.ends ? 1 : 0));
        answer.install(r);
        r.go_pieces({{start(settings(K_H2_SETTINGS_INITIAL_WINDOW_SIZE, 0)) +
                      frame(K_H2_WINDOW_UPDATE, 0, 0, nettest::be32(static_cast<uint32_t>(answer.size))) +
                      frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet)},
                     {frame(K_H2_WINDOW_UPDATE, 0, 1, nettest::be32(c.credit)), c.updates}});
        if (c.ends) {
            EXPECT_EQ(r.run, -1);
            EXPECT_EQ(r.error, "HTTP/2: too many frames that ask for nothing");
            EXPECT_EQ(data_bytes(r.frames), (size_t)K_H2_MAX_IDLE_FRAMES);
            ASSERT_FALSE(r.frames.empty());
            EXPECT_EQ(nettest::get_be32(r.frames.back().payload, 4), (uint32_t)K_H2_ENHANCE_YOUR_CALM);
        } else {
            EXPECT_EQ(r.run, 0) << r.error;
            EXPECT_EQ(answer.rc, 0) << answer.error;
            EXPECT_EQ(data_bytes(r.frames), answer.size);
        }
    }
}

TEST(Http2Server, InitialWindowSizeSettingsMoveOpenStreams) {
    /* INITIAL_WINDOW_SIZE 0: DATA waits for a WINDOW_UPDATE on the stream. */
    const std::string body(1000, 'r');
    Session r;
    r.respond = [&body](K_HTTP2_SERVER *s, const K_HTTP2_REQUEST *req) {
        K_HTTP2_HEADER h[1] = {{const_cast<char *>(":status"), const_cast<char *>("200")}};
        EXPECT_EQ(k_http2_server_respond(s, req->stream_id, h, 1, body.data(), body.size()), 0);
        return 0;
    };
    r.go({start(settings(4, 0)) + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet),
          frame(K_H2_WINDOW_UPDATE, 0, 1, nettest::be32(600)), frame(K_H2_WINDOW_UPDATE, 0, 1, nettest::be32(0x7fffffff))});
    ASSERT_EQ(r.run, 0) << r.error;
    const std::vector<Frame> data = r.of_type(K_H2_DATA);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].payload.size(), 600u);
    EXPECT_EQ(data[1].payload.size(), 400u);
}

TEST(Http2Server, WindowsMayReachTheLargestButNotPassIt) {
    Pipe pipe;
    pipe.chunks = {Piece{start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/p")) +
                   frame(K_H2_WINDOW_UPDATE, 0, 0, nettest::be32(0x7fffffff - 65535)) +
                   frame(K_H2_WINDOW_UPDATE, 0, 1, nettest::be32(0x7fffffff - 65535)) +
                   frame(K_H2_WINDOW_UPDATE, 0, 0, nettest::be32(1))}};
    K_HTTP2_SERVER *s = k_http2_server_new(&pipe, Pipe::rd, Pipe::wr);
    ASSERT_EQ(k_http2_server_handshake(s), 0);
    for (int i = 0; i < 3; i++) ASSERT_EQ(srv_next_frame(s), 1);
    EXPECT_EQ(s->send_window, K_H2_MAX_WINDOW);
    EXPECT_EQ(s->streams[0].send_window, K_H2_MAX_WINDOW);
    EXPECT_EQ(srv_next_frame(s), -1);
    EXPECT_STREQ(k_http2_server_error(s), "HTTP/2: the connection's window passed 2^31-1");
    EXPECT_EQ(k_http2_server_error_code(s), (uint32_t)K_H2_FLOW_CONTROL_ERROR);
    k_http2_server_free(&s);
}

TEST(Http2Server, ResponseHeaderBlocksSplitIntoContinuationFrames) {
    std::vector<K_HTTP2_HEADER> h;
    h2test::add_header(h, ":status", "200");
    for (int i = 0; i < 40; i++) h2test::add_header(h, "x-filler", std::string(1000, 'f'));
    Session r;
    r.respond = [&h](K_HTTP2_SERVER *s, const K_HTTP2_REQUEST *req) {
        EXPECT_EQ(k_http2_server_respond(s, req->stream_id, h.data(), h.size(), nullptr, 0), 0);
        return 0;
    };
    r.go({start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet)});
    h2_free_headers(h.data(), h.size());
    std::vector<Frame> block;
    for (const Frame &f : r.frames)
        if (f.stream == 1) block.push_back(f);
    ASSERT_EQ(block.size(), 3u);
    EXPECT_EQ(block[0].type, K_H2_HEADERS);
    EXPECT_EQ(block[0].flags, K_H2_FLAG_END_STREAM);
    EXPECT_EQ(block[0].payload.size(), 16384u);
    EXPECT_EQ(block[1].type, K_H2_CONTINUATION);
    EXPECT_EQ(block[1].flags, 0);
    EXPECT_EQ(block[2].type, K_H2_CONTINUATION);
    EXPECT_EQ(block[2].flags, K_H2_FLAG_END_HEADERS);
    /* The whole block decodes to what was sent. */
    K_HPACK_TABLE *t = hpack_table_new(0);
    const std::string all = block[0].payload + block[1].payload + block[2].payload;
    K_HTTP2_HEADER out[64];
    size_t n = 0;
    ASSERT_EQ(hpack_decode(t, reinterpret_cast<const unsigned char *>(all.data()), all.size(), out, 64, &n), 0);
    EXPECT_EQ(n, 41u);
    h2_free_headers(out, n);
    hpack_table_free(&t);
}

TEST(Http2Server, DataAfterTheEndOfAStreamResetsItAndLeavesItsBodyAlone) {
    /* The callback holds the body while its answer waits for credit; the client's late DATA on
       the ended stream resets it (STREAM_CLOSED) and must not grow (and so perhaps move) it. */
    Session r;
    size_t body_len_after = 0;
    std::string error;
    r.respond = [&](K_HTTP2_SERVER *s, const K_HTTP2_REQUEST *req) {
        K_HTTP2_HEADER h[1] = {{const_cast<char *>(":status"), const_cast<char *>("200")}};
        const std::string big(70000, 'x');
        EXPECT_EQ(k_http2_server_respond(s, req->stream_id, h, 1, big.data(), big.size()), -1);
        error = k_http2_server_error(s);
        for (const K_HTTP2_STREAM &st : s->streams)
            if (st.in_use && st.id == req->stream_id) body_len_after = st.body.length;
        return 0;
    };
    r.go({start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/p")) + frame(K_H2_DATA, K_H2_FLAG_END_STREAM, 1, "abc"),
          frame(K_H2_DATA, 0, 1, std::string(5000, 'l')) + frame(K_H2_WINDOW_UPDATE, 0, 0, nettest::be32(10000)) +
              frame(K_H2_WINDOW_UPDATE, 0, 1, nettest::be32(10000))});
    ASSERT_EQ(r.run, 0) << r.error;
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.seen[0].body, "abc");
    EXPECT_EQ(body_len_after, 3u);
    EXPECT_EQ(error, "HTTP/2: the stream was reset while the response was being written");
    r.expect_one_reset(1, K_H2_STREAM_CLOSED);
}

TEST(Http2Server, DataOnAnAnsweredStreamIsResetStreamClosed) {
    Session r;
    r.go({start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet),
          frame(K_H2_DATA, 0, 1, "late") + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 3, kGet)});
    ASSERT_EQ(r.run, 0) << r.error;
    ASSERT_EQ(r.seen.size(), 2u);
    r.expect_one_reset(1, K_H2_STREAM_CLOSED);
}

TEST(Http2Server, FloodCountsStartAgainWithEachRequest) {
    /* Bursts up to the bounds, each followed by a request, never end the connection. */
    std::string in = start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/upload"));
    for (uint32_t id = 3; id <= 7; id += 2) {
        for (int i = 0; i < K_H2_MAX_CONTROL_ANSWERS; i++) in += frame(K_H2_PING, 0, 0, "12345678");
        for (int i = 0; i < K_H2_MAX_EMPTY_FRAMES; i++) in += frame(K_H2_DATA, 0, 1);
        for (int i = 0; i < K_H2_MAX_IDLE_FRAMES; i++) in += frame(K_H2_WINDOW_UPDATE, 0, 0, nettest::be32(1));
        in += frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, id, kGet);
    }
    in += frame(K_H2_DATA, K_H2_FLAG_END_STREAM, 1, "x");
    Session r;
    r.go({in});
    EXPECT_EQ(r.run, 0) << r.error;
    EXPECT_EQ(r.seen.size(), 4u);
    EXPECT_EQ(r.of_type(K_H2_PING).size(), 3u * K_H2_MAX_CONTROL_ANSWERS);
    EXPECT_TRUE(r.of_type(K_H2_RST_STREAM).empty());
}

namespace {

/* A flood: after the handshake and `prefix`, `unit` (one read each, `unit_frames` frames) over and
   over. It must end the connection with ENHANCE_YOUR_CALM and `error`, after at most `bound`
   frames of the flood read, and at most `answers` (the flood's named bound, or 0) frames written
   in answer to it, of `answer_type` only when it is given. A unit of "" is `prefix` alone, which
   then holds the flood. */
struct Flood {
    const char *name;
    std::string prefix, unit;
    size_t unit_frames;
    const char *error;
    size_t bound, answers;
    int answer_type = -1;
};

/* The frames the server wrote beyond the handshake's three and the final GOAWAY, of one type when
   it is given. */
size_t answers_written(const Session &r, int type) {
    if (type >= 0) return r.of_type(type).size();
    return r.frames.size() - 4;
}

}  // namespace

TEST(Http2Server, FloodsEndWithEnhanceYourCalmAfterTheirNamedNumberOfFrames) {
    const std::string open1 = frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/upload"));
    const std::string get1 = frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet);
    const std::string ping = frame(K_H2_PING, 0, 0, "12345678");
    std::string nine_pings;
    for (int i = 0; i < 9; i++) nine_pings += ping;
    std::string all_slots, refused;
    for (uint32_t id = 1; id < 2 * K_H2_MAX_STREAMS; id += 2) all_slots += frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, id, post("/p"));
    for (uint32_t i = 0; i <= K_H2_MAX_CONTROL_ANSWERS; i++)
        refused += frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 2 * (K_H2_MAX_STREAMS + i) + 1, kGet);
    /* One 4,000-byte entry, then blocks naming it 1,000 times each (4 MB for 1 KB). */
    std::string inflated = frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1,
                                 kGet + std::string("\x40\x05x-big\x7f\xa1\x1e", 10) + std::string(4000, 'A'));
    for (uint32_t i = 1; i <= K_H2_MAX_INFLATED_BLOCKS + 1; i++)
        inflated += frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 2 * i + 1, kGet + std::string(1000, '\xbe'));
    /* A POST with an upper-case field name: malformed, its stream is reset. */
    const std::string reset1 = frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/upload") + std::string("\x00\x04X-Up\x01" "1", 8));
    const std::string d256 = frame(K_H2_DATA, 0, 1, std::string(256, 'd'));
    const char *answers = "HTTP/2: too many frames to answer", *idle = "HTTP/2: too many frames that ask for nothing";
    const Flood floods[] = {
        /* Body bytes ask nothing (no window update answers them) and do not reset the count. */
        {"PINGs between small DATA frames", open1, nine_pings + frame(K_H2_DATA, 0, 1, "x"), 10, answers,
         K_H2_MAX_CONTROL_ANSWERS * 10 / 9, K_H2_MAX_CONTROL_ANSWERS},
        {"PRIORITY frames of the wrong length", open1, frame(K_H2_PRIORITY, 0, 1, std::string(4, '\0')), 1, answers,
         K_H2_MAX_CONTROL_ANSWERS, K_H2_MAX_CONTROL_ANSWERS},
        {"self-dependent PRIORITY frames", open1, frame(K_H2_PRIORITY, 0, 1, nettest::be32(1) + "\x10"), 1, answers,
         K_H2_MAX_CONTROL_ANSWERS, K_H2_MAX_CONTROL_ANSWERS},
        {"new streams while every slot is taken", all_slots + refused, "", 0, answers, 0, K_H2_MAX_CONTROL_ANSWERS},
        /* Frames on streams we closed or reset: the first DATA on an answered stream is reset
           STREAM_CLOSED (after the GET's HEADERS and DATA, whose window updates are allowed). */
        {"DATA on an answered stream", get1, d256, 1, idle, K_H2_MAX_IDLE_FRAMES + 4, 3},
        {"DATA on a stream we reset", reset1, d256, 1, idle, K_H2_MAX_IDLE_FRAMES + 1, 1},
        {"HEADERS on a stream we reset", reset1, frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet), 1,
         idle, K_H2_MAX_IDLE_FRAMES + 1, 1},
        {"padded DATA without content", open1, frame(K_H2_DATA, K_H2_FLAG_PADDED, 1, "\xff" + std::string(255, '\0')), 1,
         "HTTP/2: too many empty frames", K_H2_MAX_EMPTY_FRAMES + 1, 0},
        {"WINDOW_UPDATE(1) on stream 0", "", frame(K_H2_WINDOW_UPDATE, 0, 0, nettest::be32(1)), 1, idle,
         K_H2_MAX_IDLE_FRAMES + 1, 0},
        /* The answer to the GET was a DATA frame: two window updates more are allowed. */
        {"WINDOW_UPDATE on a closed stream", get1, frame(K_H2_WINDOW_UPDATE, 0, 1, nettest::be32(1)), 1, idle,
         K_H2_MAX_IDLE_FRAMES + 3, 2},
        {"unknown frame types", "", frame(0x42, 0, 0, "??"), 1, idle, K_H2_MAX_IDLE_FRAMES + 1, 0},
        {"valid PRIORITY frames", open1, frame(K_H2_PRIORITY, 0, 1, std::string(4, '\0') + "\x10"), 1, idle,
         K_H2_MAX_IDLE_FRAMES + 1, 0},
        {"PING ACKs never asked for", "", frame(K_H2_PING, K_H2_FLAG_ACK, 0, "12345678"), 1, idle, K_H2_MAX_IDLE_FRAMES + 1, 0},
        {"SETTINGS ACKs never asked for", "", frame(K_H2_SETTINGS, K_H2_FLAG_ACK, 0), 1, idle, K_H2_MAX_IDLE_FRAMES + 1, 0},
        /* The GET that enters the large entry is answered (HEADERS and DATA), and each inflated
           block within the bound 431. */
        {"header blocks naming a large entry over and over", inflated, "", 0, "HTTP/2: too many inflated header blocks", 0,
         K_H2_MAX_INFLATED_BLOCKS + 2},
    };
    for (const Flood &f : floods) {
        Session r;
        std::vector<Piece> in = {{start() + f.prefix}};
        if (!f.unit.empty()) in.push_back({f.unit, 4 * f.bound / f.unit_frames + 4});
        r.go_pieces(in);
        EXPECT_EQ(r.run, -1) << f.name;
        EXPECT_EQ(r.error, f.error) << f.name;
        ASSERT_FALSE(r.frames.empty()) << f.name;
        EXPECT_EQ(r.frames.back().type, K_H2_GOAWAY) << f.name;
        EXPECT_EQ(nettest::get_be32(r.frames.back().payload, 4), (uint32_t)K_H2_ENHANCE_YOUR_CALM) << f.name;
        EXPECT_LE(answers_written(r, f.answer_type), f.answers) << f.name;
        /* Each read after the handshake's brought one unit. */
        if (!f.unit.empty()) {
            EXPECT_LE((r.pipe.out_at_read.size() - 1) * f.unit_frames, f.bound + f.unit_frames) << f.name;
        }
    }
}

TEST(Http2Server, WindowUpdatesForOurDataAreAllowedBesideTheIdleBound) {
    /* Large windows from the start: the answer's 64 DATA frames go out at once, and the client's
       window updates for them (two each, giving back what each took) come after the request was
       dispatched, with the request's own allowance of small ones: one more ends the connection. */
    constexpr size_t kFrames = 64;
    const std::string big(kFrames * K_H2_MAX_FRAME_SIZE, 'r');
    for (const size_t extra : {0, 1}) {
        Session r;
        r.respond = [&big](K_HTTP2_SERVER *s, const K_HTTP2_REQUEST *req) {
            K_HTTP2_HEADER h[1] = {{const_cast<char *>(":status"), const_cast<char *>("200")}};
            EXPECT_EQ(k_http2_server_respond(s, req->stream_id, h, 1, big.data(), req->stream_id == 1 ? big.size() : 1), 0);
            return 0;
        };
        std::string in = start(settings(K_H2_SETTINGS_INITIAL_WINDOW_SIZE, K_H2_MAX_WINDOW)) +
                         frame(K_H2_WINDOW_UPDATE, 0, 0, nettest::be32(K_H2_MAX_WINDOW - K_H2_DEFAULT_WINDOW - big.size())) +
                         frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet);
        std::string updates;
        for (size_t i = 0; i < 2 * kFrames; i++) updates += frame(K_H2_WINDOW_UPDATE, 0, i % 2, nettest::be32(K_H2_MAX_FRAME_SIZE));
        for (size_t i = 0; i < K_H2_MAX_IDLE_FRAMES + extra; i++) updates += frame(K_H2_WINDOW_UPDATE, 0, 0, nettest::be32(1));
        r.go({in, updates + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 3, kGet)});
        if (extra == 0) {
            EXPECT_EQ(r.run, 0) << r.error;
            EXPECT_EQ(r.seen.size(), 2u);
        } else {
            EXPECT_EQ(r.run, -1);
            EXPECT_EQ(r.error, "HTTP/2: too many frames that ask for nothing");
            EXPECT_EQ(r.seen.size(), 1u);
        }
    }
}

TEST(Http2Server, StreamsOpenedAndResetOverAndOverEndTheConnection) {
    /* Each request is answered before its reset arrives: a handler runs for every pair, so the
       pairs are bounded too. */
    std::string in = start();
    for (uint32_t i = 0; i < 5000; i++)
        in += frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 2 * i + 1, kGet) +
              frame(K_H2_RST_STREAM, 0, 2 * i + 1, nettest::be32(K_H2_CANCEL));
    Session r;
    r.go({in});
    EXPECT_EQ(r.run, -1);
    EXPECT_EQ(r.error, "HTTP/2: too many streams reset by the peer");
    EXPECT_GE(r.seen.size(), (size_t)K_H2_MAX_PEER_RESETS);
    EXPECT_LE(r.seen.size(), (size_t)(2 * K_H2_MAX_PEER_RESETS + 1));
    ASSERT_FALSE(r.frames.empty());
    EXPECT_EQ(r.frames.back().type, K_H2_GOAWAY);
    EXPECT_EQ(nettest::get_be32(r.frames.back().payload, 4), (uint32_t)K_H2_ENHANCE_YOUR_CALM);
}

namespace {

/* A connection over a pipe whose requests are answered 200 "ok"; it is left open (and holds what
   it holds) for the caller to free. */
K_HTTP2_SERVER *served(Pipe &pipe) {
    K_HTTP2_SERVER *s = k_http2_server_new(&pipe, Pipe::rd, Pipe::wr);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(k_http2_server_handshake(s), 0);
    EXPECT_EQ(k_http2_server_run(
                  s,
                  [](void *, K_HTTP2_SERVER *srv, const K_HTTP2_REQUEST *r) {
                      K_HTTP2_HEADER h[1] = {{const_cast<char *>(":status"), const_cast<char *>("200")}};
                      return k_http2_server_respond(srv, r->stream_id, h, 1, "ok", 2);
                  },
                  nullptr),
              0);
    return s;
}

/* (stream, code) of each RST_STREAM written, and the streams answered. */
using Resets = std::vector<std::pair<uint32_t, uint32_t>>;
Resets resets(const Pipe &pipe) {
    Resets v;
    for (const Frame &f : parse_frames(pipe.out))
        if (f.type == K_H2_RST_STREAM) v.push_back({f.stream, nettest::get_be32(f.payload, 0)});
    return v;
}

std::vector<uint32_t> answered(const Pipe &pipe) {
    std::vector<uint32_t> v;
    for (const Frame &f : parse_frames(pipe.out))
        if (f.type == K_H2_HEADERS) v.push_back(f.stream);
    return v;
}

/* The handshake, then `streams` POSTs that each send `bytes` in frames of 16 KiB and never end. */
std::vector<Piece> holding(uint32_t streams, size_t bytes) {
    const std::string chunk(std::min<size_t>(bytes, 16384), 'b');
    std::vector<Piece> in = {{start()}};
    for (uint32_t i = 0; i < streams; i++) in[0].bytes += frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 2 * i + 1, post("/hold"));
    std::string round;
    for (uint32_t i = 0; i < streams; i++) round += frame(K_H2_DATA, 0, 2 * i + 1, chunk);
    in.push_back({round, bytes / chunk.size()});
    return in;
}

/* A connection over p that holds `streams` unfinished bodies of `bytes` each. */
K_HTTP2_SERVER *held_by(Pipe &p, uint32_t streams, size_t bytes) {
    p.chunks = holding(streams, bytes);
    return served(p);
}

}  // namespace

TEST(Http2Server, HeldBodiesAreSharedFairlyAcrossConnections) {
    /* Under a process bound of 8 MiB a connection's share is 4 MiB and large bodies may fill 7.
       A fills its share: its next body is reset (ENHANCE_YOUR_CALM) and its next upload refused,
       its GET served. B fills what large bodies may take: its next body is refused
       (REFUSED_STREAM), for the process and not for itself. C, holding nothing, still has its
       GET and a small POST served from the reserve, but not a larger upload. */
    constexpr uint64_t kLimit = 8 << 20;
    k_http2_server_set_held_body_limit(kLimit);
    const std::string chunk(16384, 'b');
    const size_t share = kLimit / 2 / chunk.size(), large = (kLimit - kLimit / K_H2_BODY_RESERVE_PART) / chunk.size();

    Pipe a;
    a.chunks = {{start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/a")) +
                 frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 3, post("/b"))},
                {frame(K_H2_DATA, 0, 1, chunk), share},
                {frame(K_H2_DATA, 0, 3, chunk) + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 5, post("/c")) +
                 frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 7, kGet)}};
    K_HTTP2_SERVER *sa = served(a);
    EXPECT_EQ(resets(a), (Resets{{3, K_H2_ENHANCE_YOUR_CALM}, {5, K_H2_REFUSED_STREAM}}));
    EXPECT_EQ(answered(a), std::vector<uint32_t>{7});
    EXPECT_EQ(k_http2_server_held_bodies(), kLimit / 2);

    Pipe b;
    b.chunks = {{start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/a")) +
                 frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 3, post("/b"))},
                {frame(K_H2_DATA, 0, 1, chunk), large - share},
                {frame(K_H2_DATA, 0, 3, chunk)}};
    K_HTTP2_SERVER *sb = served(b);
    EXPECT_EQ(resets(b), (Resets{{3, K_H2_REFUSED_STREAM}}));
    EXPECT_EQ(k_http2_server_held_bodies(), large * chunk.size());

    Pipe c;
    c.chunks = {{start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet) +
                 frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 3, post("/small")) + frame(K_H2_DATA, K_H2_FLAG_END_STREAM, 3, "small") +
                 frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 5, post("/larger"))},
                {frame(K_H2_DATA, 0, 5, chunk), K_H2_SMALL_BODY / chunk.size() + 1}};
    K_HTTP2_SERVER *sc = served(c);
    EXPECT_EQ(answered(c), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(resets(c), (Resets{{5, K_H2_REFUSED_STREAM}}));
    k_http2_server_free(&sc);
    EXPECT_EQ(k_http2_server_held_bodies(), large * chunk.size());

    k_http2_server_free(&sa);
    k_http2_server_free(&sb);
    EXPECT_EQ(k_http2_server_held_bodies(), 0u);
    k_http2_server_set_held_body_limit(0);
}

TEST(Http2Server, SmallDataFramesOfABodyAreNotAnswered) {
    /* However small its frames, a body is read whole and costs no window update: the windows are
       credited back in bulk (see below). */
    struct Case {
        size_t frames, size;
    };
    for (const Case c : {Case{1000, 100}, Case{5000, 10}, Case{1000, 1000}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames of " + std::to_string(c.size) + " bytes");
        std::string in = start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/echo")), want;
        for (size_t i = 0; i < c.frames; i++) {
            const std::string piece(c.size, static_cast<char>('a' + i % 26));
            in += frame(K_H2_DATA, i + 1 == c.frames ? K_H2_FLAG_END_STREAM : 0, 1, piece);
            want += piece;
        }
        Session r;
        r.go({in + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 3, kGet)});
        ASSERT_EQ(r.run, 0) << r.error;
        ASSERT_EQ(r.seen.size(), 2u);
        EXPECT_EQ(r.seen[0].body, want);
        EXPECT_EQ(r.of_type(K_H2_WINDOW_UPDATE).size(), 1u); /* the handshake's */
        EXPECT_TRUE(r.of_type(K_H2_RST_STREAM).empty());
    }
}

TEST(Http2Server, TheConnectionsWindowIsCreditedBackOnceHalfOfItIsTaken) {
    /* DATA on a stream we reset asks nothing, but takes the connection's window all the same:
       1 GiB of it, with a GET after every 500 frames (frames that ask nothing are bounded by the
       requests dispatched), is credited back once, for all of it. */
    constexpr size_t kBurst = 500;
    const std::string late = frame(K_H2_DATA, 0, 1, std::string(K_H2_MAX_FRAME_SIZE, 'l'));
    const uint64_t frames = (K_H2_WINDOW_UPDATE_AT + K_H2_MAX_FRAME_SIZE - 1) / K_H2_MAX_FRAME_SIZE;
    std::vector<Piece> in = {{start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/up") + std::string("\x00\x04X-Up\x01" "1", 8))}};
    for (uint64_t sent = 0, id = 3; sent < frames; sent += kBurst, id += 2) {
        in.push_back({late, std::min<uint64_t>(kBurst, frames - sent)});
        in.push_back({frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, (uint32_t)id, kGet)});
    }
    Session r;
    r.go_pieces(in);
    ASSERT_EQ(r.run, 0) << r.error;
    EXPECT_EQ(r.seen.size(), (frames + kBurst - 1) / kBurst);
    const std::vector<Frame> wu = r.of_type(K_H2_WINDOW_UPDATE);
    ASSERT_EQ(wu.size(), 2u);
    EXPECT_EQ(wu[1].stream, 0u);
    EXPECT_EQ(nettest::get_be32(wu[1].payload, 0), frames * K_H2_MAX_FRAME_SIZE);
    r.expect_one_reset(1, K_H2_PROTOCOL_ERROR);
}

TEST(Http2Server, ASmallBodyTakesMemoryBackFromTheConnectionsThatHoldTheMost) {
    /* Under a bound of 2 MiB (32 small bodies of 64 KiB) A holds 14 of them, B 15 and C 3, each
       connection under 1 MiB: the process is full. D's small body, which it never ends, takes
       memory back from B, which holds the most; then E's small POST takes it from A, which holds
       as much as B now and has held it longer. Each is served, and the streams taken are reset
       with ENHANCE_YOUR_CALM when their connection next reads. */
    constexpr uint64_t kLimit = 2 << 20;
    constexpr size_t kBody = 64 << 10;
    k_http2_server_set_held_body_limit(kLimit);
    Pipe a, b, c, d, e;
    K_HTTP2_SERVER *sa = held_by(a, 14, kBody), *sb = held_by(b, 15, kBody), *sc = held_by(c, 3, kBody);
    EXPECT_EQ(k_http2_server_held_bodies(), kLimit);
    EXPECT_TRUE(resets(a).empty() && resets(b).empty() && resets(c).empty());

    K_HTTP2_SERVER *sd = held_by(d, 1, kBody);
    EXPECT_TRUE(resets(d).empty());
    EXPECT_EQ(sb->held_body.load(), 14 * kBody);
    EXPECT_EQ(sa->held_body.load(), 14 * kBody);
    e.chunks = {{start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/small")) +
                 frame(K_H2_DATA, K_H2_FLAG_END_STREAM, 1, std::string(100, 's'))}};
    K_HTTP2_SERVER *se = served(e);
    EXPECT_EQ(answered(e), std::vector<uint32_t>{1});
    EXPECT_EQ(sa->held_body.load(), 13 * kBody);
    for (const Pipe *p : {&a, &b, &c, &d, &e})
        EXPECT_LE(*std::max_element(p->held_at_read.begin(), p->held_at_read.end()), kLimit);

    /* The holders hear of it at their next read: one stream each, the first that held the most. */
    EXPECT_EQ(srv_next_frame(sa), 0);
    EXPECT_EQ(srv_next_frame(sb), 0);
    EXPECT_EQ(srv_next_frame(sc), 0);
    EXPECT_EQ(resets(a), (Resets{{1, K_H2_ENHANCE_YOUR_CALM}}));
    EXPECT_EQ(resets(b), (Resets{{1, K_H2_ENHANCE_YOUR_CALM}}));
    EXPECT_TRUE(resets(c).empty());
    for (K_HTTP2_SERVER *s : {sa, sb, sc, sd, se}) k_http2_server_free(&s);
    EXPECT_EQ(k_http2_server_held_bodies(), 0u);
    k_http2_server_set_held_body_limit(0);
}

TEST(Http2Server, ConnectionsHoldingOnePageEachRefuseNoOthersSmallBody) {
    /* Under a bound of 16 pages, 16 connections each hold a body of 100 bytes, a page each: a
       17th connection's small POST takes the page of the one that has held its own longest. */
    constexpr size_t kHolders = 16;
    k_http2_server_set_held_body_limit(kHolders * K_H2_BODY_PAGE);
    const std::string open = start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/p"));
    std::vector<Pipe> pipes(kHolders + 1);
    std::vector<K_HTTP2_SERVER *> servers;
    for (size_t i = 0; i < kHolders; i++) {
        pipes[i].chunks = {{open + frame(K_H2_DATA, 0, 1, std::string(100, 'h'))}};
        servers.push_back(served(pipes[i]));
    }
    EXPECT_EQ(k_http2_server_held_bodies(), kHolders * K_H2_BODY_PAGE);
    pipes[kHolders].chunks = {{open + frame(K_H2_DATA, K_H2_FLAG_END_STREAM, 1, std::string(100, 's'))}};
    servers.push_back(served(pipes[kHolders]));
    EXPECT_EQ(answered(pipes[kHolders]), std::vector<uint32_t>{1});
    for (size_t i = 0; i < kHolders; i++) {
        EXPECT_EQ(srv_next_frame(servers[i]), 0);
        EXPECT_EQ(resets(pipes[i]), i == 0 ? (Resets{{1, K_H2_ENHANCE_YOUR_CALM}}) : Resets{}) << "holder " << i;
    }
    for (K_HTTP2_SERVER *&s : servers) k_http2_server_free(&s);
    EXPECT_EQ(k_http2_server_held_bodies(), 0u);
    k_http2_server_set_held_body_limit(0);
}

TEST(Http2Server, OfAConnectionTheMemoryIsTakenBackFromIsTakenNoMoreThanIsAsked) {
    /* Under a bound of 2 MiB, A holds an unfinished body of 768 KiB and one of 64 KiB, B twelve
       of 64 KiB and C seven: the process is full. D's small POST takes memory back from A, which
       holds the most: its 64 KiB body, which covers the page D asks, and not the large one. */
    constexpr uint64_t kLimit = 2 << 20;
    constexpr size_t kSmall = 64 << 10, kLarge = 768 << 10;
    k_http2_server_set_held_body_limit(kLimit);
    const std::string chunk(16384, 'b');
    Pipe a, b, c, d;
    a.chunks = {{start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/large")) +
                 frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 3, post("/small"))},
                {frame(K_H2_DATA, 0, 1, chunk), kLarge / chunk.size()},
                {frame(K_H2_DATA, 0, 3, chunk), kSmall / chunk.size()}};
    K_HTTP2_SERVER *sa = served(a), *sb = held_by(b, 12, kSmall), *sc = held_by(c, 7, kSmall);
    ASSERT_EQ(k_http2_server_held_bodies(), kLimit);
    ASSERT_TRUE(resets(a).empty() && resets(b).empty() && resets(c).empty());
    d.chunks = {{start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/d")) +
                 frame(K_H2_DATA, K_H2_FLAG_END_STREAM, 1, std::string(100, 'd'))}};
    K_HTTP2_SERVER *sd = served(d);
    EXPECT_EQ(answered(d), std::vector<uint32_t>{1});
    EXPECT_EQ(sa->held_body.load(), kLarge);
    EXPECT_EQ(sb->held_body.load(), 12 * kSmall);
    EXPECT_EQ(srv_next_frame(sa), 0);
    EXPECT_EQ(resets(a), (Resets{{3, K_H2_ENHANCE_YOUR_CALM}}));
    for (K_HTTP2_SERVER *s : {sa, sb, sc, sd}) k_http2_server_free(&s);
    EXPECT_EQ(k_http2_server_held_bodies(), 0u);
    k_http2_server_set_held_body_limit(0);
}

TEST(Http2Server, ABlockGivenBackTwiceIsRefusedAndNeverGoesToTwoHolders) {
    unsigned char *a = srv_block_take();
    ASSERT_NE(a, nullptr);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(srv_block_give(a, K_H2_BODY_PAGE), 1);
    EXPECT_FALSE(log.contains("not in use"));
    EXPECT_EQ(srv_block_give(a, K_H2_BODY_PAGE), 0);
    EXPECT_TRUE(log.contains("HTTP/2: a body block given back is not in use"));
    unsigned char stack_bytes[16];
    EXPECT_EQ(srv_block_give(stack_bytes, 0), 0);
    /* Listed once, it goes to one holder. */
    unsigned char *b = srv_block_take(), *c = srv_block_take();
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(b, c);
    EXPECT_EQ(srv_block_give(b + 1, 0), 0) << "inside a block is no block";
    EXPECT_EQ(srv_block_give(b, 0), 1);
    EXPECT_EQ(srv_block_give(c, 0), 1);
}

namespace {

void *no_memory(size_t) { return nullptr; }

/* Maps nothing while it lives. */
struct NoMapping {
    NoMapping() { srv_set_map(no_memory); }
    ~NoMapping() { srv_set_map(nullptr); }
};

}  // namespace

TEST(Http2Server, ABodyTheSystemGivesNoMemoryIsAnswered503AndTheConnectionGoesOn) {
    /* Past its block a body needs a mapping of its own, which the system refuses: the stream is
       answered 503 and reset, what it held goes back, and the next request is served. The pool's
       first chunk is mapped before: the connection's record and input come from it. */
    ASSERT_EQ(srv_block_give(srv_block_take(), 0), 1);
    {
        const std::string chunk(16384, 'b');
        std::string in = start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/large"));
        for (size_t sent = 0; sent <= K_H2_SMALL_BODY; sent += chunk.size()) in += frame(K_H2_DATA, 0, 1, chunk);
        in += frame(K_H2_DATA, K_H2_FLAG_END_STREAM, 1, "end") + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 3, kGet);
        Session r;
        {
            const NoMapping none;
            r.go({in});
        }
        EXPECT_EQ(r.run, 0) << r.error;
        ASSERT_EQ(r.seen.size(), 1u);
        EXPECT_EQ(r.seen[0].stream, 3u);
        const std::vector<Frame> on1 = on_stream(r, 1);
        ASSERT_EQ(on1.size(), 2u);
        EXPECT_EQ(early_status(on1[0]), "503");
        EXPECT_EQ(on1[1].payload, nettest::be32(K_H2_NO_ERROR));
        EXPECT_EQ(k_http2_server_held_bodies(), 0u);
    }
    /* Every block in use and none to be mapped: a new connection cannot be made, and a small body
       of one that exists is refused as the large one was. */
    Pipe pipe;
    pipe.chunks = {{start()},
                   {frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/small")) + frame(K_H2_DATA, K_H2_FLAG_END_STREAM, 1, "small") +
                    frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 3, kGet)}};
    K_HTTP2_SERVER *s = k_http2_server_new(&pipe, Pipe::rd, Pipe::wr);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(k_http2_server_handshake(s), 0);
    std::vector<unsigned char *> taken;
    {
        const NoMapping none;
        while (unsigned char *b = srv_block_take()) taken.push_back(b);
        ktest::LogCapture log(LOG_ERR);
        Pipe other;
        EXPECT_EQ(k_http2_server_new(&other, Pipe::rd, Pipe::wr), nullptr);
        EXPECT_TRUE(log.contains("could not allocate an HTTP/2 server context"));
        std::vector<uint32_t> dispatched;
        EXPECT_EQ(k_http2_server_run(
                      s,
                      [](void *user, K_HTTP2_SERVER *srv, const K_HTTP2_REQUEST *req) {
                          static_cast<std::vector<uint32_t> *>(user)->push_back(req->stream_id);
                          K_HTTP2_HEADER h[1] = {{const_cast<char *>(":status"), const_cast<char *>("200")}};
                          return k_http2_server_respond(srv, req->stream_id, h, 1, "ok", 2);
                      },
                      &dispatched),
                  0);
        EXPECT_EQ(dispatched, std::vector<uint32_t>{3});
    }
    for (unsigned char *b : taken) EXPECT_EQ(srv_block_give(b, 0), 1);
    const std::vector<Frame> frames = parse_frames(pipe.out);
    std::vector<std::string> statuses;
    for (const Frame &f : frames)
        if (f.stream == 1 && f.type == K_H2_HEADERS) statuses.push_back(early_status(f));
    EXPECT_EQ(statuses, std::vector<std::string>{"503"});
    k_http2_server_free(&s);
    EXPECT_EQ(k_http2_server_held_bodies(), 0u);
}

TEST(Http2Server, PathsAboveTheRootAreAnswered400BeforeAnyHandlerAndOthersReachItUnchanged) {
    /* Raw, percent-encoded and mixed; the query is no part of the path. */
    const std::vector<std::string> refused = {"/../x",     "/a/../../x", "/./../x",    "/..",          "/%2e%2e/x",
                                              "/%2E%2e/x", "/..%2fx",    "/.%2e/x",    "/%2e%2e%2fx",  "/a/%2e%2e/..%2F..%2fx",
                                              "/%61%2fb/../../x", "/..?q=1", "//..//x"};
    const std::vector<std::string> kept = {"/hello", "/a/../b", "/a/%2e%2e/b", "/..a/x", "/.../x", "/a/..%2fb", "/%2e/x",
                                           "/x?q=../../y", "/a/b/../../c"};
    auto get = [](const std::string &path) { return std::string("\x82\x86\x04", 3) + static_cast<char>(path.size()) + path; };
    std::string in = start();
    uint32_t id = 1;
    for (const std::string &p : refused) {
        in += frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, id, get(p));
        id += 2;
    }
    /* A POST still sending its body is told to stop as well. */
    const uint32_t post_id = id;
    in += frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, post_id, post("/%2e%2e/upload")) + frame(K_H2_DATA, K_H2_FLAG_END_STREAM, post_id, "x");
    id += 2;
    for (const std::string &p : kept) {
        in += frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, id, get(p));
        id += 2;
    }
    Session r;
    r.go({in});
    ASSERT_EQ(r.run, 0) << r.error;
    std::vector<std::string> seen;
    for (const Seen &v : r.seen) seen.push_back(v.path);
    EXPECT_EQ(seen, kept);
    for (uint32_t i = 0; i < refused.size(); i++) {
        const std::vector<Frame> on = on_stream(r, 2 * i + 1);
        ASSERT_EQ(on.size(), 1u) << refused[i];
        EXPECT_EQ(early_status(on[0]), "400") << refused[i];
    }
    const std::vector<Frame> on_post = on_stream(r, post_id);
    ASSERT_EQ(on_post.size(), 2u);
    EXPECT_EQ(early_status(on_post[0]), "400");
    EXPECT_EQ(on_post[1].type, K_H2_RST_STREAM);
    EXPECT_EQ(on_post[1].payload, nettest::be32(K_H2_NO_ERROR));
}

TEST(Http2Server, ANullBodyIsAnEmptyOne) {
    Session r;
    r.respond = [](K_HTTP2_SERVER *s, const K_HTTP2_REQUEST *req) {
        K_HTTP2_HEADER h[1] = {{const_cast<char *>(":status"), const_cast<char *>("204")}};
        EXPECT_EQ(k_http2_server_respond(s, req->stream_id, h, 1, nullptr, 5), 0);
        return 0;
    };
    r.go({start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet)});
    const std::vector<Frame> headers = r.of_type(K_H2_HEADERS);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].flags, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM);
    EXPECT_TRUE(r.of_type(K_H2_DATA).empty());
}

TEST(Http2Server, PingSettingsAndStopByTheCallback) {
    Session r;
    r.respond = [](K_HTTP2_SERVER *, const K_HTTP2_REQUEST *) { return 1; };
    r.go({start() + frame(K_H2_PING, 0, 0, "12345678") + frame(K_H2_PING, K_H2_FLAG_ACK, 0, "ignored!") +
          frame(K_H2_SETTINGS, K_H2_FLAG_ACK, 0) + frame(K_H2_PRIORITY, 0, 1, std::string(5, '\0')) + frame(0x42, 0, 0, "??") +
          frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet) +
          frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 3, kGet)});
    ASSERT_EQ(r.run, 0) << r.error;
    EXPECT_EQ(r.seen.size(), 1u); /* the callback's non-zero result ended the connection */
    const std::vector<Frame> pings = r.of_type(K_H2_PING);
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(pings[0].flags, K_H2_FLAG_ACK);
    EXPECT_EQ(pings[0].payload, "12345678");
    EXPECT_EQ(r.frames.back().type, K_H2_GOAWAY);
}

TEST(Http2Server, GoawayFromTheClientEndsTheRunNormally) {
    Session r;
    r.go({start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet) +
          frame(K_H2_GOAWAY, 0, 0, nettest::be32(0) + nettest::be32(0)),
          frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 3, kGet)});
    EXPECT_EQ(r.run, 0);
    EXPECT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.pipe.out_at_read.size(), 1u); /* the second chunk was never read */
}

TEST(Http2Server, ResetStreamsAreNotDispatched) {
    Session r;
    r.go({start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS, 1, post("/a")) + frame(K_H2_RST_STREAM, 0, 1, nettest::be32(8)) +
          frame(K_H2_DATA, K_H2_FLAG_END_STREAM, 1, "late") +
          frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 3, kGet)});
    ASSERT_EQ(r.run, 0) << r.error;
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.seen[0].stream, 3u);
}

TEST(Http2Server, ResponsesToGoneOrResetStreamsFail) {
    Session r;
    std::string errors;
    r.respond = [&errors](K_HTTP2_SERVER *s, const K_HTTP2_REQUEST *req) {
        K_HTTP2_HEADER h[1] = {{const_cast<char *>(":status"), const_cast<char *>("200")}};
        EXPECT_EQ(k_http2_server_respond(s, 99, h, 1, "x", 1), -1);
        errors += k_http2_server_error(s);
        errors += "|";
        /* The client resets the stream while the body waits for credit. */
        const std::string big(70000, 'x');
        EXPECT_EQ(k_http2_server_respond(s, req->stream_id, h, 1, big.data(), big.size()), -1);
        errors += k_http2_server_error(s);
        EXPECT_EQ(k_http2_server_respond(nullptr, 1, h, 1, "x", 1), -1);
        EXPECT_EQ(k_http2_server_respond(s, 1, nullptr, 1, "x", 1), -1);
        return 0;
    };
    r.go({start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet),
          frame(K_H2_RST_STREAM, 0, 1, nettest::be32(8))});
    EXPECT_EQ(errors, "HTTP/2: response for a stream that is gone|"
                      "HTTP/2: the stream was reset while the response was being written");
    EXPECT_EQ(r.run, 0);
}

TEST(Http2Server, FailedIoStopsTheConnection) {
    {
        Session r;
        r.pipe.fail_reads = true;
        r.go({start()});
        EXPECT_EQ(r.handshake, -1);
        EXPECT_EQ(r.error, "HTTP/2: read failed");
    }
    {
        Session r;
        r.pipe.fail_write_at = 0;
        r.go({start()});
        EXPECT_EQ(r.handshake, -1);
        EXPECT_EQ(r.error, "HTTP/2: write failed");
    }
    {
        /* The response's HEADERS frame header is the sixth write (after SETTINGS and WINDOW_UPDATE,
           two writes each, and the empty SETTINGS ACK): the run ends with -1 and sends nothing more. */
        Session r;
        r.pipe.fail_write_at = 5;
        r.respond = [](K_HTTP2_SERVER *s, const K_HTTP2_REQUEST *req) {
            K_HTTP2_HEADER h[1] = {{const_cast<char *>(":status"), const_cast<char *>("200")}};
            EXPECT_EQ(k_http2_server_respond(s, req->stream_id, h, 1, "x", 1), -1);
            EXPECT_EQ(k_http2_server_goaway(s, 0), -1);
            return 0;
        };
        r.go({start() + frame(K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, 1, kGet)});
        EXPECT_EQ(r.run, -1);
        EXPECT_EQ(r.error, "HTTP/2: write failed");
    }
    Pipe pipe;
    EXPECT_EQ(k_http2_server_new(&pipe, nullptr, Pipe::wr), nullptr);
    EXPECT_EQ(k_http2_server_new(&pipe, Pipe::rd, nullptr), nullptr);
    EXPECT_EQ(k_http2_server_handshake(nullptr), -1);
    EXPECT_EQ(k_http2_server_run(nullptr, nullptr, nullptr), -1);
    K_HTTP2_SERVER *s = k_http2_server_new(&pipe, Pipe::rd, Pipe::wr);
    EXPECT_EQ(k_http2_server_run(s, nullptr, nullptr), -1);
    EXPECT_EQ(srv_send_frame(s, K_H2_DATA, 0, 1, "", 0x1000000), -1);
    EXPECT_STREQ(k_http2_server_error(s), "HTTP/2: frame too large to build");
    k_http2_server_free(&s);
    k_http2_server_free(&s);
}

namespace {

/* The connection cases of data/h2_frames.py: the error text, and the code of our GOAWAY (-1:
   the peer left before anything could be said, so none). */
struct ConnWant {
    const char *name;
    bool in_handshake;
    const char *error;
    int code;
};
const ConnWant kConnWants[] = {
    {"bad preface", true, "HTTP/2: bad client connection preface", K_H2_PROTOCOL_ERROR},
    {"closed before the preface", true, "HTTP/2: connection closed before the preface", -1},
    {"closed before the client SETTINGS", true, "HTTP/2: connection closed before the client SETTINGS", -1},
    {"first frame not SETTINGS", true, "HTTP/2: the first client frame was not a SETTINGS", K_H2_PROTOCOL_ERROR},
    {"first frame a SETTINGS ACK", true, "HTTP/2: the first client frame was not a SETTINGS", K_H2_PROTOCOL_ERROR},
    {"interleaved inside a header block", false, "HTTP/2: frame interleaved inside a header block", K_H2_PROTOCOL_ERROR},
    {"CONTINUATION of another stream", false, "HTTP/2: frame interleaved inside a header block", K_H2_PROTOCOL_ERROR},
    {"frame over 16384 bytes", false, "HTTP/2: frame exceeds the maximum frame size", K_H2_FRAME_SIZE_ERROR},
    {"bad padded DATA", false, "HTTP/2: bad padded DATA", K_H2_FRAME_SIZE_ERROR},
    {"DATA padding too large", false, "HTTP/2: DATA padding too large", K_H2_PROTOCOL_ERROR},
    {"HEADERS on stream 0", false, "HTTP/2: HEADERS on an invalid stream id", K_H2_PROTOCOL_ERROR},
    {"HEADERS on stream 2", false, "HTTP/2: HEADERS on an invalid stream id", K_H2_PROTOCOL_ERROR},
    {"HEADERS padding too large", false, "HTTP/2: bad HEADERS padding or priority", K_H2_PROTOCOL_ERROR},
    {"HEADERS PRIORITY cut short", false, "HTTP/2: bad HEADERS padding or priority", K_H2_FRAME_SIZE_ERROR},
    {"HEADERS PADDED and PRIORITY cut short", false, "HTTP/2: bad HEADERS padding or priority", K_H2_FRAME_SIZE_ERROR},
    {"HEADERS reopening a closed stream", false, "HTTP/2: HEADERS reopening a closed stream", K_H2_PROTOCOL_ERROR},
    {"SETTINGS of 7 bytes", false, "HTTP/2: malformed SETTINGS", K_H2_FRAME_SIZE_ERROR},
    {"INITIAL_WINDOW_SIZE 0x80000000", false, "HTTP/2: SETTINGS_INITIAL_WINDOW_SIZE out of range", K_H2_FLOW_CONTROL_ERROR},
    {"PUSH_PROMISE", false, "HTTP/2: PUSH_PROMISE from a client", K_H2_PROTOCOL_ERROR},
    {"PING of 7 bytes", false, "HTTP/2: malformed PING", K_H2_FRAME_SIZE_ERROR},
    {"WINDOW_UPDATE of 3 bytes", false, "HTTP/2: malformed WINDOW_UPDATE", K_H2_FRAME_SIZE_ERROR},
    {"CONTINUATION without a block", false, "HTTP/2: CONTINUATION on the wrong stream", K_H2_PROTOCOL_ERROR},
    {"CONTINUATION on stream 0 without a block", false, "HTTP/2: CONTINUATION on the wrong stream", K_H2_PROTOCOL_ERROR},
    {"HPACK index 0", false, "HTTP/2: HPACK decode failed", K_H2_COMPRESSION_ERROR},
    {"HPACK Huffman zero byte", false, "HTTP/2: HPACK decode failed", K_H2_COMPRESSION_ERROR},
    {"header block over 64 KiB", false, "HTTP/2: header block too large", K_H2_ENHANCE_YOUR_CALM},
    {"DATA on stream 0", false, "HTTP/2: DATA on stream 0", K_H2_PROTOCOL_ERROR},
    {"DATA on an idle stream", false, "HTTP/2: DATA on an idle stream", K_H2_PROTOCOL_ERROR},
    {"SETTINGS on a stream", false, "HTTP/2: SETTINGS on a stream", K_H2_PROTOCOL_ERROR},
    {"SETTINGS ACK with a payload", false, "HTTP/2: SETTINGS ACK with a payload", K_H2_FRAME_SIZE_ERROR},
    {"ENABLE_PUSH 2", false, "HTTP/2: SETTINGS_ENABLE_PUSH out of range", K_H2_PROTOCOL_ERROR},
    {"MAX_FRAME_SIZE 16383", false, "HTTP/2: SETTINGS_MAX_FRAME_SIZE out of range", K_H2_PROTOCOL_ERROR},
    {"WINDOW_UPDATE of 0 on the connection", false, "HTTP/2: WINDOW_UPDATE of 0", K_H2_PROTOCOL_ERROR},
    {"connection window past 2^31-1", false, "HTTP/2: the connection's window passed 2^31-1", K_H2_FLOW_CONTROL_ERROR},
    {"stream window past 2^31-1 by SETTINGS", false, "HTTP/2: a stream's window passed 2^31-1", K_H2_FLOW_CONTROL_ERROR},
    {"WINDOW_UPDATE on an idle stream", false, "HTTP/2: WINDOW_UPDATE on an idle stream", K_H2_PROTOCOL_ERROR},
    {"RST_STREAM on stream 0", false, "HTTP/2: RST_STREAM on stream 0", K_H2_PROTOCOL_ERROR},
    {"RST_STREAM on an idle stream", false, "HTTP/2: RST_STREAM on an idle stream", K_H2_PROTOCOL_ERROR},
    {"RST_STREAM of 3 bytes", false, "HTTP/2: malformed RST_STREAM", K_H2_FRAME_SIZE_ERROR},
    {"PRIORITY on stream 0", false, "HTTP/2: PRIORITY on stream 0", K_H2_PROTOCOL_ERROR},
    {"PING on a stream", false, "HTTP/2: PING on a stream", K_H2_PROTOCOL_ERROR},
    {"GOAWAY on a stream", false, "HTTP/2: GOAWAY on a stream", K_H2_PROTOCOL_ERROR},
    {"GOAWAY of 7 bytes", false, "HTTP/2: malformed GOAWAY", K_H2_FRAME_SIZE_ERROR},
    {"HPACK size update after a field", false, "HTTP/2: HPACK decode failed", K_H2_COMPRESSION_ERROR},
    {"empty CONTINUATION flood", false, "HTTP/2: too many empty frames", K_H2_ENHANCE_YOUR_CALM},
    {"PING flood", false, "HTTP/2: too many frames to answer", K_H2_ENHANCE_YOUR_CALM},
    {"SETTINGS flood", false, "HTTP/2: too many frames to answer", K_H2_ENHANCE_YOUR_CALM},
    {"HEADERS and RST_STREAM churn", false, "HTTP/2: too many streams reset by the peer", K_H2_ENHANCE_YOUR_CALM},
};

/* The cases of data/h2_frames.py, parsed once. */
cJSON *frame_cases() {
    static cJSON *cases = [] {
        std::string out;
        if (ktest::run_command(ktest::python3() + " '" + ktest::test_dir() + "/src/data/h2_frames.py'", &out) != 0) return (cJSON *)nullptr;
        return cJSON_Parse(out.c_str());
    }();
    return cases;
}

}  // namespace

TEST(Http2Server, ConnectionErrorsFromPython3StructFramesTable) {
    ASSERT_NE(frame_cases(), nullptr);
    const cJSON *cases = cJSON_GetObjectItem(frame_cases(), "connection");
    const auto &wants = kConnWants;
    EXPECT_EQ(static_cast<size_t>(cJSON_GetArraySize(cases)), std::size(wants)) << "a case without an expectation";
    for (const ConnWant &w : wants) {
        const cJSON *hex = cJSON_GetObjectItemCaseSensitive(cases, w.name);
        ASSERT_NE(hex, nullptr) << w.name;
        Session r;
        r.go({unhex(hex->valuestring)});
        if (w.in_handshake) {
            EXPECT_EQ(r.handshake, -1) << w.name;
        } else {
            EXPECT_EQ(r.handshake, 0) << w.name;
            EXPECT_EQ(r.run, -1) << w.name;
        }
        EXPECT_EQ(r.error, w.error) << w.name;
        EXPECT_TRUE(r.seen.empty()) << w.name;
        const std::vector<Frame> goaway = r.of_type(K_H2_GOAWAY);
        if (w.code < 0) {
            EXPECT_TRUE(goaway.empty()) << w.name;
            continue;
        }
        /* One GOAWAY, the last frame, with the code and the highest stream the client opened. */
        ASSERT_EQ(goaway.size(), 1u) << w.name;
        EXPECT_EQ(r.frames.back().type, K_H2_GOAWAY) << w.name;
        EXPECT_EQ(nettest::get_be32(goaway[0].payload, 4), (uint32_t)w.code) << w.name;
        if (strcmp(w.name, "HEADERS reopening a closed stream") == 0) {
            EXPECT_EQ(nettest::get_be32(goaway[0].payload, 0), 5u);
        }
    }
}

TEST(Http2Server, MalformedRequestsAreResetAndTheConnectionGoesOn) {
    ASSERT_NE(frame_cases(), nullptr);
    const cJSON *cases = cJSON_GetObjectItem(frame_cases(), "stream");
    /* code 431: the answer is a 431 response, not a reset. */
    struct Want {
        const char *name;
        uint32_t code;
    };
    const Want wants[] = {
        {"no :method", K_H2_PROTOCOL_ERROR},
        {"no :scheme", K_H2_PROTOCOL_ERROR},
        {"no :path", K_H2_PROTOCOL_ERROR},
        {"empty :path", K_H2_PROTOCOL_ERROR},
        {"a :path not starting with /", K_H2_PROTOCOL_ERROR},
        {"two :path", K_H2_PROTOCOL_ERROR},
        {"a pseudo-header after a field", K_H2_PROTOCOL_ERROR},
        {"an unknown pseudo-header", K_H2_PROTOCOL_ERROR},
        {"a :status in a request", K_H2_PROTOCOL_ERROR},
        {"an upper-case name", K_H2_PROTOCOL_ERROR},
        {"a name with a blank", K_H2_PROTOCOL_ERROR},
        {"a value with a line feed", K_H2_PROTOCOL_ERROR},
        {"a value with a leading blank", K_H2_PROTOCOL_ERROR},
        {"connection", K_H2_PROTOCOL_ERROR},
        {"transfer-encoding", K_H2_PROTOCOL_ERROR},
        {"te other than trailers", K_H2_PROTOCOL_ERROR},
        {"CONNECT with a :path", K_H2_PROTOCOL_ERROR},
        {"content-length not digits", K_H2_PROTOCOL_ERROR},
        {"content-length above the body", K_H2_PROTOCOL_ERROR},
        {"content-length below the body", K_H2_PROTOCOL_ERROR},
        {"trailers without END_STREAM", K_H2_PROTOCOL_ERROR},
        {"a pseudo-header in trailers", K_H2_PROTOCOL_ERROR},
        {"WINDOW_UPDATE of 0 on a stream", K_H2_PROTOCOL_ERROR},
        {"a stream window past 2^31-1", K_H2_FLOW_CONTROL_ERROR},
        {"PRIORITY of 4 bytes", K_H2_FRAME_SIZE_ERROR},
        {"a PRIORITY frame making a stream depend on itself", K_H2_PROTOCOL_ERROR},
        {"DATA on a stream the client reset", K_H2_STREAM_CLOSED},
        {"a stream depending on itself", K_H2_PROTOCOL_ERROR},
        {"a header list over 16 KiB", 431},
    };
    EXPECT_EQ(static_cast<size_t>(cJSON_GetArraySize(cases)), std::size(wants)) << "a case without an expectation";
    for (const Want &w : wants) {
        const cJSON *hex = cJSON_GetObjectItemCaseSensitive(cases, w.name);
        ASSERT_NE(hex, nullptr) << w.name;
        Session r;
        r.go({unhex(hex->valuestring)});
        EXPECT_EQ(r.run, 0) << w.name << ": " << r.error;
        ASSERT_EQ(r.seen.size(), 1u) << w.name;
        EXPECT_EQ(r.seen[0].stream, 3u) << w.name;
        if (w.code == 431) {
            std::vector<Frame> on1;
            for (const Frame &f : r.frames)
                if (f.stream == 1) on1.push_back(f);
            ASSERT_EQ(on1.size(), 1u) << w.name;
            EXPECT_EQ(early_status(on1[0]), "431");
            continue;
        }
        r.expect_one_reset(1, w.code);
    }
}

/* ------------------------------------------------------------------ real clients over the harness */

TEST(Http2Harness, NghttpFetchesOverPriorKnowledge) {
    if (!ktest::have_program("nghttp")) GTEST_SKIP() << "nghttp2-client is not installed";
    h2test::Harness h;
    ASSERT_TRUE(h.ok());
    std::string out;
    ASSERT_EQ(ktest::run_command("nghttp -nv '" + h.url("/hello") + "' 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("recv SETTINGS frame"), std::string::npos) << out;
    EXPECT_NE(out.find("[SETTINGS_MAX_CONCURRENT_STREAMS(0x03):128]"), std::string::npos) << out;
    EXPECT_NE(out.find(") :status: 200"), std::string::npos) << out;
    EXPECT_NE(out.find("recv DATA frame <length=11, flags=0x01, stream_id="), std::string::npos) << out;
    EXPECT_TRUE(nettest::wait_until([&] { return h.finished() == 1; }));
    EXPECT_EQ(h.outcomes()[0].run, 0);
    EXPECT_EQ(h.outcomes()[0].requests, 1u);
    /* Several streams on one connection, one of them with a split header block. */
    ASSERT_EQ(ktest::run_command("nghttp -n --stat '" + h.url("/a") + "' '" + h.url("/split") + "' '" + h.url("/big/300000") +
                                     "' 2>&1",
                                 &out),
              0)
        << out;
    EXPECT_TRUE(nettest::wait_until([&] { return h.finished() == 2; }));
    EXPECT_EQ(h.outcomes()[1].requests, 3u);
    EXPECT_EQ(h.outcomes()[1].error, "");
}

TEST(Http2Harness, CurlPriorKnowledgeAndTlsWithAlpn) {
    if (!ktest::have_program("curl")) GTEST_SKIP() << "curl is not installed";
    if (!nettest::curl_has("HTTP2")) GTEST_SKIP() << "the local curl speaks no HTTP/2";
    std::string out;
    {
        h2test::Harness h;
        ASSERT_EQ(ktest::run_command("curl -sS --http2-prior-knowledge '" + h.url("/plain") + "'", &out), 0) << out;
        EXPECT_EQ(out, "GET /plain\n");
        ASSERT_EQ(ktest::run_command("curl -sS --http2-prior-knowledge --data-binary 'a=1&b=2' '" + h.url("/echo") + "'", &out), 0);
        EXPECT_EQ(out, "a=1&b=2");
        ASSERT_EQ(ktest::run_command("curl -sS --http2-prior-knowledge '" + h.url("/big/1000000") + "' | wc -c", &out), 0);
        EXPECT_EQ(std::stoul(out), 1000000u);
    }
    nettest::Pki pki("http2");
    ASSERT_TRUE(pki.ok());
    const nettest::Material leaf = pki.leaf("localhost", "localhost");
    h2test::Harness h(h2test::default_handler, leaf.cert, leaf.key);
    const std::string url = "https://localhost:" + std::to_string(h.port()) + "/tls";
    ASSERT_EQ(ktest::run_command("curl -sS --http2 --cacert '" + pki.ca().cert_file + "' --resolve localhost:" +
                                     std::to_string(h.port()) + ":127.0.0.1 -w '|%{http_version}' '" + url + "'",
                                 &out),
              0)
        << out;
    EXPECT_EQ(out, "GET /tls\n|2");
    EXPECT_TRUE(nettest::wait_until([&] { return h.finished() == 1; }));
    EXPECT_EQ(h.outcomes()[0].error, "");
}

TEST(Http2Harness, H2loadManyStreams) {
    if (!ktest::have_program("h2load")) GTEST_SKIP() << "nghttp2-client is not installed";
    struct Run {
        int requests, clients, streams;
    };
    size_t connections = 0;
    h2test::Harness h;
    for (const Run run : {Run{2000, 4, 32}, Run{10000, 10, 10}}) {
        const std::string args = "-n " + std::to_string(run.requests) + " -c " + std::to_string(run.clients) + " -m " +
                                 std::to_string(run.streams);
        SCOPED_TRACE(args);
        std::string out;
        ASSERT_EQ(ktest::run_command("h2load " + args + " '" + h.url("/x") + "' 2>&1", &out), 0) << out;
        EXPECT_NE(out.find(std::to_string(run.requests) + " succeeded, 0 failed, 0 errored"), std::string::npos) << out;
        connections += run.clients;
        EXPECT_TRUE(nettest::wait_until([&] { return h.finished() == connections; }));
        uint64_t total = 0;
        const std::vector<h2test::Outcome> outcomes = h.outcomes();
        for (size_t i = connections - run.clients; i < outcomes.size(); i++) {
            total += outcomes[i].requests;
            EXPECT_EQ(outcomes[i].error, "");
        }
        EXPECT_EQ(total, (uint64_t)run.requests);
    }
}

TEST(Http2Harness, Python3H2ClientChecksOurFrames) {
    if (ktest::run_command("/usr/bin/python3 -c 'import h2' 2>/dev/null") != 0) GTEST_SKIP() << "python3-h2 is not installed";
    h2test::Harness h;
    std::string out;
    ASSERT_EQ(ktest::run_command("/usr/bin/python3 '" + ktest::test_dir() + "/src/data/h2_client.py' " +
                                     std::to_string(h.port()) + " 2>&1",
                                 &out),
              0)
        << out;
    cJSON *rep = cJSON_Parse(out.c_str());
    ASSERT_NE(rep, nullptr) << out;
    const cJSON *settings = cJSON_GetObjectItem(rep, "settings");
    EXPECT_EQ(cJSON_GetObjectItem(settings, "2")->valueint, 0);
    EXPECT_EQ(cJSON_GetObjectItem(settings, "3")->valueint, 128);
    EXPECT_EQ(cJSON_GetObjectItem(settings, "4")->valuedouble, 2147483647.0);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(rep, "settings_acked")));
    EXPECT_STREQ(cJSON_GetObjectItem(rep, "ping_acked")->valuestring, "3132333435363738");
    const cJSON *streams = cJSON_GetObjectItem(rep, "streams");
    const cJSON *split = cJSON_GetObjectItem(streams, cJSON_GetObjectItem(rep, "split")->valuestring);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(split, "headers")), 43);
    const cJSON *big = cJSON_GetObjectItem(streams, cJSON_GetObjectItem(rep, "big")->valuestring);
    EXPECT_EQ(cJSON_GetObjectItem(big, "body")->valueint, 100000);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(big, "pattern")));
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(big, "ended")));
    const cJSON *echo = cJSON_GetObjectItem(streams, cJSON_GetObjectItem(rep, "echo")->valuestring);
    EXPECT_EQ(cJSON_GetObjectItem(echo, "body")->valueint, 100000);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(echo, "pattern")));
    const cJSON *goaway = cJSON_GetObjectItem(rep, "goaway");
    ASSERT_TRUE(cJSON_IsObject(goaway)) << out;
    EXPECT_EQ(cJSON_GetObjectItem(goaway, "error")->valueint, 0);
    EXPECT_EQ(cJSON_GetObjectItem(goaway, "last_stream")->valueint, 5);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(rep, "closed_after_goaway")));
    cJSON_Delete(rep);
    EXPECT_TRUE(nettest::wait_until([&] { return h.finished() == 1; }));
    EXPECT_EQ(h.outcomes()[0].run, 0);
    EXPECT_EQ(h.outcomes()[0].requests, 3u);
}

/* ------------------------------------------------------------------ hostile peers (python3-h2) */

namespace {

bool have_python3_h2() { return ktest::run_command("/usr/bin/python3 -c 'import h2' 2>/dev/null") == 0; }

cJSON *hostile(int port, const std::string &mode, const std::string &extra = "") {
    std::string out;
    const int rc = ktest::run_command("/usr/bin/python3 '" + ktest::test_dir() + "/src/data/h2_hostile.py' " +
                                          std::to_string(port) + " " + mode + " " + extra + " 2>&1",
                                      &out);
    EXPECT_EQ(rc, 0) << out;
    cJSON *rep = cJSON_Parse(out.c_str());
    EXPECT_NE(rep, nullptr) << out;
    return rep;
}

/* A report of streams the client never ended: each was answered status alone and then asked to
   stop (RST_STREAM NO_ERROR), and a GET after them was served. */
void expect_answered_early(const cJSON *rep, const char *status) {
    const cJSON *statuses = cJSON_GetObjectItem(rep, "statuses");
    ASSERT_EQ(cJSON_GetArraySize(statuses), 1);
    EXPECT_STREQ(cJSON_GetArrayItem(statuses, 0)->valuestring, status);
    const cJSON *resets = cJSON_GetObjectItem(rep, "resets");
    ASSERT_EQ(cJSON_GetArraySize(resets), 1);
    EXPECT_EQ(cJSON_GetArrayItem(resets, 0)->valueint, K_H2_NO_ERROR);
    EXPECT_STREQ(cJSON_GetObjectItem(rep, "good")->valuestring, "200");
}

/* Heap bytes in use in this process; -1 under the sanitizers, whose allocator keeps its own. */
long long heap_in_use() {
#if defined(KESTOVA_ASAN)
    return -1;
#else
    const struct mallinfo2 m = mallinfo2();
    return (long long)(m.uordblks + m.hblkhd);
#endif
}

}  // namespace

TEST(Http2Harness, Python3H2SeesEachConnectionErrorsGoawayCode) {
    if (!have_python3_h2()) GTEST_SKIP() << "python3-h2 is not installed";
    h2test::Harness h;
    ASSERT_TRUE(h.ok());
    cJSON *rep = hostile(h.port(), "errors");
    ASSERT_NE(rep, nullptr);
    for (const ConnWant &w : kConnWants) {
        if (w.code < 0) continue;
        const cJSON *c = cJSON_GetObjectItemCaseSensitive(rep, w.name);
        ASSERT_NE(c, nullptr) << w.name;
        /* Our SETTINGS come first even before a GOAWAY for a bad preface. */
        EXPECT_EQ(cJSON_GetObjectItem(c, "first")->valueint, K_H2_SETTINGS) << w.name;
        const cJSON *g = cJSON_GetObjectItem(c, "goaway");
        ASSERT_TRUE(cJSON_IsArray(g)) << w.name << ": no GOAWAY";
        EXPECT_EQ(cJSON_GetArrayItem(g, 1)->valueint, w.code) << w.name;
    }
    cJSON_Delete(rep);
}

TEST(Http2Harness, Python3H2MalformedRequestsAreResetOnAConnectionThatGoesOn) {
    if (!have_python3_h2()) GTEST_SKIP() << "python3-h2 is not installed";
    h2test::Harness h;
    cJSON *rep = hostile(h.port(), "malformed");
    ASSERT_NE(rep, nullptr);
    int cases = 0;
    for (const cJSON *c = rep->child; c; c = c->next) {
        if (strcmp(c->string, "good") == 0 || strcmp(c->string, "goaway") == 0) continue;
        EXPECT_TRUE(cJSON_IsNumber(c) && c->valueint == K_H2_PROTOCOL_ERROR) << c->string;
        cases++;
    }
    EXPECT_GT(cases, 10);
    EXPECT_STREQ(cJSON_GetObjectItem(rep, "good")->valuestring, "200");
    EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItem(rep, "goaway")));
    cJSON_Delete(rep);
    EXPECT_TRUE(nettest::wait_until([&] { return h.finished() == 1; }));
    EXPECT_EQ(h.outcomes()[0].requests, 1u);
}

TEST(Http2Harness, Python3H2HpackAmplificationIsAnswered431AndHoldsNoMemory) {
    if (!have_python3_h2()) GTEST_SKIP() << "python3-h2 is not installed";
    h2test::Harness h;
    ktest::TempDir flags;
    const long long before = heap_in_use();
    cJSON *rep = nullptr;
    std::thread client([&] { rep = hostile(h.port(), "amplify", "'" + flags.path() + "'"); });
    /* The 128 streams are answered and the connection stays open: what the server holds now is
       what the attack made it hold. */
    const bool answered = nettest::wait_until([&] { return access((flags.path() + "/answered").c_str(), F_OK) == 0; }, 60000);
    const long long during = heap_in_use();
    ktest::write_file(flags.path() + "/go", "");
    client.join();
    ASSERT_TRUE(answered) << "the client never saw its 128 streams answered";
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(rep, "streams")->valueint, 128);
    expect_answered_early(rep, "431");
    cJSON_Delete(rep);
    /* Without the bound the server held 128 x 120 copies of the 4,000-byte value (59 MiB); the
       120 fields and the pseudo-headers stay below the field count bound. */
    if (before >= 0) {
        EXPECT_LT(during - before, 4ll << 20) << "heap grew from " << before << " to " << during;
    }
}

TEST(Http2Harness, Python3H2HeldHeadersAreBoundedPerConnection) {
    if (!have_python3_h2()) GTEST_SKIP() << "python3-h2 is not installed";
    h2test::Harness h;
    cJSON *rep = hostile(h.port(), "held");
    ASSERT_NE(rep, nullptr);
    /* Each list is three copies of a 4,000-byte field and the pseudo-headers, about 12.2 KB. */
    const int kept = cJSON_GetObjectItem(rep, "kept")->valueint;
    const int refused = cJSON_GetObjectItem(rep, "refused")->valueint;
    EXPECT_EQ(kept + refused, 128);
    EXPECT_EQ(cJSON_GetObjectItem(rep, "other")->valueint, 0);
    EXPECT_GE(kept, 1);
    EXPECT_LE(kept * 12000, (int)K_H2_MAX_HELD_HEADERS);
    EXPECT_STREQ(cJSON_GetObjectItem(rep, "good")->valuestring, "200");
    cJSON_Delete(rep);
}

TEST(Http2Harness, Python3RawFloodsEachEndWithEnhanceYourCalm) {
    if (!have_python3_h2()) GTEST_SKIP() << "python3-h2 is not installed";
    h2test::Harness h;
    cJSON *rep = hostile(h.port(), "floods");
    ASSERT_NE(rep, nullptr);
    const size_t floods = static_cast<size_t>(cJSON_GetArraySize(rep));
    EXPECT_GE(floods, 8u);
    for (const cJSON *c = rep->child; c; c = c->next) {
        EXPECT_EQ(cJSON_GetObjectItem(c, "goaway")->valueint, K_H2_ENHANCE_YOUR_CALM) << c->string;
        /* Beside its answers, a flood after a GET saw the GET's. */
        EXPECT_LE(cJSON_GetObjectItem(c, "answers")->valueint, K_H2_MAX_CONTROL_ANSWERS + 2) << c->string;
    }
    ASSERT_TRUE(nettest::wait_until([&] { return h.finished() == floods; })) << "every flood's connection to end";
    /* The floods ran one after the other: their connections ended in that order. */
    const std::vector<h2test::Outcome> outcomes = h.outcomes();
    const cJSON *c = rep->child;
    for (const h2test::Outcome &o : outcomes) {
        EXPECT_EQ(o.error_code, (uint32_t)K_H2_ENHANCE_YOUR_CALM) << c->string << ": " << o.error;
        printf("[flood] %s: %s, %lld us of the connection thread's processor time\n", c->string, o.error.c_str(),
               (long long)o.cpu_us);
        c = c->next;
    }
    cJSON_Delete(rep);
}

TEST(Http2Harness, Python3H2UploadsInSmallDataFramesAreAnswered) {
    if (!have_python3_h2()) GTEST_SKIP() << "python3-h2 is not installed";
    h2test::Harness h;
    struct Case {
        int frames, size;
    };
    for (const Case c : {Case{1000, 100}, Case{5000, 10}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames of " + std::to_string(c.size) + " bytes");
        cJSON *rep = hostile(h.port(), "upload", std::to_string(c.frames) + " " + std::to_string(c.size));
        ASSERT_NE(rep, nullptr);
        const cJSON *status = cJSON_GetObjectItem(rep, "status");
        EXPECT_TRUE(cJSON_IsString(status) && strcmp(status->valuestring, "200") == 0) << cJSON_PrintUnformatted(rep);
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(rep, "echoed")));
        EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItem(rep, "goaway")));
        /* The windows are credited back in bulk, not frame by frame. */
        EXPECT_LE(cJSON_GetObjectItem(rep, "window_updates")->valueint, 2);
        cJSON_Delete(rep);
    }
}

TEST(Http2Harness, CurlPathsAboveTheRootAreAnswered400AndOthersReachTheHandlerUnchanged) {
    if (!ktest::have_program("curl")) GTEST_SKIP() << "curl is not installed";
    if (!nettest::curl_has("HTTP2")) GTEST_SKIP() << "the local curl speaks no HTTP/2";
    h2test::Harness h;
    /* curl squashes dot segments itself unless it is told to send the path as it is. */
    const std::vector<std::pair<std::string, int>> cases = {
        {"/../x", 400},   {"/a/../../x", 400}, {"/./../x", 400},     {"/..", 400},      {"/%2e%2e/x", 400},
        {"/..%2fx", 400}, {"/%2E./x", 400},    {"/hello", 200},      {"/a/../hello", 200}, {"/a/%2e%2e/hello", 200},
    };
    /* A curl per path: the local curl (7.88) fails to send a second request on a connection it
       made with prior knowledge, to nghttpd as well. */
    uint64_t answered = 0;
    for (const auto &c : cases) {
        std::string out;
        ASSERT_EQ(ktest::run_command("curl -sS -m 20 --http2-prior-knowledge --path-as-is -w '%{http_code}' '" + h.url(c.first) + "'",
                                     &out),
                  0)
            << out;
        /* The default handler answers "GET <path>"; an answer of 400 is headers alone. */
        EXPECT_EQ(out, (c.second == 200 ? "GET " + c.first + "\n" : "") + std::to_string(c.second)) << c.first;
        answered += c.second == 200;
    }
    ASSERT_TRUE(nettest::wait_until([&] { return h.finished() == cases.size(); })) << "curl's connections to end";
    uint64_t requests = 0;
    for (const h2test::Outcome &o : h.outcomes()) {
        requests += o.requests;
        EXPECT_EQ(o.error, "");
    }
    EXPECT_EQ(requests, answered);
}

TEST(Http2Harness, Python3RawStalledAndDrippingResponsesAreResetAtTheWriteTimeOut) {
    if (!have_python3_h2()) GTEST_SKIP() << "python3-h2 is not installed";
    /* A write time-out of 300 ms asks 307 bytes of each period; the dripping client gives a byte
       each 50 ms at most. Either client keeps the connection busy, and only the time-out ends its
       response; the connection then serves its next request. */
    h2test::Harness h(h2test::default_handler, "", "", 0, 300);
    for (const char *kind : {"stall", "drip"}) {
        SCOPED_TRACE(kind);
        cJSON *rep = hostile(h.port(), "slow", kind);
        ASSERT_NE(rep, nullptr);
        EXPECT_EQ(cJSON_GetObjectItem(rep, "reset")->valueint, K_H2_CANCEL);
        const int data = cJSON_GetObjectItem(rep, "data")->valueint;
        if (strcmp(kind, "stall") == 0) {
            EXPECT_EQ(data, 0);
        } else {
            EXPECT_GT(data, 0);
            EXPECT_LT(data, K_H2_WRITE_FLOOR * 300 / 1000);
        }
        const cJSON *after = cJSON_GetObjectItem(rep, "after");
        EXPECT_TRUE(cJSON_IsString(after) && strcmp(after->valuestring, "200") == 0) << cJSON_PrintUnformatted(rep);
        cJSON_Delete(rep);
    }
    ASSERT_TRUE(nettest::wait_until([&] { return h.finished() == 2; })) << "both connections to end";
    for (const h2test::Outcome &o : h.outcomes()) EXPECT_EQ(o.requests, 2u);
}

TEST(Http2Harness, CurlUploadsFromAPipeOfShortLines) {
    if (!ktest::have_program("curl")) GTEST_SKIP() << "curl is not installed";
    if (!nettest::curl_has("HTTP2")) GTEST_SKIP() << "the local curl speaks no HTTP/2";
    h2test::Harness h;
    /* The lines come one at a time, so that curl sends most of them in a DATA frame of their own. */
    constexpr int kLines = 1000;
    const std::string producer = ktest::python3() + " -c 'import sys, time\nfor i in range(" + std::to_string(kLines) +
                                 "):\n    sys.stdout.write(\"line %d\\n\" % i); sys.stdout.flush(); time.sleep(0.001)'";
    std::string want, out;
    for (int i = 0; i < kLines; i++) want += "line " + std::to_string(i) + "\n";
    ASSERT_EQ(ktest::run_command(producer + " | curl -sS --http2-prior-knowledge -H 'Expect:' -T - '" + h.url("/echo") + "'", &out), 0)
        << out;
    EXPECT_EQ(out, want);
    EXPECT_TRUE(nettest::wait_until([&] { return h.finished() == 1; }));
    EXPECT_EQ(h.outcomes()[0].error, "");
}

namespace {

/* A line of /proc/self/status in kB ("VmRSS", "VmHWM"), -1 when it cannot be read. */
long long status_kb(const char *key) {
    const std::string text = ktest::read_file("/proc/self/status");
    const size_t at = text.find(std::string(key) + ":");
    return at == std::string::npos ? -1 : atoll(text.c_str() + at + strlen(key) + 1);
}

/* Starts the peak resident size (VmHWM) again from the present one. */
bool reset_peak() {
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = fputs("5", f) >= 0;
    return fclose(f) == 0 && ok;
}

/* A run of the "bodies" peer: holders connections each send bytes on each of streams POSTs they
   never end, then rounds of control requests; while_holding runs once the holders and the control
   client are done and before the holders leave. Returns the report (NULL after a failure), and
   adds the run's connections to *connections once they all ended. */
cJSON *hold_bodies(h2test::Harness &h, size_t *connections, int holders, int streams, uint64_t bytes, int rounds,
                   const std::function<void()> &while_holding) {
    ktest::TempDir flags;
    cJSON *rep = nullptr;
    std::thread client([&] {
        rep = hostile(h.port(), "bodies",
                      "'" + flags.path() + "' " + std::to_string(holders) + " " + std::to_string(streams) + " " +
                          std::to_string(bytes) + " " + std::to_string(rounds));
    });
    const bool holding = nettest::wait_until([&] { return access(flags.file("holding").c_str(), F_OK) == 0; }, 60000);
    if (holding) while_holding();
    ktest::write_file(flags.file("go"), "");
    client.join();
    EXPECT_TRUE(holding) << "the holders never held their bodies";
    *connections += static_cast<size_t>(holders + rounds);
    EXPECT_TRUE(nettest::wait_until([&] { return h.finished() == *connections; }, 60000)) << "the run's connections to end";
    if (!holding && rep) {
        cJSON_Delete(rep);
        rep = nullptr;
    }
    return rep;
}

/* Statuses of the control requests (a GET and a POST each round) that were "200": GETs, POSTs. */
std::pair<int, int> control_answered(const cJSON *rep) {
    std::pair<int, int> ok{0, 0};
    int i = 0;
    for (const cJSON *c = cJSON_GetObjectItem(rep, "control")->child; c; c = c->next, i++)
        if (cJSON_IsString(c) && strcmp(c->valuestring, "200") == 0) (i % 2 ? ok.second : ok.first)++;
    return ok;
}

/* Resets the holders saw with this code. */
int resets_with(const cJSON *rep, uint32_t code) {
    const cJSON *n = cJSON_GetObjectItem(cJSON_GetObjectItem(rep, "resets"), std::to_string(code).c_str());
    return n ? n->valueint : 0;
}

#if defined(KESTOVA_ASAN) || defined(KESTOVA_TSAN)
constexpr bool kSanitizerMemory = true; /* its allocator and shadow memory are its own */
#else
constexpr bool kSanitizerMemory = false;
#endif

}  // namespace

TEST(Http2Harness, Python3BodiesHeldByManyConnectionsStopNoControlClientAndMemoryFollowsTheCount) {
    if (!have_python3_h2()) GTEST_SKIP() << "python3-h2 is not installed";
    /* A bound of 16 MiB: a connection's share is 8 MiB and large bodies may fill 14. Each holder
       sends 4 streams side by side. One alone that tries for 10 MiB meets its share: one stream
       is reset with ENHANCE_YOUR_CALM, and the bound is never met. Two that try for 7.5 MiB each
       stay within their shares and meet the bound: REFUSED_STREAM, and never the other. Eight
       that try for 10 MiB each meet the bound (some may meet their share first), twice. */
    constexpr uint64_t kLimit = 16 << 20;
    struct Round {
        int holders;
        uint64_t per_stream;
        int calm, refused; /* resets with each code: -1 any number */
    };
    const Round rounds[] = {{1, 2560 << 10, 1, 0}, {2, 1920 << 10, 0, -1}, {8, 2560 << 10, -1, -1}, {8, 2560 << 10, -1, -1}};
    k_http2_server_set_held_body_limit(kLimit);
    const bool measure = !kSanitizerMemory && reset_peak();
    const long long base = status_kb("VmRSS");
    h2test::Harness h;
    size_t connections = 0;
    for (const Round &round : rounds) {
        const int holders = round.holders;
        SCOPED_TRACE("holders " + std::to_string(holders) + " of " + std::to_string(round.per_stream) + " bytes a stream");
        uint64_t held = 0;
        long long rss_holding = 0;
        cJSON *rep = hold_bodies(h, &connections, holders, 4, round.per_stream, 3, [&] {
            held = k_http2_server_held_bodies();
            rss_holding = status_kb("VmRSS");
        });
        ASSERT_NE(rep, nullptr);
        EXPECT_LE(held, kLimit);
        EXPECT_EQ(control_answered(rep), std::make_pair(3, 3));
        if (round.calm >= 0) {
            EXPECT_EQ(resets_with(rep, K_H2_ENHANCE_YOUR_CALM), round.calm);
        }
        if (round.refused >= 0) {
            EXPECT_EQ(resets_with(rep, K_H2_REFUSED_STREAM), round.refused);
        } else {
            EXPECT_GT(resets_with(rep, K_H2_REFUSED_STREAM), 0);
        }
        cJSON_Delete(rep);
        EXPECT_EQ(k_http2_server_held_bodies(), 0u);
        if (measure) {
            const long long rss_after = status_kb("VmRSS");
            printf("[bodies] %d holders: %llu bytes held, resident +%lld kB holding, +%lld kB after\n", holders,
                   (unsigned long long)held, rss_holding - base, rss_after - base);
            EXPECT_LE(rss_holding - base, (long long)((kLimit + K_H2_HELD_BODIES_MARGIN) >> 10));
            EXPECT_LE(rss_after - base, (long long)(K_H2_HELD_BODIES_MARGIN >> 10)) << "the bodies' memory was not given back";
        }
    }
    if (measure) {
        const long long peak = status_kb("VmHWM");
        printf("[bodies] peak resident +%lld kB over the rounds (bound %llu kB, margin %llu kB)\n", peak - base,
               (unsigned long long)(kLimit >> 10), (unsigned long long)(K_H2_HELD_BODIES_MARGIN >> 10));
        EXPECT_LE(peak - base, (long long)((kLimit + K_H2_HELD_BODIES_MARGIN) >> 10));
    }
    k_http2_server_set_held_body_limit(0);
}

TEST(Http2Harness, Python3SmallBodiesOfManyConnectionsRefuseNoControlClientsPost) {
    if (!have_python3_h2()) GTEST_SKIP() << "python3-h2 is not installed";
    /* Connections of 15 streams of 64 KiB, each within its share and holding under 1 MiB, try for
       more than the process's bound: 150 of them against the default bound (140.6 MiB for 128),
       24 against 16 MiB under the sanitizers. A control client's small POST takes memory back from
       the holders that hold the most; their streams are reset with ENHANCE_YOUR_CALM. */
    const int holders = kSanitizerMemory ? 24 : 150;
    constexpr int kRounds = 40;
    if (kSanitizerMemory) k_http2_server_set_held_body_limit(16 << 20);
    const uint64_t limit = kSanitizerMemory ? 16 << 20 : K_H2_MAX_HELD_BODIES;
    h2test::Harness h;
    size_t connections = 0;
    uint64_t held = 0;
    cJSON *rep = hold_bodies(h, &connections, holders, 15, 64 << 10, kRounds, [&] { held = k_http2_server_held_bodies(); });
    ASSERT_NE(rep, nullptr);
    EXPECT_LE(held, limit);
    const std::pair<int, int> answered = control_answered(rep);
    printf("[small holders] %d connections: %d of %d GETs and %d of %d POSTs answered, %d streams taken back, %d refused\n",
           holders, answered.first, kRounds, answered.second, kRounds, resets_with(rep, K_H2_ENHANCE_YOUR_CALM),
           resets_with(rep, K_H2_REFUSED_STREAM));
    EXPECT_EQ(answered.first, kRounds);
    EXPECT_GE(answered.second * 100, kRounds * 95);
    EXPECT_GT(resets_with(rep, K_H2_ENHANCE_YOUR_CALM), 0);
    cJSON_Delete(rep);
    EXPECT_EQ(k_http2_server_held_bodies(), 0u);
    k_http2_server_set_held_body_limit(0);
}

TEST(Http2Harness, Python3PeakMemoryOfManyHoldersStaysWithinTheBoundAndGoesBack) {
    if (!have_python3_h2()) GTEST_SKIP() << "python3-h2 is not installed";
    if (kSanitizerMemory) GTEST_SKIP() << "resident memory under a sanitizer is its allocator's and shadow's";
    if (!reset_peak()) GTEST_SKIP() << "/proc/self/clear_refs cannot reset the peak resident size";
    /* 100 connections of 120 streams of 64 KiB try for 750 MiB against the default bound. Beside
       the bound, its margin and 80 KiB a connection cover the connections' own memory: their
       records, input, header lists and threads' stacks (about 130 KiB each, measured). After they
       left, what the threads' heaps keep of them stays within the margin. */
    constexpr long long kConnectionsKb = 100 * 80;
    const long long base = status_kb("VmRSS");
    uint64_t held = 0;
    long long rss_holding = 0, rss_after = 0;
    {
        h2test::Harness h;
        size_t connections = 0;
        cJSON *rep = hold_bodies(h, &connections, 100, 120, 64 << 10, 1, [&] {
            held = k_http2_server_held_bodies();
            rss_holding = status_kb("VmRSS");
        });
        ASSERT_NE(rep, nullptr);
        EXPECT_EQ(control_answered(rep), std::make_pair(1, 1));
        cJSON_Delete(rep);
        rss_after = status_kb("VmRSS");
    }
    /* The peak is brought up to date lazily: it may lag the size read while holding. */
    const long long peak = std::max(status_kb("VmHWM"), rss_holding);
    printf("[peak] %llu bytes held; resident +%lld kB holding, peak +%lld kB, +%lld kB after they left\n",
           (unsigned long long)held, rss_holding - base, peak - base, rss_after - base);
    EXPECT_LE(held, K_H2_MAX_HELD_BODIES);
    EXPECT_LE(peak - base, (long long)((K_H2_MAX_HELD_BODIES + K_H2_HELD_BODIES_MARGIN) >> 10) + kConnectionsKb);
    EXPECT_LE(rss_after - base, (long long)(K_H2_HELD_BODIES_MARGIN >> 10)) << "the bodies' memory was not given back";
}

TEST(Http2Harness, Python3AnUnfinishedBodyIsResetAtItsDeadlineAndItsMemoryGivenBack) {
    if (!have_python3_h2()) GTEST_SKIP() << "python3-h2 is not installed";
    h2test::Harness h(h2test::default_handler, "", "", 300);
    ktest::TempDir flags;
    cJSON *rep = nullptr;
    std::thread client([&] { rep = hostile(h.port(), "deadline", "'" + flags.path() + "'"); });
    /* The client is silent and its connection open: only the deadline ends its streams. */
    const bool reset = nettest::wait_until([&] { return access(flags.file("reset").c_str(), F_OK) == 0; }, 60000);
    const uint64_t held = k_http2_server_held_bodies();
    ktest::write_file(flags.file("go"), "");
    client.join();
    ASSERT_TRUE(reset) << "the client never saw its streams reset";
    EXPECT_EQ(held, 0u);
    ASSERT_NE(rep, nullptr);
    expect_answered_early(rep, "408");
    EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItem(rep, "goaway")));
    cJSON_Delete(rep);
}
