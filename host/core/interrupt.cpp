/*
 * Keeps the first SIGINT or SIGTERM in a flag for other code to read; a second ends the process.
 */
#include "host/core/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include "host/dataset/dataset.h"

namespace tov::host {

namespace {

volatile sig_atomic_t g_signal = 0;

void OnSignal(int sig) {
  if (g_signal != 0) {
    // Asked twice: the step did not reach a host service in between.
    RemoveTemporaryFilesNow();
    signal(sig, SIG_DFL);
    // Blocked while its own handler runs, the raised signal takes effect only once this returns.
    raise(sig);
    return;
  }
  g_signal = sig;
  static const char kText[] = "\ntov: stopping (interrupt again to stop at once)\n";
  const ssize_t ignored = write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)ignored;
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction sa = {};
  sa.sa_handler = &OnSignal;
  sigemptyset(&sa.sa_mask);
  // A read or write the signal interrupts resumes instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int InterruptSignal() {
  return g_signal;
}

void SetInterruptForTesting(int sig) {
  g_signal = sig;
}

}  // namespace tov::host
