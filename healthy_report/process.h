#pragma once
// The process around a run: its standard streams and the signals that end it.

// Call first thing in main, before anything opens a file or a connection:
// - descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that
//   no file or connection opened later takes the place of standard output;
// - standard output is written one line at a time, so that a process ended
//   by a signal keeps every line it finished, and a failed write makes
//   std::cout throw std::ios_base::failure;
// - SIGINT and SIGTERM end the process at once with status 128 + signal,
//   unless the process started with them ignored.
void prepare_process();

// The errno of the write that failed on standard output, or 0.
int standard_output_error();
