#!/usr/bin/env python3
"""Applies Klam in Debian's Audacity as a user's script would: Audacity on its own Xvfb display, with HOME in a
fresh folder, driven through its mod-script-pipe module (enabled in that HOME's audacity.cfg).

1. Audacity loads the LV2 from KLAM_LV2_BUNDLE_PARENT and applies Klam with settings (two user presets, written
   into its effect settings file as Audacity saves them) and with each built-in preset (Audacity's factory
   presets), and exports 32-bit float WAV;
2. every export equals what klam-render writes for the same settings;
3. Audacity lists the seven controls, with their defaults, in the effect settings it writes as it ends
   (pluginsettings.cfg).

Audacity 3.2 ignores parameters typed after an LV2 effect's name in a script or macro and applies the effect's
current settings instead, so the settings come as presets, which it does apply.

Usage: audacity_applies_klam.py KLAM_LV2_BUNDLE_PARENT KLAM_RENDER [FAILURE_SCREENSHOT.png]
"""

import ctypes
import fcntl
import math
import os
import queue
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

# The Linux standalone test's checks; no bytecode cache left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standalone"))
from standalone_end_to_end import Failure, check, wait_for  # noqa: E402

RATE = 48000
# Audacity's plug-in ID for Klam ("Effect_LV2_Ferrule Works_Klam"), as its settings file writes it.
KLAM_SETTINGS_GROUP = "pluginsettings/base64\\:RWZmZWN0X0xWMl9GZXJydWxlIFdvcmtzX0tsYW0\\="
# The seven controls as Audacity names them (the ports' names, spaces made underscores), with their defaults:
# the choices by index.
DEFAULTS = {"Threshold": -12.5, "Ratio": 0, "Attack": 5, "Release": 4, "Makeup": 0, "Sidechain_HPF": 0, "Mix": 100}
KLAM_RENDER_OPTION = {"Threshold": "--threshold", "Makeup": "--makeup", "Sidechain_HPF": "--hpf", "Mix": "--mix"}
RATIOS = ["2:1", "4:1", "10:1"]
ATTACKS = ["0.1", "0.3", "1", "3", "10", "30"]
RELEASES = ["0.1", "0.3", "0.6", "1.2", "auto"]
USER_PRESETS = {
    "KLAM FAST PARALLEL": {"Threshold": -30, "Ratio": 2, "Attack": 0, "Release": 1, "Makeup": 4,
                           "Sidechain_HPF": 120, "Mix": 70},
    "KLAM GENTLE": {"Threshold": -20, "Ratio": 1, "Attack": 3, "Release": 4, "Makeup": -2, "Sidechain_HPF": 0,
                    "Mix": 100},
}
BUILT_IN_PRESETS = ["DEFAULT", "MIX BUS KLAM", "DRUM BUS PUNCH", "MASTER TOUCH", "PARALLEL SMASH"]
# Audacity and klam-render both run the processor; block lengths change no more than rounding.
TOLERANCE = 1.0e-6




LIBC = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def end_with_parent():
    # Runs in the child before exec: should this script be killed (a ctest timeout), the child goes too.
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


# ---------------------------------------------------------------------------------------------------
# Float WAV files.

