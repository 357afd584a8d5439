// The states that the tray follows in a child's console lines, and who a child-process handler serves.
#pragma once

#include <QMetaType>

namespace kv::tray {

// The argument of ProcHandler::statusChanged; the numbers are part of the tray's interface.
enum class Status {
  Connecting = 1,
  Disconnected = 2,
  Connected = 3,
  Failed = 4,
  Started = 5,
  Stopped = 6,
  WaitingInput = 7,
  WaitingSelection = 8,
};

enum class Owner {
  OwnerAgent = 1,
  OwnerRobot = 2,
};

}  // namespace kv::tray

Q_DECLARE_METATYPE(kv::tray::Status)
