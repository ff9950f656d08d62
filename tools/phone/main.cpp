// tavix-phone: a command-line phone for trying and testing the server.
#include <cstdio>
#include <string>
#include <vector>

#include "phone_cli.h"
#include "tavix_version.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("tavix-phone %s\n", TAVIX_VERSION);
    return 0;
  }
  return phone::run_phone_cli(args, stdout, stderr);
}
