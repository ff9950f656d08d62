// The keyboard announces every key of the table, and EV_REP, as a real
// keyboard does: a key the phone holds (its repeat included) is one press
// and, at the release or the stop, one release. Desktops repeat a held key
// themselves (libinput drops the kernel's value-2 events); the console
// takes the kernel's repeats. A press of a key already down and a release
// of a key already up change nothing, so they are not sent.
//
// The kernel's Magic SysRq handler watches each keyboard on its own: a
// KEY_SYSRQ press while that keyboard holds an Alt starts a SysRq command,
// which the next key names (B reboots at once). So PrintScreen goes out with
// our Alts released: they are let go just before it and pressed again just
// after, and no SysRq command can begin. The console's Ctrl+Alt+Del (its
// keymap's "Boot", which reboots) is not passed on at all, as SendInput
// cannot make it on Windows either.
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

#include "key_sink_uinput_testing.h"
#include "vk_to_evdev.h"

namespace {

// One device for the process; handlers and repeat threads send at once, and
// each key event goes out whole with its SYN_REPORT.
std::mutex g_lock;
int g_fd = -1;
std::bitset<KEY_MAX + 1> g_down;  // keys pressed and not yet released

uint16_t uinput_scan_code(uint16_t vk) { return vk_to_evdev(vk, false); }

// Room for the longest burst: both Alts up, SysRq down, both Alts down.
constexpr size_t kMaxBurst = 10;

struct Burst {
  input_event events[kMaxBurst];
  size_t count = 0;
  void key(uint16_t code, int value) {
    events[count] = input_event{};  // the kernel stamps the time
    events[count].type = EV_KEY;
    events[count].code = code;
    events[count].value = value;
    ++count;
    events[count] = input_event{};
    events[count].type = EV_SYN;
    events[count].code = SYN_REPORT;
    ++count;
  }
};

constexpr uint16_t kAlts[] = {KEY_LEFTALT, KEY_RIGHTALT};

bool ctrl_and_alt_down_locked() {
  return (g_down[KEY_LEFTCTRL] || g_down[KEY_RIGHTCTRL]) && (g_down[KEY_LEFTALT] || g_down[KEY_RIGHTALT]);
}

// The events that bring `key` up or down, given what is held (g_down,
// updated); none when nothing changes or the press may not go out.
Burst key_burst_locked(uint16_t key, bool press) {
  Burst burst;
  if (g_down[key] == press) return burst;
  if (press && (key == KEY_DELETE || key == KEY_KPDOT) && ctrl_and_alt_down_locked()) return burst;
  if (press && key == KEY_SYSRQ) {
    bool lifted[2] = {};
    for (int k = 0; k < 2; ++k) {
      lifted[k] = g_down[kAlts[k]];
      if (lifted[k]) burst.key(kAlts[k], 0);
    }
    burst.key(KEY_SYSRQ, 1);
    for (int k = 0; k < 2; ++k)
      if (lifted[k]) burst.key(kAlts[k], 1);
  } else {
    burst.key(key, press ? 1 : 0);
  }
  g_down[key] = press;
  return burst;
}

void uinput_send(uint16_t vk, uint16_t /*scan*/, uint32_t flags) {
  const uint16_t key = vk_to_evdev(vk, (flags & KEY_EVENT_EXTENDEDKEY) != 0);
  if (key == 0) return;
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_fd < 0) return;
  const Burst burst = key_burst_locked(key, (flags & KEY_EVENT_KEYUP) == 0);
  if (burst.count == 0) return;
  // One write: the kernel takes the events in this order, none between them.
  ssize_t done;
  do {
    done = write(g_fd, burst.events, burst.count * sizeof(input_event));
  } while (done < 0 && errno == EINTR);
}

const KeySink kUinputSink{uinput_scan_code, uinput_send};

bool set_up_keyboard(int fd) {
  if (ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0 || ioctl(fd, UI_SET_EVBIT, EV_REP) < 0) return false;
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

bool uinput_keys_adopt_for_testing(int fd) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_fd >= 0) return false;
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
