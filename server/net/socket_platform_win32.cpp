#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>

#include "socket_platform.h"

namespace sockplat {

bool startup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

int last_error() { return WSAGetLastError(); }
void set_last_error(int code) { WSASetLastError(code); }

const char* error_text(int code) {
  static thread_local char text[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  // System texts end in CR LF; the caller adds its own line end.
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
  if (n == 0) std::snprintf(text, sizeof text, "error %d", code);
  return text;
}

// SIO_UDP_CONNRESET (mstcpip.h): whether ICMP port-unreachable answers fail receives.
constexpr DWORD kUdpConnReset = IOC_IN | IOC_VENDOR | 12;

static int to_int(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }
static SOCKET to_socket(int fd) { return static_cast<SOCKET>(fd); }

int open_stream() { return to_int(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)); }
int open_datagram() { return to_int(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)); }

static bool set_int_option(int fd, int level, int name, int value) {
  return ::setsockopt(to_socket(fd), level, name, reinterpret_cast<const char*>(&value),
                      sizeof value) == 0;
}

// SO_REUSEADDR on Winsock lets any other program bind the same port on top of
// ours and take its datagrams; exclusive use keeps the ports ours alone.
bool set_bind_options(int fd) { return set_int_option(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1); }
bool set_broadcast(int fd) { return set_int_option(fd, SOL_SOCKET, SO_BROADCAST, 1); }

bool set_sole_datagram_options(int fd) {
  if (!set_int_option(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1)) return false;
  // Without this, a datagram sent to a peer that has closed its port makes
  // the socket's next receive fail with WSAECONNRESET. Where the system
  // lacks the control, such receives fail once each and are passed over.
  BOOL report = FALSE;
  DWORD returned = 0;
  ::WSAIoctl(to_socket(fd), kUdpConnReset, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
  return true;
}

static sockaddr_in make_address(uint32_t address_be, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address_be;
  a.sin_port = htons(port);
  return a;
}

bool bind_ipv4(int fd, uint32_t address_be, uint16_t port) {
  sockaddr_in a = make_address(address_be, port);
  return ::bind(to_socket(fd), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool listen_backlog(int fd, int backlog) { return ::listen(to_socket(fd), backlog) == 0; }

int wait_readable(int fd, int ms, WaitError* error) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(to_socket(fd), &readable);
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  int r = ::select(0, &readable, nullptr, nullptr, ms < 0 ? nullptr : &limit);
  if (r >= 0) {
    *error = WaitError::none;
    return r;
  }
  int e = WSAGetLastError();
  *error = e == WSAEINTR ? WaitError::interrupted
           : e == WSAEWOULDBLOCK ? WaitError::would_block
                                 : WaitError::other;
  return -1;
}

int receive(int fd, void* buffer, int wanted) {
  return ::recv(to_socket(fd), static_cast<char*>(buffer), wanted, 0);
}

// Winsock has no per-call "do not wait" flag: always the waiting path.
int receive_now(int, void*, int) { return RECEIVE_NOTHING_QUEUED; }

int send(int fd, const void* data, int length) {
  return ::send(to_socket(fd), static_cast<const char*>(data), length, 0);
}

int send_within(int fd, const void* data, int length, int ms) {
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(to_socket(fd), &writable);
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  int r = ::select(0, nullptr, &writable, nullptr, &limit);
  if (r < 0) return -1;
  if (r == 0) return SEND_NO_PROGRESS;
  // Writable: Winsock takes at least part of the bytes without waiting for
  // the peer. The send limit covers the rest should it ever wait.
  DWORD send_limit = static_cast<DWORD>(ms);
  ::setsockopt(to_socket(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_limit),
               sizeof send_limit);
  int n = ::send(to_socket(fd), static_cast<const char*>(data), length, 0);
  if (n < 0 && WSAGetLastError() == WSAETIMEDOUT) return SEND_NO_PROGRESS;
  return n;
}

int accept_peer(int listener, uint32_t* address_be, uint16_t* port) {
  sockaddr_in a{};
  int len = sizeof a;
  SOCKET s = ::accept(to_socket(listener), reinterpret_cast<sockaddr*>(&a), &len);
  int fd = to_int(s);
  if (fd > 0) {
    *address_be = a.sin_addr.s_addr;
    *port = ntohs(a.sin_port);
    // Frames are small and latency-bound: do not hold them back for coalescing.
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  }
  return fd;
}

bool local_port(int fd, uint16_t* port) {
  sockaddr_in a{};
  int len = sizeof a;
  if (::getsockname(to_socket(fd), reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  *port = ntohs(a.sin_port);
  return true;
}

int send_datagram(int fd, const void* data, int length, uint32_t address_be, uint16_t port) {
  sockaddr_in a = make_address(address_be, port);
  return ::sendto(to_socket(fd), static_cast<const char*>(data), length, 0,
                  reinterpret_cast<sockaddr*>(&a), sizeof a);
}

int receive_datagram(int fd, void* buffer, int size, uint32_t* address_be, uint16_t* port) {
  sockaddr_in a{};
  int len = sizeof a;
  // A datagram longer than `size` fails with WSAEMSGSIZE.
  int n = ::recvfrom(to_socket(fd), static_cast<char*>(buffer), size, 0,
                     reinterpret_cast<sockaddr*>(&a), &len);
  if (n < 0) {
    // The sender of a datagram cut short is known all the same.
    if (WSAGetLastError() != WSAEMSGSIZE || a.sin_family != AF_INET) return -1;
    *address_be = a.sin_addr.s_addr;
    *port = ntohs(a.sin_port);
    return DATAGRAM_TOO_LONG;
  }
  *address_be = a.sin_addr.s_addr;
  *port = ntohs(a.sin_port);
  return n;
}

bool parse_ipv4(const char* text, uint32_t* address_be) {
  wchar_t wide[160];
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 160) == 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  int len = sizeof a;
  if (WSAStringToAddressW(wide, AF_INET, nullptr, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  *address_be = a.sin_addr.s_addr;
  return true;
}

void format_ipv4(uint32_t address_be, char* out) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address_be);
  std::snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

void close_socket(int fd) { ::closesocket(to_socket(fd)); }

void wake_socket(int fd) { ::closesocket(to_socket(fd)); }

void release_woken_socket(int) {}

}  // namespace sockplat
