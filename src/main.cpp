// The executable's entry point: everything happens in run.
#include "app/run.hpp"

int main() { return tamvero::run(); }
