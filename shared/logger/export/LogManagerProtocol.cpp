/*
 * Supplies the default reset, which writes one info record and changes nothing.
 */
#include "shared/logger/export/LogManagerProtocol.h"

#include "shared/logger/Logger.h"

namespace tessiva {

void LogManagerProtocol::resetLog() { LogInfo("Do nothing"); }

}  // namespace tessiva
