#!/usr/bin/env python3
"""Writes the client configuration files of the configuration tests with python3's json module.

usage: config_cases.py OUT_DIR

OUT_DIR/<case>/config/client.json (and client.default.json for the seed cases), one folder per
case; the expected outcome of each case is in test_config.cpp. float_cases.txt lists the float
bound cases: "<case> <key> <value text>" per line, the value being a float32 on a bound or one
step past it (struct.pack('<f')), printed as the shortest text that reads back as that float.
"""
import json
import os
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def step(x, direction):
    """The neighbouring float32 of x away from zero (direction 1) or toward it (-1), x > 0."""
    bits = struct.unpack("<I", struct.pack("<f", x))[0]
    return struct.unpack("<f", struct.pack("<I", bits + direction))[0]


def write(out, case, obj=None, raw=None, name="client.json"):
    d = os.path.join(out, case, "config")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(raw if raw is not None else json.dumps(obj, indent=1).encode("utf-8"))


def main():
    out = sys.argv[1]
    write(out, "empty", raw=b"")
    big = json.dumps({"screen_w": 1600}).encode()
    write(out, "too_big", raw=big + b" " * (65537 - len(big)))
    write(out, "largest", raw=big + b" " * (65536 - len(big)))
    write(out, "screen_w_true", {"screen_w": True})
    write(out, "logic_fps_true", {"logic_fps": True})
    write(out, "host_empty", {"server_host": ""})
    write(out, "host_300", {"server_host": "h" * 300})
    write(out, "host_number", {"server_host": 5})
    write(out, "msaa_6", {"render_msaa_samples": 6})
    write(out, "supersample_4", {"render_supersample": 4})
    write(out, "minimap_half", {"minimap_zoom": 0.5})
    write(out, "compass_40", {"compass_hide_radius_tiles": 40, "compass_shrink_start_tiles": 32,
                              "compass_max_arrow_distance_tiles": 80})
    write(out, "compass_100", {"compass_hide_radius_tiles": 100})
    write(out, "compass_256", {"compass_hide_radius_tiles": 256})
    write(out, "syntax_error", raw=b'{"screen_w": 1600,,}')
    write(out, "follow_negative", {"camera_follow_speed": -1})
    write(out, "screen_w_huge", {"screen_w": 1e12})
    write(out, "screen_w_fraction", {"screen_w": 1600.9})
    write(out, "texts_empty", {"active_locale": "", "theme": ""})
    write(out, "vsync_3", {"render_vsync": 3})
    # Every field whose replacement the load's count leaves out, and one counted beside them.
    write(out, "uncounted", {"screen_w": 100, "minimap_zoom": 0.5, "world_map_zoom": 9, "chunk_parse_budget_ms": 0,
                             "render_srgb_ambient_lift": 5, "render_vsync": 7, "render_taa_history_weight": 0.75})
    write(out, "port_text", {"server_port": "4242"})
    write(out, "several", {"screen_w": 100, "screen_h": 9000, "server_port": 0, "font_size": 30, "render_taa": 2})
    write(out, "not_object", raw=b"[1, 2, 3]")
    write(out, "seeded", {"screen_w": 1600}, name="client.default.json")
    write(out, "seed_and_own", {"screen_w": 1600}, name="client.default.json")
    write(out, "seed_and_own", {"screen_w": 1700})
    write(out, "seed_broken", raw=b"{", name="client.default.json")
    # A person's settings with one trailing comma (the parser stops on line 8, at the closing brace).
    write(out, "trailing_comma", raw=b'{\n  "server_host": "play.example.org",\n  "server_port": 5151,\n'
          b'  "music_volume": 0.2,\n  "theme": "slate",\n  "font_size": 20,\n  "minimap_zoom": 6.5,\n}\n')

    # Float fields on a bound (accepted) and one float32 step past it (replaced); a double just
    # past the bound that narrows onto it is accepted too.
    cases = []
    for key, lo, hi in (("local_walker_catchup_deadband_tiles", 0.0, 0.5), ("walker_converge_max_speed_frac", 1.0, 4.0),
                        ("tooltip_delay_sec", 0.0, 5.0), ("render_taa_history_weight", 0.0, 0.5),
                        ("minimap_zoom", 1.0, 8.0), ("render_srgb_ambient_lift", 0.5, 4.0)):
        bounds = [("hi", hi, step(f32(hi), 1))]
        if lo > 0:
            bounds.append(("lo", lo, step(f32(lo), -1)))
        for side, on, past in bounds:
            for kind, value in (("on", f32(on)), ("past", past)):
                case = "%s_%s_%s" % (key, side, kind)
                write(out, case, raw=('{"%s": %r}' % (key, value)).encode())
                cases.append("%s %s %r" % (case, key, value))
        case = "%s_hi_narrowed" % key
        write(out, case, raw=('{"%s": %r}' % (key, hi + hi * 1e-12)).encode())
        cases.append("%s %s %r" % (case, key, hi + hi * 1e-12))
    with open(os.path.join(out, "float_cases.txt"), "w") as f:
        f.write("\n".join(cases) + "\n")


if __name__ == "__main__":
    main()
