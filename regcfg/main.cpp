/*
 * Passes the command line to RegcfgMain, whose result becomes the exit code.
 */
#include "regcfg.h"

int main(int argc, char** argv) {
    return RegcfgMain(argc, argv);
}
