#!/usr/bin/env python3
"""The download cache and the package read as one, end to end: the real kestova_client in its
profiling mode (it logs in by itself, draws 30 frames of the world and ends) against the scripted
server, with the client's own package whole.

- One picture of the player's folder is newer on the server: the client downloads it into its
  cache and reads the rest of the folder from the package; it reaches the world and exits 0.
- Broken pictures: the package's loading-screen picture cut short, and the server's copy of the
  player's standing sprite cut short under its own digest (so that it is downloaded and kept as
  valid): each is only missing, the game goes on, and the client ends by itself with status 0
  (a picture that failed to decode once left the display impossible to destroy).
- A cached copy of the standing sprite that fails its digest, with a state line vouching for it,
  beside the package's valid copy and beside a download the server never answers: it is removed
  and never loaded; the client plays and exits 0.

usage: test_asset_view_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY; without it it exits with 77 (skipped)."""
import hashlib
import os
import shutil
import struct
import sys
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402
from e2e_util import Client, Server  # noqa: E402

STANDING = 'players/man/player_stop_s.png'
NEWER = 'players/man/player_walk_n.png'
LOADING = 'images/loading_screen.png'
# The line of a picture in the player's folder that did not decode, from the cache or the package.
BROKEN_LOAD = r'players/man/player_stop_s\.png: al_load_bitmap failed'


def with_text_chunk(png, text):
    """The same picture with a tEXt chunk after its header: other bytes, the same pixels."""
    assert png[:8] == b'\x89PNG\r\n\x1a\n'
    header_end = 8 + 8 + struct.unpack('>I', png[8:12])[0] + 4
    body = b'Comment\0' + text
    chunk = struct.pack('>I', len(body)) + b'tEXt' + body + struct.pack('>I', zlib.crc32(b'tEXt' + body))
    return png[:header_end] + chunk + png[header_end:]


class AssetView(e2e_util.WorldScene):
    def package_file(self, rel):
        with open(os.path.join(self.PACKAGE, 'assets', rel), 'rb') as f:
            return f.read()

    def server_package(self, changes):
        """A copy of the package for the server, with changes (relative path: bytes) written over."""
        root = os.path.join(self.work, 'server-package')
        shutil.rmtree(root, ignore_errors=True)
        shutil.copytree(os.path.join(self.PACKAGE, 'assets'), root)
        for rel, data in changes.items():
            with open(os.path.join(root, rel), 'wb') as f:
                f.write(data)
        return root

    def own_copy(self, folder):
        """The client's package folder as a copy of its own instead of the link the scene made."""
        link = os.path.join(self.work, 'assets', folder)
        os.unlink(link)
        shutil.copytree(os.path.join(self.PACKAGE, 'assets', folder), link)
        return link

    def plant_cached(self, rel, data, vouched_digest):
        """data at rel in the cache, and a state that vouches for it with vouched_digest (None: no state)."""
        path = os.path.join(self.work, 'cache', rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)
        state = os.path.join(self.work, 'cache', '.asset_state')
        if vouched_digest:
            with open(state, 'w') as f:
                f.write('%s\t%s\n' % (rel, vouched_digest))
        elif os.path.exists(state):
            os.unlink(state)
        return path

    def play(self, server_package, *server_args, **config):
        self.server = Server(self.work, self.deadline, server_package,
                             ['--map-dir', os.path.join(server_package, 'maps', 'village'),
                              '--account', '%s:%s' % (self.ACCOUNT, self.PASSWORD)] + list(server_args),
                             timeout=self.CASE_SEC + 30)
        self.configure(self.server.port, **config)
        self.client = Client(self.PROGRAM, self.work,
                             ['--profile', '30', '--profile-user', self.ACCOUNT, '--profile-pass', self.PASSWORD],
                             None, self.deadline)
        self.assertEqual(self.client.wait_exit(), 0, self.client.tail())
        self.assertEqual(self.client.sanitizer_report(), [], self.client.tail(60))
        self.assertTrue(self.client.times(r'profile: recording started'), 'the world was reached\n' + self.client.tail())
        self.assertFalse(self.client.times(r'did not finish within'), 'ended by itself, not by the bound')

    def test_one_picture_newer_on_the_server_hides_none_of_the_folder(self):
        newer = with_text_chunk(self.package_file(NEWER), b'the server\'s newer copy')
        self.play(self.server_package({NEWER: newer}))
        self.assertTrue(self.client.times(r'Asset sync complete: 1/1 files downloaded'), self.client.tail())
        with open(os.path.join(self.work, 'cache', NEWER), 'rb') as f:
            self.assertEqual(f.read(), newer)
        self.assertFalse(self.client.times(r'Failed to load any player walk directions'), self.client.tail())
        self.assertFalse(self.client.times(r'al_load_bitmap failed'), self.client.tail())

    def test_pictures_that_fail_to_decode_are_missing_and_the_client_ends_by_itself(self):
        images = self.own_copy(os.path.dirname(LOADING))
        loading = self.package_file(LOADING)
        with open(os.path.join(images, os.path.basename(LOADING)), 'wb') as f:
            f.write(loading[:len(loading) // 2])
        standing = self.package_file(STANDING)
        cut = standing[:len(standing) // 2]
        self.play(self.server_package({STANDING: cut}))
        with open(os.path.join(self.work, 'cache', STANDING), 'rb') as f:
            self.assertEqual(f.read(), cut, 'downloaded and kept under its own digest')
        self.assertEqual(self.client.count(r'cache/' + BROKEN_LOAD), 1, self.client.tail())
        self.assertTrue(self.client.times(r'loading_screen: assets/images/loading_screen\.png could not be loaded'),
                        self.client.tail())

    def test_a_cached_copy_that_fails_its_digest_is_never_loaded(self):
        standing = self.package_file(STANDING)
        # The right size, so that it is hashed, and bytes that would not decode if it were loaded.
        bad = standing[:len(standing) // 2] + bytes(len(standing) - len(standing) // 2)
        good_digest = hashlib.sha256(standing).hexdigest()
        newer = with_text_chunk(standing, b'newer')
        cases = (
            # The state vouches for the bad bytes with the manifest's own digest.
            ('beside the package\'s valid copy', {}, (), good_digest),
            # The server's copy differs from the package's, and it never answers the download. No
            # state line: one naming another digest would have the start's prune remove the file.
            ('beside a download that stalls', {STANDING: newer}, ('--stall',), None),
        )
        for what, changes, server_args, vouched in cases:
            with self.subTest(what):
                planted = self.plant_cached(STANDING, bad, vouched)
                package = self.server_package(changes)
                self.play(package, *server_args, asset_sync_timeout_ms=1000, asset_sync_max_stalls=1)
                self.assertFalse(os.path.exists(planted), what + '\n' + self.client.tail())
                self.assertTrue(self.client.times(r'removed 1 cached file\(s\) whose digest is not the manifest'),
                                self.client.tail())
                self.assertFalse(self.client.times(BROKEN_LOAD), self.client.tail())
                state = os.path.join(self.work, 'cache', '.asset_state')
                with open(state) if os.path.exists(state) else open(os.devnull) as f:
                    self.assertNotIn(STANDING, f.read(), 'the state vouches for no bytes the file lacks')
                self.server.stop()
                self.server = None
                self.client = None


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__, needs=()))
