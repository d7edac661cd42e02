// tracectl: switches the client traces on and off and shows them.
#include "Interfaces/tools/Console.hpp"

int main(int argc, char** argv) {
  VELDRA_Retcode rc;
  {
    VELDRA::Console console;
    rc = console.parseArguments(argc, argv);
    if (rc == VELDRA_OK) rc = console.run();
  }
  return rc == VELDRA_OK ? 0 : 1;
}
