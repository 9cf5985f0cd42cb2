#!/usr/bin/env python3
"""Runs the built standalone program as a user would: on its own Xvfb display and its own JACK server
(dummy driver), with HOME in a fresh folder. Checks that audio flows through it, that the options menu
saves and loads state files, and what the settings file holds after closing by the window manager's
WM_DELETE_WINDOW, by SIGTERM and by SIGINT. Every process it starts is stopped again.

Usage: standalone_end_to_end.py PATH_TO_KLAM_BINARY
"""

import ctypes
import fcntl
import glob
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave
import xml.etree.ElementTree as ElementTree

SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 1024
STATE_MAGIC = bytes([0x56, 0x43, 0x32, 0x21])
PARAMETER_IDS = ["attack", "hpf", "makeup", "mix", "ratio", "release", "threshold"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, predicate, timeout_seconds=10.0, interval_seconds=0.05):
    deadline = time.monotonic() + timeout_seconds
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval_seconds)


# ---------------------------------------------------------------------------------------------------
# A minimal X client on libX11 through ctypes: enough to create atoms, find the program's window, read
# its position and send it the window manager's close request.

class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class XTextProperty(ctypes.Structure):
    _fields_ = [("value", ctypes.POINTER(ctypes.c_ubyte)), ("encoding", ctypes.c_ulong), ("format", ctypes.c_int),
                ("nitems", ctypes.c_ulong)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
IS_VIEWABLE = 2
CLIENT_MESSAGE = 33


class XDisplay:
    def __init__(self, name):
        self.x = ctypes.CDLL("libX11.so.6")
        x = self.x
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWMName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XTextProperty)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(XEvent)]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # Windows come and go under us; a vanished window must not end this process.
        self.error_handler = X_ERROR_HANDLER(lambda display, event: 0)
        x.XSetErrorHandler(self.error_handler)
        self.display = x.XOpenDisplay(name.encode())
        if not self.display:
            raise Failure("cannot open display " + name)
        self.root = x.XDefaultRootWindow(self.display)

    def close(self):
        self.x.XCloseDisplay(self.display)

    def intern_atom(self, name):
        atom = self.x.XInternAtom(self.display, name.encode(), 0)
        self.x.XSync(self.display, 0)
        return atom

    def viewable_top_level_windows(self):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return []
        windows = [children[i] for i in range(count.value)]
        if children:
            self.x.XFree(children)
        result = []
        for window in windows:
            attributes = self.attributes(window)
            if attributes is not None and attributes.map_state == IS_VIEWABLE:
                result.append((window, self.name(window), attributes))
        return result

    def attributes(self, window):
        attributes = XWindowAttributes()
        if not self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return None
        return attributes

    def name(self, window):
        # The framework writes the title as UTF8_STRING, which XFetchName does not return.
        text = XTextProperty()
        if not self.x.XGetWMName(self.display, window, ctypes.byref(text)) or not text.value:
            return ""
        value = bytes(text.value[:text.nitems]).decode(errors="replace")
        self.x.XFree(text.value)
        return value

    def windows_named(self, name):
        return [(w, a) for w, n, a in self.viewable_top_level_windows() if n == name]

    def send_delete_window(self, window):
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = self.intern_atom("WM_PROTOCOLS")
        event.xclient.format = 32
        event.xclient.l[0] = self.intern_atom("WM_DELETE_WINDOW")
        event.xclient.l[1] = 0
        self.x.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.x.XSync(self.display, 0)


# ---------------------------------------------------------------------------------------------------
# State blobs and the settings file.

def make_state_blob(preset, program, values):
    params = "".join('<PARAM id="%s" value="%s"/>' % (pid, values[pid]) for pid in PARAMETER_IDS)
    text = ('<?xml version="1.0" encoding="UTF-8"?> <KLAM preset="%s" program="%d">%s</KLAM>'
            % (preset, program, params)).encode()
    return STATE_MAGIC + struct.pack("<I", len(text)) + text + b"\0"


