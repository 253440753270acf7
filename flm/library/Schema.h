#pragma once

namespace tessiva::flm::library {

class Database;

// The version of the database layout this build writes.
int currentSchemaVersion();

// Brings the database up to the current layout, one migration per transaction,
// so a failed step leaves the database at the previous version. A database newer
// than this build is refused (invalid_configuration) and left untouched.
void liftUpSchema(Database& db);

}  // namespace tessiva::flm::library
