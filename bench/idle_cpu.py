#!/usr/bin/env python3
"""Measures what an open Klam window costs: the standalone program and a pass-through standalone program
with no editor, each on its own Xvfb display and its own JACK server (dummy driver, 48 kHz, 512 frames),
run side by side. Each process's CPU time (utime + stime from /proc) is taken over the same window of
time, first with silence in, then with a music-like signal that makes Klam compress played in through
JACK. Prints both and their ratio. Every process it starts is stopped again.

Usage: idle_cpu.py KLAM_BINARY PASSTHROUGH_BINARY [--seconds N] [--perf FOLDER]
  --perf FOLDER  also records `perf record -e cycles:u -g` of Klam while it compresses into FOLDER/klam.perf
"""

import argparse
import array
import fcntl
import glob
import math
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import wave

RATE, BLOCK = 48000, 512
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
JACK_SETUP = ('<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" '
              'audioDeviceRate="%d" audioDeviceBufferSize="%d"/>' % (RATE, BLOCK))


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout_seconds=20.0):
    deadline = time.monotonic() + timeout_seconds
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


def write_music(path, seconds):
    """A loud, dense, music-like stereo signal: kick, snare, hats, a bass line and a chord, 120 bpm."""
    rnd = random.Random(7)
    frames = int(seconds * RATE)
    beat = RATE // 2
    chord = [220.0, 277.18, 329.63, 440.0]
    bass = [55.0, 55.0, 73.42, 65.41]
    samples = array.array("h")
    for n in range(frames):
        t = n / RATE
        in_beat = n % beat
        bar_beat = (n // beat) % 4
        tb = in_beat / RATE
        kick = math.sin(2 * math.pi * (50 + 90 * math.exp(-tb * 30)) * tb) * math.exp(-tb * 9) if bar_beat in (0, 2) else 0.0
        snare = rnd.uniform(-1, 1) * math.exp(-tb * 18) if bar_beat in (1, 3) else 0.0
        hat = rnd.uniform(-1, 1) * math.exp(-((n % (beat // 2)) / RATE) * 60) * 0.25
        b = 0.45 * math.sin(2 * math.pi * bass[(n // (beat * 4)) % 4] * t)
        pad = 0.12 * sum(math.sin(2 * math.pi * f * t) for f in chord)
        left = 0.6 * kick + 0.35 * snare + hat + b + pad
        right = 0.6 * kick + 0.30 * snare + 0.8 * hat + b + 0.9 * pad
        samples.append(int(max(-1.0, min(1.0, 0.55 * left)) * 32767))
        samples.append(int(max(-1.0, min(1.0, 0.55 * right)) * 32767))
    with wave.open(path, "wb") as f:
        f.setnchannels(2)
        f.setsampwidth(2)
        f.setframerate(RATE)
        f.writeframes(samples.tobytes())


def cpu_seconds(pid):
    # The scheduler's own count of each thread's time on a CPU, in nanoseconds: utime and stime count whole clock
    # ticks, a tenth of a 1.5 % figure over 10 s.
    try:
        total = 0
        for task in glob.glob("/proc/%d/task/*/schedstat" % pid):
            with open(task) as f:
                total += int(f.read().split()[0])
        if total > 0:
            return total / 1e9
    except (OSError, ValueError, IndexError):
        pass
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the command name.
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


class Rig:
    """One program on its own display and JACK server, with HOME in a folder of its own."""

    def __init__(self, binary, name, temp):
        self.binary, self.name = binary, name
        self.folder = os.path.join(temp, name)
        self.home = os.path.join(self.folder, "home")
        os.makedirs(os.path.join(self.home, ".config"))
        self.jack_name = "klam-idle-%s-%d" % (name.lower(), os.getpid())
        self.env = dict(os.environ, HOME=self.home, JACK_DEFAULT_SERVER=self.jack_name, JACK_NO_START_SERVER="1",
                        JACK_NO_AUDIO_RESERVATION="1")
        self.env.pop("XDG_CONFIG_HOME", None)
        self.processes = []
        self.program = None

    def start(self, args, **kwargs):
        log = open(os.path.join(self.folder, os.path.basename(args[0]) + ".log"), "ab")
        process = subprocess.Popen(args, env=kwargs.pop("env", self.env), stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=log, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def start_display(self):
        for _ in range(100):
            number = random.randint(300, 999)
            if not os.path.exists("/tmp/.X%d-lock" % number) and not os.path.exists("/tmp/.X11-unix/X%d" % number):
                break
        self.env["DISPLAY"] = ":%d" % number
        self.start(["Xvfb", self.env["DISPLAY"], "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"])
        wait_for("Xvfb " + self.env["DISPLAY"], lambda: os.path.exists("/tmp/.X11-unix/X%d" % number))

    def start_jack(self):
        self.start(["jackd", "-n", self.jack_name, "--no-realtime", "-t", "10000", "-d", "dummy", "-r", str(RATE),
                    "-p", str(BLOCK)])
        wait_for("the JACK server " + self.jack_name, lambda: self.run(["jack_lsp"]).returncode == 0)

    def run(self, args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=20)

    def ports(self):
        return self.run(["jack_lsp"]).stdout.split("\n")

    def start_program(self):
        with open(os.path.join(self.home, ".config", self.name + ".settings"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                    '  <VALUE name="audioSetup">%s</VALUE>\n  <VALUE name="shouldMuteInput" val="0"/>\n'
                    '</PROPERTIES>\n' % JACK_SETUP)
        self.program = self.start([self.binary])
        wait_for("the %s window" % self.name, self.window_shown)
        wait_for("the %s JACK ports" % self.name, lambda: "%s:in_2" % self.name in self.ports())

    def window_shown(self):
        if self.program.poll() is not None:
            raise Failure("%s ended early with %s" % (self.name, self.program.returncode))
        found = self.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % self.name])
        return found.returncode == 0 and found.stdout.strip() != ""

    def play(self, wav):
        env = dict(self.env, JACK_PLAY_CONNECT_TO=self.name + ":in_%d")
        return self.start(["jack-play", wav], env=env)

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        for leftover in glob.glob("/dev/shm/jack_%s_*" % self.jack_name) + glob.glob(
                "/dev/shm/jack_sem.*_%s_*" % self.jack_name):
            os.remove(leftover)


def measure(rigs, seconds):
    before = [cpu_seconds(r.program.pid) for r in rigs]
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    return [100.0 * (cpu_seconds(r.program.pid) - b) / elapsed for r, b in zip(rigs, before)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("klam")
    parser.add_argument("passthrough")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--perf")
    args = parser.parse_args()

    # JACK clients make their sockets under their client name alone, so this waits for the standalone
    # end-to-end test, whose client is also called Klam, to finish.
    lock = open(os.path.join(tempfile.gettempdir(), "klam-standalone-end-to-end.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)

    temp = tempfile.mkdtemp(prefix="klam-idle-cpu-")
    rigs = [Rig(os.path.abspath(args.klam), "Klam", temp), Rig(os.path.abspath(args.passthrough), "KlamPassThrough", temp)]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped from outside"))
    try:
        wav = os.path.join(temp, "music.wav")
        write_music(wav, args.seconds + 6.0)
        for rig in rigs:
            rig.start_display()
            rig.start_jack()
            rig.start_program()

        time.sleep(3.0)  # the windows' first pictures and the audio devices settle
        silence = measure(rigs, args.seconds)

        players = [rig.play(wav) for rig in rigs]
        time.sleep(2.0)
        perf = None
        if args.perf:
            os.makedirs(args.perf, exist_ok=True)
            perf = subprocess.Popen(["perf", "record", "-e", "cycles:u", "-g", "-o",
                                     os.path.join(args.perf, "klam.perf"), "-p", str(rigs[0].program.pid)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        music = measure(rigs, args.seconds)
        if perf is not None:
            perf.send_signal(signal.SIGINT)
            perf.wait(30)
        for player in players:
            if player.poll() is not None:
                raise Failure("the music ended before the measurement did")

        print("CPU over %.0f s, %% of one core (48 kHz, %d frames, JACK dummy driver, Xvfb)" % (args.seconds, BLOCK))
        print("%-22s %10s %10s" % ("", "silence", "music"))
        for rig, s, m in zip(rigs, silence, music):
            print("%-22s %9.2f%% %9.2f%%" % (rig.name, s, m))
        ratio = lambda a, b: a / b if b > 0 else float("inf")
        print("%-22s %9.2fx %9.2fx" % ("Klam / pass-through", ratio(silence[0], silence[1]), ratio(music[0], music[1])))
    except Failure as failure:
        for rig in rigs:
            for log in glob.glob(os.path.join(rig.folder, "*.log")):
                sys.stderr.write("--- %s\n%s\n" % (log, open(log, errors="replace").read()[-2000:]))
        sys.exit("FAILED: %s" % failure)
    finally:
        for rig in rigs:
            rig.stop()
        shutil.rmtree(temp, ignore_errors=True)


if __name__ == "__main__":
    main()
