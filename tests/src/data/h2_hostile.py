"""Hostile HTTP/2 peers against the harness, with Debian's python3-h2 (run by /usr/bin/python3).

h2_hostile.py PORT MODE [ARGS] prints a JSON report; MODE is one of
  errors      every connection case of h2_frames.py sent on a connection of its own: the server's
              frames read back with hyperframe; reports {case: {"first": type of the first frame,
              "goaway": [last stream, code] or null}}.
  malformed   one h2 connection (header validation off) sending each malformed request on a
              stream of its own, then a good GET: reports {case: RST_STREAM code or a status},
              and "good" the good GET's status.
  amplify     one 4,000-byte value entered in the dynamic table, then referenced 120 times per
              header block on 128 streams that never end: reports how each stream was answered.
              Once all are answered it writes FLAG_DIR/answered and waits for FLAG_DIR/go on
              (the test measures the server's memory in between), then a good GET.
  held        128 streams whose header lists each stay under the block bound (three references
              to the big value) and never end: reports how many the server refused, resets the
              rest, then a good GET.
  floods      raw-frame floods, each on a connection of its own, sent whole before reading: reports
              {flood: {"goaway": code or null, "answers": frames after the handshake's but the
              GOAWAY}}.
  bodies FLAG_DIR HOLDERS STREAMS BYTES ROUNDS
              HOLDERS connections (raw frames) each open STREAMS POSTs and send BYTES on each
              without ending them, then a PING; once every PING is answered (the server has
              handled all they sent) ROUNDS control clients one after the other each make a GET
              and a POST of 100 bytes. Then it writes FLAG_DIR/holding and waits for FLAG_DIR/go;
              each holder sends a PING again and, once it is answered, closes. Reports the
              holders' RST_STREAM codes and the control answers' statuses.
  deadline    one connection makes a GET, then sends 96 KiB of a body on each of 4 streams and falls
              silent until every stream is answered and reset; then writes FLAG_DIR/reset, waits
              for FLAG_DIR/go, and makes a GET on the same connection; reports the statuses and
              reset codes of the 4 streams and the GET's status.
  slow KIND  one raw connection sets INITIAL_WINDOW_SIZE 0 and asks for 1 MB on stream 1; then, every
              50 ms until the server resets stream 1, a PING (KIND stall) or a WINDOW_UPDATE of one
              byte on stream 1 (KIND drip); then a GET on stream 3, given a window. Reports the reset's code, the
              body bytes stream 1 received, and the GET's status.
  upload FRAMES SIZE
              one h2 connection makes a GET (so that the server's windows are in force), then a
              POST /echo whose body goes as FRAMES DATA frames of SIZE bytes each; reports the
              answer's status, whether its body is the one sent, the window updates the server
              sent after the GET, and the GOAWAY code (or null).
"""
import json
import os
import socket
import struct
import sys
import threading
import time

import h2.config
import h2.connection
import h2.errors
import h2.events
import hpack
from hyperframe.frame import Frame, GoAwayFrame

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import h2_frames  # noqa: E402

HANG_GUARD = 30


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=HANG_GUARD)


def read_to_end(sock):
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return data


def parse_frames(data):
    """The whole frames at the start of data, and the bytes they take."""
    out = []
    at = 0
    while at + 9 <= len(data):
        f, length = Frame.parse_frame_header(memoryview(data[at:at + 9]))
        if at + 9 + length > len(data):
            break
        f.parse_body(memoryview(data[at + 9:at + 9 + length]))
        out.append(f)
        at += 9 + length
    return out, at


def frames_of(data):
    return parse_frames(data)[0]


def errors(port):
    report = {}
    for name, stream in h2_frames.cases.items():
        if name.startswith("closed before"):
            continue
        sock = connect(port)
        sock.sendall(stream)
        frames = frames_of(read_to_end(sock))
        sock.close()
        goaway = [f for f in frames if isinstance(f, GoAwayFrame)]
        report[name] = {"first": frames[0].type if frames else None,
                        "goaway": [goaway[-1].last_stream_id, goaway[-1].error_code] if goaway else None}
    return report


