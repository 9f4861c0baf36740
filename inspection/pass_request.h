#pragma once
// What a health pass is asked for: one value handed whole from the command
// to the pass and to the BaseCheck that runs it.

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "inspection/records.h"
#include "inspection/table_filter.h"
#include "inspection/table_measurement.h"
#include "utils/connection_options.h"
#include "utils/ini_reader.h"

struct PassRequest {
  // The configuration file the pass reads its connection (and the first pass
  // its databases) from; absent: the pass throws ConfigError.
  std::optional<std::string> config{};
  // That file as the caller already read (and checked, and warned of) it:
  // when set, the pass does not read the file again, so that both passes
  // of a run use what the caller read.
  std::shared_ptr<const IniConfig> read_config{};
  // The replication number asked about, the bucket and debug lines.
  PassSettings measurement{};
  // Connections that measure tables at once; 1 measures them one by one.
  int jobs = 1;
  // The longest wait for the frontend's next bytes on each connection; 0: for ever.
  int timeout_seconds = kDefaultTimeoutSeconds;
  // Where the pass prints its lines (connection, warnings, progress, debug).
  std::ostream* out = &std::cout;
  // Whether warning lines are red there (see Console::colours).
  bool colour = true;
  // Which tables are measured; all of them by default.
  TableFilter filter{};
  // The first pass then also reads the backend listing, after its tables.
  bool backends = false;
  // What the first pass keeps of each measured table; the second pass keeps
  // its own records (ReplicaTableRecord) whatever this says.
  KeptDetail kept{};
};
