#!/usr/bin/env python3
"""Installs the Windows build as a user would, in a fresh Wine prefix on its own Xvfb display, with HOME and
WINEPREFIX in a temporary folder:

1. the installer, run with /S, puts exactly the staged files in place, a Start-menu entry and the uninstall entry;
2. the installed Klam.exe opens a window titled "Klam" that draws the editor with its status line, and what its
   refresh timer changes reaches the screen although Wine never reports a vertical blank: pressing LISTEN
   changes the status line in the next capture. Its close button stores the settings file in %APPDATA%\\Klam\\,
   which the next start reads back;
3. the Windows VST3 host test, when given, passes on the installed bundle;
4. the uninstaller, run with /S, removes every installed file and folder and the registry entries, and keeps the
   user's preset, both settings files and another plug-in's file in the VST3 folder.

Usage: install_under_wine.py INSTALLER STAGE_DIR SCREENSHOT.png [HOST_TEST.exe [ARGS...]]
STAGE_DIR is the installer's staging folder (vst3/ and programs/, as scripts/package-windows.sh lays it out).
The host test gets the installed bundle's path in KLAM_VST3_LIBRARY and the installed Klam.exe's in
KLAM_STANDALONE_PROGRAM.
"""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The Linux standalone test's X client and settings readers; no bytecode cache left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standalone"))
from standalone_end_to_end import (  # noqa: E402
    CHOSEN_VALUES, Failure, XDisplay, check, end_with_parent, make_state_blob, read_settings, stored_state, wait_for,
    write_settings)

SCREEN_WIDTH, SCREEN_HEIGHT = 1400, 1000
# The framework's own title bar: the close button is the rightmost 1.2 title-bar heights of its 26 pixels.
TITLE_BAR_HEIGHT = 26
# The editor's design canvas at scale 1, and on it the status line (x, y, width, height) and the LISTEN button's
# centre.
EDITOR_WIDTH, EDITOR_HEIGHT = 1040, 600
STATUS_LINE = (24, 552, 992, 48)
LISTEN_BUTTON = (811, 40)
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Klam"
OUR_KEY = r"HKLM\Software\Ferrule Works"