class Client:
    """An h2 client connection that checks nothing it sends, and the events of its streams."""

    def __init__(self, port):
        self.sock = connect(port)
        cfg = h2.config.H2Configuration(client_side=True, header_encoding="utf-8", validate_outbound_headers=False,
                                        normalize_outbound_headers=False)
        self.conn = h2.connection.H2Connection(config=cfg)
        self.conn.initiate_connection()
        self.streams = {}
        self.goaway = None
        self.flush()

    def flush(self):
        out = self.conn.data_to_send()
        if out:
            self.sock.sendall(out)

    def state(self, sid):
        return self.streams.setdefault(sid, {})

    def pump(self, done):
        deadline = time.monotonic() + HANG_GUARD
        while not done():
            if time.monotonic() > deadline:
                raise SystemExit("hang guard: the server never answered what we waited for")
            data = self.sock.recv(65536)
            if not data:
                raise SystemExit("the server closed the connection")
            for ev in self.conn.receive_data(data):
                if isinstance(ev, h2.events.ResponseReceived):
                    self.state(ev.stream_id)["status"] = dict(ev.headers)[":status"]
                elif isinstance(ev, h2.events.DataReceived):
                    self.conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
                elif isinstance(ev, h2.events.StreamEnded):
                    self.state(ev.stream_id)["ended"] = True
                elif isinstance(ev, h2.events.StreamReset):
                    self.state(ev.stream_id)["reset"] = int(ev.error_code)
                elif isinstance(ev, h2.events.ConnectionTerminated):
                    self.goaway = int(ev.error_code)
            self.flush()

    def answered(self, sid):
        s = self.streams.get(sid, {})
        return "reset" in s or s.get("ended")

    def request(self, headers, end_stream=True):
        sid = self.conn.get_next_available_stream_id()
        self.conn.send_headers(sid, headers, end_stream=end_stream)
        self.flush()
        return sid

    def good_get(self):
        sid = self.request(BASE)
        self.pump(lambda: self.answered(sid))
        return self.streams[sid].get("status")


BASE = [(":method", "GET"), (":scheme", "http"), (":path", "/after"), (":authority", "127.0.0.1")]
M, S, A = BASE[0], BASE[1], BASE[3]
P = (":path", "/")

MALFORMED = {
    "no :method": [S, P, A],
    "no :scheme": [M, P, A],
    "no :path": [M, S, A],
    "empty :path": [M, S, (":path", ""), A],
    "two :method": [M, M, S, P, A],
    "a pseudo-header after a field": [M, S, ("accept", "*/*"), P],
    "an unknown pseudo-header": [M, S, P, (":protocol", "websocket")],
    "a :status in a request": [M, S, P, (":status", "200")],
    "an upper-case name": [M, S, P, ("Accept", "*/*")],
    "a value with a carriage return": [M, S, P, ("x-a", "1\r2")],
    "connection": [M, S, P, ("connection", "close")],
    "keep-alive": [M, S, P, ("keep-alive", "timeout=5")],
    "upgrade": [M, S, P, ("upgrade", "h2c")],
    "te other than trailers": [M, S, P, ("te", "gzip")],
}


def malformed(port):
    c = Client(port)
    report = {}
    for name, headers in MALFORMED.items():
        sid = c.request(headers)
        c.pump(lambda: c.answered(sid))
        s = c.streams[sid]
        report[name] = s.get("reset", s.get("status"))
    report["good"] = c.good_get()
    report["goaway"] = c.goaway
    return report


def wait_flag(flags, name):
    deadline = time.monotonic() + HANG_GUARD
    while not os.path.exists(os.path.join(flags, name)):
        if time.monotonic() > deadline:
            raise SystemExit("hang guard: the test never wrote " + name)
        time.sleep(0.01)


BIG = ("x-big", "A" * 4000)


def amplify(port, flags):
    c = Client(port)
    sids = [c.request(BASE + [BIG] * 120, end_stream=False) for _ in range(128)]
    c.pump(lambda: all(c.answered(s) for s in sids))
    statuses = sorted({str(c.streams[s].get("status")) for s in sids})
    resets = sorted({c.streams[s].get("reset", -1) for s in sids})
    open(os.path.join(flags, "answered"), "w").close()
    wait_flag(flags, "go")
    return {"streams": len(sids), "statuses": statuses, "resets": resets, "good": c.good_get(), "goaway": c.goaway}


