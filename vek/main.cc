/*
 * Program entry that passes its arguments unchanged to vek_main.
 */
#include "vek/vek.h"

int main(int argc, char** argv) {
  // The code vek_main returns becomes the process exit status.
  return vek_main(argc, argv);
}