class Wine:
    """A private Wine prefix and X display; every process started here is stopped again by close()."""

    def __init__(self):
        self.temp = tempfile.mkdtemp(prefix="klam-wine-")
        self.home = os.path.join(self.temp, "home")
        os.makedirs(self.home)
        self.prefix = os.path.join(self.temp, "prefix")
        # No .NET or browser engine installers at prefix creation, and no Linux desktop menu entries for the
        # Start-menu shortcut (they would land in HOME, which is ours anyway, but cost time).
        self.env = dict(os.environ, HOME=self.home, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", LC_ALL="C.UTF-8")
        for name in ["XDG_CONFIG_HOME", "XDG_DATA_HOME", "WINEARCH", "WINESERVER", "WINELOADER"]:
            self.env.pop(name, None)
        self.processes = []
        self.x = None
        self.log = open(os.path.join(self.temp, "wine.log"), "ab")

    def start_display(self):
        for _ in range(50):
            number = random.randint(200, 999)
            if not os.path.exists("/tmp/.X%d-lock" % number) and not os.path.exists("/tmp/.X11-unix/X%d" % number):
                break
        self.env["DISPLAY"] = ":%d" % number
        self.start(["Xvfb", self.env["DISPLAY"], "-screen", "0", "%dx%dx24" % (SCREEN_WIDTH, SCREEN_HEIGHT),
                    "-nolisten", "tcp", "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("Xvfb", lambda: os.path.exists("/tmp/.X11-unix/X%d" % number))
        self.x = wait_for("a connection to Xvfb", self.try_open_display)

    def try_open_display(self):
        try:
            return XDisplay(self.env["DISPLAY"])
        except Failure:
            return None

    def start(self, args, **kwargs):
        kwargs.setdefault("stdout", self.log)
        kwargs.setdefault("stderr", self.log)
        process = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL, preexec_fn=end_with_parent, **kwargs)
        self.processes.append(process)
        return process

    def run(self, args, timeout_seconds=120, what=None):
        """Runs a Windows program to its end and returns its exit code and output."""
        # Output goes through a file, not a pipe: Wine's services, started by the first program, inherit it and
        # would hold a pipe open for ever.
        with tempfile.TemporaryFile(dir=self.temp) as output:
            result = subprocess.run(["wine"] + args, env=self.env, stdin=subprocess.DEVNULL, stdout=output,
                                    stderr=subprocess.STDOUT, timeout=timeout_seconds, preexec_fn=end_with_parent)
            output.seek(0)
            result.stdout = output.read()
        self.log.write(result.stdout)
        if what is not None:
            check(result.returncode == 0, "%s exited with %d:\n%s" % (
                what, result.returncode, result.stdout.decode(errors="replace")[-3000:]))
        return result

    def start_server(self):
        # A server that stays for the whole run keeps Wine's own services up between the programs run here, which
        # would otherwise start again for every one of them (seconds each).
        os.makedirs(self.prefix)
        subprocess.run(["wineserver", "-p"], env=self.env, check=True, timeout=60)

    def programs_running(self):
        """The Windows programs of this prefix that are still running, Wine's own services left out."""
        running = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if ("WINEPREFIX=" + self.prefix).encode() not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    program = f.read().split(b"\0")[0].decode(errors="replace")
            except OSError:
                continue
            if program.lower().endswith(".exe") and not program.lower().startswith("c:\\windows\\"):
                running.append(program)
        return running

    def wait_idle(self, timeout_seconds=60):
        """Waits until no Windows program of the prefix runs any more (an uninstaller runs on from a copy)."""
        wait_for("the Windows programs to end", lambda: not self.programs_running(), timeout_seconds=timeout_seconds,
                 interval_seconds=0.1)

    def folders(self, *variables):
        """Where Windows folder variables such as APPDATA point, as Linux paths, in one Windows call each way."""
        text = self.run(["cmd", "/c", "echo " + "^|".join("%" + v + "%" for v in variables)]).stdout.decode()
        windows_paths = text.strip().split("|")
        check(len(windows_paths) == len(variables) and "%" not in text, "cmd did not expand %r" % text)
        unix = subprocess.run(["winepath", "-u"] + windows_paths, env=self.env, capture_output=True, text=True,
                              timeout=60).stdout.splitlines()
        check(len(unix) == len(variables), "winepath did not convert %s" % windows_paths)
        return [os.path.realpath(path) for path in unix]

    def registry_key_exists(self, key):
        return self.run(["reg", "query", key, "/reg:64"]).returncode == 0

    def registry_value(self, key, name):
        out = self.run(["reg", "query", key, "/v", name, "/reg:64"]).stdout.decode(errors="replace")
        for line in out.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[0] == name:
                return parts[2].strip()
        return None

    def close(self):
        if self.x is not None:
            self.x.close()
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.log.close()
        shutil.rmtree(self.temp, ignore_errors=True)


def staged_files(stage, part):
    """The files and folders of one staged part, relative to it."""
    root = os.path.join(stage, part)
    files, folders = [], []
    for folder, subfolders, names in os.walk(root):
        relative = os.path.relpath(folder, root)
        if relative != ".":
            folders.append(relative)
        files += [os.path.normpath(os.path.join(relative, name)) for name in names]
    return root, sorted(files), sorted(folders)


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def write_files(files):
    for path, data in files.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def check_files(files, what):
    """Checks that each file is still there, unchanged unless its expected content is None."""
    for path, data in files.items():
        check(os.path.isfile(path), "%s removed %s" % (what, path))
        if data is not None:
            with open(path, "rb") as f:
                check(f.read() == data, "%s changed %s" % (what, path))


def capture(wine, path):
    """Saves the whole screen, as it reaches the display, to path."""
    subprocess.run(["import", "-window", "root", path], env=wine.env, check=True, timeout=30)


def crop_of(attributes, x, y, width, height):
    """A window-relative rectangle as an ImageMagick crop of the whole screen."""
    return "%dx%d+%d+%d" % (width, height, attributes.x + x, attributes.y + y)


def region_colours(wine, path, crop):
    out = subprocess.run(["convert", path, "-crop", crop, "+repage", "-format", "%k", "info:"], env=wine.env,
                         capture_output=True, text=True, check=True, timeout=30).stdout
    return int(out.strip() or 0)


def region_pixels(wine, path, crop):
    return subprocess.run(["convert", path, "-crop", crop, "+repage", "rgb:-"], env=wine.env, capture_output=True,
                          check=True, timeout=30).stdout


def screenshot_colours(wine, path, window):
    """Saves the whole screen to path and returns how many colours the window's inside holds."""
    attributes = wine.x.attributes(window)
    capture(wine, path)
    # The editor below the title bar; an undrawn window is one or two flat colours.
    return region_colours(wine, path, crop_of(attributes, 0, TITLE_BAR_HEIGHT + 40, attributes.width,
                                              attributes.height - TITLE_BAR_HEIGHT - 40))


def editor_origin(attributes):
    """Where the editor's design canvas starts in the window: it fills the window's bottom, inside the border."""
    border = (attributes.width - EDITOR_WIDTH) // 2
    return border, attributes.height - border - EDITOR_HEIGHT


def check_timer_changes_reach_screen(wine, window, screenshot):
    """The editor's refresh timer draws the status line, and pressing LISTEN changes it on the screen."""
    attributes = wine.x.attributes(window)
    left, top = editor_origin(attributes)
    status = crop_of(attributes, left + STATUS_LINE[0], top + STATUS_LINE[1], STATUS_LINE[2], STATUS_LINE[3])

    def status_drawn():
        # The first timer tick composes the status line, after the window's first full picture; an empty strip
        # is one flat colour, antialiased text many.
        capture(wine, screenshot)
        return region_colours(wine, screenshot, status) > 8

    wait_for("the status line on the screen", status_drawn, timeout_seconds=10, interval_seconds=0.2)
    before = region_pixels(wine, screenshot, status)
    subprocess.run(["xdotool", "mousemove", "--window", str(window), str(left + LISTEN_BUTTON[0]),
                    str(top + LISTEN_BUTTON[1]), "click", "1"], env=wine.env, check=True, timeout=10)
    later = os.path.join(wine.temp, "listen.png")

    def status_changed():
        # The LISTEN instruction at once or, with no audio playing, its message two seconds later.
        capture(wine, later)
        return region_pixels(wine, later, status) != before

    wait_for("LISTEN to change the status line on the screen", status_changed, timeout_seconds=10,
             interval_seconds=0.2)


def run_standalone(wine, exe, screenshot=None):
    """Starts the installed Klam.exe, waits for its drawn window, then presses its close button. With a screenshot
    path it also checks that the refresh timer's changes reach the screen and leaves the picture there."""
    klam = wine.start(["wine", exe])

    def window():
        check(klam.poll() is None, "Klam.exe ended early with %s" % klam.returncode)
        windows = wine.x.windows_named("Klam")
        return windows[0][0] if len(windows) == 1 else None

    found = wait_for("the Klam window", window, timeout_seconds=60)
    shot = screenshot or os.path.join(wine.temp, "shot.png")
    colours = wait_for("the editor to be drawn", lambda: max(screenshot_colours(wine, shot, found) - 40, 0),
                       timeout_seconds=30, interval_seconds=0.5) + 40
    if screenshot:
        check_timer_changes_reach_screen(wine, found, screenshot)
    attributes = wine.x.attributes(found)
    subprocess.run(["xdotool", "mousemove", "--window", str(found), str(attributes.width - TITLE_BAR_HEIGHT // 2),
                    str(TITLE_BAR_HEIGHT // 2), "click", "1"], env=wine.env, check=True, timeout=10)
    try:
        code = klam.wait(30)
    except subprocess.TimeoutExpired:
        raise Failure("Klam.exe did not quit after its close button was pressed")
    check(code == 0, "Klam.exe quit with %d after its close button" % code)
    return attributes, colours


def step(started, text):
    print("%5.1f s  %s" % (time.monotonic() - started, text), flush=True)


def test(wine, installer, stage, screenshot, host_test):
    started = time.monotonic()
    wine.start_display()
    wine.start_server()
    boot = wine.run(["wineboot", "-i"], timeout_seconds=180)
    check(boot.returncode == 0, "wineboot failed: %r" % boot.stdout[-2000:])
    wine.wait_idle()
    # Xvfb has no window manager, and Wine waits two seconds for one to withdraw each managed window that closes;
    # unmanaged windows close at once.
    wine.run(["reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f"],
             what="reg add")

    program_files, common_files, app_data, profile, program_data = wine.folders(
        "ProgramW6432", "CommonProgramW6432", "APPDATA", "USERPROFILE", "ProgramData")
    documents = os.path.realpath(os.path.join(profile, "Documents"))
    shortcut = os.path.join(program_data, "Microsoft", "Windows", "Start Menu", "Programs", "Klam.lnk")
    vst3_folder = os.path.join(common_files, "VST3")
    program_folder = os.path.join(program_files, "Ferrule Works", "Klam")
    standalone_settings = os.path.join(app_data, "Klam", "Klam.settings")

    # What belongs to the user, or to another plug-in, and must outlive an uninstall.
    keep = {
        os.path.join(documents, "Ferrule Works", "Klam Presets", "MY BUS.klam"): b'<?xml version="1.0"?>\n<KLAM/>\n',
        os.path.join(app_data, "Ferrule Works", "Klam.settings"): b'<?xml version="1.0"?>\n<PROPERTIES/>\n',
        os.path.join(vst3_folder, "Other.vst3", "Contents", "x86_64-win", "Other.vst3"): b"another plug-in",
    }
    write_files(keep)

    step(started, "prefix ready")
    # 1. Silent install.
    wine.run([installer, "/S"], what="the silent install")
    wine.wait_idle()
    installed = []
    for part, destination in [("vst3", vst3_folder), ("programs", program_folder)]:
        root, files, folders = staged_files(stage, part)
        check(files, "nothing staged in " + root)
        for name in files:
            target = os.path.join(destination, name)
            check(os.path.isfile(target) and same_bytes(target, os.path.join(root, name)),
                  "the install did not put %s in place" % target)
        installed += [os.path.join(destination, name) for name in files + folders]
    for path in [shortcut, os.path.join(program_folder, "Uninstall.exe")]:
        check(os.path.isfile(path), "the install did not make " + path)
    installed += [shortcut, os.path.join(program_folder, "Uninstall.exe"), program_folder,
                  os.path.dirname(program_folder)]
    check(wine.registry_value(UNINSTALL_KEY, "DisplayName") == "Klam", "no uninstall entry named Klam")
    check(wine.registry_value(UNINSTALL_KEY, "QuietUninstallString") ==
          '"C:\\Program Files\\Ferrule Works\\Klam\\Uninstall.exe" /S', "the silent uninstall command is wrong")

    check_files(keep, "the install")
    step(started, "installed")
    # 2. The installed standalone program: window, editor, and its settings file where Windows keeps it.
    check(not os.path.exists(standalone_settings), "a settings file exists before the first start")
    exe = "C:\\Program Files\\Ferrule Works\\Klam\\Klam.exe"
    attributes, colours = run_standalone(wine, exe, screenshot)
    step(started, "standalone closed: window %dx%d at %d,%d, the editor area holds %d colours" % (
        attributes.width, attributes.height, attributes.x, attributes.y, colours))
    wine.wait_idle()
    check(os.path.isfile(standalone_settings), "closing stored no settings file in %APPDATA%\\Klam")
    check(not os.path.exists(os.path.join(wine.home, ".config", "Klam.settings")),
          "the Windows program wrote the Linux settings file")
    settings = read_settings(standalone_settings)
    check(stored_state(settings)[:2] == ("DEFAULT", 0), "the first close did not store the default state")
    check("windowX" in settings and "audioSetup" in settings, "the settings file lacks the window or audio keys")

    # The next start reads it back from there: a state put into the file comes back out at the next close.
    chosen = make_state_blob("WINE CHECK", 4, CHOSEN_VALUES)
    entries = {"filterState": framework_base64(chosen), "windowX": "120", "windowY": "80"}
    write_settings(standalone_settings, entries)
    attributes, _ = run_standalone(wine, exe)
    wine.wait_idle()
    check((attributes.x, attributes.y) == (120, 80), "the window did not open at the stored place: %d,%d" % (
        attributes.x, attributes.y))
    check(stored_state(read_settings(standalone_settings))[:2] == ("WINE CHECK", 4),
          "the stored state was not read back from %APPDATA%\\Klam\\Klam.settings")
    keep[standalone_settings] = None
    step(started, "standalone read its settings back")

    # 3. The host test on the installed bundle, and the version resources of the installed files.
    if host_test:
        wine.env["KLAM_VST3_LIBRARY"] = "C:\\Program Files\\Common Files\\VST3\\Klam.vst3"
        wine.env["KLAM_STANDALONE_PROGRAM"] = exe
        result = wine.run(host_test, timeout_seconds=600)
        del wine.env["KLAM_VST3_LIBRARY"], wine.env["KLAM_STANDALONE_PROGRAM"]
        output = result.stdout.decode(errors="replace")
        check(result.returncode == 0, "the host test failed on the installed bundle:\n" + output[-5000:])
        summary = [line for line in output.splitlines() if "PASSED" in line] or ["passed"]
        step(started, "host test on the installed bundle: " + summary[-1].strip())
        # Its preset checks clear the preset folder of the prefix's user, which is ours: put the user's back.
        write_files({path: data for path, data in keep.items() if data is not None})

    # 4. Silent uninstall: nothing installed is left, everything of the user's is.
    wine.run(["C:\\Program Files\\Ferrule Works\\Klam\\Uninstall.exe", "/S"], what="the silent uninstall")
    wine.wait_idle()
    left = [path for path in installed if os.path.lexists(path)]
    check(not left, "the uninstall left installed files behind: %s" % left)
    check_files(keep, "the uninstall")
    check(not wine.registry_key_exists(UNINSTALL_KEY), "the uninstall entry is still registered")
    check(not wine.registry_key_exists(OUR_KEY), "HKLM\\Software\\Ferrule Works is still there")
    step(started, "uninstalled")


def framework_base64(data):
    # The inverse of standalone_end_to_end.base64_of_framework: "<size>.<data>" in the framework's alphabet.
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = len(data) * 8
    out = []
    for start in range(0, bits, 6):
        digit = 0
        for i in range(6):
            bit = start + i
            if bit < bits and data[bit >> 3] & (1 << (bit & 7)):
                digit |= 1 << i
        out.append(alphabet[digit])
    return "%d.%s" % (len(data), "".join(out))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    installer, stage, screenshot = (os.path.abspath(a) for a in sys.argv[1:4])
    host_test = sys.argv[4:]
    wine = Wine()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAILED: stopped from outside"))
    started = time.monotonic()
    try:
        test(wine, installer, stage, screenshot, host_test)
    except (Failure, subprocess.TimeoutExpired) as failure:
        wine.log.flush()
        sys.stderr.write("--- wine.log\n%s\n" % open(os.path.join(wine.temp, "wine.log"), errors="replace")
                         .read()[-3000:])
        sys.exit("FAILED: %s" % failure)
    finally:
        wine.close()
    print("passed in %.0f s" % (time.monotonic() - started))


if __name__ == "__main__":
    main()
