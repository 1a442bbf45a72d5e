/*
 * Passes the command line to talven_main, whose return value becomes the process's exit status.
 */
#include "normaliser/driver.h"

int main(int argc, char** argv) {
  return talven_main(argc, argv);
}
