/*
 * Entry point: passes the command line to vornik_main and exits with its result.
 */
#include "launcher/launcher.h"

int main(int argc, char** argv) {
  return vornik_main(argc, argv);
}
