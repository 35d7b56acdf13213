#!/usr/bin/env python3
"""Server texts far larger than anything can show, end to end: the real kestova_client logs in
through the menu against the scripted server, which, on the player's chat cues, sends one failed
purchase whose reason is 200 MiB of control bytes (about 200 KB on the wire, compressed), then a
flood of 3,000 failed purchases with 32 KiB reasons over 3 s (scene_server_texts). The reason is logged and shown as a notice over the player, cut: the log
grows by less than 64 KiB for it, and the client's resident memory peaks within 1.2 times the
inflated message above what it held before (the message is held once, never copied); the flood
leaves less than 256 KiB of log. The game then ends cleanly from the Game Menu.

usage: test_server_texts_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402

HUGE_MIB = 200
INFLATED = (HUGE_MIB << 20) + 24 + 1  # the message's byte form: counts, two ints, a string header; and its NUL
FLOOD = 3000
HUGE_LOG_MAX = 64 << 10
FLOOD_LOG_MAX = 256 << 10
PEAK_FACTOR = 1.2
CLOSING = 'Interact result: texts: all sent'
HUGE_NOTICE = re.compile(rb'^INFO:\d+:\S+ notice: \\x01.*$', re.M)
HELD_BACK = r'more line\(s\) from this place held back'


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
        server = self.enter_world('--huge-reason', str(HUGE_MIB), '--text-flood', str(FLOOD), '--flood-sec', '3')
        client = self.client
        pid = client.proc.pid
        peak_known = reset_peak(pid)
        before_kb = status_kb(pid, 'VmRSS')
        start = len(client.output())
        self.say('!huge')
        server.wait('the huge reason sent', lambda s: s.events('texts_huge_sent'))
        client.wait_line(r'notice: \\x01')
        peak_kb = status_kb(pid, 'VmHWM')
        out = client.output()
        huge_end = HUGE_NOTICE.search(out, start).end()
        self.assertLess(huge_end - start, HUGE_LOG_MAX, out[start:huge_end][:2000])
        self.assertIn(b'\xe2\x80\xa6 (%d bytes)' % (HUGE_MIB << 20), out[start:huge_end], 'the cut says the length')

        self.say('!flood')
        client.wait_line(re.escape(CLOSING))
        closing = client.output().index(CLOSING.encode())
        # The count lines of the flood's last second (the purchase's and the notice's) follow its end.
        held_before = len(re.findall(HELD_BACK.encode(), client.output()[:closing]))
        client.wait_line(HELD_BACK, count=held_before + 2)
        flood = client.output()[huge_end:]
        self.assertLess(len(flood), FLOOD_LOG_MAX, 'the flood\'s log, %d lines' % flood.count(b'\n'))
        self.assertGreater(held_before, 2, 'the guard held lines back during the flood and said so')
        self.assertEqual(len(server.events('texts_flood_sent')), 1)
        self.leave_world()
        print('server texts: the huge reason grew the log by %d bytes, the flood by %d; resident memory peaked '
              '%d kB above the %d kB before' % (huge_end - start, len(flood), peak_kb - before_kb, before_kb),
              file=sys.stderr)
        if not peak_known:
            self.skipTest('this kernel cannot reset a process\'s peak memory (clear_refs 5): peak not measured')
        if carries_address_sanitizer(self.PROGRAM):
            self.skipTest('the client is built with AddressSanitizer, whose allocator keeps freed blocks in '
                          'quarantine beside their shadow: its resident size does not show the copies it holds')
        self.assertLessEqual((peak_kb - before_kb) * 1024, PEAK_FACTOR * INFLATED,
                             'peak %d kB against %d kB before' % (peak_kb, before_kb))


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
