/*
 * Runs the report and exits with its result.
 */
#include "healthy_report/process.h"
#include "healthy_report/run.h"

int main(int argc, char** argv) {
  prepare_process();
  // Drops argv[0], the program name.
  return run_healthy_report(std::vector<std::string>(argv + 1, argv + argc));
}
