/*
 * Runs one command of the command-line phone, from its arguments to an exit code. The arguments
 * are parsed into Options, checked against the chosen command, and the host is resolved before a
 * command function starts. Commands that talk to the server first call find_server, which fills in
 * missing ports by discovery, then open a control connection or a datagram channel. The resolved
 * address and the ports found are kept in the Cli object, so this order matters: open_control
 * relies on both being set. Results go to the output stream, errors and the progress bar to the
 * error stream.
 */
#include "phone_cli.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "phone_bench.h"
#include "phone_client.h"

namespace phone {
namespace {

// The defaults quoted here are plain text; when a default in Options or an exit code changes, this
// has to change with it.
const char kUsage[] =
    "usage: tavix-phone [options] COMMAND [arguments]\n"
    "\n"
    "Speaks the TavixServer protocol as a phone does.\n"
    "\n"
    "Commands:\n"
    "  discover [--broadcast]        send a discovery query and list the servers that answer\n"
    "  key VK [--flags N]            send one key message: VK a Windows virtual-key code\n"
    "                                (decimal or 0x hex); flags 1 down, 2 up, 4 extended,\n"
    "                                8 repeat start, 16 repeat stop (default 3: down and up)\n"
    "  type TEXT                     type ASCII text as key messages (US layout; capitals and\n"
    "                                shifted signs are wrapped in a shift press and release)\n"
    "  pad INDEX VALUE [INDEX VALUE] send one controller message with one or two inputs\n"
    "                                (index 0..18 a controller field; value -128..255)\n"
    "  snapshot -o FILE.jpg          have the server take a screen snapshot and save it;\n"
    "                                a progress bar is drawn on standard error\n"
    "  bench [--rounds N] [--pads N] measure round trips of picture requests with op 3\n"
    "                                (per second, latency percentiles) and pad messages\n"
    "                                per second over TCP and UDP (pads carry no input)\n"
    "\n"
    "Options:\n"
    "  --host ADDR             server address or name (default 127.0.0.1); discovery\n"
    "                          queries go to this address only\n"
    "  --port N                the server's TCP port (otherwise found by discovery)\n"
    "  --udp                   send key, type and pad messages over the datagram channel\n"
    "  --udp-port N            the server's datagram port (otherwise found by discovery)\n"
    "  --discovery-ports LIST  ports for discovery queries, e.g. 6400-6404 or 6400,6402\n"
    "                          (default 6400-6404)\n"
    "  --broadcast             (discover only) send the query to 255.255.255.255 instead\n"
    "                          of --host and list every server that answers\n"
    "  --name NAME             the phone name sent in discovery queries (default tavix-phone)\n"
    "  --timeout MS            limit of each wait: discovery answer, connect, reply\n"
    "                          (default 3000)\n"
    "  --admit-wait MS         how long to watch a new connection for being turned away\n"
    "                          (default 300; 0 skips the check)\n"
    "  -q, --quiet             no progress bar\n"
    "  -h, --help              this text\n"
    "  --version               the program's version (alone on the command line)\n"
    "\n"
    "The server admits one phone at a time and closes any other connection at once,\n"
    "without sending a byte. tavix-phone detects this after connecting: it waits up to\n"
    "--admit-wait ms for the socket to become readable, and an end of stream seen in that\n"
    "time means it was turned away (the server never speaks first otherwise). After its\n"
    "messages, a command waits up to --timeout ms for the server to close its side, so\n"
    "that the next command finds the server free again.\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  network failure: connection lost, bad reply, empty snapshot\n"
    "  2  bad command line\n"
    "  3  connection refused: nothing listens on the server's port\n"
    "  4  timed out: no discovery answer, connection or reply within --timeout\n"
    "  5  turned away: another phone is connected to the server\n"
    "  6  the output file cannot be written\n";

// Starts out with the defaults; parse overwrites them, and when an option is repeated the last one
// counts.
struct Options {
  std::string host = "127.0.0.1";
  // -1 means not given. find_server replaces it with a discovered port, and a port given by the
  // user is kept.
  int port = -1;
  int udp_port = -1;
  bool udp = false;
  std::vector<uint16_t> discovery_ports = default_discovery_ports();
  bool broadcast = false;
  std::string name = "tavix-phone";
  int timeout_ms = 3000;
  int admit_wait_ms = 300;
  bool quiet = false;
  bool help = false;
  // Tells an explicit --flags from the default, so that run can refuse it for other commands even
  // when the value is the same.
  bool has_flags = false;
  uint32_t flags = KEY_DOWN | KEY_UP;
  std::string output;
  // -1 means not given. The parser admits nothing below 1, so a test for > 0 tells whether the
  // option was used.
  long rounds = -1;
  long pads = -1;
  // The first entry is the command word, so a command's own arguments start at index 1 and its
  // size checks count one extra.
  std::vector<std::string> positional;
};

// Holds the state of a single run. Its command functions return a process exit code, having
// already printed the message for any failure.
class Cli {
 public:
  Cli(FILE* out, FILE* err) : out_(out), err_(err) {}
  int run(const std::vector<std::string>& args);

