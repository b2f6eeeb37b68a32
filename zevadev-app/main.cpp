// Program entry: everything lives in the app library so that tests run the same start-up.
#include "zevadev/app/program.hpp"

int main(int argc, char** argv) { return zevadev::app::run_program(argc, argv); }
