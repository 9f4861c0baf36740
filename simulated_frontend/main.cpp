/*
 * Passes the command line to run_frontend(), whose result becomes the exit status.
 */
#include "simulated_frontend/server.h"

int main(int argc, char** argv) { return frontend::run_frontend(argc, argv); }
