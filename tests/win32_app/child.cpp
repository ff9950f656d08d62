// A stand-in for the driver installer in tests: writes lots of output or
// sleeps, as told on its command line.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "spew") == 0) {
    size_t total = std::strtoul(argv[2], nullptr, 10);
    std::vector<char> block(65536, 'x');
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    while (total > 0) {
      DWORD chunk = static_cast<DWORD>(total < block.size() ? total : block.size());
      DWORD written = 0;
      if (!::WriteFile(out, block.data(), chunk, &written, nullptr) || written == 0) return 2;
      total -= written;
    }
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "sleep") == 0) {
    ::Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    return 0;
  }
  return 1;
}
