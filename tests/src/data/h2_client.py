"""A python3-h2 client against the HTTP/2 harness (Debian's python3-h2: run by /usr/bin/python3).

h2_client.py PORT: runs these steps on one connection, its state machine checking every frame the
server sends, and prints a JSON report:
  - the handshake: the server's SETTINGS (and its values) and the ACK of ours;
  - a PING and its ACK;
  - GET /split, whose header block comes as HEADERS and CONTINUATION frames;
  - GET /big/100000 against the default windows: the body arrives as we acknowledge it;
  - POST /echo of 100000 bytes within the server's windows;
  - GOAWAY from us; the server answers with its own (NO_ERROR) and closes.
"""
import json
import socket
import sys

import h2.config
import h2.connection
import h2.events


def main():
    port = int(sys.argv[1])
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    report = {"settings": {}, "settings_acked": False, "ping_acked": False, "streams": {}, "window_updates": 0,
              "goaway": None}
    streams = report["streams"]

    def pump(done):
        while not done():
            data = sock.recv(65536)
            if not data:
                report["closed"] = True
                return
            for ev in conn.receive_data(data):
                if isinstance(ev, h2.events.RemoteSettingsChanged):
                    for k, v in ev.changed_settings.items():
                        report["settings"][str(int(k))] = v.new_value
                elif isinstance(ev, h2.events.SettingsAcknowledged):
                    report["settings_acked"] = True
                elif isinstance(ev, h2.events.PingAckReceived):
                    report["ping_acked"] = ev.ping_data.hex()
                elif isinstance(ev, h2.events.WindowUpdated):
                    report["window_updates"] += 1
                elif isinstance(ev, h2.events.ResponseReceived):
                    s = streams.setdefault(str(ev.stream_id), {"body": 0, "ok": True})
                    s["headers"] = [[n, v] for n, v in ev.headers]
                elif isinstance(ev, h2.events.DataReceived):
                    s = streams[str(ev.stream_id)]
                    data_ok = all(ev.data[i] == ord("a") + (s["body"] + i) % 26 for i in range(len(ev.data)))
                    s["pattern"] = s.get("pattern", True) and data_ok
                    s["body"] += len(ev.data)
                    s["data_frames"] = s.get("data_frames", 0) + 1
                    s.setdefault("text", "")
                    if len(s["text"]) < 64:
                        s["text"] += ev.data[:64].decode("latin-1")
                    conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
                elif isinstance(ev, h2.events.StreamEnded):
                    streams[str(ev.stream_id)]["ended"] = True
                elif isinstance(ev, h2.events.StreamReset):
                    streams.setdefault(str(ev.stream_id), {})["reset"] = int(ev.error_code)
                elif isinstance(ev, h2.events.ConnectionTerminated):
                    report["goaway"] = {"error": int(ev.error_code), "last_stream": ev.last_stream_id}
            out = conn.data_to_send()
            if out:
                sock.sendall(out)

    pump(lambda: report["settings_acked"] and report["settings"])
    conn.ping(b"12345678")
    sock.sendall(conn.data_to_send())
    pump(lambda: report["ping_acked"])

    def get(path, method="GET", body=None):
        sid = conn.get_next_available_stream_id()
        headers = [(":method", method), (":scheme", "http"), (":path", path), (":authority", "127.0.0.1")]
        conn.send_headers(sid, headers, end_stream=body is None)
        if body is not None:
            off = 0
            while off < len(body):
                n = min(conn.local_flow_control_window(sid), conn.max_outbound_frame_size, len(body) - off)
                conn.send_data(sid, body[off:off + n], end_stream=off + n == len(body))
                off += n
        sock.sendall(conn.data_to_send())
        pump(lambda: streams.get(str(sid), {}).get("ended") or "reset" in streams.get(str(sid), {}))
        return str(sid)

    report["split"] = get("/split")
    report["big"] = get("/big/100000")
    report["echo"] = get("/echo", "POST", bytes(ord("a") + i % 26 for i in range(100000)))
    conn.close_connection()
    sock.sendall(conn.data_to_send())
    pump(lambda: report["goaway"] is not None)
    try:
        rest = sock.recv(65536)
        report["closed_after_goaway"] = rest == b""
    except OSError:
        report["closed_after_goaway"] = False
    for s in streams.values():
        s.pop("text", None) if s.get("body", 0) > 64 else None
    print(json.dumps(report))


main()
