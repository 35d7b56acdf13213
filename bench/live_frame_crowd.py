#!/usr/bin/env python3
"""What the scripted server's living world sends a client that logs in and enters the village, as
run.sh's profiling run meets it, written to standard output as the wire's frames (uncompressed):
the login's answer, the bag, the stats and vitals, and the crowd's spawns, equipment and clothing.
The server's own scenes make them through a session whose socket only collects what it is sent;
the world's tick is not started, so the crowd stands where it was placed.

usage: live_frame_crowd.py PACKAGE_ASSETS CROWD"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'server'))

import kestova_scene  # noqa: E402
import scripted_server  # noqa: E402


class Collect:
    """A socket that keeps what is sent."""

    def __init__(self):
        self.data = bytearray()

    def sendall(self, data):
        self.data += data


def main(argv):
    if len(argv) != 2:
        print(__doc__.split('\n\n')[-1], file=sys.stderr)
        return 2
    assets, crowd = argv[0], int(argv[1])
    scripted_server.load_scenes(os.path.join(HERE, '..', 'tests', 'server'))
    import scene_world  # noqa: E402  (loaded with the scenes)
    scene_world.World.run = lambda self: None
    opts = scripted_server.parse_args(['--package', assets, '--map-dir', os.path.join(assets, 'maps', 'village'),
                                       '--world', 'living', '--account', 'knight:knight1', '--crowd', str(crowd),
                                       '--frame-compression', 'none'])
    sock = Collect()
    session = scripted_server.Session(scripted_server.Server(opts), sock, 1)
    scripted_server.on_login(session, [], [], [b'knight', b'knight1'])
    kestova_scene.entered_world(session)
    sys.stdout.buffer.write(sock.data)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
