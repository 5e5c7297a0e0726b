#pragma once
// Where the program keeps its files, the configuration file and the masked
// form of a database address.
#include <optional>
#include <string>

#include "base/error.h"

namespace velmora::config {

// The data folder: VLMR_DATA_DIR when set, else DU_LIEU in a development
// checkout, else Velmora/DU_LIEU in the per-user local data folder.
std::string DataDir();
std::string Dir();        // CAU_HINH
std::string BackupDir();  // SAO_LUU
std::string ExportDir();  // XUAT_FILE
std::string LogDir();     // NHAT_KY
std::string PGDir();      // POSTGRES
std::string ToolsDir();   // CONG_CU

// The checkout folder holding the project marker file within four folder
// levels of the program, or empty.
std::string DevRoot();

// Creates CAU_HINH, SAO_LUU, XUAT_FILE, NHAT_KY, CONG_CU in that order.
Result<void> EnsureDirs();

struct Config {
  std::string DSN;  // external PostgreSQL address; empty = private server
  Result<void> Save() const;
};

// Reads config.json (after the one-time copy from the legacy folder). A
// missing file is an empty record; on other errors the record as far as it
// was read comes back in `config` together with the error.
struct LoadResult {
  Config config;
  std::optional<Error> error;
};
LoadResult Load();

// The address with its password replaced by "***" (URL form, and the
// password= keyword of the key=value form or a URL query).
std::string MaskDSN(const std::string& dsn);

// Test hook: forget that the legacy copy already ran in this process.
void ResetLegacyMigrationForTest();

}  // namespace velmora::config
