// tavix-phone: a command-line phone for trying and testing the server.
#include <cstdio>
#include <string>
#include <vector>

#include "phone_cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return phone::run_phone_cli(args, stdout, stderr);
}
