/*
 * Hands the command line to qxcheck::RunAll and exits with its result.
 */
#include "qxcheck.h"

int main(int argc, char** argv) {
    return qxcheck::RunAll(argc, argv);
}
