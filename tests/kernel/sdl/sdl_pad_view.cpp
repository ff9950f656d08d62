// A game's view of the pads, inside the test kernel: Debian's SDL2 (linked
// dynamically, as games link it) opens every game controller it finds and
// prints, one line each, what its game-controller API reports:
//
//   joystick INDEX NAME                 a joystick SDL found
//   controller ID gc=0|1 NAME           ... and whether SDL maps it as a game controller
//   button ID NAME 0|1                  SDL_CONTROLLERBUTTON* with SDL's button name
//   axis ID NAME VALUE                  SDL_CONTROLLERAXISMOTION with SDL's axis name
//   rumble ID RESULT                    the result of SDL_GameControllerRumble
//   closed MS                           every controller closed, after MS ms
//
// Commands on standard input, one a line: "rumble ID" rumbles controller ID
// (0xC000/0x4000 for 1000 ms); "close" closes every controller and ends.
// With SDL_JOYSTICK_DISABLE_UDEV=1 (the test kernel has no udev) SDL scans
// /dev/input and watches it for new devices.
#include <SDL.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

std::map<SDL_JoystickID, SDL_GameController*> g_controllers;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void open_device(int index) {
  const char* name = SDL_JoystickNameForIndex(index);
  say("joystick " + std::to_string(index) + " " + (name ? name : "?"));
  const bool mapped = SDL_IsGameController(index) == SDL_TRUE;
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
  if (mapped) {
    SDL_GameController* controller = SDL_GameControllerOpen(index);
    if (controller == nullptr) {
      say(std::string("error ") + SDL_GetError());
      return;
    }
    id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    g_controllers[id] = controller;
  }
  say("controller " + std::to_string(id) + " gc=" + (mapped ? "1" : "0") + " " + (name ? name : "?"));
}

// False when the program is to end.
bool command(const std::string& line) {
  if (line.rfind("rumble ", 0) == 0) {
    const SDL_JoystickID id = std::stoi(line.substr(7));
    auto found = g_controllers.find(id);
    const int result = found == g_controllers.end() ? -99 : SDL_GameControllerRumble(found->second, 0xC000, 0x4000, 1000);
    say("rumble " + std::to_string(id) + " " + std::to_string(result));
    return true;
  }
  if (line == "close") {
    const auto start = std::chrono::steady_clock::now();
    for (auto& entry : g_controllers) SDL_GameControllerClose(entry.second);
    g_controllers.clear();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    say("closed " + std::to_string(ms.count()));
    return false;
  }
  return true;
}

}  // namespace

int main() {
  if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
    say(std::string("error ") + SDL_GetError());
    return 1;
  }
  say("ready");
  std::string pending;
  for (;;) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      switch (event.type) {
        case SDL_CONTROLLERDEVICEADDED:
          break;  // the joystick event below opens it
        case SDL_JOYDEVICEADDED:
          open_device(event.jdevice.which);
          break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
          say("button " + std::to_string(event.cbutton.which) + " " +
              SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(event.cbutton.button)) + " " +
              std::to_string(event.cbutton.state));
          break;
        case SDL_CONTROLLERAXISMOTION:
          say("axis " + std::to_string(event.caxis.which) + " " +
              SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(event.caxis.axis)) + " " +
              std::to_string(event.caxis.value));
          break;
        default:
          break;
      }
    }
    pollfd in{0, POLLIN, 0};
    if (poll(&in, 1, 10) > 0) {
      char buffer[256];
      const ssize_t got = read(0, buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<size_t>(got));
      size_t end;
      bool go_on = true;
      while (go_on && (end = pending.find('\n')) != std::string::npos) {
        go_on = command(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
      if (!go_on) break;
    }
  }
  SDL_Quit();
  return 0;
}
