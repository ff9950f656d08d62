// The page's motion as a DualShock 4 reports it to a DSU client.
//
// The phone stands for the pad with its screen as the pad's top face: held
// flat in landscape, the page's x (right) is the pad's right, the page's y
// (up the page) points away from the player as the pad's front does, and the
// page's z (out of the screen) points up as the pad's top face does.
//
// What a DSU client takes (the public description of the protocol; Dolphin's
// DSU client, whose inputs name the directions: "Accel Up" is -y, "Accel
// Left" +x, "Accel Forward" +z, "Gyro Pitch Up" +pitch, "Gyro Yaw Right"
// +yaw, "Gyro Roll Right" +roll; yuzu's and Citra's clients, which turn the
// same packets and SDL's readings of the same pads into one frame of their
// own):
//   accel in g, the negative of the reading of SDL's game-controller frame
//     (x right, y up, z toward the player): a pad lying flat reads (0, -1, 0),
//     one standing on its back edge, top face toward the player, (0, 0, 1);
//   gyro in deg/s: pitch = rotation about the pad's right axis (front edge
//     rising positive), yaw = about its up axis (turning right positive),
//     roll = about its front axis (right side going down positive).
// Hence, from the page's AX AY AZ (m/s²) and RX RY RZ (deg/s):
//   accel = (-AX, -AZ, AY) / 9.80665,   gyro = (RX, -RZ, RY).
#pragma once

#include "motion_message.h"

constexpr double STANDARD_GRAVITY = 9.80665;

struct DsuMotion {
  float accel[3];  // g: x, y, z
  float gyro[3];   // deg/s: pitch, yaw, roll
};

DsuMotion dsu_motion_of(const MotionReading& reading);

// A pad lying still and flat: what is reported before a player's first
// reading, so that a client never sees a pad without gravity.
DsuMotion dsu_motion_at_rest();
