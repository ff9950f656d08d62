#include "pad_forwarding.h"

#include <cstring>

#include "detail_log_flag.h"
#include "library_binding.h"
#include "log_printf.h"
#include "wire.h"

std::atomic<bool> DetailLogFlag{true};

void handle_pad_message(uint8_t* payload) {
  PadMessagePayload message;
  std::memcpy(&message, payload, sizeof message);

  // Present pairs move to the front; an absent second index is still written
  // after them (it shows in the log line) but not counted.
  BtnMsgRecord records[2];
  std::memset(records, 0, sizeof records);
  int32_t count = 0;
  records[0].index = message.index1;
  if (message.index1 != PAD_NO_INPUT) {
    records[0].value = static_cast<int8_t>(message.value1 & 0xFF);
    count = 1;
  }
  records[count].index = message.index2;
  if (message.index2 != PAD_NO_INPUT) {
    records[count].value = static_cast<int8_t>(message.value2 & 0xFF);
    ++count;
  }

  {
    // Held for the call: the library cannot be unloaded under it. Once an
    // unbind has begun the entry is empty and the message goes no further.
    BindingCall call;
    if (VexonPostMultiFn post = call.post_multi()) post(records, count);
  }

  if (!DetailLogFlag.load()) return;
  if (count == 1) {
    LogPrintf("按键:%d,键值:%d\n", int(records[0].index), int(records[0].value));
  } else {
    LogPrintf("按键1:%d,键值1:%d  按键2:%d,键值2:%d\n", int(records[0].index), int(records[0].value),
              int(records[1].index), int(records[1].value));
  }
}
