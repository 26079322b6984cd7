#pragma once

extern "C" {
// The whole process: version line, command line, daemonising, run and
// stop. The process exit code.
int P_deamonMain(int argc, char** argv);
void printUsage();
// Runs the daemon in the calling process. 1 when it started and has been
// stopped, 0 when its start failed.
int StartDebug(int argc, char** argv);
int RunAndWait(int argc, char** argv);
// Blocks until SIGINT or SIGTERM, then stops the daemon.
void waitForSignal();
// Called once the application has started; tells a waiting parent.
void P_reportDeamonRunning();
}
