#!/usr/bin/env python3
"""Server texts far larger than anything can show, end to end: the real kestova_client logs in
through the menu against the scripted server, which keeps 50 creatures around the player wearing
weapons no definition names (scene_hostile) and, on the player's chat cues, sends one failed
purchase whose reason is 200 MiB of control bytes (about 200 KB on the wire, compressed), then a
flood of 3,000 texts of 32 KiB over 3 s spread over 26 kinds of message, and a failed rebirth,
a warning, 2.5 s after it (scene_server_texts). The creatures' weapons are told once each, and
10 s of them (up to 600 frames at the client's 60 a second; the dispatch loopback test draws
exactly 600) add less than 256 KiB of log. The reason is
logged and shown as a notice over the player, cut: the log grows by less than 64 KiB for it, and
the client's resident memory peaks within 1.2 times the inflated message above what it held
before (the message is held once, never copied). The flood leaves less than 512 KiB of log, most
of it held back by the process's budget, and the warning after it shows. The game then ends
cleanly from the Game Menu.

usage: test_server_texts_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import os
import re
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402

HUGE_MIB = 200
INFLATED = (HUGE_MIB << 20) + 24 + 1  # the message's byte form: counts, two ints, a string header; and its NUL
FLOOD = 3000
FLOOD_KINDS = 26
CREATURES = 50
CREATURE_SEC = 10.0
CREATURE_LOG_MAX = 256 << 10
HUGE_LOG_MAX = 64 << 10
FLOOD_LOG_MAX = 512 << 10
PEAK_FACTOR = 1.2
CLOSING = re.compile(rb'^WARNING:\d+:\S+ Rebirth failed: texts: all sent$', re.M)
HUGE_NOTICE = re.compile(rb'^INFO:\d+:\S+ notice: \\x01.*$', re.M)
HELD_BACK = re.compile(rb' more line\(s\) from (this place|other places|all places) held back')
PROCESS_HELD_BACK = b' more line(s) from all places held back'
FLOOD_PLACE = re.compile(rb'^[A-Z]+:\d+:(\S+) .*Flood \\x01\\x1b\[2J text', re.M)
UNKNOWN_WEAPON = re.compile(rb"no WeaponDef for 'ghost-(blade|bow)-(\d+)'")
WEAPONS_HELD_BACK = re.compile(rb'->weapon_sprite_get:\d+ (\d+) more line\(s\) from this place held back')


def status_kb(pid, field):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith(field + ':'):
                return int(line.split()[1])
    raise AssertionError('no %s in /proc/%d/status' % (field, pid))


def carries_address_sanitizer(program):
    """True for a program built with AddressSanitizer (its runtime is linked into the program)."""
    with open(program, 'rb') as f:
        return b'__asan_init' in f.read()


def reset_peak(pid):
    """Starts the process's peak resident size (VmHWM) afresh; False where the kernel cannot."""
    try:
        with open('/proc/%d/clear_refs' % pid, 'w') as f:
            f.write('5')
        return True
    except OSError:
        return False


class ServerTexts(e2e_util.WorldScene):
    def say(self, line):
        self.key('Return')
        self.type(line)
        self.key('Return')

    def test_a_huge_reason_and_a_flood_leave_a_small_log_and_one_copy_in_memory(self):
        server = self.enter_world('--huge-reason', str(HUGE_MIB), '--text-flood', str(FLOOD), '--flood-sec', '3',
                                  '--unknown-weapons', str(CREATURES))
        client = self.client
        pid = client.proc.pid
        server.wait('the armed creatures sent', lambda s: s.events('unknown_weapons_sent'))
        armed = len(client.output())
        time.sleep(CREATURE_SEC)
        creatures_log = len(client.output()) - armed

        peak_known = reset_peak(pid)
        before_kb = status_kb(pid, 'VmRSS')
        start = len(client.output())
        self.say('!huge')
        server.wait('the huge reason sent', lambda s: s.events('texts_huge_sent'))
        client.wait_line(r'notice: \\x01')
        peak_kb = status_kb(pid, 'VmHWM')
        out = client.output()
        huge_end = HUGE_NOTICE.search(out, start).end()

        self.say('!flood')
        client.wait_line(CLOSING.pattern.decode())
        out = client.output()
        flood = out[huge_end:CLOSING.search(out, huge_end).end()]
        self.leave_world()
        told = UNKNOWN_WEAPON.findall(client.output())
        held = sum(int(n) for n in WEAPONS_HELD_BACK.findall(client.output()))
        print('server texts: %d creatures with unknown weapons grew the log by %d bytes in %.0f s; the huge reason '
              'by %d, the flood over %d kinds by %d (%d lines, %d places, %d count lines); resident memory peaked '
              '%d kB above the %d kB before' % (CREATURES, creatures_log, CREATURE_SEC, huge_end - start, FLOOD_KINDS,
                                                len(flood), flood.count(b'\n'), len(set(FLOOD_PLACE.findall(flood))),
                                                len(HELD_BACK.findall(flood)), peak_kb - before_kb, before_kb),
              file=sys.stderr)

        # The first frame asks for all 50 at once: past its burst the frame's guard counts them.
        self.assertEqual(len(set(told)), len(told), 'no creature\'s weapon is told twice')
        self.assertEqual(len(told) + held, CREATURES, 'each creature\'s weapon is told or counted')
        self.assertLess(creatures_log, CREATURE_LOG_MAX)
        self.assertLess(huge_end - start, HUGE_LOG_MAX, out[start:huge_end][:2000])
        self.assertIn(b'\xe2\x80\xa6 (%d bytes)' % (HUGE_MIB << 20), out[start:huge_end], 'the cut says the length')
        self.assertLess(len(flood), FLOOD_LOG_MAX, 'the flood\'s log, %d lines' % flood.count(b'\n'))
        self.assertGreaterEqual(len(set(FLOOD_PLACE.findall(flood))), FLOOD_KINDS // 2,
                                'the flood reached the log through many places')
        self.assertIn(PROCESS_HELD_BACK, flood, 'the process\'s budget held lines back and said so')
        self.assertEqual(server.events('texts_flood_sent')[0]['count'], FLOOD)
        if not peak_known:
            self.skipTest('this kernel cannot reset a process\'s peak memory (clear_refs 5): peak not measured')
        if carries_address_sanitizer(self.PROGRAM):
            self.skipTest('the client is built with AddressSanitizer, whose allocator keeps freed blocks in '
                          'quarantine beside their shadow: its resident size does not show the copies it holds')
        self.assertLessEqual((peak_kb - before_kb) * 1024, PEAK_FACTOR * INFLATED,
                             'peak %d kB against %d kB before' % (peak_kb, before_kb))


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
