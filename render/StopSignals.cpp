/*
 * Keeps the latest stop request in one atomic integer, with 0 meaning none. The handler that
 * install() registers writes it, and received() and endAsReceived() read it, so code that wants to
 * stop has to poll. A later signal overwrites an earlier one.
 */
#include "render/StopSignals.h"

#include <atomic>
#include <csignal>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace
{
std::atomic<int> receivedSignal{ 0 };
static_assert (std::atomic<int>::is_always_lock_free, "set from a signal handler");

#ifdef _WIN32
BOOL WINAPI onConsoleEvent (DWORD event)
{
    // CTRL_C_EVENT is 0, which would read as nothing received, so events are stored one higher;
    // nameOf() subtracts the one again.
    receivedSignal.store (static_cast<int> (event) + 1);

    // Windows ends the process when this handler returns from a close event: give the render time to clean up.
    if (event == CTRL_CLOSE_EVENT)
        Sleep (5000);

    return TRUE;
}
#else
void onSignal (int signal)
{
    receivedSignal.store (signal);
}

constexpr int stopSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };
#endif
} // namespace

void StopSignals::install()
{
#ifdef _WIN32
    SetConsoleCtrlHandler (onConsoleEvent, TRUE);
#else
    for (const int signal : stopSignals)
    {
        struct sigaction previous = {};
        sigaction (signal, nullptr, &previous);

        if (previous.sa_handler == SIG_IGN)
            continue;

        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset (&action.sa_mask);
        // System calls that support restarting resume after the handler instead of failing with
        // EINTR.
        action.sa_flags = SA_RESTART;
        sigaction (signal, &action, nullptr);
    }
#endif
}

int StopSignals::received() noexcept
{
    return receivedSignal.load (std::memory_order_relaxed);
}

const char* StopSignals::nameOf (int signal) noexcept
{
#ifdef _WIN32
    switch (signal - 1)
    {
        case CTRL_C_EVENT: return "Ctrl-C";
        case CTRL_BREAK_EVENT: return "Ctrl-Break";
        case CTRL_CLOSE_EVENT: return "the console closing";
        default: return "a console event";
    }
#else
    switch (signal)
    {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        default: return "a signal";
    }
#endif
}

void StopSignals::endAsReceived()
{
    const int signal = received();

    if (signal == 0)
        return;

#ifdef _WIN32
    // The status Windows gives a console program that Ctrl-C ends.
    ExitProcess (0xC000013A);
#else
    // With onSignal still in place, raise() would only store the number again and return.
    std::signal (signal, SIG_DFL);

    raise (signal);
    // Reached only if raise() returns, for example while the signal is blocked. The status follows
    // the shell convention: SIGTERM, 15, gives 143.
    _exit (128 + signal);
#endif
}