def parse_state_blob(blob):
    check(blob[:4] == STATE_MAGIC, "state does not begin with 56 43 32 21: %r" % blob[:8])
    length = struct.unpack("<I", blob[4:8])[0]
    check(length == len(blob) - 9 and blob[-1:] == b"\0", "state blob has a bad length field or end")
    root = ElementTree.fromstring(blob[8:8 + length].decode().split("?>", 1)[1])
    values = {p.get("id"): float(p.get("value")) for p in root.findall("PARAM")}
    return root.get("preset"), int(root.get("program")), values


def read_settings(path):
    root = ElementTree.parse(path).getroot()
    settings = {}
    for value in root.findall("VALUE"):
        child = list(value)
        settings[value.get("name")] = child[0] if child else value.get("val")
    return settings


def write_settings(path, entries):
    """Writes a settings file in the framework's XML form; entries map keys to text or XML text."""
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<PROPERTIES>"]
    for key, value in entries.items():
        if value.startswith("<"):
            lines.append('  <VALUE name="%s">%s</VALUE>' % (key, value))
        else:
            lines.append('  <VALUE name="%s" val="%s"/>' % (key, value))
    lines.append("</PROPERTIES>")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def stored_state(settings):
    check("filterState" in settings, "the settings file holds no filterState")
    try:
        blob = base64_of_framework(settings["filterState"])
    except ValueError:
        raise Failure("filterState is not the framework's base 64: %r" % settings["filterState"][:40])
    return parse_state_blob(blob)


def base64_of_framework(text):
    # MemoryBlock::toBase64Encoding writes "<size>.<data>" in the framework's own 64-letter alphabet.
    size_text, data = text.split(".", 1)
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    size = int(size_text)
    out = bytearray(size)
    bit = 0
    for ch in data:
        digit = alphabet.index(ch)
        for i in range(6):
            byte_index = bit >> 3
            if byte_index >= size:
                break
            if digit & (1 << i):
                out[byte_index] |= 1 << (bit & 7)
            bit += 1
    return bytes(out)


# ---------------------------------------------------------------------------------------------------
# The environment: Xvfb, a JACK server and the program.

