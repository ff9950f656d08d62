// The keyboard announces every key of the table and no EV_REP: holding a key
// is the program's own repeat, as on Windows, never the kernel's. The kernel
// drops a press of a key that is already down, so such a press goes out as a
// repeat (value 2), which consoles and desktops take as the key held.
#include "key_sink_uinput.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <bitset>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "vk_to_evdev.h"

namespace {

// One device for the process; handlers and repeat threads send at once, and
// each key event goes out whole with its SYN_REPORT.
std::mutex g_lock;
int g_fd = -1;
std::bitset<KEY_MAX + 1> g_down;  // keys pressed and not yet released

uint16_t uinput_scan_code(uint16_t vk) { return vk_to_evdev(vk, false); }

void uinput_send(uint16_t vk, uint16_t /*scan*/, uint32_t flags) {
  const uint16_t key = vk_to_evdev(vk, (flags & KEY_EVENT_EXTENDEDKEY) != 0);
  if (key == 0) return;
  input_event events[2];
  std::memset(events, 0, sizeof events);  // the kernel stamps the time
  events[0].type = EV_KEY;
  events[0].code = key;
  events[1].type = EV_SYN;
  events[1].code = SYN_REPORT;
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_fd < 0) return;
  const bool press = (flags & KEY_EVENT_KEYUP) == 0;
  events[0].value = press ? (g_down[key] ? 2 : 1) : 0;
  g_down[key] = press;
  ssize_t done;
  do {
    done = write(g_fd, events, sizeof events);
  } while (done < 0 && errno == EINTR);
}

const KeySink kUinputSink{uinput_scan_code, uinput_send};

bool set_up_keyboard(int fd) {
  if (ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0) return false;
  size_t count = 0;
  const uint16_t* keys = evdev_keys_used(&count);
  for (size_t k = 0; k < count; ++k) {
    if (ioctl(fd, UI_SET_KEYBIT, keys[k]) < 0) return false;
  }
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  setup.id.vendor = 0;
  setup.id.product = 0;
  setup.id.version = 1;
  std::snprintf(setup.name, sizeof setup.name, "%s", UINPUT_KEYBOARD_NAME);
  return ioctl(fd, UI_DEV_SETUP, &setup) >= 0 && ioctl(fd, UI_DEV_CREATE) >= 0;
}

}  // namespace

bool uinput_keys_open(const char* path, std::string* why) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_fd >= 0) return true;
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = std::string(path) + ": " + std::strerror(errno);
    return false;
  }
  if (!set_up_keyboard(fd)) {
    if (why) *why = std::string(path) + ": creating the keyboard failed: " + std::strerror(errno);
    close(fd);
    return false;
  }
  g_fd = fd;
  g_down.reset();
  return true;
}

void uinput_keys_close() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_fd < 0) return;
  ioctl(g_fd, UI_DEV_DESTROY);
  close(g_fd);
  g_fd = -1;
}

const KeySink& uinput_key_sink() { return kUinputSink; }