 private:
  int usage_error(const std::string& text) {
    std::fprintf(err_, "tavix-phone: %s\n(tavix-phone --help shows the usage)\n", text.c_str());
    return PHONE_EXIT_USAGE;
  }
  int failure(Status status, const std::string& text) {
    std::fprintf(err_, "tavix-phone: %s\n", text.c_str());
    return exit_code(status);
  }
  static int exit_code(Status status);

  bool parse(const std::vector<std::string>& args, std::string* problem);
  // Fills the ports that the command needs and the options do not give.
  int find_server(bool need_tcp, bool need_udp);
  int open_control(ControlConnection* connection);

  int cmd_discover();
  int cmd_key();
  int cmd_type();
  int cmd_pad();
  int cmd_snapshot();
  int cmd_bench();
  int send_bodies(const std::vector<std::vector<uint8_t>>& bodies, const char* what);

  // Both streams belong to the caller and are not closed here.
  FILE* out_;
  FILE* err_;
  Options o_;
  // Set by run before a command starts; stays 0 for a broadcast discovery, which does not resolve
  // the host.
  uint32_t address_ = 0;
};

// Base 0 lets the prefix choose the base: "31" and "0x1F" both give 31, and "010" gives 8. The
// whole text has to be a number within min..max, and *value is written only on success.
bool parse_number(const std::string& text, long long min, long long max, long long* value) {
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would be
  // taken for this one.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

// Reads single ports and ranges separated by commas: "6400-6402,6410" gives 6400, 6401, 6402,
// 6410. The list is cleared first, so after a failure its old content is gone.
bool parse_port_list(const std::string& text, std::vector<uint16_t>* ports) {
  ports->clear();
  size_t start = 0;
  // The <= gives a trailing comma one more pass with an empty item, which is refused; an empty
  // text is refused in the same way.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t dash = item.find('-');
    long long first = 0, last = 0;
    // A range includes both ends and may span at most 65 ports: 6400-6464 passes, 6400-6465 does
    // not. A reversed range is refused too.
    if (dash == std::string::npos) {
      if (!parse_number(item, 1, 65535, &first)) return false;
      last = first;
    } else if (!parse_number(item.substr(0, dash), 1, 65535, &first) ||
               !parse_number(item.substr(dash + 1), 1, 65535, &last) || last < first || last - first > 64) {
      return false;
    }
    // The counter is wider than a port, so a range ending at 65535 does not wrap round and loop
    // for ever.
    for (long long p = first; p <= last; ++p) ports->push_back(static_cast<uint16_t>(p));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !ports->empty();
}

// Stops at the first problem and describes it in *problem. Options may stand before or after the
// command word; whether they suit the command is checked later, in run.
bool Cli::parse(const std::vector<std::string>& args, std::string* problem) {
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    // A dash followed by a letter or a second dash starts an option. "-5" and a lone "-" are
    // therefore plain words, and so is everything after "--".
    if (options_done || a.size() < 2 || a[0] != '-' || (a[1] != '-' && !std::isalpha(static_cast<unsigned char>(a[1])))) {
      // Plain words, and negative numbers such as pad values.
      o_.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    std::string value;
    bool inline_value = false;
    size_t eq = a.find('=');
    // Splits at the first equals sign, so "--name=a=b" gives the name "a=b". Short options are not
    // split; their value has to be the next argument.
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      inline_value = true;
    }
    // Takes the part after the equals sign or else the next argument, moving i past it. That
    // argument is taken as it is, even if it starts with a dash.
    auto take_value = [&](std::string* v) {
      if (inline_value) {
        *v = value;
        return true;
      }
      if (i + 1 >= args.size()) {
        *problem = a + " needs a value";
        return false;
      }
      *v = args[++i];
      return true;
    };
    auto take_number = [&](long long min, long long max, long long* n) {
      std::string v;
      if (!take_value(&v)) return false;
      if (!parse_number(v, min, max, n)) {
        *problem = "bad value for " + a + ": " + v;
        return false;
      }
      return true;
    };
    long long n = 0;
    if (a == "-h" || a == "--help") {
      o_.help = true;
    } else if (a == "-q" || a == "--quiet") {
      o_.quiet = true;
    } else if (a == "--udp") {
      o_.udp = true;
    } else if (a == "--broadcast") {
      o_.broadcast = true;
    } else if (a == "--host") {
      if (!take_value(&o_.host)) return false;
    } else if (a == "--name") {
      if (!take_value(&o_.name)) return false;
    } else if (a == "-o" || a == "--output") {
      if (!take_value(&o_.output)) return false;
      // An empty name would look like a missing -o to the checks in run and cmd_snapshot.
      if (o_.output.empty()) {
        *problem = "empty output file name";
        return false;
      }
    } else if (a == "--port") {
      if (!take_number(1, 65535, &n)) return false;
      o_.port = static_cast<int>(n);
    } else if (a == "--udp-port") {
      if (!take_number(1, 65535, &n)) return false;
      o_.udp_port = static_cast<int>(n);
    } else if (a == "--timeout") {
      if (!take_number(1, 3600000, &n)) return false;
      o_.timeout_ms = static_cast<int>(n);
    } else if (a == "--admit-wait") {
      if (!take_number(0, 60000, &n)) return false;
      o_.admit_wait_ms = static_cast<int>(n);
    } else if (a == "--flags") {
      if (!take_number(0, 0xFFFFFFFFll, &n)) return false;
      o_.flags = static_cast<uint32_t>(n);
      o_.has_flags = true;
    } else if (a == "--rounds") {
      if (!take_number(1, 100000000, &n)) return false;
      o_.rounds = static_cast<long>(n);
    } else if (a == "--pads") {
      if (!take_number(1, 100000000, &n)) return false;
      o_.pads = static_cast<long>(n);
    } else if (a == "--discovery-ports") {
      std::string v;
      if (!take_value(&v)) return false;
      if (!parse_port_list(v, &o_.discovery_ports)) {
        *problem = "bad port list: " + v;
        return false;
      }
    } else {
      *problem = "unknown option " + a;
      return false;
    }
  }
  return true;
}

// Scripts can rely on these codes, which the usage text lists. A status without a case of its own
// counts as a network failure.
int Cli::exit_code(Status status) {
  switch (status) {
    case Status::Ok:
      return PHONE_EXIT_OK;
    case Status::Refused:
      return PHONE_EXIT_REFUSED;
    case Status::TimedOut:
      return PHONE_EXIT_TIMED_OUT;
    case Status::TurnedAway:
      return PHONE_EXIT_TURNED_AWAY;
    case Status::BadArgument:
      return PHONE_EXIT_USAGE;
    default:
      return PHONE_EXIT_NETWORK;
  }
}

std::string port_list_text(const std::vector<uint16_t>& ports) {
  std::string t;
  for (uint16_t p : ports) t += (t.empty() ? "" : ",") + std::to_string(p);
  return t;
}

// Makes sure that the ports a command needs are known, and sends no query if they are. With --udp
// and just --port given, discovery runs for the datagram port and the given TCP port stays.
int Cli::find_server(bool need_tcp, bool need_udp) {
  bool missing = (need_tcp && o_.port < 0) || (need_udp && o_.udp_port < 0);
  if (!missing) return PHONE_EXIT_OK;
  DiscoverOptions d;
  d.address = address_;
  d.ports = o_.discovery_ports;
  d.phone_name = o_.name;
  d.timeout_ms = o_.timeout_ms;
  std::vector<ServerInfo> found;
  Status s = discover(d, &found);
  // A timeout gets its own message because the user can get past it by naming the ports.
  if (s == Status::TimedOut)
    return failure(s, "no server answered discovery at " + o_.host + " (ports " + port_list_text(d.ports) +
                          ") within " + std::to_string(o_.timeout_ms) + " ms; give --port/--udp-port if " +
                          "the server does not answer discovery");
  if (s != Status::Ok) return failure(s, std::string("discovery failed: ") + status_name(s));
  // The first server in the list is used. This relies on discover returning at least one entry
  // along with Ok.
  if (o_.port < 0) o_.port = found.front().tcp_port;
  if (o_.udp_port < 0) o_.udp_port = found.front().udp_port;
  return PHONE_EXIT_OK;
}

// Needs address_ from run and the TCP port from find_server. --timeout limits both the connecting
// and each reply, while the wait for being turned away has its own option.
int Cli::open_control(ControlConnection* connection) {
  ConnectOptions c;
  c.connect_timeout_ms = o_.timeout_ms;
  c.admission_wait_ms = o_.admit_wait_ms;
  c.reply_timeout_ms = o_.timeout_ms;
  Status s = connection->open(address_, static_cast<uint16_t>(o_.port), c);
  return s == Status::Ok ? PHONE_EXIT_OK : failure(s, connection->error());
}

// Sends ready-made message bodies over whichever transport --udp selects, and needs only that
// transport's port. It stops at the first failure; messages sent before that are not taken back.
int Cli::send_bodies(const std::vector<std::vector<uint8_t>>& bodies, const char* what) {
  int rc = find_server(!o_.udp, o_.udp);
  if (rc != PHONE_EXIT_OK) return rc;
  // Built after find_server, since the port may have come from discovery.
  std::string where = ipv4_text(address_) + ":" + std::to_string(o_.udp ? o_.udp_port : o_.port);
  if (o_.udp) {
    DatagramChannel channel;
    Status s = channel.open(address_, static_cast<uint16_t>(o_.udp_port));
    if (s != Status::Ok) return failure(s, "cannot open a datagram socket");
    for (const auto& body : bodies) {
      s = channel.send_body(body);
      if (s != Status::Ok) return failure(s, "sending a datagram to " + where + " failed");
    }
  } else {
    ControlConnection connection;
    rc = open_control(&connection);
    if (rc != PHONE_EXIT_OK) return rc;
    for (const auto& body : bodies) {
      Status s = connection.send_body(body);
      if (s != Status::Ok) return failure(s, connection.error());
    }
    // Not an error when it runs out: the messages are on their way.
    connection.finish(o_.timeout_ms);
  }
  std::fprintf(out_, "sent %zu %s message%s to %s over %s\n", bodies.size(), what, bodies.size() == 1 ? "" : "s",
               where.c_str(), o_.udp ? "UDP" : "TCP");
  return PHONE_EXIT_OK;
}

int Cli::cmd_discover() {
  if (o_.positional.size() != 1) return usage_error("discover takes no arguments");
  DiscoverOptions d;
  d.address = address_;
  d.broadcast = o_.broadcast;
  d.ports = o_.discovery_ports;
  d.phone_name = o_.name;
  d.timeout_ms = o_.timeout_ms;
  // Only a broadcast can reach several servers, so only then are all the answers collected.
  d.collect_all = o_.broadcast;
  std::vector<ServerInfo> found;
  Status s = discover(d, &found);
  if (s == Status::TimedOut)
    return failure(s, "no server answered discovery at " + (o_.broadcast ? std::string("255.255.255.255") : o_.host) +
                          " (ports " + port_list_text(d.ports) + ") within " + std::to_string(o_.timeout_ms) +
                          " ms");
  if (s != Status::Ok) return failure(s, std::string("discovery failed: ") + status_name(s));
  for (const auto& f : found)
    std::fprintf(out_, "%s  tcp %u  udp %u  name \"%s\"\n", f.address.c_str(), f.tcp_port, f.udp_port,
                 f.name.c_str());
  return PHONE_EXIT_OK;
}

int Cli::cmd_key() {
  if (o_.positional.size() != 2) return usage_error("key takes one virtual-key code");
  long long vk = 0;
  if (!parse_number(o_.positional[1], 0, 0xFFFF, &vk))
    return usage_error("bad virtual-key code: " + o_.positional[1]);
  return send_bodies({key_body(static_cast<uint16_t>(vk), o_.flags)}, "key");
}

// The whole text is translated before anything is sent, so a character that cannot be typed near
// the end does not leave half the text on the server.
int Cli::cmd_type() {
  if (o_.positional.size() != 2) return usage_error("type takes one text argument (quote it)");
  std::vector<KeyEvent> events;
  size_t bad = 0;
  const std::string& text = o_.positional[1];
  if (!text_to_key_events(text, &events, &bad)) {
    char code[8];
    // The cast keeps a byte above 0x7F from being sign-extended: 0xE9 prints as 0xE9 and still
    // fits the buffer. The position reported is counted from 0.
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(text[bad]));
    return usage_error("cannot type the character " + std::string(code) + " at position " + std::to_string(bad) +
                       " (ASCII letters, digits, space, tab, new line and US punctuation only)");
  }
  if (events.empty()) return usage_error("nothing to type");
  std::vector<std::vector<uint8_t>> bodies;
  for (const auto& e : events) bodies.push_back(key_body(e.key_code, e.key_flags));
  return send_bodies(bodies, "key");
}

// Counting the command word, one pair makes 3 words and two pairs make 5. An unused second pair
// keeps PAD_NO_INPUT as its index.
int Cli::cmd_pad() {
  size_t n = o_.positional.size();
  if (n != 3 && n != 5) return usage_error("pad takes INDEX VALUE [INDEX VALUE]");
  uint16_t index[2] = {PAD_NO_INPUT, PAD_NO_INPUT};
  uint16_t value[2] = {0, 0};
  for (size_t pair = 0; pair * 2 + 1 < n; ++pair) {
    long long i = 0, v = 0;
    if (!parse_number(o_.positional[1 + pair * 2], 0, 0xFFFF, &i))
      return usage_error("bad controller field index: " + o_.positional[1 + pair * 2]);
    // Accepts signed and unsigned byte values. The cast through uint8_t below keeps the high byte
    // zero: -1 is sent as 255 and -128 as 128, where a direct cast would turn -1 into 65535.
    if (!parse_number(o_.positional[2 + pair * 2], -128, 255, &v))
      return usage_error("bad controller value: " + o_.positional[2 + pair * 2]);
    index[pair] = static_cast<uint16_t>(i);
    // The server forwards the low 8 bits as a signed value.
    value[pair] = static_cast<uint16_t>(static_cast<uint8_t>(v));
  }
  return send_bodies({pad_body(index[0], value[0], index[1], value[1])}, "pad");
}

// Redraws one line in place with a carriage return, and ends it with a new line once done reaches
// total. A total of 0 counts as complete.
void draw_progress(FILE* err, uint32_t done, uint32_t total) {
  const int width = 30;
  // The product needs 64 bits: at 100 per cent scaling, 32 bits would overflow from about 43
  // million bytes. With 500 of 1500 bytes done, 500 * 30 / 1500 fills 10 of the 30 places.
  int filled = total ? static_cast<int>(uint64_t(done) * width / total) : width;
  char bar[width + 1];
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '-';
  bar[width] = '\0';
  unsigned percent = total ? static_cast<unsigned>(uint64_t(done) * 100 / total) : 100;
  std::fprintf(err, "\r[%s] %3u%% %" PRIu32 "/%" PRIu32 " bytes", bar, percent, done, total);
  if (done == total) std::fputc('\n', err);
  std::fflush(err);
}

// The picture is fetched into memory in full before the output file is opened, so a failed
// transfer leaves an existing file of that name untouched.
int Cli::cmd_snapshot() {
  if (o_.positional.size() != 1) return usage_error("snapshot takes no arguments besides -o FILE");
  if (o_.output.empty()) return usage_error("snapshot needs -o FILE.jpg");
  int rc = find_server(true, false);
  if (rc != PHONE_EXIT_OK) return rc;
  ControlConnection connection;
  rc = open_control(&connection);
  if (rc != PHONE_EXIT_OK) return rc;
  std::vector<uint8_t> picture;
  ControlConnection::Progress progress;
  if (!o_.quiet) progress = [this](uint32_t done, uint32_t total) { draw_progress(err_, done, total); };
  Status s = connection.fetch_picture(&picture, progress);
  if (s != Status::Ok) {
    // The bar has no line end until it is complete, so this puts the error message on a line of
    // its own.
    if (!o_.quiet) std::fputc('\n', err_);
    return failure(s, connection.error());
  }
  // Leaves the server before the file is written, so a slow disk does not keep other phones out.
  connection.finish(o_.timeout_ms);
  FILE* f = std::fopen(o_.output.c_str(), "wb");
  if (!f) {
    std::fprintf(err_, "tavix-phone: cannot write %s: %s\n", o_.output.c_str(), std::strerror(errno));
    return PHONE_EXIT_FILE;
  }
  bool ok = std::fwrite(picture.data(), 1, picture.size(), f) == picture.size();
  // Closing writes out buffered data and can fail by itself. fclose stands first in the condition
  // so that the file is closed even after a short write.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    // A truncated picture is removed rather than left looking like a finished one.
    std::remove(o_.output.c_str());
    std::fprintf(err_, "tavix-phone: writing %s failed\n", o_.output.c_str());
    return PHONE_EXIT_FILE;
  }
  std::fprintf(out_, "saved %zu bytes to %s\n", picture.size(), o_.output.c_str());
  return PHONE_EXIT_OK;
}

