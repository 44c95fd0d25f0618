// interrupt.h - stopping tov with Ctrl-C (SIGINT) or SIGTERM.
//
// The first signal asks the program to stop cleanly: the next host service a
// procedure calls (reading or writing a row, the progress line, the work
// report its long computations make many times a second) ends the running
// step, the host discards the step's output data sets (removing their
// temporary files, so the earlier versions stay as they were), and no
// further statement runs; a query the data set engines run (an SQLite view)
// is abandoned. The tov command then ends as the signal asks.
// A second signal, for a procedure that calls no host service for a long
// time, removes the temporary files of outputs being written and ends the
// process at once.
#ifndef TOV_HOST_CORE_INTERRUPT_H
#define TOV_HOST_CORE_INTERRUPT_H

namespace tov::host {

// Installs the handlers of SIGINT and SIGTERM (the tov command does; tests
// that run the runtime in-process do not).
void InstallInterruptHandlers();
// The signal received (SIGINT or SIGTERM), or 0.
int InterruptSignal();
// Tests: act as if sig had been received (0 clears it).
void SetInterruptForTesting(int sig);

}  // namespace tov::host

#endif
