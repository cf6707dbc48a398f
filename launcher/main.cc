#include <cstdlib>

#include "launcher/main_flow.h"

int main(int argc, char** argv) { return run_launcher(argc, argv); }

// The launcher throws nothing; it can only reach terminate when memory runs
// out. The library's default handler would drag the C++ demangler into
// every package just to name the exception.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
