#!/usr/bin/env python3
"""Links planted in the download cache before the client starts, end to end: the real
kestova_client in its profiling mode (it logs in by itself) against the scripted server, with a
package that lacks the player's strips and the tiles, so that the synchronisation downloads them.

Before the program runs, its own process (a small starter that plants and then becomes the client,
keeping its pid) puts hard links to a file outside the cache and symbolic links to it at the names
downloads were once written to in turn (.dl-<pid>-<n>.part) in every folder the downloads go to.
The cache also holds downloads that a process no longer running left behind, in nested folders,
one of a process that still runs, and a link to a folder outside holding such a name. The run
downloads everything, reaches the world and exits 0; the file outside keeps its bytes and no cached
file is a link of it; the stale downloads are gone at every depth, the running one's stays, and
nothing was removed through the link.

usage: test_download_links_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY; without it it exits with 77 (skipped)."""
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402
from e2e_util import Client, Server  # noqa: E402

# The package folders the client lacks: downloaded into the cache at the start.
DOWNLOADED = ('players', 'tiles')
# Names planted per folder: more than the downloads of any one folder.
PLANTED_PER_FOLDER = 100
OUTSIDE_BYTES = b'the player\'s own file, outside the cache\n'

# Plants, then becomes the client (argv[2:]) in the same process; argv[1] is the cache folder and
# the folders below it to plant in, the outside file last, separated by ':'.
STARTER = r'''
import os, sys
folders = sys.argv[1].split(':')
outside = folders.pop()
pid = os.getpid()
for folder in folders:
    os.makedirs(folder, exist_ok=True)
    for n in range(1, %d + 1):
        name = os.path.join(folder, '.dl-%%d-%%d.part' %% (pid, n))
        if n %% 2:
            os.link(outside, name)
        else:
            os.symlink(outside, name)
os.execv(sys.argv[2], sys.argv[2:])
''' % PLANTED_PER_FOLDER


def dead_pid():
    child = subprocess.Popen(['true'])
    child.wait()
    return child.pid


class DownloadLinks(e2e_util.WorldScene):
    def test_links_at_the_download_names_neither_reach_outside_nor_end_the_game(self):
        assets, cache = os.path.join(self.work, 'assets'), os.path.join(self.work, 'cache')
        for name in DOWNLOADED:
            os.unlink(os.path.join(assets, name))
        package = os.path.join(self.PACKAGE, 'assets')
        folders = sorted({os.path.join(cache, os.path.relpath(root, package))
                          for top in DOWNLOADED for root, _, files in os.walk(os.path.join(package, top)) if files})
        outside = os.path.join(self.work, 'outside.png')
        with open(outside, 'wb') as f:
            f.write(OUTSIDE_BYTES)

        gone = dead_pid()
        stale = [os.path.join(cache, '.dl-%d-1.part' % gone),
                 os.path.join(cache, 'players', 'man', '.dl-%d-7-2c.part' % gone),
                 os.path.join(cache, 'tiles', 'old', 'deeper', '.dl-%d-3.part' % gone)]
        elsewhere = os.path.join(self.work, 'elsewhere')
        kept = [os.path.join(cache, 'tiles', '.dl-%d-1.part' % os.getpid()),
                os.path.join(elsewhere, '.dl-%d-2.part' % gone)]
        for path in stale + kept:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as f:
                f.write(b'half a download')
        os.symlink(elsewhere, os.path.join(cache, 'tiles', 'linked'))

        self.server = Server(self.work, self.deadline, package,
                             ['--map-dir', os.path.join(package, 'maps', 'village'),
                              '--account', '%s:%s' % (self.ACCOUNT, self.PASSWORD)], timeout=self.CASE_SEC + 30)
        self.configure(self.server.port)
        self.client = Client(sys.executable,
                             self.work, ['-c', STARTER, ':'.join(folders + [outside]), self.PROGRAM, '--profile', '30',
                                         '--profile-user', self.ACCOUNT, '--profile-pass', self.PASSWORD],
                             None, self.deadline)
        self.assertEqual(self.client.wait_exit(), 0, self.client.tail())
        self.assertEqual(self.client.sanitizer_report(), [], self.client.tail(60))
        self.assertTrue(self.client.times(r'profile: recording started'), self.client.tail())
        done = re.search(r'Asset sync complete: (\d+)/(\d+) files downloaded', self.client.output().decode('utf-8', 'replace'))
        self.assertTrue(done, self.client.tail())
        self.assertEqual(done[1], done[2])
        self.assertGreater(int(done[2]), 50, 'the strips and the tiles were downloaded')
        self.assertFalse(self.client.times(r'could not store|failed to save'), self.client.tail())

        with open(outside, 'rb') as f:
            self.assertEqual(f.read(), OUTSIDE_BYTES)
        victim = os.stat(outside)
        self.assertEqual(victim.st_nlink, 1 + len(folders) * ((PLANTED_PER_FOLDER + 1) // 2),
                         'its own name and the planted hard links, no more')
        cached = 0
        for root, _, files in os.walk(cache):
            for name in files:
                st = os.lstat(os.path.join(root, name))
                if name.startswith('.dl-'):
                    continue
                cached += 1
                self.assertNotEqual(st.st_ino, victim.st_ino, os.path.join(root, name))
                self.assertEqual(st.st_nlink, 1, os.path.join(root, name))
        self.assertGreaterEqual(cached, int(done[2]))

        for path in stale:
            self.assertFalse(os.path.exists(path), path)
        for path in kept:
            self.assertTrue(os.path.exists(path), path)
        self.assertTrue(self.client.times(r'removed .*tiles/old/deeper/\.dl-%d-3\.part, left by process %d' % (gone, gone)))


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__, needs=()))
