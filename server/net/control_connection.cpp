#include "control_connection.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "detached_thread.h"
#include "link_state.h"
#include "log_printf.h"
#include "socket_util.h"

namespace {

int socket_receive(void*, int fd, void* buffer, int wanted, int ms) {
  return socket_receive_timeout(fd, buffer, wanted, ms);
}

int socket_send(void*, int fd, const void* data, int length, int ms) {
  return socket_send_all(fd, data, length, ms);
}

int64_t steady_ms(void*) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void socket_closer(void*, int fd) { socket_close(fd); }
void socket_releaser(void*, int fd) { socket_release_woken(fd); }

const ConnectionIo kSocketIo{nullptr, socket_receive, socket_send, steady_ms, socket_closer,
                             socket_releaser};

// Three header reads in a row that bring no complete header end the connection.
constexpr int kMaxMissedHeaders = 3;

// Takes this connection's socket out of the slot; whoever gets it closes it,
// exactly once. When the stop path got it first, it woke the socket and left
// the release to this thread, which no longer uses it. Only the served socket
// is taken: by now the slot may hold a newer phone's, which is not ours.
void release_slot(ConnectionSlot* slot, int served, const ConnectionIo& io) {
  int expected = served;
  if (served != -1 && slot->peerSocket.compare_exchange_strong(expected, -1))
    io.close(io.context, served);
  else if (served != -1)
    io.release_woken(io.context, served);
}

}  // namespace

const ConnectionIo& socket_connection_io() { return kSocketIo; }

int receive_complete(const ConnectionIo& io, int fd, uint8_t* buffer, int wanted, int ms) {
  // A phone sends a frame whole, but TCP may hand it over in pieces: keep
  // receiving until the frame is complete or its one time limit has passed.
  const int64_t deadline = io.now_ms(io.context) + ms;
  int got = 0;
  int wait = ms;
  while (got < wanted) {
    int n = io.receive(io.context, fd, buffer + got, wanted - got, wait);
    if (n < 0) return n;
    if (n == 0) return got;
    got += n;
    int64_t left = deadline - io.now_ms(io.context);
    if (got < wanted && left <= 0) return got;
    wait = static_cast<int>(left);
  }
  return got;
}

int control_connection_serve(ConnectionSlot* slot, int served, const ConnectionIo& io) {
  uint8_t header_bytes[PACKET_HEADER_SIZE];
  uint8_t body[MAX_BODY_LENGTH];
  uint8_t reply[REPLY_FRAME_SIZE];

  if (slot->notifier) slot->notifier(LINK_RECEIVING, nullptr);
  InputSourceScope sender(slot->source);
  const int fd = served;
  int missed = 0;
  while (slot->peerSocket.load() != -1) {
    std::memset(body, 0, sizeof body);
    std::memset(header_bytes, 0, sizeof header_bytes);
    int n = receive_complete(io, fd, header_bytes, PACKET_HEADER_SIZE, slot->headerTimeoutMs);
    if (n < 0) break;
    if (n != static_cast<int>(PACKET_HEADER_SIZE)) {
      if (++missed >= kMaxMissedHeaders) break;
    } else {
      missed = 0;
      PacketHeader header = header_from_wire(header_bytes);
      if (header.magic != PACKET_MAGIC) {
        LogPrintf("ns msg header error");
      } else if (header.bodyLength > MAX_BODY_LENGTH) {
        LogPrintf("ns msg length error");
      } else if (header.bodyLength > 0) {
        int want = static_cast<int>(header.bodyLength);
        int m = receive_complete(io, fd, body, want, slot->bodyTimeoutMs);
        if (m != want) {
          LogPrintf("ns msg length error");
        } else {
          body_to_host(body);
          if (slot->dispatcher && slot->dispatcher(body) != 0) {
            header_to_wire(PacketHeader{PACKET_MAGIC, MAX_BODY_LENGTH, 0}, reply);
            std::memcpy(reply + PACKET_HEADER_SIZE, body, MAX_BODY_LENGTH);
            body_to_network(reply + PACKET_HEADER_SIZE);
            // A reply sent in part would break the phone's framing; the
            // send completes it or fails, and a failure shows at the next read.
            // A phone that stops reading would hold the slot for ever: a
            // reply that makes no progress for the body's limit ends it.
            if (io.send_all(io.context, fd, reply, sizeof reply, slot->bodyTimeoutMs) == SOCKET_SEND_STALLED) {
              LogPrintf("手机不再接收回复(%d毫秒无进展), 连接已断开\n", slot->bodyTimeoutMs);
              break;
            }
          }
        }
      }
      // A zero-length body dispatches nothing; the next header follows at once.
    }
  }
  // A key held on the phone when it went away must not repeat for ever; its
  // datagrams' repeats go with it, since the datagram sender is this phone.
  end_input_source(slot->source);
  end_input_source(DATAGRAM_INPUT_SOURCE);
  if (slot->access) slot->access->set_holder("");
  const LinkStateNotifier notifier = slot->notifier;
  {
    // The slot is free before the phone is reported gone, so a phone that
    // reconnects on seeing that finds it free; the admission lock keeps the
    // next phone's LINK_CONNECTED after this LINK_DISCONNECTED.
    std::lock_guard<std::mutex> admission(slot->admissionLock);
    release_slot(slot, served, io);
    if (notifier) notifier(LINK_DISCONNECTED, nullptr);
  }
  return 0;
}

