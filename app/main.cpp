/*
 * Starts the program by calling qm::run; main then returns zero.
 */
#include "lib/run.hpp"

int main() { qm::run(); }
