// One run of a package, from the command line to the exit status.
#pragma once

// Returns the process exit status (its low eight bits are what the caller sees).
int run_launcher(int argc, char** argv);