def held(port):
    c = Client(port)
    sids = [c.request(BASE + [BIG] * 3, end_stream=False) for _ in range(128)]
    # The refusals come at once; the streams the server kept stay open and silent, so a PING
    # answered after all of them marks the end of what the server will say about them.
    c.conn.ping(b"heldhead")
    c.flush()
    acked = []
    orig = c.conn.receive_data

    def watch(data):
        events = orig(data)
        acked.extend(e for e in events if isinstance(e, h2.events.PingAckReceived))
        return events

    c.conn.receive_data = watch
    c.pump(lambda: acked)
    refused = sum(1 for s in sids if c.streams.get(s, {}).get("reset") == h2.errors.ErrorCodes.REFUSED_STREAM)
    kept = [s for s in sids if not c.answered(s)]
    for s in kept:
        c.conn.reset_stream(s)
    c.flush()
    return {"refused": refused, "kept": len(kept), "other": 128 - refused - len(kept), "good": c.good_get(),
            "goaway": c.goaway}


def raw_frame(ftype, flags, stream, payload=b""):
    return h2_frames.frame(ftype, flags, stream, payload)


RAW_GET = h2_frames.GET
RAW_POST = h2_frames.POST
PING_FRAME = raw_frame(h2_frames.PING, 0, 0, b"12345678")


def raw_floods():
    """A few floods of each kind the server bounds: answered, idle and inflated."""
    get1 = raw_frame(h2_frames.HEADERS, h2_frames.END_HEADERS | h2_frames.END_STREAM, 1, RAW_GET)
    open1 = raw_frame(h2_frames.HEADERS, h2_frames.END_HEADERS, 1, RAW_POST)
    big = b"\x40\x05x-big\x7f" + bytes([0x80 | (3873 & 0x7F), 3873 >> 7]) + b"A" * 4000
    inflated = raw_frame(h2_frames.HEADERS, h2_frames.END_HEADERS | h2_frames.END_STREAM, 1, RAW_GET + big) + b"".join(
        raw_frame(h2_frames.HEADERS, h2_frames.END_HEADERS | h2_frames.END_STREAM, 2 * i + 3, RAW_GET + b"\xbe" * 16000)
        for i in range(200))
    slots = b"".join(raw_frame(h2_frames.HEADERS, h2_frames.END_HEADERS, 2 * i + 1, RAW_POST) for i in range(128))
    refused = b"".join(raw_frame(h2_frames.HEADERS, h2_frames.END_HEADERS | h2_frames.END_STREAM, 257 + 2 * i, RAW_GET)
                       for i in range(1500))
    # A request with an upper-case field name is malformed: the server resets its stream.
    reset1 = raw_frame(h2_frames.HEADERS, h2_frames.END_HEADERS, 1, RAW_POST + h2_frames.lit(b"X-Up", b"1"))
    data256 = raw_frame(h2_frames.DATA, 0, 1, b"d" * 256)
    return {
        "PINGs between small DATA frames": open1 + (PING_FRAME * 9 + raw_frame(h2_frames.DATA, 0, 1, b"x")) * 300,
        "self-dependent PRIORITY": open1 + raw_frame(h2_frames.PRIORITY, 0, 1, struct.pack(">IB", 1, 16)) * 1500,
        "new streams while every slot is taken": slots + refused,
        "WINDOW_UPDATE(1) on stream 0": raw_frame(h2_frames.WINDOW, 0, 0, h2_frames.window(1)) * 1500,
        "valid PRIORITY": open1 + raw_frame(h2_frames.PRIORITY, 0, 1, struct.pack(">IB", 0, 16)) * 1500,
        "unknown frame types": raw_frame(0x42, 0, 0, b"??") * 1500,
        "DATA on an answered GET stream": get1 + data256 * 1500,
        "HEADERS on a stream the server reset": reset1 + raw_frame(
            h2_frames.HEADERS, h2_frames.END_HEADERS | h2_frames.END_STREAM, 1, RAW_GET) * 1500,
        "DATA on a stream the server reset": reset1 + data256 * 1500,
        "padded DATA without content": open1 + raw_frame(h2_frames.DATA, h2_frames.PADDED, 1, b"\xff" + b"\0" * 255) * 1500,
        "header blocks naming a large entry": inflated,
    }


