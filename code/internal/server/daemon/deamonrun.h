#pragma once

// The daemon's process identity, read by the application object and by log
// and audit code.
extern const char g_szServiceName[];
extern const char g_szAppName[];
extern const char g_szAppVersion[];

extern "C" {
// Installs the logger, reads the command line again and starts the
// application object: 1 when it runs; the start-up's failure code; 0 for a
// command-line error or a missing application object.
int deamonRun(int argc, char** argv);
// Stops the application and ends logging: the application's Stop result,
// 0 without an application object.
int deamonStop();
// 1 and a malloc'ed copy of the version string (the caller frees it); -1
// for a null out pointer; 0 without an application object; -14 when the
// copy cannot be made.
int deamonVersionString(char** out);
}