// Measures round trips, then pads over TCP on the same connection, then pads over UDP. Each result
// is printed as soon as it is known, so a later failure does not lose the earlier ones.
int Cli::cmd_bench() {
  if (o_.positional.size() != 1) return usage_error("bench takes no arguments besides --rounds/--pads");
  // Both ports are settled before measuring, so a missing datagram port is noticed at the start
  // and not after the TCP runs.
  int rc = find_server(true, true);
  if (rc != PHONE_EXIT_OK) return rc;
  size_t rounds = o_.rounds > 0 ? static_cast<size_t>(o_.rounds) : 2000;
  // This count applies to the TCP run and again to the UDP run.
  size_t pads = o_.pads > 0 ? static_cast<size_t>(o_.pads) : 20000;

  ControlConnection connection;
  rc = open_control(&connection);
  if (rc != PHONE_EXIT_OK) return rc;
  LatencySummary latency;
  RateResult r = bench_round_trips(connection, rounds, &latency);
  if (r.status != Status::Ok) return failure(r.status, connection.error());
  std::fprintf(out_,
               "picture op 3 round trips: %zu in %.3f s, %.0f per second; latency ms p50 %.3f p90 %.3f "
               "p99 %.3f max %.3f\n",
               r.messages, r.seconds, r.per_second(), latency.p50_ms, latency.p90_ms, latency.p99_ms, latency.max_ms);

  r = bench_pad_tcp(connection, pads, PAD_NO_INPUT, 0);
  if (r.status != Status::Ok) return failure(r.status, connection.error());
  std::fprintf(out_, "pad messages over TCP: %zu in %.3f s, %.0f per second\n", r.messages, r.seconds,
               r.per_second());
  // Leave so that the slot is free again when the command ends.
  connection.finish(o_.timeout_ms);

  DatagramChannel channel;
  Status s = channel.open(address_, static_cast<uint16_t>(o_.udp_port));
  if (s != Status::Ok) return failure(s, "cannot open a datagram socket");
  r = bench_pad_udp(channel, pads, PAD_NO_INPUT, 0);
  if (r.status != Status::Ok) return failure(r.status, "sending datagrams failed");
  std::fprintf(out_, "pad datagrams over UDP: %zu sent in %.3f s, %.0f per second (not acknowledged)\n",
               r.messages, r.seconds, r.per_second());
  return PHONE_EXIT_OK;
}

