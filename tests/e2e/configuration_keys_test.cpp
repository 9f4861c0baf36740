// The keys of [common] as the tool reads them: a key it does not know is
// named with the nearest one it knows, a mistyped TLS key ends the run, and
// a TLS file that is not a regular file is refused before anything else.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

nlohmann::json small_cluster() {
  return {{"user", "root"},
          {"password", "pw"},
          {"log_logins", true},
          {"databases",
           {{{"id", "1"},
             {"name", "db"},
             {"tables", {{{"name", "t"}, {"partitions", nlohmann::json::array()}}}}}}}};
}

std::string run_with(const FrontendProcess& frontend, const TempDir& dir,
                     const std::string& extra_lines, ProcessResult& run) {
  const std::string config = frontend.write_config(dir, "db", "root", "pw");
  std::ofstream(config, std::ios::app) << extra_lines;
  run = run_program(built_program("healthy_report"), {"--config", config});
  return config;
}

TEST(ConfigurationKeys, AnUnknownKeyIsNamedOnceAndTheReportIsUnchanged) {
  FrontendProcess frontend(small_cluster());
  TempDir dir;
  ProcessResult plain;
  run_with(frontend, dir, "", plain);
  ProcessResult with_typo;
  const std::string config = run_with(frontend, dir, "fe_hots = 10.0.0.1\n", with_typo);

  EXPECT_EQ(with_typo.status, 0) << with_typo.err;
  EXPECT_EQ(with_typo.out, plain.out);
  // Both passes read the file; the warning is given once.
  EXPECT_EQ(with_typo.err,
            "healthy_report: warning: unknown key 'fe_hots' in section [common] of " + config +
                " is not read (did you mean 'fe_host'?)\n");
  EXPECT_EQ(plain.err, "");
}

TEST(ConfigurationKeys, TlsKeysThatCannotBeUsedEndTheRunBeforeTheLogin) {
  TempDir dir;
  const std::string fifo = dir.path() + "/ca-fifo.pem";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string lines;
    std::string diagnostic;
  };
  const std::vector<Case> cases = {
      {"ssl_moed = verify_identity\n",
       "unknown key 'ssl_moed' in section [common] of " + dir.path() +
           "/healthy_report.conf: a TLS key the tool does not know is refused (did you mean "
           "'ssl_mode'?)"},
      {"ssl_mode = verify_ca\nssl_ca = " + fifo + "\n",
       "cannot read the file " + fifo + " named by ssl_ca in section [common] of " + dir.path() +
           "/healthy_report.conf: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    FrontendProcess frontend(small_cluster());
    ProcessResult run;
    const auto started = std::chrono::steady_clock::now();
    run_with(frontend, dir, c.lines, run);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "healthy_report: " + c.diagnostic + "\n");
    EXPECT_EQ(frontend.statements(), std::vector<std::string>{});  // not even a login
  }
}

}  // namespace
