/*
 * Defines the process-wide trace switches, all false at start.
 */
#include "Interfaces/VELDRA/TraceSwitches.hpp"

namespace VELDRA {

std::atomic<bool> TCPTimestampsEnabled(false);
std::atomic<bool> ExternalWriterEnabled(false);
std::atomic<bool> AnyTraceEnabled(false);

}  // namespace VELDRA
