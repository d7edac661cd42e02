// The host program's use of the client library, in a unit of its own: the
// client library's OpenSSL table has members named like OpenSSL's macros.
#pragma once

namespace host_test {

// NIST SP 800-38A F.2.5 through the client library's OpenSSL binding.
bool encryptThroughTheClientLibrary();

}  // namespace host_test
