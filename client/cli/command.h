// The whole command: reading the command line, getting ready, running the
// exchanges and deciding the exit status.
#pragma once

/// Runs the command for `argv`; the exit status.
int run_command(int argc, char **argv);
