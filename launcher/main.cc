#include "launcher/main_flow.h"

int main(int argc, char** argv) { return run_launcher(argc, argv); }
