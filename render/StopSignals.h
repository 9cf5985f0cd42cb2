#pragma once

/** The signals that ask klam-render to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT on Linux; Ctrl-C, Ctrl-Break and
    closing the console on Windows): caught, so that the render stops between chunks and removes its temporary
    files, and then given back, so that the process ends with the signal's own status. */
struct StopSignals final
{
    /** Catches the signals; one that was ignored when the program started (nohup) stays ignored. */
    static void install();

    /** The signal received, or 0. Safe to call from any thread. */
    static int received() noexcept;

    /** The signal's name, e.g. "SIGTERM". */
    static const char* nameOf (int signal) noexcept;

    /** Ends the process as the received signal would have ended it. Returns only when none was received. */
    static void endAsReceived();
};