LIBC = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def end_with_parent():
    # Runs in the child before exec: should this script be killed (a ctest timeout), the child goes too.
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Session:
    def __init__(self, klam):
        self.klam = klam
        self.processes = []
        self.temp = tempfile.mkdtemp(prefix="klam-standalone-")
        self.home = os.path.join(self.temp, "home")
        os.makedirs(self.home)
        self.settings_path = os.path.join(self.home, ".config", "Klam.settings")
        self.jack_name = "klam-e2e-%d" % os.getpid()
        self.env = dict(os.environ, HOME=self.home, JACK_DEFAULT_SERVER=self.jack_name, JACK_NO_START_SERVER="1",
                        JACK_NO_AUDIO_RESERVATION="1")
        self.env.pop("XDG_CONFIG_HOME", None)
        self.x = None

    def start(self, args, env=None, **kwargs):
        process = subprocess.Popen(args, env=env or self.env, stdin=subprocess.DEVNULL, preexec_fn=end_with_parent,
                                   **kwargs)
        self.processes.append(process)
        return process

    def stop(self, process, sig=signal.SIGTERM, timeout_seconds=5.0):
        if process.poll() is None:
            process.send_signal(sig)
            try:
                process.wait(timeout_seconds)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def close(self):
        if self.x is not None:
            self.x.close()
        for process in reversed(self.processes):
            self.stop(process)
        # What a server that did not end cleanly leaves behind; the name is ours alone.
        for leftover in glob.glob("/dev/shm/jack_%s_*" % self.jack_name) + glob.glob(
                "/dev/shm/jack_sem.*_%s_*" % self.jack_name):
            os.remove(leftover)
        shutil.rmtree(self.temp, ignore_errors=True)

    def take_jack_lock(self):
        """Waits until no other run of this test is using JACK on this machine.

        JACK clients make their sockets in one shared folder under their client name only, so two servers with
        clients of the same name ("Klam", "lsp") disturb each other even though the servers are named apart."""
        self.lock = open(os.path.join(tempfile.gettempdir(), "klam-standalone-end-to-end.lock"), "w")
        wait_for("another run of this test to finish", self.try_lock, timeout_seconds=60, interval_seconds=0.2)

    def try_lock(self):
        try:
            fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False

    def start_display(self):
        for _ in range(50):
            number = random.randint(200, 999)
            if not os.path.exists("/tmp/.X%d-lock" % number) and not os.path.exists("/tmp/.X11-unix/X%d" % number):
                break
        self.display = ":%d" % number
        self.env["DISPLAY"] = self.display
        self.start(["Xvfb", self.display, "-screen", "0", "%dx%dx24" % (SCREEN_WIDTH, SCREEN_HEIGHT),
                    "-nolisten", "tcp", "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("Xvfb", lambda: os.path.exists("/tmp/.X11-unix/X%d" % number))
        self.x = wait_for("a connection to Xvfb", self.try_open_display)
        # A bare server has no window manager: the close protocol's atoms exist only once a client makes them,
        # and the framework only looks them up (-noreset keeps them after this client goes).
        self.x.intern_atom("WM_PROTOCOLS")
        self.x.intern_atom("WM_DELETE_WINDOW")

    def try_open_display(self):
        try:
            return XDisplay(self.display)
        except Failure:
            return None

    def start_jack(self):
        log = open(os.path.join(self.temp, "jackd.log"), "ab")
        # A long client timeout keeps a busy machine's slow clients from being thrown out of the graph.
        self.start(["jackd", "-n", self.jack_name, "--no-realtime", "-t", "10000", "-d", "dummy", "-r", "48000",
                    "-p", "256"], stdout=log, stderr=log)
        wait_for("the JACK server", lambda: self.jack("jack_lsp", check_output=False).returncode == 0)

    def jack(self, *args, check_output=True, timeout_seconds=10.0):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=timeout_seconds)
        if check_output:
            check(result.returncode == 0, "%s failed: %s" % (" ".join(args), result.stderr))
        return result

    def jack_ports(self):
        return self.jack("jack_lsp", check_output=False).stdout.split("\n")

    def run_klam(self):
        log = open(os.path.join(self.temp, "klam.log"), "ab")
        process = self.start([self.klam], stdout=log, stderr=log)
        window = wait_for("the Klam window", lambda: self.klam_window(process))
        return process, window

    def klam_window(self, process):
        check(process.poll() is None, "Klam ended early with %s" % process.returncode)
        windows = self.x.windows_named("Klam")
        return windows[0][0] if len(windows) == 1 else None

    def window_position(self, window):
        attributes = self.x.attributes(window)
        return attributes.x, attributes.y, attributes.width, attributes.height

    def wait_for_exit(self, process, how):
        try:
            code = process.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("Klam did not quit after " + how)
        check(code == 0, "Klam quit with %d after %s" % (code, how))

    def settings(self):
        return read_settings(self.settings_path)

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, check=True, timeout=10)

    def choose_option(self, window, item):
        """Opens the "Options" menu in the title bar and picks an item with the keyboard."""
        self.xdotool("mousemove", "--window", window, 30, 12)
        self.xdotool("click", 1)
        wait_for("the options menu", lambda: self.x.windows_named("menu"))
        # The first Up selects the last item whether or not the pointer already highlights the first one.
        for _ in range(1 + OPTIONS_FROM_BOTTOM.index(item)):
            self.xdotool("key", "Up")
        self.xdotool("key", "Return")

    def choose_file(self, title, path):
        """Types a full path into the file box of the framework's file chooser and confirms it."""
        dialog, attributes = wait_for("the dialog " + title, lambda: self.x.windows_named(title))[0]
        # The file name box sits just above the dialog's button row.
        self.xdotool("mousemove", "--window", dialog, attributes.width // 2, attributes.height - 63)
        self.xdotool("click", 1)
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", path)
        # The first Return moves the browser to the file's folder, the second confirms the file.
        self.xdotool("key", "Return")
        self.xdotool("key", "Return")
        wait_for("the dialog %s to close" % title, lambda: not self.x.windows_named(title))

    def record_output_peaks(self, seconds=1):
        """Plays a tone into Klam's inputs and returns the peak of each of its outputs."""
        ins = sorted(p for p in self.jack_ports() if re.fullmatch(r"Klam:in_\d+", p))
        outs = sorted(p for p in self.jack_ports() if re.fullmatch(r"Klam:out_\d+", p))
        check(len(ins) == 2 and len(outs) == 2, "Klam has not got two JACK inputs and outputs: %s" % (ins + outs))
        tone = self.start(["jack_metro", "-n", "e2etone", "-f", "440", "-A", "0.5", "-b", "600", "-D", "80"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            source = wait_for("the tone's port", lambda: [p for p in self.jack_ports() if p.startswith("e2etone:")])
            for port in ins:
                self.jack("jack_connect", source[0], port)
            wav = os.path.join(self.temp, "out.wav")
            self.jack("jack_rec", "-f", wav, "-d", str(seconds), "-b", "16", *outs, timeout_seconds=seconds + 10)
        finally:
            self.stop(tone)
        with wave.open(wav) as f:
            channels, frames = f.getnchannels(), f.readframes(f.getnframes())
        samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
        return [max(abs(s) for s in samples[c::channels]) / 32768.0 for c in range(channels)]


OPTIONS_FROM_BOTTOM = ["Reset to default state", "Load a saved state...", "Save current state...",
                       "Audio/MIDI Settings..."]
JACK_SETUP = ('<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" '
              'audioDeviceRate="48000" audioDeviceBufferSize="256"/>')
CHOSEN_VALUES = {"attack": 1, "hpf": 120, "makeup": 2.5, "mix": 60, "ratio": 2, "release": 3, "threshold": -23}


def test(session):
    session.take_jack_lock()
    session.start_display()
    session.start_jack()
    paths = {"chosen": os.path.join(session.temp, "chosen.state"), "saved": os.path.join(session.temp, "saved.state")}
    with open(paths["chosen"], "wb") as f:
        f.write(make_state_blob("E2E CHECK", 3, CHOSEN_VALUES))

    # Without a display the program says so and fails instead of crashing.
    headless = subprocess.run([session.klam], env=dict(session.env, DISPLAY=":1999"), capture_output=True, text=True,
                              timeout=20)
    check(headless.returncode == 1 and "display" in headless.stderr,
          "without a display: exit %d, %r" % (headless.returncode, headless.stderr))

    # First start: centred, input muted (silence out), then a state file is loaded and saved.
    write_settings(session.settings_path, {"audioSetup": JACK_SETUP})
    klam, window = session.run_klam()
    x, y, width, height = session.window_position(window)
    check(abs(x + width / 2 - SCREEN_WIDTH / 2) <= 8 and abs(y + height / 2 - SCREEN_HEIGHT / 2) <= 8,
          "the first window is not centred: %s" % ((x, y, width, height),))
    wait_for("Klam's JACK ports", lambda: "Klam:out_2" in session.jack_ports())
    peaks = session.record_output_peaks()
    check(max(peaks) < 1e-4, "a muted input still reaches the outputs: %s" % peaks)

    session.choose_option(window, "Load a saved state...")
    session.choose_file("Load a saved state", paths["chosen"])
    session.choose_option(window, "Save current state...")
    session.choose_file("Save current state", paths["saved"])
    with open(paths["saved"], "rb") as f:
        saved = parse_state_blob(f.read())
    check(saved == ("E2E CHECK", 3, {k: float(v) for k, v in CHOSEN_VALUES.items()}),
          "the saved state file does not hold the loaded state: %s" % (saved,))

    session.xdotool("windowmove", window, 140, 90)
    wait_for("the window to move", lambda: session.window_position(window)[:2] == (140, 90))
    session.x.send_delete_window(window)
    session.wait_for_exit(klam, "WM_DELETE_WINDOW")
    settings = session.settings()
    check(stored_state(settings) == saved, "closing did not store the loaded state")
    check((settings.get("windowX"), settings.get("windowY")) == ("140", "90"), "window position not stored")
    check(settings.get("shouldMuteInput") == "1", "the input mute was not stored")
    check(settings.get("lastStateFile") == paths["saved"], "the last state file was not stored")
    check(settings["audioSetup"].get("deviceType") == "JACK", "the audio setup was not stored")

    # Second start: same place, same state; with the input unmuted the tone comes through on both outputs.
    text = open(session.settings_path).read().replace('name="shouldMuteInput" val="1"', 'name="shouldMuteInput" val="0"')
    open(session.settings_path, "w").write(text)
    klam, window = session.run_klam()
    check(session.window_position(window)[:2] == (140, 90), "the window did not reopen where it was")
    wait_for("Klam's JACK ports", lambda: "Klam:out_2" in session.jack_ports())
    peaks = session.record_output_peaks()
    check(min(peaks) > 0.05, "the tone does not come through: %s" % peaks)
    os.remove(paths["saved"])
    session.choose_option(window, "Save current state...")
    session.choose_file("Save current state", paths["saved"])
    with open(paths["saved"], "rb") as f:
        check(parse_state_blob(f.read()) == saved, "the restored state differs from the stored one")
    # The reset removes filterState from the settings, so it is there afterwards only if SIGTERM stored it.
    session.choose_option(window, "Reset to default state")
    wait_for("the reset to reach the settings file", lambda: "filterState" not in session.settings())
    klam.send_signal(signal.SIGTERM)
    session.wait_for_exit(klam, "SIGTERM")
    preset, program, _ = stored_state(session.settings())
    check((preset, program) == ("DEFAULT", 0), "SIGTERM after a reset stored %s, not the default state" % preset)

    # A remembered position on a display that no longer exists comes back on screen; a filterState that does
    # not decode leaves the constructed state; SIGINT stores filterState too, also while a dialog is open.
    write_settings(session.settings_path, {"audioSetup": JACK_SETUP, "windowX": "4000", "windowY": "3000",
                                           "filterState": "not a state"})
    klam, window = session.run_klam()
    x, y, width, height = session.window_position(window)
    check(0 <= x and 0 <= y and x + width <= SCREEN_WIDTH and y + height <= SCREEN_HEIGHT,
          "the window is off screen: %s" % ((x, y, width, height),))
    # An open dialog is closed first rather than left behind.
    session.choose_option(window, "Load a saved state...")
    wait_for("the load dialog", lambda: session.x.windows_named("Load a saved state"))
    klam.send_signal(signal.SIGINT)
    session.wait_for_exit(klam, "SIGINT with a dialog open")
    check(stored_state(session.settings())[0] == "DEFAULT", "SIGINT did not store the constructed state")

    # Settings files that are empty, truncated or not XML count as empty.
    for broken in [b"", b'<?xml version="1.0"?>\n<PROPERTIES>\n  <VALUE name="windowX" va', b"\x00\xffPROP garbage"]:
        with open(session.settings_path, "wb") as f:
            f.write(broken)
        klam, window = session.run_klam()
        x, y, width, height = session.window_position(window)
        check(abs(x + width / 2 - SCREEN_WIDTH / 2) <= 8, "a broken settings file did not count as empty")
        session.x.send_delete_window(window)
        session.wait_for_exit(klam, "WM_DELETE_WINDOW with a broken settings file")
        check(stored_state(session.settings())[0] == "DEFAULT", "closing did not rewrite a broken settings file")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    session = Session(os.path.abspath(sys.argv[1]))
    # A polite stop (ctest, Ctrl-C) still runs the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAILED: stopped from outside"))
    try:
        test(session)
    except Failure as failure:
        for name in ["klam.log", "jackd.log"]:
            log = os.path.join(session.temp, name)
            if os.path.exists(log):
                sys.stderr.write("--- %s\n%s\n" % (name, open(log, errors="replace").read()[-3000:]))
        sys.exit("FAILED: %s" % failure)
    finally:
        session.close()
    print("passed")


if __name__ == "__main__":
    main()