def floods(port):
    report = {}
    for name, stream in raw_floods().items():
        sock = connect(port)
        try:
            sock.sendall(h2_frames.start(stream))
            sock.shutdown(socket.SHUT_WR)  # a server that bounds nothing ends at our end, not with its GOAWAY
        except OSError:
            pass  # the server may close before it has read everything
        frames = frames_of(read_to_end(sock))
        sock.close()
        goaway = [f for f in frames if isinstance(f, GoAwayFrame)]
        report[name] = {"goaway": goaway[-1].error_code if goaway else None, "answers": len(frames) - 3 - len(goaway)}
    return report


class Holder(threading.Thread):
    """A raw connection that sends bodies it never ends and notes the server's RST_STREAM codes.
    Its bytes are the same for every holder of a run, built once (they may be large)."""

    def __init__(self, port, out):
        super().__init__(daemon=True)
        self.sock = connect(port)
        self.out = out
        self.resets = {}
        self.acks = threading.Semaphore(0)

    @staticmethod
    def stream_bytes(streams, per_stream):
        frames = [raw_frame(h2_frames.HEADERS, h2_frames.END_HEADERS, 2 * i + 1, RAW_POST) for i in range(streams)]
        chunk = b"b" * min(per_stream, 16384)
        body = b"".join(raw_frame(h2_frames.DATA, 0, 2 * i + 1, chunk) for i in range(streams))
        return h2_frames.start(*frames) + body * (per_stream // len(chunk)) + PING_FRAME

    def send(self):
        try:
            self.sock.sendall(self.out)
        except OSError:
            pass  # the server may reset the connection; the missing PING answer tells

    def run(self):
        data = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            frames, used = parse_frames(data + chunk)
            data = (data + chunk)[used:]
            for f in frames:
                if f.type == h2_frames.RST:
                    self.resets[f.stream_id] = f.error_code
                elif f.type == h2_frames.PING and "ACK" in f.flags:
                    self.acks.release()


def control(port):
    c = Client(port)
    statuses = [c.good_get()]
    sid = c.request([(":method", "POST"), (":scheme", "http"), (":path", "/echo"), (":authority", "127.0.0.1")],
                    end_stream=False)
    c.conn.send_data(sid, b"s" * 100, end_stream=True)
    c.flush()
    c.pump(lambda: c.answered(sid))
    statuses.append(c.streams[sid].get("status"))
    c.sock.close()
    return statuses


def bodies(port, flags, holders, streams, per_stream, rounds):
    out = Holder.stream_bytes(streams, per_stream)
    hs = [Holder(port, out) for _ in range(holders)]
    for h in hs:
        h.start()
    senders = [threading.Thread(target=h.send, daemon=True) for h in hs]
    for t in senders:
        t.start()
    for h in hs:
        if not h.acks.acquire(timeout=HANG_GUARD):
            raise SystemExit("hang guard: a holder's PING was never answered")
    answers = [s for _ in range(rounds) for s in control(port)]
    open(os.path.join(flags, "holding"), "w").close()
    wait_flag(flags, "go")
    # A holder whose bodies were taken back hears of it when the server next reads from it.
    for h in hs:
        h.sock.sendall(PING_FRAME)
    for h in hs:
        if not h.acks.acquire(timeout=HANG_GUARD):
            raise SystemExit("hang guard: a holder's second PING was never answered")
    codes = {}
    for h in hs:
        for code in h.resets.values():
            codes[str(code)] = codes.get(str(code), 0) + 1
        h.sock.close()
    return {"resets": codes, "control": answers}


def deadline(port, flags):
    c = Client(port)
    c.good_get()  # the server's SETTINGS, and its large windows, are in force from then on
    sids = []
    for _ in range(4):
        sid = c.request([(":method", "POST"), (":scheme", "http"), (":path", "/slow"), (":authority", "127.0.0.1")],
                        end_stream=False)
        for _ in range(6):
            c.conn.send_data(sid, b"b" * 16384)
        sids.append(sid)
    c.flush()
    c.pump(lambda: all(c.answered(s) for s in sids))
    open(os.path.join(flags, "reset"), "w").close()
    wait_flag(flags, "go")
    return {"statuses": sorted({str(c.streams[s].get("status")) for s in sids}),
            "resets": sorted({c.streams[s].get("reset", -1) for s in sids}), "good": c.good_get(), "goaway": c.goaway}


def slow_get(sid, path):
    return raw_frame(h2_frames.HEADERS, h2_frames.END_HEADERS | h2_frames.END_STREAM, sid,
                     bytes([0x82, 0x86, 0x04, len(path)]) + path + b"\x41\x09localhost")


def slow(port, kind):
    sock = connect(port)
    sock.settimeout(0.05)
    sock.sendall(h2_frames.PREFACE + raw_frame(h2_frames.SETTINGS, 0, 0, struct.pack(">HI", 4, 0)) +
                 slow_get(1, b"/big/1000000"))
    nudge = PING_FRAME if kind == "stall" else raw_frame(h2_frames.WINDOW, 0, 1, h2_frames.window(1))
    decoder = hpack.Decoder()
    data, got, reset, status, ended = b"", 0, None, None, False
    deadline = time.monotonic() + HANG_GUARD
    next_nudge = time.monotonic()
    while not ended:
        if time.monotonic() > deadline:
            raise SystemExit("hang guard: stream 1 was never reset, or stream 3 never answered")
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            chunk = None
        if chunk == b"":
            raise SystemExit("the server closed the connection")
        frames, used = parse_frames(data + (chunk or b""))
        data = (data + (chunk or b""))[used:]
        for f in frames:
            if f.type == h2_frames.HEADERS:
                fields = dict(decoder.decode(f.data))
                if f.stream_id == 3:
                    status = fields[":status"]
            elif f.type == h2_frames.DATA and f.stream_id == 1:
                got += len(f.data)
            elif f.type == h2_frames.DATA and f.stream_id == 3 and "END_STREAM" in f.flags:
                ended = True
            elif f.type == h2_frames.RST and f.stream_id == 1 and reset is None:
                reset = f.error_code
                # Stream 3 starts with no window too: it is given one.
                sock.sendall(slow_get(3, b"/hello") + raw_frame(h2_frames.WINDOW, 0, 3, h2_frames.window(65535)))
        # A pace set by the clock alone: however fast the server answers, no faster.
        if reset is None and time.monotonic() >= next_nudge:
            sock.sendall(nudge)
            next_nudge += 0.05
    sock.close()
    return {"reset": reset, "data": got, "after": status}


def upload(port, frames, size):
    c = Client(port)
    c.good_get()
    sid = c.request([(":method", "POST"), (":scheme", "http"), (":path", "/echo"), (":authority", "127.0.0.1")],
                    end_stream=False)
    windows, echo = [], []
    orig = c.conn.receive_data

    def watch(data):
        events = orig(data)
        windows.extend(e for e in events if isinstance(e, h2.events.WindowUpdated))
        echo.extend(e.data for e in events if isinstance(e, h2.events.DataReceived) and e.stream_id == sid)
        return events

    c.conn.receive_data = watch
    pieces = [bytes([97 + (i + k) % 26 for k in range(size)]) for i in range(frames)]
    for i, piece in enumerate(pieces):
        c.conn.send_data(sid, piece, end_stream=i == frames - 1)
    c.flush()
    try:
        c.pump(lambda: c.answered(sid) or c.goaway is not None)
    except SystemExit:
        pass  # the server closed the connection: its GOAWAY tells why
    return {"status": c.streams.get(sid, {}).get("status"), "echoed": b"".join(echo) == b"".join(pieces),
            "window_updates": len(windows), "goaway": c.goaway}


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    if mode == "errors":
        report = errors(port)
    elif mode == "malformed":
        report = malformed(port)
    elif mode == "amplify":
        report = amplify(port, sys.argv[3])
    elif mode == "floods":
        report = floods(port)
    elif mode == "bodies":
        report = bodies(port, sys.argv[3], *map(int, sys.argv[4:8]))
    elif mode == "upload":
        report = upload(port, int(sys.argv[3]), int(sys.argv[4]))
    elif mode == "slow":
        report = slow(port, sys.argv[3])
    elif mode == "deadline":
        report = deadline(port, sys.argv[3])
    else:
        report = held(port)
    print(json.dumps(report))


main()