namespace {

int receive_ahead(void* context, int fd, void* buffer, int wanted, int ms) {
  auto* ahead = static_cast<ReadAhead*>(context);
  if (ahead->begin == ahead->end) {
    int n = ahead->inner.receive(ahead->inner.context, fd, ahead->bytes,
                                 static_cast<int>(sizeof ahead->bytes), ms);
    if (n <= 0) return n;
    ahead->begin = 0;
    ahead->end = n;
  }
  int n = std::min(wanted, ahead->end - ahead->begin);
  std::memcpy(buffer, ahead->bytes + ahead->begin, static_cast<size_t>(n));
  ahead->begin += n;
  return n;
}

const ConnectionIo& inner_of(void* context) { return static_cast<ReadAhead*>(context)->inner; }

int send_through(void* context, int fd, const void* data, int length, int ms) {
  const ConnectionIo& io = inner_of(context);
  return io.send_all(io.context, fd, data, length, ms);
}
int64_t now_through(void* context) {
  const ConnectionIo& io = inner_of(context);
  return io.now_ms(io.context);
}
void close_through(void* context, int fd) {
  const ConnectionIo& io = inner_of(context);
  io.close(io.context, fd);
}
void release_through(void* context, int fd) {
  const ConnectionIo& io = inner_of(context);
  io.release_woken(io.context, fd);
}

}  // namespace

ConnectionIo read_ahead_io(ReadAhead& ahead, const ConnectionIo& inner) {
  ahead.inner = inner;
  ahead.begin = ahead.end = 0;
  return ConnectionIo{&ahead, receive_ahead, send_through, now_through, close_through, release_through};
}

int control_connection_thread(ConnectionSlot* slot) {
  ReadAhead ahead;
  return control_connection_serve(slot, slot->servedSocket, read_ahead_io(ahead, kSocketIo));
}

namespace {

// One line per minute at most: a cause that lasts (descriptors used up)
// would otherwise fill the log with a line per retry.
class AcceptFailureLog {
 public:
  void note(int error) {
    const auto now = std::chrono::steady_clock::now();
    if (logged_ && now - last_ < std::chrono::minutes(1)) return;
    logged_ = true;
    last_ = now;
    LogPrintf("接受连接失败(错误%d), 稍后重试\n", error);
  }

