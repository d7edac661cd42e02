// The client library's reading of connect property texts, as far as the
// logon needs it.
#ifndef PLATFORM_INTERFACES_VELDRA_CONNECTPROPERTIES_HPP
#define PLATFORM_INTERFACES_VELDRA_CONNECTPROPERTIES_HPP

#include <strings.h>

#include "api/Communication/Protocol/OptionEnumerations.hpp"

namespace VELDRA {

struct ConnectProperties {
  // "OFF", "CONNECTION", "STATEMENT" and "ALL" (statement and connection),
  // in any case; defaultMode for null or any other text.
  static Communication::Protocol::DistributionMode StringToDistributionMode(
      const char* text, Communication::Protocol::DistributionMode defaultMode) {
    if (text == nullptr) return defaultMode;
    if (strcasecmp(text, "OFF") == 0) return Communication::Protocol::DistributionMode_Off;
    if (strcasecmp(text, "CONNECTION") == 0) return Communication::Protocol::DistributionMode_Connection;
    if (strcasecmp(text, "STATEMENT") == 0) return Communication::Protocol::DistributionMode_Statement;
    if (strcasecmp(text, "ALL") == 0) return Communication::Protocol::DistributionMode_Statement_Connection;
    return defaultMode;
  }
};

}  // namespace VELDRA

#endif
