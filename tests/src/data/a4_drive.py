"""Drives one X window for the Allegro-4 layer's tests, from a process of its own, while the
program under test waits in a modal loop. Steps run in order; the window is read with xwd
(x11-apps) and xwdtopnm (netpbm), input goes through xdotool, and the close request is a
WM_DELETE_WINDOW client message sent with python3-xlib.

  a4_drive.py WINDOW STEP ...
    wait X,Y,RRGGBB        until the window pixel at X,Y has that colour (20 s at most)
    gone X,Y,RRGGBB        until it no longer has it
    shot FILE              the window as a binary PPM
    key NAME | keydown NAME | keyup NAME | type TEXT      xdotool's own steps
    move X,Y               the pointer to window pixel X,Y
    click B | down B | up B                               mouse button B
    sleep SECONDS
    close                  WM_DELETE_WINDOW, as a window manager's close button sends it
    unfocus                the keyboard focus to no window
Exits 3 when a wait runs out, 2 on a bad step.
"""
import subprocess
import sys
import time

DEADLINE = 20.0


def grab(window):
    xwd = subprocess.run(['xwd', '-silent', '-id', window], capture_output=True, check=True).stdout
    ppm = subprocess.run(['xwdtopnm'], input=xwd, capture_output=True, check=True).stdout
    # P6 header: magic, width, height, maxval, each ended by white space.
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        if ppm[pos:pos + 1] == b'#':
            pos = ppm.index(b'\n', pos)
            continue
        start = pos
        while not ppm[pos:pos + 1].isspace():
            pos += 1
        fields.append(ppm[start:pos])
    pos += 1
    return int(fields[1]), int(fields[2]), ppm, ppm[pos:]


def pixel(window, x, y):
    w, h, _, rgb = grab(window)
    if not (0 <= x < w and 0 <= y < h):
        return None
    i = (y * w + x) * 3
    return (rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]


def wait(window, arg, want_equal):
    x, y, colour = arg.split(',')
    x, y, colour = int(x), int(y), int(colour, 16)
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        try:
            if (pixel(window, x, y) == colour) == want_equal:
                return
        except subprocess.CalledProcessError:
            pass
        time.sleep(0.05)
    try:
        seen = '%06X' % pixel(window, x, y)
    except Exception:
        seen = 'unreadable'
    sys.stderr.write('a4_drive: %s %s timed out (the pixel is %s)\n' % ('wait' if want_equal else 'gone', arg, seen))
    close(window)   # ends the modal loop, so that the test can report instead of hanging
    sys.exit(3)


def close(window):
    from Xlib import X, display, protocol
    d = display.Display()
    win = d.create_resource_object('window', int(window, 0))
    protocols = d.intern_atom('WM_PROTOCOLS')
    delete = d.intern_atom('WM_DELETE_WINDOW')
    event = protocol.event.ClientMessage(window=win, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    win.send_event(event, event_mask=X.NoEventMask)
    d.flush()
    d.close()


def unfocus():
    from Xlib import X, display
    d = display.Display()
    # No window at all: with the root window focused, the window under the pointer would get the
    # focus straight back (a FocusIn of detail NotifyPointer) and the keys held would return.
    # A busy server can drop the request against a focus change of the same moment: ask until
    # the server reports that no window has the focus.
    deadline = time.monotonic() + 10
    while True:
        d.set_input_focus(X.NONE, X.RevertToNone, X.CurrentTime)
        d.sync()
        if d.get_input_focus().focus in (X.NONE, 0) or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    d.close()


def xdo(*args):
    subprocess.run(['timeout', '20', 'xdotool'] + list(args), check=True)


def main():
    window, steps = sys.argv[1], sys.argv[2:]
    i = 0
    while i < len(steps):
        step = steps[i]
        arg = steps[i + 1] if i + 1 < len(steps) else None
        i += 2
        if step == 'wait':
            wait(window, arg, True)
        elif step == 'gone':
            wait(window, arg, False)
        elif step == 'shot':
            open(arg, 'wb').write(grab(window)[2])
        elif step in ('key', 'keydown', 'keyup'):
            xdo(step, arg)   # through XTEST to the focused window: sent events are ignored
        elif step == 'type':
            xdo('type', '--delay', '30', arg)
        elif step == 'move':
            x, y = arg.split(',')
            xdo('mousemove', '--window', window, x, y)
        elif step == 'click':
            xdo('click', arg)
        elif step == 'down':
            xdo('mousedown', arg)
        elif step == 'up':
            xdo('mouseup', arg)
        elif step == 'sleep':
            time.sleep(float(arg))
        elif step == 'close':
            close(window)
            i -= 1
        elif step == 'unfocus':
            unfocus()
            i -= 1
        else:
            sys.stderr.write('a4_drive: bad step %s\n' % step)
            sys.exit(2)


if __name__ == '__main__':
    try:
        main()
    except Exception as e:     # a failed step: end the modal loop too, so the test reports it
        sys.stderr.write('a4_drive: %s\n' % e)
        try:
            close(sys.argv[1])
        except Exception:
            pass
        sys.exit(4)
