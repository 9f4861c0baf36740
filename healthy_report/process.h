#pragma once
// The process around a run: its standard streams and the signals that end it.

#include <sys/types.h>

#include <string>

// Call first thing in main, before anything opens a file or a connection:
// - descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that
//   no file or connection opened later takes the place of standard output;
// - standard output is written one line at a time, so that a process ended
//   by a signal keeps every line it finished, and a failed write makes
//   std::cout throw std::ios_base::failure;
// - SIGINT and SIGTERM end the process at once with status 128 + signal,
//   unless the process started with them ignored; a report's temporary file
//   (make_temporary_file) is removed first;
// - SIGXFSZ is ignored, so that a write past the file-size limit fails with
//   EFBIG and is reported as any failed write.
void prepare_process();

// From now on a reader that went away makes a write fail with EPIPE instead
// of ending the process by SIGPIPE, so that the run's own status tells: a
// check verdict that cannot be written is UNKNOWN.
void fail_writes_to_a_vanished_reader();

// The errno of the write that failed on standard output, or 0.
int standard_output_error();

// Creates a temporary file from `path_template` (ending in XXXXXX, replaced
// by the name made, as mkstemp does) with `mode` less the umask, and notes
// it, so that SIGINT or SIGTERM ending the process removes it, until
// forget_temporary_file; the signals are held meanwhile, so that no file is
// made without being noted. Returns the open descriptor, or -1 with errno set.
int make_temporary_file(std::string& path_template, mode_t mode);

// The noted temporary file was renamed or removed: a signal leaves it alone.
void forget_temporary_file();
