#pragma once
// Catalog discovery: the databases the cluster lists, and the OLAP tables of
// the databases a pass inspects.

#include <string>
#include <vector>

#include "inspection/console.h"
#include "inspection/records.h"
#include "inspection/statement_runner.h"

class Catalog {
 public:
  Catalog(StatementRunner& statements, Console& console)
      : statements_(statements), console_(console) {}

  // Every database the cluster lists, by name, with its id. Throws
  // CatalogError on rows that cannot be read.
  DatabaseMap databases();
  // The OLAP tables of `databases` (the empty list means all of them), the
  // system databases left out. A named database the cluster does not list
  // is warned about and skipped. Throws CatalogError on rows that cannot be
  // read.
  TableMap tables(const std::vector<std::string>& databases);

 private:
  StatementRunner& statements_;
  Console& console_;
};
