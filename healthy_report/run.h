#pragma once
#include <string>
#include <vector>

// The whole run, from arguments (without the program name) to exit status.
// The only place that decides exit statuses.
int run_healthy_report(const std::vector<std::string>& args);
