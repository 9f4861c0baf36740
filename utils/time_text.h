#pragma once
// Times as the reports write them: in UTC, to the second.

#include <chrono>
#include <string>

// "2026-12-15T06:30:00Z": the form of the machine-readable formats.
std::string utc_timestamp(std::chrono::system_clock::time_point time);

// "2026-12-15 06:30:00": the form of the texts for people.
std::string utc_time_text(std::chrono::system_clock::time_point time);
