// The robot's entry: prepares what lives for the whole process, hands over to the command line, and closes
// the control subject, the bus connection and the broker on the way out, in that order.
#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"
#include "flow/service.h"
#include "logging/console_logger.h"
#include "logging/filelog/filelog.h"
#include "logging/logging.h"
#include "main/connect.h"
#include "messaging/conn.h"
#include "messaging/server.h"
#include "nats/houston.h"
#include "nodes/init.h"
#include "platform/signals.h"
#include "plugins/plugins.h"
#include "runtime/log.h"
#include "runtime/node.h"
#include "runtime/props.h"
#include "runtime/runstate.h"
#include "session/credentials.h"

namespace {

// The engine writes its console lines through the console logger and, where asked, into the file log.
void WireEngineLog() {
  using kv::runtime::LogLevel;
  kv::runtime::SetLogSink([](const kv::runtime::LogLine& l) {
    if (!l.file_copy) {
      kv::logging::Console(
          l.level == LogLevel::Error ? kv::logging::Level::kError : kv::logging::Level::kInfo, l.msg);
      return;
    }
    if (l.level == LogLevel::Error) {
      kv::logging::Error(l.status, l.msg);
    } else {
      kv::logging::Info(l.status, l.msg);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  kv::platform::BlockTerminationSignals();
  kv::platform::StartSignalWatcher();

  kv::runtime::LoadProps();
  kv::logging::filelog::MarkParsed();
  WireEngineLog();
  kv::runtime::ReportDroppedMessages();
  // Values a vault hands out never reach a console line, the file log or the cloud in the clear.
  kv::session::InstallSecretFilter();

  auto broker = kv::messaging::RunServer();
  auto opts = kv::messaging::DefaultTestOptions();
  if (auto c = kv::messaging::ConnectSelf(kv::messaging::ConnectOptionsFor(opts, *broker)); !c) {
    kv::logging::Console(kv::logging::Level::kError, c.error().text);
  }
  if (auto h = kv::nats::SubscribeHouston(); !h) {
    kv::logging::Console(kv::logging::Level::kError, h.error().text);
  }
  kv::nats::SetCredentialsFetcher(kv::session::FetchCredentialsJson);
  kv::nodes::Init();
  kv::flow::Service().SetPluginRunner(kv::plugins::Run);
  kv::flow::Service().SetPluginReset(kv::plugins::Reset);

  int status = kv::cli::Execute(argc, argv, kv::robotmain::RunConnect);
  if (status != 0) {
    kv::plugins::EndProcesses();
    kv::logging::filelog::Flush();
    std::fflush(stdout);
    std::_Exit(status);  // as the command line ends: no orderly close of the bus
  }

  kv::runtime::InterruptWaits();
  kv::nats::UnsubscribeHouston();
  kv::messaging::CloseConnection();
  broker->Shutdown();
  return 0;
}