// Everything that can be judged from the arguments alone is checked before the network is used.
// --help works without a command, but an argument that does not parse is still reported first.
int Cli::run(const std::vector<std::string>& args) {
  std::string problem;
  if (!parse(args, &problem)) return usage_error(problem);
  if (o_.help) {
    std::fputs(kUsage, out_);
    return PHONE_EXIT_OK;
  }
  if (o_.positional.empty()) return usage_error("no command given");
  const std::string& command = o_.positional[0];
  static const char* const kCommands[] = {"discover", "key", "type", "pad", "snapshot", "bench"};
  bool known = false;
  for (const char* c : kCommands) known = known || command == c;
  if (!known) return usage_error("unknown command " + command);

  // Options that belong to one command only.
  if (o_.broadcast && command != "discover") return usage_error("--broadcast belongs to discover");
  if (o_.has_flags && command != "key") return usage_error("--flags belongs to key");
  if (!o_.output.empty() && command != "snapshot") return usage_error("-o belongs to snapshot");
  if ((o_.rounds > 0 || o_.pads > 0) && command != "bench") return usage_error("--rounds/--pads belong to bench");
  if (o_.udp && command != "key" && command != "type" && command != "pad")
    return usage_error("--udp applies to key, type and pad (the datagram channel never replies)");

  // The socket library has to be running before the host name is looked up.
  if (!net_startup()) return failure(Status::Failed, "the socket library could not be started");
  // --broadcast has been limited to discover above, so the commands that open connections get here
  // with a host to resolve.
  if (!o_.broadcast && !resolve_ipv4(o_.host, &address_)) return usage_error("unknown host " + o_.host);

  if (command == "discover") return cmd_discover();
  if (command == "key") return cmd_key();
  if (command == "type") return cmd_type();
  if (command == "pad") return cmd_pad();
  if (command == "snapshot") return cmd_snapshot();
  // The check against kCommands leaves bench as the one command not yet handled; a new command
  // needs an entry there and a line here.
  return cmd_bench();
}

}  // namespace

const char* phone_usage_text() { return kUsage; }

// A new Cli for each call means that options and discovered ports do not carry over from one call
// to the next.
int run_phone_cli(const std::vector<std::string>& args, FILE* out, FILE* err) {
  Cli cli(out, err);
  return cli.run(args);
}

}  // namespace phone