 private:
  bool logged_ = false;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

namespace {

// Admits the phone on `fd` into the slot when the slot is free and the
// service still runs; otherwise closes it. From the accept thread, and from a
// question's thread once the user allowed the phone.
void admit_phone(ServiceContext* context, int fd, const char* address, uint16_t port) {
  ConnectionSlot& slot = context->connection;
  std::lock_guard<std::mutex> admission(slot.admissionLock);
  if (context->listenSocket.load() == -1 || slot.peerSocket.load() != -1) {
    socket_close(fd);  // one phone at a time; the newcomer is turned away silently
    return;
  }
  if (context->notifier) {
    ServiceInfo query = load_last_query(*context);
    char name[TEXT_FIELD_SIZE + 1];
    copy_text_field(query.name, name);
    context->notifier(LINK_CONNECTED, name);
  }
  LogPrintf("新客户端接入(%s:%d)", address, port);
  slot.dispatcher = context->dispatcher;
  slot.notifier = context->notifier;
  slot.headerTimeoutMs = context->limits.headerTimeoutMs;
  slot.bodyTimeoutMs = context->limits.bodyTimeoutMs;
  slot.source = new_input_source();
  slot.access = &context->access;
  context->access.set_holder(address);
  slot.servedSocket = fd;
  slot.peerSocket.store(fd);
  if (!start_detached_thread([&slot] { control_connection_thread(&slot); })) {
    // Without a thread nobody would ever serve or free the slot.
    context->access.set_holder("");
    release_slot(&slot, fd, kSocketIo);
    if (slot.notifier) slot.notifier(LINK_DISCONNECTED, nullptr);
    return;
  }
  // The stop path may have emptied the slot between this accept and the
  // admission: take the phone back out as it would have, and wake it.
  int admitted = fd;
  if (context->listenSocket.load() == -1 && slot.peerSocket.compare_exchange_strong(admitted, -1))
    socket_wake(fd);
}

struct Question {
  ServiceContext* context;
  int fd;
  std::string address;
  uint16_t port;
};

// An unknown phone under `paired`: the user is asked on a thread of its own
// while the phone waits, so the accept loop serves trusted phones meanwhile.
void question_thread(Question question) {
  ServiceContext* context = question.context;
  if (context->access.ask_about(question.address.c_str()))
    admit_phone(context, question.fd, question.address.c_str(), question.port);
  else
    socket_close(question.fd);
}

}  // namespace

int control_accept_thread(ServiceContext* context) {
  // The listener this thread serves; the stop path takes it out of the
  // context and wakes it, this thread releases it.
  const int listener = context->listenSocket.load();
  AcceptFailureLog failures;
  while (context->listenSocket.load() != -1) {
    char address[64];
    uint16_t port = 0;
    std::memset(address, 0, sizeof address);
    int fd = socket_accept(listener, &port, address);
    if (fd <= 0) {
      // Only the listener's closing ends the loop: running out of
      // descriptors or a peer that reset before it was taken passes.
      if (context->listenSocket.load() == -1) break;
      failures.note(socket_last_error());
      std::this_thread::sleep_for(std::chrono::milliseconds(context->limits.acceptRetryMs));
      continue;
    }
    // A peer the policy refuses is closed at once, before it costs anything.
    if (!context->access.admits(AccessDoor::control, address)) {
      socket_close(fd);
      continue;
    }
    if (context->connection.peerSocket.load() != -1) {
      socket_close(fd);  // one phone at a time; the newcomer is turned away silently
      continue;
    }
    // Under `paired` nothing here waits for the user: an unknown phone's
    // question runs on its own thread, and at most one is open.
    switch (context->access.check_control(address)) {
      case ControlVerdict::serve:
        admit_phone(context, fd, address, port);
        break;
      case ControlVerdict::refuse:
        socket_close(fd);
        break;
      case ControlVerdict::ask:
        if (!start_detached_thread([q = Question{context, fd, address, port}] { question_thread(q); })) {
          context->access.drop_question();
          socket_close(fd);
        }
        break;
    }
  }
  if (listener != -1 && context->listenSocket.load() == -1) socket_release_woken(listener);
  return 0;
}
