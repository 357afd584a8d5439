// The signals a session's end or `kill` sends (SIGTERM, SIGINT, SIGHUP), turned into a Qt signal on the event
// loop: while a QuitSignals object lives, these signals no longer end the tray at once but emit received(),
// so the tray ends as its Quit does and stops its children first. One object at a time.
#pragma once

#include <QObject>
#include <array>

class QSocketNotifier;

namespace kv::tray {

// The signal numbers QuitSignals handles.
extern const std::array<int, 3> kQuitSignals;

class QuitSignals : public QObject {
  Q_OBJECT

 public:
  explicit QuitSignals(QObject* parent = nullptr);
  // Gives the signals their earlier actions back.
  ~QuitSignals() override;

  // False when the handlers could not be set up (the signals then keep their earlier actions).
  bool isActive() const { return notifier_ != nullptr; }

 signals:
  // Once for each batch of signals that arrived while the event loop was busy.
  void received();

 private:
  void drain();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kv::tray
