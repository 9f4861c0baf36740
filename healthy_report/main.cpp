#include "healthy_report/run.h"

int main(int argc, char** argv) {
  return run_healthy_report(std::vector<std::string>(argv + 1, argv + argc));
}
