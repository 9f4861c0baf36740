#pragma once
// Numbers as the reports write them for people.

#include <string>

// Shortest text that reads back as the same double; whole values keep ".0",
// NaN is "nan"; a point whatever the locale.
std::string format_double(double value);
