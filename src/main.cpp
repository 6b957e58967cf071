// The executable's entry point: everything happens in run.
#include "run.hpp"

int main() { return tamvero::run(); }
