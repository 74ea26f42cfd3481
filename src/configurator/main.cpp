// TavrioPrismConfigurator: the administrator's window onto the connector's settings.
#include <QApplication>

#include "configurator/fTavrioPrismConfig.h"
#include "configurator/uKwAppFont.h"
#include "configurator/uKwDialogsQt.h"
#include "shared/uKwLogging.h"
#include "shared/uTavrioPrismConnectorCommon.h"

int main(int argc, char** argv) {
  // Logging starts first and stops last, so every later step, its teardown included, can log.
  tavrio::InitLoggingUnit(argc, argv);
  tavrio::InitConnectorCommon("TavrioRPro9Configurator");
  int rc = 0;
  {
    QApplication app(argc, argv);
    app.setApplicationName("TavrioPrismConfigurator");
#ifdef _WIN32
    tavrio::UseAvailableDefaultFont();
#endif
    tavrio::TKwQtDialogs dialogs;
    tavrio::SetDialogs(&dialogs);
    {
      tavrio::TfrmTavrioConfig window;
      window.show();
      rc = app.exec();
    }
    // Unregistered before `dialogs` leaves scope, so no pointer to it outlives the object.
    tavrio::SetDialogs(nullptr);
  }
  tavrio::FinalizeConnectorCommon();
  tavrio::FinalizeLoggingUnit();
  return rc;
}