def write_float_wav(path, frames):
    data = b"".join(struct.pack("<ff", left, right) for left, right in frames)
    fmt = struct.pack("<HHIIHH", 3, 2, RATE, RATE * 8, 8, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def read_float_wav(path):
    with open(path, "rb") as f:
        contents = f.read()
    check(contents[:4] == b"RIFF" and contents[8:12] == b"WAVE", path + " is not a WAV file")
    position, fmt, data = 12, None, None
    while position + 8 <= len(contents):
        chunk, size = contents[position:position + 4], struct.unpack("<I", contents[position + 4:position + 8])[0]
        body = contents[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif chunk == b"data":
            data = body
        position += 8 + size + (size & 1)
    check(fmt is not None and data is not None, path + " has no format or no audio")
    # Format 3 is IEEE float; 0xFFFE is the extensible header, which Audacity writes with float data.
    check(fmt[0] in (3, 0xFFFE) and fmt[1] == 2 and fmt[5] == 32, "%s is not stereo 32-bit float: %s" % (path, fmt))
    return struct.unpack("<%df" % (len(data) // 4), data)


def largest_difference(a, b):
    check(len(a) == len(b), "lengths differ: %d and %d samples" % (len(a), len(b)))
    return max(abs(x - y) for x, y in zip(a, b))


def make_signal(seconds=2.0):
    """Drum-like bursts over a bass tone, differing left and right, peaking near -2 dBFS."""
    rng = random.Random(5)
    frames = []
    for i in range(int(seconds * RATE)):
        t = i / RATE
        hit = math.exp(-math.fmod(t, 0.25) * 14.0)
        bass = 0.3 * math.sin(2.0 * math.pi * 55.0 * t)
        burst = 0.45 * hit * (rng.random() * 2.0 - 1.0)
        frames.append((bass + burst, 0.8 * bass - burst))
    return frames


def klam_render_options(values):
    options = []
    for name, value in values.items():
        if name == "Ratio":
            options += ["--ratio", RATIOS[value]]
        elif name == "Attack":
            options += ["--attack", ATTACKS[value]]
        elif name == "Release":
            options += ["--release", RELEASES[value]]
        else:
            options += [KLAM_RENDER_OPTION[name], str(value)]
    return options


def audacity_parameters(values):
    return " ".join('%s="%s"' % (name, value) for name, value in sorted(values.items()))


# ---------------------------------------------------------------------------------------------------
# mod-script-pipe: one command a line to Audacity's pipe, its answer back up to "BatchCommand finished: ..."
# and an empty line. The two pipes are named after the user only, so one run at a time per user.

class ScriptPipe:
    def __init__(self, to_path, from_path):
        # Both ends opened for reading and writing: a pipe opened so never waits for its other end, so a stuck
        # Audacity is a failure after a time rather than a hang.
        self.to_pipe = os.fdopen(os.open(to_path, os.O_RDWR), "w")
        from_pipe = os.fdopen(os.open(from_path, os.O_RDWR), "r")
        self.lines = queue.Queue()

        def read():
            for line in from_pipe:
                self.lines.put(line.rstrip("\n"))

        threading.Thread(target=read, daemon=True).start()

    def send(self, command, timeout_seconds=60.0):
        self.to_pipe.write(command + "\n")
        self.to_pipe.flush()
        answer = []
        deadline = time.monotonic() + timeout_seconds
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise Failure("no answer from Audacity to %r (a dialog may be open); so far: %s" % (command, answer))
            if line == "" and answer and answer[-1].startswith("BatchCommand finished:"):
                break
            answer.append(line)
        check(answer[-1] == "BatchCommand finished: OK", "%r: %s" % (command, "\n".join(answer)))
        return "\n".join(answer[:-1])


class Session:
    def __init__(self, bundle_parent, klam_render, screenshot):
        self.bundle_parent = bundle_parent
        self.klam_render = klam_render
        self.screenshot = screenshot
        self.processes = []
        self.temp = tempfile.mkdtemp(prefix="klam-audacity-")
        self.home = os.path.join(self.temp, "home")
        self.config = os.path.join(self.home, ".config", "audacity")
        os.makedirs(self.config)
        os.makedirs(os.path.join(self.temp, "audacity-temp"))
        self.env = dict(os.environ, HOME=self.home, LV2_PATH=bundle_parent)
        for variable in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "DISPLAY"):
            self.env.pop(variable, None)
        self.pipe = None
        self.pipes = None
        self.audacity = None

    def start(self, args, **kwargs):
        process = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL, preexec_fn=end_with_parent,
                                   **kwargs)
        self.processes.append(process)
        return process

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.temp, ignore_errors=True)

    def take_lock(self):
        """Waits until no other run of this script is using Audacity's script pipes, whose names hold only the
        user's number."""
        self.lock = open(os.path.join(tempfile.gettempdir(), "klam-audacity-script-pipe.lock"), "w")

        def try_lock():
            try:
                fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return True
            except BlockingIOError:
                return False

        wait_for("another run of this script to finish", try_lock, timeout_seconds=300, interval_seconds=0.2)

    def start_display(self):
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                   pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        # Xvfb writes its display number once it accepts connections.
        with os.fdopen(read_end) as number:
            self.env["DISPLAY"] = ":" + number.readline().strip()
        check(self.env["DISPLAY"] != ":", "Xvfb did not start")

    def write_settings(self):
        module = "/usr/lib/audacity/modules/mod-script-pipe.so"
        check(os.path.exists(module), module + " is missing (Debian's audacity package has it)")
        # Audacity loads a module only when its path and file time match what the settings file says.
        stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(os.path.getmtime(module)))
        with open(os.path.join(self.config, "audacity.cfg"), "w") as f:
            f.write("PrefsVersion=1.1.1r1\n[GUI]\nShowSplashScreen=0\n[Version]\nMajor=3\nMinor=2\nMicro=4\n"
                    "[Module]\nmod-script-pipe=1\n[ModulePath]\nmod-script-pipe=%s\n[ModuleDateTime]\n"
                    "mod-script-pipe=%s\n[Directories]\nTempDir=%s\n"
                    % (module, stamp, os.path.join(self.temp, "audacity-temp")))
        # User presets, as Audacity saves them from the effect's dialog.
        with open(os.path.join(self.config, "pluginsettings.cfg"), "w") as f:
            f.write("[%s/private/UserPresets]\n" % KLAM_SETTINGS_GROUP)
            for name, values in USER_PRESETS.items():
                f.write("[%s/private/UserPresets/%s]\nParameters=%s\n"
                        % (KLAM_SETTINGS_GROUP, name, audacity_parameters(values)))

    def scan_plug_ins(self):
        """Lets Audacity find the plug-ins in a first run of its own.

        Audacity checks new plug-ins in a child process of itself, which loads the script module too and makes
        the script pipes anew: the first run's own pipe server then waits on pipes no longer there."""
        self.start_audacity()
        registry = os.path.join(self.config, "pluginregistry.cfg")

        def klam_registered():
            if not os.path.exists(registry):
                return False
            with open(registry, errors="replace") as f:
                return "Path=urn:ferrule-works:klam" in f.read()

        # Audacity checks every LV2 plug-in on the machine: a few seconds with few installed, about a minute
        # with the benchmark's compressors; the limit only guards against a hang.
        wait_for("Audacity to register Klam", klam_registered, timeout_seconds=300)
        wait_for("Audacity's window", self.project_window, timeout_seconds=60)
        self.stop_audacity()

    def start_audacity(self):
        pipes = ["/tmp/audacity_script_pipe.%s.%d" % (way, os.getuid()) for way in ("to", "from")]
        started = time.time() - 1.0
        log = open(os.path.join(self.temp, "audacity.log"), "ab")
        self.audacity = self.start(["audacity"], stdout=log, stderr=log)

        # The module makes its pipes anew at each start; older ones are a finished run's.
        def fresh_pipes():
            return all(os.path.exists(p) and os.stat(p).st_ctime >= started for p in pipes)

        wait_for("Audacity's script pipes", fresh_pipes, timeout_seconds=60)
        self.pipes = pipes

    def connect(self):
        # Audacity runs script commands in its active project, which a window becomes when it takes the focus;
        # with no window manager to give it, the script gives it.
        window = wait_for("Audacity's window", self.project_window, timeout_seconds=60)
        subprocess.run(["xdotool", "windowfocus", window], env=self.env, check=True, timeout=30)
        self.pipe = ScriptPipe(*self.pipes)
        self.pipe.send("Help: Command=Help")

    def project_window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Audacity"], env=self.env,
                               capture_output=True, text=True, timeout=30)
        for window in found.stdout.split():
            name = subprocess.run(["xdotool", "getwindowname", window], env=self.env, capture_output=True,
                                  text=True, timeout=30)
            if name.stdout.strip() == "Audacity":
                return window
        return None

    def stop_audacity(self):
        # Audacity writes its settings files as it ends.
        self.audacity.send_signal(signal.SIGTERM)
        try:
            self.audacity.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("Audacity did not end on SIGTERM")

    def save_screenshot(self):
        if self.screenshot and "DISPLAY" in self.env:
            subprocess.run(["import", "-window", "root", self.screenshot], env=self.env, capture_output=True,
                           timeout=30)
            print("screen at the failure: " + self.screenshot)

    def listed_controls(self):
        """The controls and defaults Audacity read from the plug-in, from its effect settings file."""
        def factory_defaults():
            path = os.path.join(self.config, "pluginsettings.cfg")
            with open(path) as f:
                lines = f.read().splitlines()
            header = "[%s/private/FactoryDefaults]" % KLAM_SETTINGS_GROUP
            if header not in lines:
                return None
            following = lines[lines.index(header) + 1:]
            return next((line[len("Parameters="):] for line in following if line.startswith("Parameters=")), None)

        text = factory_defaults()
        check(text is not None, "Audacity's effect settings hold no defaults for Klam")
        controls = {}
        for pair in text.split():
            name, value = pair.split("=", 1)
            controls[name] = float(value.strip('"'))
        return controls

    def apply(self, input_path, output_path, preset):
        self.pipe.send("SelectAll:")
        self.pipe.send("RemoveTracks:")
        self.pipe.send("Import2: Filename=\"%s\"" % input_path)
        self.pipe.send("SelectAll:")
        self.pipe.send("Klam: Use_Preset=\"%s\"" % preset)
        self.pipe.send("Export2: Filename=\"%s\" NumChannels=2" % output_path)

    def render(self, input_path, output_path, options):
        result = subprocess.run([self.klam_render, input_path, output_path, "--bits", "32", "--force", "--quiet"]
                                + options, env=self.env, capture_output=True, text=True, timeout=120)
        check(result.returncode == 0, "klam-render %s failed: %s" % (" ".join(options), result.stderr))
        return read_float_wav(output_path)


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        return 2

    session = Session(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]),
                      os.path.abspath(sys.argv[3]) if len(sys.argv) == 4 else None)
    try:
        session.take_lock()
        session.write_settings()
        session.start_display()
        session.scan_plug_ins()
        session.start_audacity()
        session.connect()


        # 32-bit float WAV export: what Audacity processes, with no dither.
        session.pipe.send("SetPreference: Name=/FileFormats/ExportFormat_SF1_Type/WAV_10000 Value=6")

        input_path = os.path.join(session.temp, "in.wav")
        write_float_wav(input_path, make_signal())
        unprocessed = read_float_wav(input_path)
        defaults = session.render(input_path, os.path.join(session.temp, "defaults.wav"), [])

        cases = [("User Preset:" + name, klam_render_options(values)) for name, values in USER_PRESETS.items()]
        cases += [("Factory Preset:" + name, ["--preset", name]) for name in BUILT_IN_PRESETS]
        for preset, options in cases:
            exported = os.path.join(session.temp, "exported.wav")
            session.apply(input_path, exported, preset)
            from_audacity = read_float_wav(exported)
            reference = session.render(input_path, os.path.join(session.temp, "reference.wav"), options)
            difference = largest_difference(from_audacity, reference)
            check(difference <= TOLERANCE, "%s: Audacity's export differs from klam-render %s by %g"
                  % (preset, " ".join(options), difference))
            check(largest_difference(from_audacity, unprocessed) > 0.01, preset + ": Klam changed nothing")
            if preset != "Factory Preset:DEFAULT":
                check(largest_difference(from_audacity, defaults) > 0.01, preset + ": sounds as the defaults do")
            print("%s: equals klam-render %s (largest difference %g)" % (preset, " ".join(options), difference))

        session.stop_audacity()
        controls = session.listed_controls()
        check(controls == DEFAULTS, "Audacity lists Klam's controls as %s, not %s" % (controls, DEFAULTS))
        print("Audacity lists Klam's seven controls: " + ", ".join(sorted(controls)))
        return 0
    except Failure as failure:
        print("FAILED: %s" % failure)
        session.save_screenshot()
        return 1
    finally:
        session.close()


if __name__ == "__main__":
    sys.exit(main())
