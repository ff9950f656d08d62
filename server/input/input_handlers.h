// Enters the keyboard, controller and picture handlers into the dispatcher.
#pragma once

void install_input_handlers();
